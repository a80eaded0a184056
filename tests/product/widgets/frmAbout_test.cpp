// The about window: its texts, its layout, and what closes it.
#include "product/widgets/frmAbout.h"

#include "product/myProduct.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// Creates the QApplication shared by every test in the process, at most once; the static argc and
// argv outlive it, as QApplication requires of the arguments it is given.
void EnsureApp() {
    if (QCoreApplication::instance())
        return;
    // The offscreen platform lets windows be shown and grabbed without a display; a platform
    // already chosen in the environment is left alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "product_widgets_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

void ClickOn(QWidget* AWidget, QPoint AAt) {
    const QPointF at(AAt);
    // Where a real click lands: the innermost widget under the point.
    QWidget* target = AWidget->childAt(AAt) ? AWidget->childAt(AAt) : AWidget;
    // The events carry the point in the receiving widget's own coordinates, while the global
    // position is mapped from the outer widget.
    const QPoint local = target->mapFrom(AWidget, AAt);
    QMouseEvent p2(QEvent::MouseButtonPress, QPointF(local), AWidget->mapToGlobal(at), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
    QMouseEvent r2(QEvent::MouseButtonRelease, QPointF(local), AWidget->mapToGlobal(at), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    // Sent rather than posted, so the press and release are handled before ClickOn returns and the
    // caller can check the window's visibility at once.
    QApplication::sendEvent(target, &p2);
    QApplication::sendEvent(target, &r2);
}

TEST(AboutWindow, TitleVersionFooterAndLayout) {
    EnsureApp();
    TfrmAbout about;
    about.show();
    QApplication::processEvents();
    EXPECT_EQ(about.size(), QSize(535, 307));
    EXPECT_EQ(about.lbTitle->text(), QStringLiteral("Tessaly"));
    EXPECT_EQ(about.lbVersion->text(), QStringLiteral("Version 1.4.0"));
    EXPECT_EQ(about.Panel1->geometry(), QRect(1, 1, 533, 96));
    // The second panel starts where the first ends (1 + 96 = 97) and leaves a one-pixel margin at
    // the bottom, so it is 307 - 97 - 1 = 209 high.
    EXPECT_EQ(about.Panel2->geometry(), QRect(1, 97, 533, 307 - 97 - 1));
    EXPECT_TRUE(about.Label3->text().contains(QStringLiteral("GeoNames")));
    EXPECT_TRUE(about.Label3->text().contains(QStringLiteral("Natural Earth")));
    // One line that fits: nothing of the notice is cut.
    EXPECT_LE(about.Label3->fontMetrics().horizontalAdvance(about.Label3->text()), about.Label3->width());
    // bottom() is y + height - 1, so this puts the notice's last row 9 pixels above the panel's
    // last row.
    EXPECT_EQ(about.Label3->geometry().bottom(), about.Panel2->height() - 1 - 9);
    // The frame: the window's blue shows in its one-pixel margin.
    const QImage image = about.grab().toImage();
    // Columns 0 and 534 are the left and right margins; (200, 50) lies in the title panel, which
    // shows the same blue, while (200, 200) in the main panel must not.
    EXPECT_EQ(image.pixelColor(0, 200), QColor(1, 115, 199));
    EXPECT_EQ(image.pixelColor(534, 200), QColor(1, 115, 199));
    EXPECT_EQ(image.pixelColor(200, 50), QColor(1, 115, 199));
    EXPECT_NE(image.pixelColor(200, 200), QColor(1, 115, 199));
}

TEST(AboutWindow, ClicksCloseItExceptOnTheVersion) {
    EnsureApp();
    struct TClick {
        const char* Where;
        QPoint At;
        bool Closes;
    };
    // Each case gets a fresh window, so a click that closes one cannot spoil the next; the version
    // label is the only spot that must leave the window open.
    for (const TClick& c : {TClick{"version", {500, 14}, false}, TClick{"title panel", {20, 60}, true},
                            TClick{"title text", {267, 48}, true}, TClick{"main panel", {100, 150}, true},
                            TClick{"footer", {400, 285}, true}}) {
        TfrmAbout about;
        about.show();
        QApplication::processEvents();
        ClickOn(&about, c.At);
        EXPECT_EQ(about.isVisible(), !c.Closes) << c.Where;
    }
}

} // namespace
