#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class QObject;
class TMyImgBtn;
class TResizeGrip;

// The title area's caption bar: the window's caption centred in white. A press with any mouse button and a
// double-click are reported; the window decides what they do.
class TCaptionPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TCaptionPanel(QWidget* AParent = nullptr);
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& ACaption);

signals:
    void MouseDown(Qt::MouseButton AButton, QPoint AGlobal);
    // The mouse moved past the drag distance with a button held after MouseDown; AGlobal: where it is now.
    void MouseDrag(QPoint AGlobal);
    void MouseUp();
    void DblClick();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* AEvent) override;

private:
    QString FCaption;
    QPoint FPressedAt;
    bool FPressed = false;
};

// The borderless base window: a blue 1 px frame, the title area with icon, caption and the four title buttons
// (menu, minimise, maximise/restore, close), and plClientArea for the derived window's content. Moving and
// resizing go through the platform (QWindow::startSystemMove / startSystemResize), so they behave like any
// other window's; maximising is the window's own: it fills its screen's work area and remembers where it was.
//
// Language texts: every named child (widget, action, or a QObject standing for a column) with a "Tag" dynamic
// property takes texts from the current language under the key objectName() + "." + its name, tag 1 the
// caption, 2 the hint, 3 both; image boxes always take their placeholder caption.
class TfrmMetroBlue : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMetroBlue(QWidget* AParent = nullptr);
    ~TfrmMetroBlue() override;

    QWidget* plTitleArea;
    QWidget* plIconArea;
    QLabel* imgIcon;
    TCaptionPanel* plCaption;
    TMyImgBtn* wcMaxsizeBak; // hidden: the maximise pictures
    TMyImgBtn* wcRestore;    // hidden: the restore pictures
    QWidget* plControlArea;
    TMyImgBtn* wcMenu;
    TMyImgBtn* wcMinisize;
    TMyImgBtn* wcMaxsize; // its "Tag" is 1 while maximised, else 0
    TMyImgBtn* wcClose;
    QWidget* plClientArea;

    // The window's rectangle from before it was maximised; valid only while maximised.
    QRect ARect;
    bool IsMaxsized() const { return FMaxsized; }

    // Lets the user drag the window (through the platform when it can, else by following the mouse).
    void MoveThisForm();
    // With ChangeSize, toggles between maximised (the screen's work area) and the saved rectangle; then in
    // every case gives wcMaxsize the pictures of the state the window is in.
    void SetMaxsizeStatus(bool ChangeSize);

    // Applies the current language's texts to every tagged item of the window, in child order.
    void LoadLanguageItems();
    // Writes the window's current texts into the current language document (a template for a new language);
    // nothing without a loaded document.
    void CreateLanguageItems();

protected:
    // The base window's share of creation: the maximise button's pictures, then the language texts. The derived
    // window calls it first in its own creation, once all its items exist.
    void FormCreate();

    void resizeEvent(QResizeEvent* AEvent) override;
    void paintEvent(QPaintEvent* AEvent) override;

private:
    void wcMinisizeClick();
    void wcMaxsizeClick() { SetMaxsizeStatus(true); }
    void wcCloseClick() { close(); }
    void PlaceGrips();
    void plCaptionMouseDown(Qt::MouseButton AButton, QPoint AGlobal);
    void plCaptionMouseDrag(QPoint AGlobal);
    void plCaptionDblClick() { SetMaxsizeStatus(true); }

    bool FMaxsized = false;
    // Following the mouse where the platform cannot move the window itself.
    bool FDragging = false;
    bool FManualMove = false;
    QPoint FManualMoveOffset;
    TResizeGrip* FGrips[8] = {};
};
