#pragma once

#include <QWidget>

class QLabel;
class TMyAnimator;
class TMyImageList;

// The small borderless window that floats over its owner during long operations: one line of progress text,
// optionally with the busy spinner. Not modal.
class TfrmWait : public QWidget {
    Q_OBJECT
public:
    // AOwner owns the window and is the one it is centred over.
    explicit TfrmWait(QWidget* AOwner);

    QWidget* Panel1;
    TMyAnimator* MyAnimator1;
    QLabel* lbHint;
    TMyImageList* cxImageList1;

    // Places the window centred over its owner (on the screen when it has none).
    void CenterOverOwner();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
};
