// The borderless base window: its title area, maximise and restore, and the language texts by tag.
#include "ui/frmMetroBlue.h"

#include "product/myProduct.h"
#include "ui/MyImageBox.h"
#include "ui/MyImgBtn.h"
#include "ui/MyLabel.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A language whose texts differ from every design-time text, so a test sees which were applied.
const char* const Texts = R"(<?xml version="1.0" encoding="utf-8"?>
<Language description="English">
  <frmTest.btnBoth Text="Both caption" Hint="Both hint"/>
  <frmTest.btnCaption Text="Caption only" Hint="not taken"/>
  <frmTest.btnHint Text="not taken" Hint="Hint only"/>
  <frmTest.btnNoHintItem Text="New caption"/>
  <frmTest.btnNone Text="not taken" Hint="not taken"/>
  <frmTest.btnMinus Text="not taken" Hint="not taken"/>
  <frmTest.gbGroup Text="Group title"/>
  <frmTest.imgUntagged Text="No picture"/>
  <frmTest.acEntry Text="Entry" Hint="Entry hint"/>
  <frmTest.lbLink Text="Link text" Hint="Link hint"/>
  <frmTest.wcClose Hint="Close it"/>
  <frmTest.wcMaxsize Text="never" Hint="never"/>
  <frmTest.plCaption Text="never"/>
</Language>
)";

// Children cover each tag case: 3 takes caption and hint, 1 caption only, 2 hint only, 0 and -1
// nothing. One child has tag 1 but no entry in the file, and a group box, image box, action and
// label are added too.
class TTestWindow : public TfrmMetroBlue {
public:
    TTestWindow() {
        setObjectName(QStringLiteral("frmTest"));
        auto button = [this](const char* AName, int ATag) {
            auto* b = new QToolButton(plClientArea);
            b->setObjectName(QString::fromLatin1(AName));
            b->setText(QStringLiteral("design caption"));
            b->setToolTip(QStringLiteral("design hint"));
            // Tag 0 leaves the property unset, so btnNone is the same as an untagged control.
            if (ATag != 0)
                b->setProperty("Tag", ATag);
            return b;
        };
        btnBoth = button("btnBoth", 3);
        btnCaption = button("btnCaption", 1);
        btnHint = button("btnHint", 2);
        btnNoHintItem = button("btnNoHintItem", 3);
        btnNone = button("btnNone", 0);
        btnMinus = button("btnMinus", -1);
        btnMissing = button("btnMissing", 1);
        gbGroup = new QGroupBox(QStringLiteral("design title"), plClientArea);
        gbGroup->setObjectName(QStringLiteral("gbGroup"));
        gbGroup->setProperty("Tag", 1);
        // The image box gets no Tag, yet the test expects its empty caption to be replaced.
        imgUntagged = new TMyImageBox(false, plClientArea);
        imgUntagged->setObjectName(QStringLiteral("imgUntagged"));
        imgUntagged->SetEmptyCaption(QStringLiteral("design"));
        acEntry = new QAction(QStringLiteral("design entry"), this);
        acEntry->setObjectName(QStringLiteral("acEntry"));
        acEntry->setProperty("Tag", 3);
        lbLink = new TMyLabel(plClientArea);
        lbLink->setObjectName(QStringLiteral("lbLink"));
        lbLink->SetCaption(QStringLiteral("design link"));
        lbLink->setProperty("Tag", 3);
        // Called last, because the language texts are applied only to the children that exist at
        // this point.
        FormCreate();
    }
    QToolButton *btnBoth, *btnCaption, *btnHint, *btnNoHintItem, *btnNone, *btnMinus, *btnMissing;
    QGroupBox* gbGroup;
    TMyImageBox* imgUntagged;
    QAction* acEntry;
    TMyLabel* lbLink;
};

class BaseWindow : public ::testing::Test {
protected:
    // Settings go to a temporary folder through XDG_CONFIG_HOME, and the language file is written
    // and its folder set before myProduct::Create and the window's construction.
    void SetUp() override {
        ASSERT_TRUE(FConfig.isValid() && FLanguage.isValid());
        qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
        QFile file(FLanguage.filePath(QStringLiteral("English.xml")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Texts);
        file.close();
        // The trailing slash is kept because the language path is passed with a separator at its
        // end.
        myProduct::SetLanguagePath(FLanguage.path() + QLatin1Char('/'));
        myProduct::Create();
        FWindow = std::make_unique<TTestWindow>();
    }
    // Teardown runs in reverse order: the window goes before the product is freed, and the path is
    // cleared so the next test starts without it.
    void TearDown() override {
        FWindow.reset();
        myProduct::Free();
        myProduct::SetLanguagePath(QString());
    }
    // The event lands at the widget's centre. A release reports no buttons held, while a press or
    // double-click reports the button as held.
    static void Mouse(QWidget* AWidget, QEvent::Type AType, Qt::MouseButton AButton) {
        const QPointF at(AWidget->width() / 2.0, AWidget->height() / 2.0);
        QMouseEvent event(AType, at, AWidget->mapToGlobal(at), AButton,
                          AType == QEvent::MouseButtonRelease ? Qt::NoButton : AButton, Qt::NoModifier);
        QApplication::sendEvent(AWidget, &event);
    }
    static void Click(TMyImgBtn* AButton) {
        Mouse(AButton, QEvent::MouseButtonPress, Qt::LeftButton);
        Mouse(AButton, QEvent::MouseButtonRelease, Qt::LeftButton);
    }

    QTemporaryDir FConfig;
    QTemporaryDir FLanguage;
    std::unique_ptr<TTestWindow> FWindow;
};

TEST_F(BaseWindow, TagsDecideWhichTextsAreTaken) {
    const TTestWindow& w = *FWindow;
    EXPECT_EQ(w.btnBoth->text(), QStringLiteral("Both caption"));
    EXPECT_EQ(w.btnBoth->toolTip(), QStringLiteral("Both hint"));
    EXPECT_EQ(w.btnCaption->text(), QStringLiteral("Caption only"));
    EXPECT_EQ(w.btnCaption->toolTip(), QStringLiteral("design hint"));
    EXPECT_EQ(w.btnHint->text(), QStringLiteral("design caption"));
    EXPECT_EQ(w.btnHint->toolTip(), QStringLiteral("Hint only"));
    // Tag 3 with an item that has no hint: the new caption and an empty tool-tip.
    EXPECT_EQ(w.btnNoHintItem->text(), QStringLiteral("New caption"));
    EXPECT_EQ(w.btnNoHintItem->toolTip(), QString());
    // Tag 0 and a negative tag both leave the design texts in place.
    for (const QToolButton* untouched : {w.btnNone, w.btnMinus}) {
        EXPECT_EQ(untouched->text(), QStringLiteral("design caption"));
        EXPECT_EQ(untouched->toolTip(), QStringLiteral("design hint"));
    }
    // A tagged item missing from the file shows an empty caption.
    EXPECT_EQ(w.btnMissing->text(), QString());
    EXPECT_EQ(w.gbGroup->title(), QStringLiteral("Group title"));
    EXPECT_EQ(w.imgUntagged->EmptyCaption(), QStringLiteral("No picture")); // whatever its tag
    EXPECT_EQ(w.acEntry->text(), QStringLiteral("Entry"));
    EXPECT_EQ(w.acEntry->toolTip(), QStringLiteral("Entry hint"));
    EXPECT_EQ(w.lbLink->Caption(), QStringLiteral("Link text"));
    EXPECT_EQ(w.lbLink->Hint(), QStringLiteral("Link hint"));
    // The frame: buttons take hints; the maximise button's tag holds its state, so it takes nothing.
    EXPECT_EQ(w.wcClose->toolTip(), QStringLiteral("Close it"));
    // wcMaxsize's Tag holds the maximised state, so its "never" entry must not be applied.
    EXPECT_EQ(w.wcMaxsize->toolTip(), QString());
    EXPECT_EQ(w.plCaption->Caption(), QString());
}

TEST_F(BaseWindow, CreateLanguageItemsWritesTaggedTextsOfTheWrittenKinds) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Template.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Language description=\"Draft\"/>\n");
    file.close();
    // The draft file becomes the product's language document, and CreateLanguageItems writes the
    // window's texts back into that same file.
    myProduct::LanguageXML().LoadFromFile(path);
    // An empty hint shows that empty texts are skipped when writing.
    FWindow->btnBoth->setToolTip(QString());
    FWindow->CreateLanguageItems();

    TMyXML written;
    written.LoadFromFile(path);
    EXPECT_EQ(written.ReadDesc(), QStringLiteral("English"));
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.btnBoth")), QStringLiteral("Both caption"));
    EXPECT_EQ(written.ReadHint(QStringLiteral("frmTest.btnBoth")), QString()); // an empty hint is not written
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.btnCaption")), QStringLiteral("Caption only"));
    EXPECT_EQ(written.ReadHint(QStringLiteral("frmTest.btnCaption")), QString());
    EXPECT_EQ(written.ReadHint(QStringLiteral("frmTest.btnHint")), QStringLiteral("Hint only"));
    // A tag-2 control writes its hint only.
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.btnHint")), QString());
    EXPECT_EQ(written.ReadHint(QStringLiteral("frmTest.wcClose")), QStringLiteral("Close it"));
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.acEntry")), QStringLiteral("Entry"));
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.lbLink")), QStringLiteral("Link text"));
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.btnNone")), QString());
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.gbGroup")), QString()); // group boxes are not written
    EXPECT_EQ(written.ReadText(QStringLiteral("frmTest.imgUntagged")), QString()); // image boxes: tag 1 or 3 only
}

TEST_F(BaseWindow, MaximiseFillsTheWorkAreaAndRestoreReturnsExactly) {
    TTestWindow& w = *FWindow;
    // A known starting geometry lets restore be compared exactly.
    w.setGeometry(40, 50, 500, 380);
    w.show();
    QApplication::processEvents();
    const QRect before = w.geometry();
    EXPECT_EQ(w.wcMaxsize->property("Tag").toInt(), 0);
    // At rest the maximise button shows the pictures saved in wcMaxsizeBak.
    EXPECT_EQ(w.wcMaxsize->PicOver().toImage(), w.wcMaxsizeBak->PicOver().toImage());

    // Maximising saves the old geometry in ARect, fills the screen's available area and sets the
    // button's Tag to 1.
    Click(w.wcMaxsize);
    EXPECT_TRUE(w.IsMaxsized());
    EXPECT_EQ(w.geometry(), w.screen()->availableGeometry());
    EXPECT_EQ(w.ARect, before);
    EXPECT_EQ(w.wcMaxsize->property("Tag").toInt(), 1);
    // The restore pictures in every state, not only at rest.
    EXPECT_EQ(w.wcMaxsize->PicNormal().toImage(), w.wcRestore->PicNormal().toImage());
    EXPECT_EQ(w.wcMaxsize->PicOver().toImage(), w.wcRestore->PicOver().toImage());
    EXPECT_EQ(w.wcMaxsize->PicDown().toImage(), w.wcRestore->PicDown().toImage());
    EXPECT_NE(w.wcRestore->PicNormal().toImage(), w.wcMaxsizeBak->PicNormal().toImage());

    Mouse(w.plCaption, QEvent::MouseButtonDblClick, Qt::LeftButton); // the caption toggles as well
    EXPECT_FALSE(w.IsMaxsized());
    EXPECT_EQ(w.geometry(), before);
    EXPECT_EQ(w.wcMaxsize->Picture().toImage(), w.wcMaxsizeBak->PicNormal().toImage());
    // Two more double-clicks maximise and restore again, ending at the same geometry.
    Mouse(w.plCaption, QEvent::MouseButtonDblClick, Qt::LeftButton);
    Mouse(w.plCaption, QEvent::MouseButtonDblClick, Qt::LeftButton);
    EXPECT_FALSE(w.IsMaxsized());
    EXPECT_EQ(w.geometry(), before);
}

TEST_F(BaseWindow, CaptionDragWithAnyButtonMovesTheWindow) {
    TTestWindow& w = *FWindow;
    w.setGeometry(40, 50, 500, 380);
    w.show();
    QApplication::processEvents();
    // Both buttons are tried, since a caption drag moves the window whichever button is held.
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        const QPoint start = w.pos();
        const QPointF at(w.plCaption->width() / 2.0, 10);
        const QPointF global = w.plCaption->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(w.plCaption, &press);
        // Three moves of growing offset; the last one is (30, 15), which the window must follow.
        for (int step = 1; step <= 3; ++step) {
            const QPointF offset(step * 10.0, step * 5.0);
            QMouseEvent move(QEvent::MouseMove, at + offset, global + offset, Qt::NoButton, button, Qt::NoModifier);
            QApplication::sendEvent(w.plCaption, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, at, global + QPointF(30, 15), button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w.plCaption, &release);
        // The offscreen platform cannot move windows itself, so the window follows the mouse.
        EXPECT_EQ(w.pos(), start + QPoint(30, 15)) << "button " << button;
    }
}

TEST_F(BaseWindow, TitleButtonsMinimiseAndClose) {
    TTestWindow& w = *FWindow;
    w.show();
    QApplication::processEvents();
    // Title buttons run left to right: menu, minimise, maximise, close.
    EXPECT_EQ(w.wcMenu->x() < w.wcMinisize->x() && w.wcMinisize->x() < w.wcMaxsize->x() &&
                  w.wcMaxsize->x() < w.wcClose->x(),
              true);
    EXPECT_EQ(w.wcClose->size(), QSize(32, 24));
    EXPECT_EQ(w.plTitleArea->height(), 64);
    Click(w.wcMinisize);
    EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
    // Restored so the close click reaches a shown window.
    w.showNormal();
    Click(w.wcClose);
    EXPECT_FALSE(w.isVisible());
}

} // namespace
