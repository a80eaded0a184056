#include "product/widgets/QtShell.h"

#include "product/myProduct.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "product/myProduct.h"

namespace {

// Dialogs need a widget application; the CLI has none.
bool HaveWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QWidget* OwnerOrActive(QWidget* AOwner) {
    return AOwner ? AOwner : QApplication::activeWindow();
}

// The window a box must belong to so that it shows above everything of its owner: a stay-on-top window the
// owner keeps open (the wait window) would otherwise cover the box, and the program would look stuck.
QWidget* TopWindowOver(QWidget* AOwner) {
    QWidget* owner = OwnerOrActive(AOwner);
    if (!owner)
        return nullptr;
    owner = owner->window();
    for (QWidget* child : owner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible() && (child->windowFlags() & Qt::WindowStaysOnTopHint))
            owner = child;
    return owner;
}

} // namespace

void TQtShell::OpenURL(const QUrl& AURL) {
    if (!QCoreApplication::instance() || QDesktopServices::openUrl(AURL))
        return;
    // Without a program for the file or link (no viewer installed), say so instead of doing nothing.
    if (HaveWidgets())
        ShowMessage(nullptr,
                    myProduct::GetLanguageText(QStringLiteral("Text.OpenFailed")) + QStringLiteral("\r\n") +
                        (AURL.isLocalFile() ? QDir::toNativeSeparators(AURL.toLocalFile()) : AURL.toString()),
                    TMsgBox::MB_ICONERROR, myProduct::ProductTitle);
}

QString TQtShell::BrowseForFolder(const QString& ATitle, bool CanNew, const QString& AStartFolder) {
    if (!HaveWidgets())
        return {};
    // Given no folder, the dialog would open in the last one visited (that of the photos just added).
    QFileDialog dialog(QApplication::activeWindow(), ATitle,
                       AStartFolder.isEmpty() ? QDir::homePath() : AStartFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !CanNew); // read-only hides "new folder"
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().first());
}

QStringList TQtShell::OpenFileDialog(const QString& AFilter, bool MultiSelect) {
    if (!HaveWidgets())
        return {};
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!AFilter.isEmpty())
        dialog.setNameFilter(ShellFilterToQt(AFilter));
    // The description says it; the patterns (every spelling of each extension) would only clutter the box.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList files = dialog.selectedFiles();
    for (QString& file : files)
        file = QDir::toNativeSeparators(file);
    return files;
}

std::uint32_t TQtShell::ShowMessage(QWidget* AOwner, const QString& AText, std::uint32_t AFlg,
                                    const QString& ACaption) {
    using namespace TMsgBox;
    if (!HaveWidgets())
        return 0;
    QMessageBox box(TopWindowOver(AOwner));
    box.setWindowTitle(ACaption);
    box.setText(AText);
    switch (AFlg & 0xF0) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    struct TButton {
        QMessageBox::StandardButton Qt;
        std::uint32_t Id;
    };
    std::vector<TButton> buttons;
    switch (AFlg & 0x0F) {
    case MB_OKCANCEL:
        buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
    case MB_REPLACEKEEPCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        buttons = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons set;
    for (const TButton& b : buttons)
        set |= b.Qt;
    box.setStandardButtons(set);
    if ((AFlg & 0x0F) == MB_REPLACEKEEPCANCEL) {
        const auto label = [](const char* AKey, const char* AEnglish) {
            return myProduct::GetLanguageTextOr(QLatin1String(AKey), QString::fromLatin1(AEnglish));
        };
        box.button(QMessageBox::Yes)->setText(label("Text.Replace", "Replace"));
        box.button(QMessageBox::No)->setText(label("Text.KeepBoth", "Keep both"));
        box.button(QMessageBox::Cancel)->setText(label("Text.Cancel", "Cancel"));
    }
    if ((AFlg & MB_DEFBUTTON2) && buttons.size() >= 2)
        box.setDefaultButton(buttons[1].Qt);
    box.exec();
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const TButton& b : buttons)
        if (b.Qt == pressed)
            return b.Id;
    // Closed without a button: what the escape key would have chosen.
    if (set & QMessageBox::Cancel)
        return IDCANCEL;
    return (AFlg & 0x0F) == MB_YESNO ? IDNO : IDOK;
}
