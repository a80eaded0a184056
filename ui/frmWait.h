#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class TMyAnimator;
class TMyImageList;

// The small borderless window that floats over its owner during long operations: one line of progress text,
// optionally with the busy spinner, and for work that may be stopped a progress bar and Cancel. Not modal.
class TfrmWait : public QWidget {
    Q_OBJECT
public:
    // AOwner owns the window and is the one it is centred over.
    explicit TfrmWait(QWidget* AOwner);

    QWidget* Panel1;
    TMyAnimator* MyAnimator1;
    QLabel* lbHint;
    TMyImageList* cxImageList1;
    // Shown for work that counts its steps and may be stopped (cleaning); hidden otherwise.
    QProgressBar* pbProgress;
    QPushButton* btnCancel;

    // Shows the bar at AIndex of ACount with the Cancel button; ACount 0 hides both.
    void SetProgress(int AIndex, int ACount);
    // Places the window centred over its owner (on the screen when it has none).
    void CenterOverOwner();

signals:
    // The user asked to stop (Cancel, or Escape while the button shows).
    void CancelClicked();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
};
