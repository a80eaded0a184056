/*
 * Tests the Qt shell's modal dialogs by answering them from code: a callback handed to WhenModal
 * is given the dialog as AModal, inspects it and closes it, and only then does the blocking shell
 * call return its result. Message boxes are checked across a table of flag words for title, text,
 * icon and the ID returned for the pressed button. A three-way question is checked for its labels
 * and default button, and the folder picker for the chosen path and for an empty result on cancel.
 * Each callback is registered before the shell call it answers, because that call does not return
 * until the dialog closes.
 */
#include "product/widgets/QtShell.h"
#include "support/WhenModal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// Same single shared application as the other widget tests, with the offscreen platform when none
// is set.
void EnsureApplication() {
    if (QCoreApplication::instance())
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "product_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}


// One message-box case: the flag word given to ShowMessage, the button the callback presses, and
// the icon and returned ID expected for that word.
struct TBoxCase {
    const char* Name;
    std::uint32_t Flags;
    QMessageBox::StandardButton Press;
    QMessageBox::Icon WantIcon;
    std::uint32_t WantId;
};

class QtMessageBox : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(QtMessageBox, MapsFlagsAndReturnsThePressedButton) {
    EnsureApplication();
    const TBoxCase& c = GetParam();
    // Captured by reference so that what the callback saw is still there after the shell call
    // returns.
    QString seenTitle, seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    WhenModal([&](QWidget* AModal) {
        auto* box = qobject_cast<QMessageBox*>(AModal);
        // An ASSERT inside the lambda returns from the lambda only; the checks after the shell
        // call still run.
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        ASSERT_NE(box->button(c.Press), nullptr);
        box->button(c.Press)->click();
    });
    TQtShell shell;
    // The trailing spaces in the message must come back unchanged in the box's text.
    EXPECT_EQ(shell.ShowMessage(nullptr, "Message    ", c.Flags, "Caption"), c.WantId);
    EXPECT_EQ(seenTitle.toStdString(), "Caption");
    EXPECT_EQ(seenText.toStdString(), "Message    ");
    EXPECT_EQ(seenIcon, c.WantIcon);
}

// The last argument names each instance after its case, so failures are reported as QuestionYes,
// ErrorOk and so on rather than by index.
INSTANTIATE_TEST_SUITE_P(Shell, QtMessageBox, ::testing::Values(
    TBoxCase{"QuestionYes",   0x24, QMessageBox::Yes,    QMessageBox::Question,    6},
    TBoxCase{"QuestionNo",    0x24, QMessageBox::No,     QMessageBox::Question,    7},
    TBoxCase{"ErrorOk",       0x10, QMessageBox::Ok,     QMessageBox::Critical,    1},
    TBoxCase{"InfoOk",        0x40, QMessageBox::Ok,     QMessageBox::Information, 1},
    TBoxCase{"WarnCancel",    0x31, QMessageBox::Cancel, QMessageBox::Warning,     2},
    TBoxCase{"RetryCancel",   0x05, QMessageBox::Retry,  QMessageBox::NoIcon,      4}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The question about names already taken: its own three labels, "Keep both" the default, each answer its ID.
TEST(QtShell, ReplaceKeepBothCancelQuestion) {
    EnsureApplication();
    TQtShell shell;
    const std::pair<QMessageBox::StandardButton, std::uint32_t> answers[] = {
        {QMessageBox::Yes, TMsgBox::IDYES}, {QMessageBox::No, TMsgBox::IDNO}, {QMessageBox::Cancel, TMsgBox::IDCANCEL}};
    for (const auto& [press, want] : answers) {
        QStringList labels;
        QString defaultLabel;
        // press is copied into the capture because structured bindings cannot be captured by a
        // lambda before C++20.
        WhenModal([&, press = press](QWidget* AModal) {
            auto* box = qobject_cast<QMessageBox*>(AModal);
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons())
                labels << button->text();
            // With no default button the label stays empty and the check below fails instead of
            // dereferencing null.
            defaultLabel = box->defaultButton() ? box->defaultButton()->text() : QString();
            box->button(press)->click();
        });
        // Yes, No and Cancel are the standard buttons behind the three custom labels, so pressing
        // each must give back the matching ID.
        EXPECT_EQ(shell.ShowMessage(nullptr, "Taken", TMsgBox::MB_REPLACEKEEPCANCEL | TMsgBox::MB_DEFBUTTON2, "Caption"),
                  want);
        // Sorted so the check covers the set of labels and not the order buttons() lists them in.
        labels.sort();
        EXPECT_EQ(labels, (QStringList{"Cancel", "Keep both", "Replace"}));
        EXPECT_EQ(defaultLabel.toStdString(), "Keep both");
    }
}

TEST(QtShell, FolderPickerReturnsTheChosenFolderOrNothing) {
    EnsureApplication();
    QTemporaryDir temp;
    TQtShell shell;
    WhenModal([&](QWidget* AModal) {
        auto* dialog = qobject_cast<QFileDialog*>(AModal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Pick a folder");
        // Pointing the dialog at the folder and selecting that same path makes it the selection
        // that acceptance returns.
        dialog->setDirectory(temp.path());
        dialog->selectFile(temp.path());
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    const QString chosen = shell.BrowseForFolder("Pick a folder", true, QString());
    // Both sides are canonical paths, so spellings of the same folder, such as through a symbolic
    // link, compare equal.
    EXPECT_EQ(QDir(chosen).canonicalPath().toStdString(), QDir(temp.path()).canonicalPath().toStdString());

    // A rejected dialog must make BrowseForFolder return an empty string.
    WhenModal([](QWidget* AModal) { qobject_cast<QDialog*>(AModal)->reject(); });
    EXPECT_EQ(shell.BrowseForFolder("", false, QString()).toStdString(), "");
}

}  // namespace
