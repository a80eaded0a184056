/*
 * Builds the floating wait window: a white panel inset 1 px into a blue frame, holding the
 * spinner, the hint line, and a progress bar with Cancel that show only while SetProgress gets a
 * count. The window appears without taking focus, centres itself over its owner's window on every
 * show, and reports Cancel or Escape through CancelClicked.
 */
#include "ui/frmWait.h"

#include "ui/MyAnimator.h"
#include "ui/MyImageList.h"
#include "ui/MyPictures.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPainter>
#include <QScreen>

#include <algorithm>

TfrmWait::TfrmWait(QWidget* AOwner) : QWidget(AOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmWait"));
    // Shown without activation, so focus stays in the owner while the work goes on.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(540, 94);
    setFont(myPictures::UiFont(QStringLiteral("Tahoma"), 13));

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // Inset 1 px on each side, 538 x 92, so paintEvent's blue shows only as the frame.
    Panel1->setGeometry(1, 1, width() - 2, height() - 2);
    Panel1->setAutoFillBackground(true);
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(pal);

    cxImageList1 = new TMyImageList(20, 20, this);
    cxImageList1->setObjectName(QStringLiteral("cxImageList1"));
    for (const QPixmap& frame : myPictures::SpinnerFrames(20))
        cxImageList1->Add(frame);

    MyAnimator1 = new TMyAnimator(Panel1);
    MyAnimator1->setObjectName(QStringLiteral("MyAnimator1"));
    MyAnimator1->SetTransparent(true);
    MyAnimator1->SetImageList(cxImageList1);
    // Positions inside Panel1 are one less than in the window, since the panel sits at (1, 1); the
    // spinner is at (60, 38) in window terms.
    MyAnimator1->move(60 - 1, 38 - 1);

    lbHint = new QLabel(Panel1);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    lbHint->setGeometry(91 - 1, 39 - 1, 409, 20);
    lbHint->setFont(font());
    lbHint->setTextFormat(Qt::PlainText);
    lbHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    pbProgress = new QProgressBar(Panel1);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    pbProgress->setGeometry(91 - 1, 64, 300, 14);
    pbProgress->setTextVisible(false);
    pbProgress->hide();
    btnCancel = new QPushButton(QStringLiteral("Cancel"), Panel1);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Right of the bar: 90 + 300 + 12 = 402, leaving a 12 px gap.
    btnCancel->setGeometry(91 - 1 + 300 + 12, 58, 110, 26);
    btnCancel->hide();
    connect(btnCancel, &QPushButton::clicked, this, &TfrmWait::CancelClicked);
}

void TfrmWait::SetProgress(int AIndex, int ACount) {
    // A count of 0 or less hides bar and button and leaves the range as it was. The value is
    // clamped: index 7 of 5 shows a full bar.
    const bool shown = ACount > 0;
    if (shown) {
        pbProgress->setRange(0, ACount);
        pbProgress->setValue(std::clamp(AIndex, 0, ACount));
    }
    pbProgress->setVisible(shown);
    btnCancel->setVisible(shown);
}

void TfrmWait::keyPressEvent(QKeyEvent* AEvent) {
    // Escape cancels only while Cancel is visible; otherwise it goes to the default handling.
    if (AEvent->key() == Qt::Key_Escape && btnCancel->isVisible()) {
        emit CancelClicked();
        return;
    }
    QWidget::keyPressEvent(AEvent);
}

void TfrmWait::CenterOverOwner() {
    // Centred over the owner's top-level window including its frame; a hidden or missing owner
    // falls back to the primary screen's work area, and with no screen the window stays where it
    // is. An area centred at (960, 540) puts this 540 x 94 window at (690, 493).
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void TfrmWait::showEvent(QShowEvent* AEvent) {
    // Centred on every show, before the base handling.
    CenterOverOwner();
    QWidget::showEvent(AEvent);
}

void TfrmWait::paintEvent(QPaintEvent*) {
    // The 1 px frame around the white panel.
    QPainter painter(this);
    painter.fillRect(rect(), myPictures::WindowColor);
}
