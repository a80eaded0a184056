/*
 * Builds and runs the main window: a tool bar, a photo table over a TPhotoList model, and a panel
 * with a preview and a map, split vertically below the tool bar. The table draws through
 * TPhotoListDelegate for cells and TPhotoListHeader, which hands each header section back to the
 * window. Focus moves pass through the list's BindFocus getter and setter and the selection
 * model's currentRowChanged. During a removal they are held in FFocusAfterRemoval and
 * FFocusPending until RemovalFinished reports them once. Command buttons follow row count and
 * selection through UpdateCommandStates and are left alone while the workflow is busy. The
 * constructor builds the parts in a fixed order and calls FormCreate only once every widget
 * exists.
 */
#include "app/frmMain.h"

#include "app/core/PhotoList.h"
#include "app/core/PhotoWorkflow.h"
#include "product/myProduct.h"
#include "product/widgets/LanguageLook.h"
#include "ui/MyAnimator.h"
#include "ui/MyImageBox.h"
#include "ui/MyImageList.h"
#include "ui/MyImgBtn.h"
#include "ui/MyLabel.h"
#include "ui/MyPictures.h"
#include "ui/frmWait.h"
#include "util/myTool.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaProperty>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace {

// Grey of the header's bottom line and column separators, drawn in
// gtvPhotoListCustomDrawColumnHeader.
const QColor HeaderLine(208, 208, 208);
// Row selection colour. The delegate fills selected cells with it and the view's palette uses it
// as Highlight, so selected rows look the same wherever they are painted.
const QColor Selection(204, 228, 247);
const QString Tahoma = QStringLiteral("Tahoma");

// The look of the window's own controls: flat, light, blue under the mouse.
const char* const StyleSheet = R"(
#plClientArea, #plToolBar, #plPhotoList, #plInfo { background: #F3F3F3; }
QToolButton { border: 1px solid transparent; background: transparent; color: black; padding: 2px; }
#plToolBar QToolButton, #btnRefresh { border-color: #D0D0D0; background: white; }
QToolButton:hover, #plToolBar QToolButton:hover, #btnRefresh:hover { background: #DCEBFC; border-color: #A7CDF0; }
QToolButton:pressed, #plToolBar QToolButton:pressed, #btnRefresh:pressed { background: #C2DCF7; border-color: #86B7E6; }
QToolButton:disabled { color: #9A9A9A; }
QToolButton:focus, #plToolBar QToolButton:focus, #btnRefresh:focus { border: 2px solid #0173C7; }
QTableView:focus { border: 1px solid #0173C7; }
QToolButton[popupMode="1"] { padding-right: 16px; }
QToolButton::menu-button { border-left: 1px solid #D0D0D0; width: 16px; }
QToolButton::menu-button:hover { background: #C2DCF7; }
QGroupBox { background: white; border: 1px solid #D4D4D4; margin-top: 0px; padding-top: 22px; }
QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left; left: 6px; top: 4px; }
#plAddress { background: white; }
QTableView { border: 1px solid #D4D4D4; background: white; gridline-color: #E8E8E8; }
QSplitter::handle { background: #F3F3F3; }
#plSummary { background: #E8F2FC; border: 1px solid #B9D6F2; }
#plSummary[failed="true"] { background: #FDECEA; border-color: #E9A8A2; }
#plSummary QToolButton { border: 1px solid #B0C4D8; background: white; }
#plSummary QToolButton:hover { background: #DCEBFC; border-color: #A7CDF0; }
QMenu { background: white; border: 1px solid #C8C8C8; padding: 3px 0px; }
QMenu::item { padding: 5px 28px 5px 28px; color: black; }
QMenu::item:selected { background: #DCEBFC; }
QMenu::item:disabled { color: #9A9A9A; }
QMenu::separator { height: 1px; background: #E3E3E3; margin: 3px 6px; }
QMenu::indicator { width: 14px; height: 14px; left: 8px; }
)";

// Header sections are drawn by the window's own routine.
class TPhotoListHeader : public QHeaderView {
public:
    using TDraw = std::function<void(QPainter&, const QRect&, int)>;
    // Horizontal header whose every section is painted by ADraw, which receives the painter, the
    // section's rectangle and the logical column.
    TPhotoListHeader(TDraw ADraw, QWidget* AParent) : QHeaderView(Qt::Horizontal, AParent), FDraw(std::move(ADraw)) {}

protected:
    // Skips empty rectangles. save/restore keep the pen, font and brush set by the draw routine
    // from leaking into the next section or into QHeaderView's own painting.
    void paintSection(QPainter* APainter, const QRect& ARect, int ALogicalIndex) const override {
        if (!ARect.isValid())
            return;
        APainter->save();
        FDraw(*APainter, ARect, ALogicalIndex);
        APainter->restore();
    }

private:
    TDraw FDraw;
};

// Cells: white, no focus rectangle; the Status cell shows its status picture followed by its description.
class TPhotoListDelegate : public QStyledItemDelegate {
public:
    // AImages is not owned; the delegate reads it on every paint, so the image list must live as
    // long as the delegate paints.
    TPhotoListDelegate(const TMyImageList* AImages, QObject* AParent)
        : QStyledItemDelegate(AParent), FImages(AImages) {}

    // The delegate paints the whole cell itself: white or Selection background, black text, and no
    // style focus rectangle. The text area is inset 3 px on each side.
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
        APainter->save();
        const bool selected = AOption.state & QStyle::State_Selected;
        APainter->fillRect(AOption.rect, selected ? Selection : QColor(Qt::white));
        APainter->setFont(AOption.font);
        APainter->setPen(Qt::black);
        QRect area = AOption.rect.adjusted(3, 0, -3, 0);
        // Only the Status column gets a picture. An index outside the image list, such as -1,
        // draws none, and the text starts at the plain inset.
        if (AIndex.column() == TPhotoList::colStatus) {
            const int image = AIndex.data(TPhotoList::StatusImageIndexRole).toInt();
            if (image >= 0 && image < FImages->Count()) {
                // With 20 px pictures in a 26 px row, the picture's top is (26 - 20) / 2 = 3 px
                // into the cell. The text then starts 20 + 4 px further right, 27 px from the
                // cell's left edge.
                FImages->Draw(*APainter, area.left(), area.top() + (area.height() - FImages->Height()) / 2, image);
                area.setLeft(area.left() + FImages->Width() + 4);
            }
        }
        // Alignment comes from the model per cell. The text is cut with an ellipsis on the right
        // so it never runs into the next column.
        const auto align = AIndex.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        const QString text = AIndex.data(Qt::DisplayRole).toString();
        APainter->drawText(area, static_cast<int>(align) | Qt::TextSingleLine,
                           AOption.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
        APainter->restore();
    }

private:
    const TMyImageList* FImages;
};

// A button wide enough for its caption in the current language, never narrower than its design width.
void FitButtonText(QToolButton* AButton, int ADesignWidth) {
    // Caption width plus 24 px, but never below the design width. Example with a 209 px design
    // width: a 200 px caption gives 224 px, while a 150 px caption gives 174, so 209 is kept.
    AButton->setFixedWidth(std::max(ADesignWidth, AButton->fontMetrics().horizontalAdvance(AButton->text()) + 24));
}

// A default QSize is invalid, so passing {} leaves the size free for the caller to set later, as
// the summary buttons do.
QToolButton* MakeButton(QWidget* AParent, const char* AName, const QString& ACaption, QSize ASize) {
    auto* button = new QToolButton(AParent);
    button->setObjectName(QString::fromLatin1(AName));
    button->setText(ACaption);
    if (ASize.isValid())
        button->setFixedSize(ASize);
    button->setAutoRaise(true);
    // Reached by Tab, not taken by a click: a click on a tool button leaves the focus in the list.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// A tag of zero sets no "Tag" property at all. Any other value is stored as a dynamic property on
// the action.
QAction* MakeAction(QObject* AParent, const char* AName, const QString& ACaption, const QString& AHint, int ATag) {
    auto* action = new QAction(ACaption, AParent);
    action->setObjectName(QString::fromLatin1(AName));
    action->setToolTip(AHint);
    if (ATag != 0)
        action->setProperty("Tag", ATag);
    return action;
}

} // namespace

// Whole rows are selected, several at once with Shift or Ctrl, and nothing is editable. Sorting
// stays off until BuildPhotoList turns it on. Rows are a fixed 26 px high.
TPhotoListView::TPhotoListView(QWidget* AParent) : QTableView(AParent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    // Tab leaves the table and follows the window's tab order instead of moving between cells.
    // With no horizontal scroll bar, the stretched path column takes up any width change.
    setTabKeyNavigation(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(26);
    verticalHeader()->setMinimumSectionSize(26);
}

// Repaints at once, so a new hint shows as soon as the language changes, even while the list is
// empty.
void TPhotoListView::SetEmptyHint(const QString& AHint) {
    FEmptyHint = AHint;
    viewport()->update();
}

// The grid is painted first, and the grey hint is drawn over it only when there is no model or no
// rows.
void TPhotoListView::paintEvent(QPaintEvent* AEvent) {
    QTableView::paintEvent(AEvent);
    if (model() && model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(QColor(128, 128, 128));
    painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextSingleLine, FEmptyHint);
}

// Must run after setModel: it sizes columns by the model's column numbers and connects to model()
// signals. Index is fixed, Path stretches, and the rest can be dragged. Columns from colLocation
// to the last are hidden.
void TPhotoListView::SetUpColumns() {
    QHeaderView* header = horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(TPhotoList::colIndex, QHeaderView::Fixed);
    header->setSectionResizeMode(TPhotoList::colPath, QHeaderView::Stretch);
    header->resizeSection(TPhotoList::colIndex, 33);
    header->resizeSection(TPhotoList::colStatus, StatusWidth);
    for (int col = TPhotoList::colLocation; col < TPhotoList::ColumnCount; ++col)
        setColumnHidden(col, true);
    // Sets the copy column's width; it takes effect whenever the column is shown.
    header->resizeSection(TPhotoList::colCopy, 220);
    // The index column refits at once whenever the row count changes, including a reset.
    connect(model(), &QAbstractItemModel::rowsInserted, this, &TPhotoListView::FitIndexColumn);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, &TPhotoListView::FitIndexColumn);
    connect(model(), &QAbstractItemModel::modelReset, this, &TPhotoListView::FitIndexColumn);
    // Status refits are queued rather than run at once, since row changes and every dataChanged
    // can arrive in bursts.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model(), signal, this, &TPhotoListView::ScheduleFitStatusColumn);
    connect(model(), &QAbstractItemModel::modelReset, this, &TPhotoListView::ScheduleFitStatusColumn);
    connect(model(), &QAbstractItemModel::dataChanged, this, &TPhotoListView::ScheduleFitStatusColumn);
}

// std::exchange returns the old flag, so only the first request queues a call. For example, 300
// dataChanged signals in one pass produce a single FitStatusColumn once the event loop runs.
void TPhotoListView::ScheduleFitStatusColumn() {
    if (std::exchange(FFitPending, true))
        return;
    QMetaObject::invokeMethod(this, &TPhotoListView::FitStatusColumn, Qt::QueuedConnection);
}

// While held, a queued fit returns early and leaves FFitPending set. Releasing the hold runs that
// pending fit directly instead of queueing another.
void TPhotoListView::HoldStatusFit(bool AHold) {
    FFitHeld = AHold;
    if (!AHold && FFitPending)
        FitStatusColumn();
}

// Measures every row's status text with the view's font. The cost grows with the row count, which
// is why calls are coalesced.
void TPhotoListView::FitStatusColumn() {
    if (FFitHeld)
        return; // still pending: done when released
    FFitPending = false;
    int widest = 0;
    const QFontMetrics metrics(font());
    for (int row = 0; row < model()->rowCount(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(
                                      model()->index(row, TPhotoList::colStatus).data(Qt::DisplayRole).toString()));
    // The status picture, the gap after it and the cell's margins come on top of the text.
    const int wanted = widest + 20 + 4 + 6 + 8;
    // The width is capped at 45% of the viewport and never below StatusWidth. Example: widest 150
    // px gives 188 px, and an 800 px viewport caps at 360, so 188 is used. Widest 500 px gives
    // 538, cut to 360.
    const int most = viewport()->width() * 45 / 100;
    horizontalHeader()->resizeSection(TPhotoList::colStatus, std::max(StatusWidth, std::min(wanted, most)));
}

void TPhotoListView::FitIndexColumn() {
    const int rows = model() ? model()->rowCount() : 0;
    // Measures the display text of the last row, or of row 0 when the list is empty, plus 12 px,
    // with 33 px as the floor.
    const int needed = fontMetrics().horizontalAdvance(TPhotoList::colIndexGetDisplayText(std::max(rows - 1, 0))) + 12;
    horizontalHeader()->resizeSection(TPhotoList::colIndex, std::max(33, needed));
}

// Only reports where a menu should open; the window owns and shows the menu through
// ContextMenuRequested.
void TPhotoListView::contextMenuEvent(QContextMenuEvent* AEvent) {
    QPoint at = AEvent->pos();
    // From the keyboard the menu opens at the focused row, not wherever the mouse happens to be.
    if (AEvent->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex current = currentIndex();
        // With no current row, the menu opens 20 px in from the viewport's top-left corner.
        at = current.isValid() ? visualRect(current).bottomLeft() + QPoint(20, 0) : QPoint(20, 20);
    }
    emit ContextMenuRequested(viewport()->mapToGlobal(at));
    // Accepted, so the event does not travel on to the parent widgets.
    AEvent->accept();
}

// A named handle on one column of the list. FList is not owned and must outlive the handle.
TPhotoListColumn::TPhotoListColumn(TPhotoList* AList, int AColumn, const QString& AName, QObject* AParent)
    : QObject(AParent), FList(AList), FColumn(AColumn) {
    setObjectName(AName);
}

// The caption lives in the model's header data, so reading and writing go through headerData and
// setHeaderData, and the header repaints from there.
QString TPhotoListColumn::Caption() const {
    return FList->headerData(FColumn, Qt::Horizontal, Qt::DisplayRole).toString();
}

void TPhotoListColumn::SetCaption(const QString& ACaption) {
    FList->setHeaderData(FColumn, Qt::Horizontal, ACaption);
}

// The build order matters. imgStatus must exist before BuildPhotoList hands it to the delegate.
// BuildMenus needs btnAddFolder from BuildToolBar and gtvPhotoList from BuildPhotoList. The
// splitter needs plPhotoList and plInfo.
TfrmMain::TfrmMain(QWidget* AParent) : TfrmMetroBlue(AParent), FPhotoList(new TPhotoList(this)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(myProduct::ProductTitle);
    setWindowIcon(QIcon(myPictures::ProgramIcon(64)));
    setFont(myPictures::UiFont(Tahoma, 13));
    setStyleSheet(QString::fromLatin1(StyleSheet));

    // Pictures are 20 x 20. Their position is the image index the list's status rows carry, so
    // reordering them would show wrong pictures.
    imgStatus = new TMyImageList(20, 20, this);
    imgStatus->setObjectName(QStringLiteral("imgStatus"));
    // In the order of the status table's ImageIndex.
    imgStatus->Add(myPictures::StatusTick(20));
    imgStatus->Add(myPictures::StatusPin(20));
    imgStatus->Add(myPictures::CleanShield(20));
    imgStatus->Add(myPictures::StatusFailed(20));
    imgStatus->Add(myPictures::StatusNotSupported(20));
    imgStatus->Add(myPictures::StatusRenamed(20));

    auto* clientLayout = new QVBoxLayout(plClientArea);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);

    BuildToolBar();
    BuildPhotoList();
    BuildInfoPanel();
    BuildMenus();

    // The list takes all extra height (stretch 1), and the panel keeps its size (stretch 0).
    // Neither part can be collapsed to nothing.
    Splitter1 = new QSplitter(Qt::Vertical, plClientArea);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(plPhotoList);
    Splitter1->addWidget(plInfo);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    clientLayout->addWidget(plToolBar);
    clientLayout->addWidget(Splitter1, 1);

    // The client area's design size; the frame and the title area come on top.
    resize(914 + 2, 666 + 64 + 2);
    // 666 minus the 66 px tool bar, the 3 px handle and the 253 px panel leaves 344 px for the
    // list.
    Splitter1->setSizes({666 - 66 - 3 - 253, 253});
    // Tab: the tool bar from left to right, the summary bar, the list, then the panel from its address on.
    const QWidget* order[] = {btnAddPhoto, btnRemovePhoto,  btnClearPhoto, btnClean,  btnOpenOutput, btnShowFailures,
                              gtvPhotoList, lbAddress, btnZoomIn, btnZoomOut, btnRefresh};
    // Chains neighbours: 11 widgets give 10 setTabOrder calls, first to second and so on up to
    // btnRefresh.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));

    // Nothing overlaps down to this size: the tool bar's buttons side by side, both groups at their least width,
    // the list's header and a few rows above the panel.
    setMinimumSize(640, 520);

    // Runs only after every widget, menu and size above exists, since it loads texts into them and
    // clears the list.
    FormCreate();
    PlaceOnScreen();
}

TfrmMain::~TfrmMain() = default;

// The tool bar's 66 px height is the same 66 subtracted in the constructor's splitter sizes.
void TfrmMain::BuildToolBar() {
    plToolBar = new QWidget(plClientArea);
    plToolBar->setObjectName(QStringLiteral("plToolBar"));
    plToolBar->setFixedHeight(66);
    auto* layout = new QHBoxLayout(plToolBar);
    layout->setContentsMargins(3, 6, 3, 3);
    layout->setSpacing(2);

    const QFont font = myPictures::UiFont(Tahoma, 13);
    btnAddPhoto = MakeButton(plToolBar, "btnAddPhoto", QStringLiteral("Add Photo..."), {118, 51});
    // The drop-down belongs to btnAddPhoto; its only entry, btnAddFolder, is also placed in
    // PopupMenu later.
    pmAdd = new QMenu(btnAddPhoto);
    pmAdd->setObjectName(QStringLiteral("pmAdd"));
    pmAdd->setFont(myPictures::UiFont(QStringLiteral("微软雅黑"), 12));
    btnAddFolder = pmAdd->addAction(QStringLiteral("Add Folder..."));
    btnAddFolder->setObjectName(QStringLiteral("btnAddFolder"));
    btnAddFolder->setToolTip(QStringLiteral("Add Folder"));
    btnAddPhoto->setMenu(pmAdd);
    // The main part of the button raises clicked (btnAddPhotoClick), and the arrow part opens
    // pmAdd.
    btnAddPhoto->setPopupMode(QToolButton::MenuButtonPopup);
    btnRemovePhoto = MakeButton(plToolBar, "btnRemovePhoto", QStringLiteral("Remove Photo"), {110, 51});
    btnClearPhoto = MakeButton(plToolBar, "btnClearPhoto", QStringLiteral("Remove All"), {110, 51});
    btnClean = MakeButton(plToolBar, "btnClean", QStringLiteral("Clean GPS Location"), {206, 51});
    // The four share font and Tag 3. btnClean's font is then replaced with a bold one just below.
    for (QToolButton* button : {btnAddPhoto, btnRemovePhoto, btnClearPhoto, btnClean}) {
        button->setFont(font);
        button->setProperty("Tag", 3);
    }
    btnClean->setFont(myPictures::UiFont(Tahoma, 13, true));
    btnClean->setIcon(QIcon(myPictures::CleanShield(32)));
    btnClean->setIconSize({32, 32});
    btnClean->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnAddFolder->setProperty("Tag", 3);

    layout->addWidget(btnAddPhoto, 0, Qt::AlignTop);
    layout->addWidget(btnRemovePhoto, 0, Qt::AlignTop);
    layout->addWidget(btnClearPhoto, 0, Qt::AlignTop);
    // The stretch pushes btnClean to the right edge, away from the add/remove group.
    layout->addStretch(1);
    layout->addWidget(btnClean, 0, Qt::AlignTop);

    // The drop-down takes the mouse: once it closes the button no longer lies under it, but would keep its hover
    // look until the mouse passed over it again.
    connect(pmAdd, &QMenu::aboutToHide, this, [this] {
        // WA_UnderMouse is set from the cursor's real position, so the hover look ends or stays as
        // it should.
        btnAddPhoto->setAttribute(Qt::WA_UnderMouse, btnAddPhoto->rect().contains(btnAddPhoto->mapFromGlobal(QCursor::pos())));
        btnAddPhoto->update();
    });
    connect(btnAddPhoto, &QToolButton::clicked, this, &TfrmMain::btnAddPhotoClick);
    connect(btnAddFolder, &QAction::triggered, this, &TfrmMain::btnAddFolderClick);
    connect(btnRemovePhoto, &QToolButton::clicked, this, &TfrmMain::btnRemovePhotoClick);
    connect(btnClearPhoto, &QToolButton::clicked, this, &TfrmMain::btnClearPhotoClick);
    connect(btnClean, &QToolButton::clicked, this, &TfrmMain::btnCleanClick);
}

// The list part is a vertical stack: the summary bar, which is hidden until a result is shown,
// then the table.
void TfrmMain::BuildPhotoList() {
    plPhotoList = new QWidget(plClientArea);
    plPhotoList->setObjectName(QStringLiteral("plPhotoList"));
    auto* layout = new QVBoxLayout(plPhotoList);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);

    plSummary = new QWidget(plPhotoList);
    plSummary->setObjectName(QStringLiteral("plSummary"));
    // Without WA_StyledBackground, a plain QWidget does not paint the style sheet's #plSummary
    // background and border.
    plSummary->setAttribute(Qt::WA_StyledBackground);
    auto* summaryLayout = new QHBoxLayout(plSummary);
    summaryLayout->setContentsMargins(6, 2, 2, 2);
    lbSummary = new QLabel(plSummary);
    lbSummary->setObjectName(QStringLiteral("lbSummary"));
    lbSummary->setWordWrap(true);
    // Plain text, so names from the rows appear as typed and are never read as markup.
    lbSummary->setTextFormat(Qt::PlainText);
    btnOpenOutput = MakeButton(plSummary, "btnOpenOutput", QStringLiteral("Open output folder"), {});
    btnShowFailures = MakeButton(plSummary, "btnShowFailures", QStringLiteral("Show failures"), {});
    for (QToolButton* button : {btnOpenOutput, btnShowFailures}) {
        // MakeButton gave no size. The two buttons are fixed-size and get their width from their
        // caption in LoadLanguageItemsEx.
        button->setMinimumSize(0, 0);
        button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setProperty("Tag", 1);
    }
    summaryLayout->addWidget(lbSummary, 1);
    summaryLayout->addWidget(btnOpenOutput);
    summaryLayout->addWidget(btnShowFailures);
    plSummary->hide();
    layout->addWidget(plSummary);
    connect(btnOpenOutput, &QToolButton::clicked, this, &TfrmMain::btnOpenOutputClick);
    connect(btnShowFailures, &QToolButton::clicked, this, &TfrmMain::btnShowFailuresClick);

    gtvPhotoList = new TPhotoListView(plPhotoList);
    gtvPhotoList->setObjectName(QStringLiteral("gtvPhotoList"));
    gtvPhotoList->setFont(myPictures::UiFont(Tahoma, 13));
    auto* header =
        new TPhotoListHeader([this](QPainter& APainter, const QRect& ARect,
                                    int AColumn) { gtvPhotoListCustomDrawColumnHeader(APainter, ARect, AColumn); },
                             gtvPhotoList);
    gtvPhotoList->setHorizontalHeader(header);
    // The model is set before SetUpColumns and before any selectionModel() connection, because
    // setModel creates the selection model those connections use.
    gtvPhotoList->setModel(FPhotoList);
    gtvPhotoList->setItemDelegate(new TPhotoListDelegate(imgStatus, gtvPhotoList));
    // The palette matches the delegate's colours for what the delegate does not paint, such as the
    // empty viewport below the last row.
    QPalette pal = gtvPhotoList->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Highlight, Selection);
    pal.setColor(QPalette::HighlightedText, Qt::black);
    gtvPhotoList->setPalette(pal);

    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setFixedHeight(28);
    header->setMinimumSectionSize(20);
    gtvPhotoList->SetUpColumns();
    // A click on a header sorts by it; nothing is sorted until then. Refused while a command walks the rows.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    gtvPhotoList->setSortingEnabled(true);
    // The list asks this function before sorting; it says no while the workflow reports Busy.
    FPhotoList->AllowSort = [this] { return !Workflow().Busy(); };
    // Column handles are children of the table and carry Tag 1.
    colPath = new TPhotoListColumn(FPhotoList, TPhotoList::colPath, QStringLiteral("colPath"), gtvPhotoList);
    colPath->setProperty("Tag", 1);
    colStatus = new TPhotoListColumn(FPhotoList, TPhotoList::colStatus, QStringLiteral("colStatus"), gtvPhotoList);
    colStatus->setProperty("Tag", 1);
    colCopy = new TPhotoListColumn(FPhotoList, TPhotoList::colCopy, QStringLiteral("colCopy"), gtvPhotoList);
    colCopy->setProperty("Tag", 1);
    layout->addWidget(gtvPhotoList, 1);

    // Gives the list a way to read and set the focused row. The getter reports -1 with no current
    // index. The setter treats a negative row as clearing both selection and current index, and
    // otherwise makes the row's Path cell current.
    FPhotoList->BindFocus(
        [this] { return gtvPhotoList->currentIndex().isValid() ? gtvPhotoList->currentIndex().row() : -1; },
        [this](int ARow) {
            if (ARow < 0) {
                gtvPhotoList->clearSelection();
                gtvPhotoList->setCurrentIndex(QModelIndex());
            } else {
                gtvPhotoList->setCurrentIndex(FPhotoList->index(ARow, TPhotoList::colPath));
            }
        });
    // A focus move caused by a removal is reported once the removal is done: during it, the view still counts
    // the old positions and the handler would read the wrong row.
    connect(gtvPhotoList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& ACurrent, const QModelIndex& APrevious) {
                // While rows are being removed, only the first previous row is kept for the whole
                // removal. Every move is marked pending, and nothing reaches the list until
                // RemovalFinished.
                if (FPhotoList->Removing()) {
                    // The removed row's position is the place of the row that follows it.
                    if (FFocusAfterRemoval < 0)
                        FFocusAfterRemoval = APrevious.row();
                    FFocusPending = true;
                    return;
                }
                // An invalid current index is reported as row -1.
                FPhotoList->NotifyFocusChanged(ACurrent.isValid() ? ACurrent.row() : -1);
            });
    // The selection model gives a removed current row's focus to the row above; the list has always given it to
    // the row that takes the removed one's place, as a grid does.
    connect(FPhotoList, &TPhotoList::RemovalFinished, this, [this] {
        // Example, ten rows with row 4 current and deleted: 4 is stored, min(4, 9 - 1) = 4. The
        // view's current is 3, so row 4 becomes current, and that change reports itself. If the
        // last row (9) is deleted, min(9, 8) = 8, which is already current, so the pending path
        // reports it.
        const int row = std::min(std::exchange(FFocusAfterRemoval, -1), FPhotoList->RowCount() - 1);
        if (row >= 0 && gtvPhotoList->currentIndex().row() != row) {
            FFocusPending = false;
            gtvPhotoList->setCurrentIndex(FPhotoList->index(row, TPhotoList::colPath)); // reports the move
            return;
        }
        // No move happened during the removal, or it was already reported above: nothing to tell
        // the list.
        if (!std::exchange(FFocusPending, false))
            return;
        FPhotoList->NotifyFocusChanged(FPhotoList->FocusedRow());
    });
    // Each focus change the list reports refreshes the preview and map.
    connect(FPhotoList, &TPhotoList::FocusedRowChanged, this, &TfrmMain::gtvPhotoListFocusedRecordChanged);
    connect(gtvPhotoList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmMain::UpdateCommandStates);
    // Adding or removing rows changes which commands apply, as selection changes do.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(FPhotoList, signal, this, &TfrmMain::UpdateCommandStates);
    // The copy column shows once a row has a copy; it stays until the list is cleared.
    connect(FPhotoList, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex& ALast) {
                // Reacts only to changes reaching the copy column. Once shown, it is hidden again
                // only by ClearPhotoList.
                if (ALast.column() >= TPhotoList::colCopy && gtvPhotoList->isColumnHidden(TPhotoList::colCopy) &&
                    FPhotoList->HasCopies())
                    gtvPhotoList->setColumnHidden(TPhotoList::colCopy, false);
            });
    // Begin/end update hold back the list's repaints.
    connect(FPhotoList, &TPhotoList::UpdateBegun, this, [this] { gtvPhotoList->setUpdatesEnabled(false); });
    // The two signals must come in pairs: a begin without an end leaves the table with updates
    // switched off.
    connect(FPhotoList, &TPhotoList::UpdateEnded, this, [this] { gtvPhotoList->setUpdatesEnabled(true); });
}

// The panel is a horizontal splitter with the preview on the left and the location group on the
// right.
void TfrmMain::BuildInfoPanel() {
    plInfo = new QWidget(plClientArea);
    plInfo->setObjectName(QStringLiteral("plInfo"));
    auto* layout = new QHBoxLayout(plInfo);
    layout->setContentsMargins(3, 0, 3, 3);

    Splitter2 = new QSplitter(Qt::Horizontal, plInfo);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(3);
    Splitter2->setChildrenCollapsible(false);
    layout->addWidget(Splitter2);

    gbPreview = new QGroupBox(QStringLiteral("Photo Preview"), Splitter2);
    gbPreview->setObjectName(QStringLiteral("gbPreview"));
    gbPreview->setMinimumWidth(300);
    gbPreview->setCursor(Qt::PointingHandCursor);
    gbPreview->setProperty("Tag", 1);
    auto* previewLayout = new QVBoxLayout(gbPreview);
    previewLayout->setContentsMargins(2, 2, 2, 2);
    // Both image boxes show "None" when empty. ClearePreviewAndMap later empties the map's
    // caption.
    imgPreview = new TMyImageBox(true, gbPreview);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->SetEmptyCaption(QStringLiteral("None"));
    previewLayout->addWidget(imgPreview);

    gbLocation = new QGroupBox(QStringLiteral("Approximate Location"), Splitter2);
    gbLocation->setObjectName(QStringLiteral("gbLocation"));
    gbLocation->setMinimumWidth(300);
    gbLocation->setProperty("Tag", 1);
    auto* locationLayout = new QVBoxLayout(gbLocation);
    locationLayout->setContentsMargins(2, 2, 2, 2);
    locationLayout->setSpacing(0);

    plAddress = new QWidget(gbLocation);
    plAddress->setObjectName(QStringLiteral("plAddress"));
    plAddress->setFixedHeight(28);
    auto* addressLayout = new QHBoxLayout(plAddress);
    addressLayout->setContentsMargins(0, 0, 2, 0);
    addressLayout->setSpacing(2);
    lbAddress = new TMyLabel(plAddress);
    lbAddress->setObjectName(QStringLiteral("lbAddress"));
    // A placeholder only; FormCreate's ClearPhotoList empties it before the window is first shown.
    lbAddress->SetCaption(QStringLiteral("xxxxxxxxxxxxxxxxx"));
    // Replaced in LoadLanguageItemsEx with a language text naming the search site's host.
    lbAddress->SetHint(QStringLiteral("Click here to open Google Map in browser"));
    lbAddress->setCursor(Qt::PointingHandCursor);
    lbAddress->setFocusPolicy(Qt::TabFocus); // Enter or Space opens the link, as a click does
    // Icon-only 25 x 22 buttons with Tag 2. ClearePreviewAndMap hides them whenever there is no
    // map.
    btnZoomIn = MakeButton(plAddress, "btnZoomIn", QString(), {25, 22});
    btnZoomIn->setIcon(QIcon(myPictures::Magnifier(true, 16)));
    btnZoomIn->setProperty("Tag", 2);
    btnZoomOut = MakeButton(plAddress, "btnZoomOut", QString(), {25, 22});
    btnZoomOut->setIcon(QIcon(myPictures::Magnifier(false, 16)));
    btnZoomOut->setProperty("Tag", 2);
    addressLayout->addWidget(lbAddress, 1);
    addressLayout->addWidget(btnZoomIn);
    addressLayout->addWidget(btnZoomOut);
    locationLayout->addWidget(plAddress);

    imgMap = new TMyImageBox(false, gbLocation);
    imgMap->setObjectName(QStringLiteral("imgMap"));
    imgMap->SetEmptyCaption(QStringLiteral("None"));
    locationLayout->addWidget(imgMap, 1);
    // Over the map's top edge, so that the map keeps the size it was drawn for.
    lbMapNote = new QLabel(imgMap);
    // A child of imgMap and outside every layout, so it sits over the map without taking space
    // from it.
    lbMapNote->setObjectName(QStringLiteral("lbMapNote"));
    lbMapNote->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 215); color: #333333; padding: 2px 6px;"));
    lbMapNote->hide();

    // Not in the layout: placed in the middle of gbLocation when it is shown.
    btnRefresh = MakeButton(gbLocation, "btnRefresh", QStringLiteral("View Location in Google Map"), {209, 34});
    // Tag 1 like the other captioned controls; hidden until a location is to be viewed.
    btnRefresh->setProperty("Tag", 1);
    btnRefresh->hide();

    Splitter2->addWidget(gbPreview);
    Splitter2->addWidget(gbLocation);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    // 914 minus the 400 px preview, the 3 px handle and the 6 px of panel margins (3 + 3) leaves
    // 505 px for the location group.
    Splitter2->setSizes({400, 914 - 400 - 3 - 6});
    // Runs last, once every panel widget above exists.
    ConnectPanel();
}

void TfrmMain::BuildMenus() {
    const QFont menuFont = myPictures::UiFont(QStringLiteral("微软雅黑"), 12);
    btnLanguage = MakeAction(this, "btnLanguage", QStringLiteral("Language"), QString(), 0);
    btnEnglish = MakeAction(this, "btnEnglish", QStringLiteral("English"), QStringLiteral("English"), 0);
    btnChinese = MakeAction(this, "btnChinese", QStringLiteral("简体中文"), QStringLiteral("简体中文"), 0);
    btnBig5 = MakeAction(this, "btnBig5", QStringLiteral("繁體中文"), QStringLiteral("繁體中文"), 0);
    btnHelp = MakeAction(this, "btnHelp", QStringLiteral("Online Help"), QStringLiteral("Online Help"), 3);
    btnHome = MakeAction(this, "btnHome", QStringLiteral("Home page"), QStringLiteral("Home page"), 3);
    btnCheckVersion = MakeAction(this, "btnCheckVersion", QStringLiteral("Check for new version"),
                                 QStringLiteral("Check for new version"), 3);
    btnAbout = MakeAction(this, "btnAbout", QStringLiteral("About"), QStringLiteral("About..."), 3);
    btnCleanCurrent = MakeAction(this, "btnCleanCurrent", QStringLiteral("Clean Current Photo"),
                                 QStringLiteral("Clean Current Photo"), 3);
    pmAddPhoto = MakeAction(this, "pmAddPhoto", QStringLiteral("Add Photo..."), QStringLiteral("Add Photo"), 3);
    pmRemovePhoto =
        MakeAction(this, "pmRemovePhoto", QStringLiteral("Remove Photo"), QStringLiteral("Remove Photo"), 3);
    pmRemoverAll = MakeAction(this, "pmRemoverAll", QStringLiteral("Remove All"), QStringLiteral("Remove All"), 3);

    auto* languages = new QActionGroup(this);
    // At most one language is checked, and clicking the checked one may uncheck it, leaving none.
    languages->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* entry : {btnEnglish, btnChinese, btnBig5}) {
        entry->setCheckable(true);
        languages->addAction(entry);
    }
    auto* languageMenu = new QMenu(this);
    languageMenu->setObjectName(QStringLiteral("pmLanguage"));
    languageMenu->setFont(menuFont);
    languageMenu->addActions({btnEnglish, btnChinese, btnBig5});
    // Language has no command of its own; it opens the language submenu.
    btnLanguage->setMenu(languageMenu);

    MainMenu = new QMenu(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    MainMenu->setFont(menuFont);
    MainMenu->addAction(btnLanguage);
    // A separator goes before each of the four entries, so each is set apart from the one above.
    for (QAction* entry : {btnHelp, btnHome, btnCheckVersion, btnAbout}) {
        MainMenu->addSeparator();
        MainMenu->addAction(entry);
    }

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->setFont(menuFont);
    PopupMenu->addAction(btnCleanCurrent);
    PopupMenu->addSeparator();
    // btnAddFolder is the same action as in pmAdd, so both menus share one text, one enabled state
    // and one handler.
    PopupMenu->addActions({pmAddPhoto, btnAddFolder});
    PopupMenu->addSeparator();
    PopupMenu->addActions({pmRemovePhoto, pmRemoverAll});

    // Keyboard: the usual keys of a desktop program, active anywhere in the window.
    pmAddPhoto->setShortcut(QKeySequence::Open);
    // Delete works anywhere in the window, not only in the table; the command itself needs a
    // selection (UpdateCommandStates).
    pmRemovePhoto->setShortcut(QKeySequence::Delete);
    // An action that is never shown; it only carries the F10 key to wdMenuClick.
    auto* openMenu = new QAction(this);
    openMenu->setShortcut(QKeySequence(Qt::Key_F10));
    // The wait window never takes the keyboard: Escape in the main window stands for its Cancel.
    auto* cancelRun = new QAction(this);
    cancelRun->setShortcut(QKeySequence(Qt::Key_Escape));
    // Cancel is clicked only while the wait window and its button are visible and enabled. After
    // one click the button is disabled, so a second Escape does nothing.
    connect(cancelRun, &QAction::triggered, this, [this] {
        if (frmWait && frmWait->isVisible() && frmWait->btnCancel->isVisible() && frmWait->btnCancel->isEnabled())
            frmWait->btnCancel->click();
    });
    // Added to the window with WindowShortcut, so the keys work while any child has focus.
    for (QAction* action : {pmAddPhoto, pmRemovePhoto, openMenu, cancelRun}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }

    connect(wcMenu, &TMyImgBtn::Click, this, &TfrmMain::wdMenuClick);
    connect(openMenu, &QAction::triggered, this, &TfrmMain::wdMenuClick);
    // All three language entries go to one handler, which receives the triggered action.
    connect(languages, &QActionGroup::triggered, this, &TfrmMain::btnEnglishClick);
    connect(btnHelp, &QAction::triggered, this, &TfrmMain::btnHelpClick);
    connect(btnHome, &QAction::triggered, this, &TfrmMain::btnHomeClick);
    connect(btnCheckVersion, &QAction::triggered, this, &TfrmMain::btnCheckVersionClick);
    connect(btnAbout, &QAction::triggered, this, &TfrmMain::btnAboutClick);
    connect(btnCleanCurrent, &QAction::triggered, this, &TfrmMain::btnCleanCurrentClick);
    connect(pmAddPhoto, &QAction::triggered, this, &TfrmMain::pmAddPhotoClick);
    connect(pmRemovePhoto, &QAction::triggered, this, &TfrmMain::pmRemovePhotoClick);
    connect(pmRemoverAll, &QAction::triggered, this, &TfrmMain::pmRemoverAllClick);
    connect(gtvPhotoList, &TPhotoListView::ContextMenuRequested, this, [this](QPoint AGlobal) {
        PopupMenu->popup(AGlobal);
    });
    // activated is raised by Enter, and by a click or double-click as the platform decides, and it
    // passes on the row only.
    connect(gtvPhotoList, &QAbstractItemView::activated, this,
            [this](const QModelIndex& AIndex) { gtvPhotoListActivated(AIndex.row()); });
}

// The base form first, then the version check and the texts, then an empty list. ClearPhotoList
// also empties the panel, the temp folder and the command states.
void TfrmMain::FormCreate() {
    TfrmMetroBlue::FormCreate();
    CheckVersionAtStart();
    LoadLanguageItemsEx();
    ClearPhotoList();
    btnRefresh->setToolTip(QString());
    setAcceptDrops(true); // files and folders dragged onto the window are added (WMDropFiles)
    gtvPhotoList->setFocus(); // the keys of the list (Delete, Enter, the menu key) work from the start
}

// Saves the placement first, then clears the list, which also empties the temp folder on exit.
void TfrmMain::FormClose() {
    SavePlacement();
    ClearPhotoList();
}

// The close is always accepted, whatever is running.
void TfrmMain::closeEvent(QCloseEvent* AEvent) {
    FormClose();
    AEvent->accept();
}

// Applies the user's language to the window's look, texts and title, then redoes texts built
// earlier from language texts.
void TfrmMain::LoadLanguageItemsEx() {
    LanguageLook::Apply(myProduct::UserLanguage());
    LoadLanguageItems();
    NoLocationText = myProduct::GetLanguageText(QStringLiteral("Text.NoLocationFound"));
    gtvPhotoList->SetEmptyHint(myProduct::GetLanguageText(QStringLiteral("Text.DragAndDrop")));
    setWindowTitle(myProduct::ProductTitle);
    QApplication::setApplicationDisplayName(windowTitle());
    plCaption->SetCaption(windowTitle());
    SetLanguageButtonState();
    // Texts made from language texts earlier follow too: the rows, the summary, the panel, the wait window.
    QString openOnSite = myProduct::GetLanguageText(QStringLiteral("Text.OpenOnSite"));
    // When the language gives no text, an English pattern is used. A text with %1 gets the search
    // site's host. A text without %1 is used as it is.
    if (openOnSite.isEmpty())
        openOnSite = QStringLiteral("Open this position on %1");
    lbAddress->SetHint(openOnSite.contains(QLatin1String("%1")) ? openOnSite.arg(QUrl(myProduct::SearchSite()).host())
                                                                : openOnSite);
    // Captions change length per language, so widths are measured again. The summary buttons fit
    // their caption plus 24 px at 28 px high.
    FitButtonText(btnRefresh, 209);
    for (QToolButton* button : {btnOpenOutput, btnShowFailures})
        button->setFixedSize(button->fontMetrics().horizontalAdvance(button->text()) + 24, 28);
    FPhotoList->LanguageChanged();
    UpdateSummary();
    if (frmWait)
        frmWait->btnCancel->setText(myProduct::GetLanguageText(QStringLiteral("Text.Cancel")));
    // The panel is redrawn for the focused row only once the window is visible. During
    // construction there is no focused row, so it is cleared instead.
    const int row = FPhotoList->FocusedRow();
    if (row >= 0 && isVisible())
        gtvPhotoListFocusedRecordChanged(row);
    else
        ClearePreviewAndMap();
}

// Resets everything the list owns: summary, copy column, rows, panel, FID, temp files and status
// entries. The command states are recomputed last, on the empty list.
void TfrmMain::ClearPhotoList() {
    FSummaryShown = false;
    FSummaryHint.clear();
    plSummary->hide();
    // Hidden again here; the dataChanged handler shows it once a row gets a copy.
    gtvPhotoList->setColumnHidden(TPhotoList::colCopy, true);
    FPhotoList->SetRowCount(0);
    ClearePreviewAndMap();
    FPhotoList->FID = -1;
    myTool::ClearFolder(myProduct::GetProductAppDataTempPath(), true);
    FPhotoList->ClearStatusEntries();
    UpdateCommandStates();
}

// Returns the panel to its empty state. The map then shows no caption, while the preview keeps its
// own.
void TfrmMain::ClearePreviewAndMap() {
    imgPreview->Clear();
    imgMap->Clear();
    imgMap->SetEmptyCaption(QString());
    lbAddress->SetCaption(QString());
    btnRefresh->hide();
    lbMapNote->hide();
    // Without a map there is nothing to zoom: buttons left showing would do nothing.
    btnZoomIn->hide();
    btnZoomOut->hide();
    SetAddressURLStatus(false);
}

// true gives the address the look of a link: underlined, blue, with its hint and hot tracking.
// false gives plain black text with none of these.
void TfrmMain::SetAddressURLStatus(bool IsURL) {
    QFont font = lbAddress->font();
    font.setUnderline(IsURL);
    lbAddress->setFont(font);
    lbAddress->SetTextColor(IsURL ? QColor(Qt::blue) : QColor(Qt::black));
    lbAddress->SetShowHint(IsURL);
    lbAddress->SetHotTrack(IsURL);
    // repaint draws at once rather than waiting for the next paint event.
    lbAddress->repaint();
}

// Focuses the first row through the list; nothing happens on an empty list.
void TfrmMain::SetDefaultSelect() {
    if (FPhotoList->RowCount() > 0)
        FPhotoList->FocusRow(0);
}

QString TfrmMain::colIndexGetDisplayText(int ARow) const {
    return TPhotoList::colIndexGetDisplayText(ARow);
}

// White fill, a bottom line under every section, and a right separator on every section except
// Status. The text is inset 2 px at each side and 1 px at the bottom, so it stays off the line.
void TfrmMain::gtvPhotoListCustomDrawColumnHeader(QPainter& APainter, const QRect& ARect, int AColumn) const {
    APainter.fillRect(ARect, Qt::white);
    APainter.setPen(HeaderLine);
    APainter.drawLine(ARect.bottomLeft(), ARect.bottomRight());
    if (AColumn != TPhotoList::colStatus)
        APainter.drawLine(ARect.topRight(), ARect.bottomRight());
    const auto align = FPhotoList->headerData(AColumn, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
    APainter.setFont(gtvPhotoList->horizontalHeader()->font());
    APainter.setPen(Qt::black);
    APainter.drawText(ARect.adjusted(2, 0, -2, -1), static_cast<int>(align) | Qt::TextSingleLine,
                      FPhotoList->headerData(AColumn, Qt::Horizontal, Qt::DisplayRole).toString());
}

// The wait window is built on first use and reused. Cancel sets CancelPending, disables itself and
// shows a cancelling hint; the running command must read CancelPending.
void TfrmMain::ShowWaitInfo(const QString& AInfo, bool ShowIcon) {
    if (!frmWait) {
        frmWait = new TfrmWait(this);
        frmWait->btnCancel->setText(myProduct::GetLanguageText(QStringLiteral("Text.Cancel")));
        connect(frmWait, &TfrmWait::CancelClicked, this, [this] {
            CancelPending = true;
            frmWait->btnCancel->setEnabled(false);
            frmWait->lbHint->setText(myProduct::GetLanguageText(QStringLiteral("Text.Cancelling")));
        });
    }
    // Focus is stored only when the window first appears, so a run of progress updates keeps the
    // focus from before the first one.
    if (!frmWait->isVisible()) {
        frmWait->btnCancel->setEnabled(true);
        FFocusBeforeWait = QApplication::focusWidget();
    }
    frmWait->MyAnimator1->setVisible(ShowIcon);
    frmWait->lbHint->setText(AInfo);
    // Each part is repainted at once, so the text changes even while the caller holds the event
    // loop.
    frmWait->lbHint->repaint();
    frmWait->show();
    frmWait->raise();
    frmWait->repaint();
    // A newly shown window is mapped by the window system asynchronously; let it expose and paint before
    // the caller blocks (a download). User input stays queued, so no second command can start here.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Does nothing if the wait window was never built or is already hidden.
void TfrmMain::HideWait() {
    if (!frmWait || !frmWait->isVisible())
        return;
    frmWait->hide();
    // Focus stays where the user put it, whatever the wait window did meanwhile.
    if (FFocusBeforeWait && FFocusBeforeWait->isVisible() && FFocusBeforeWait->isEnabled())
        FFocusBeforeWait->setFocus();
    // Focus goes back only to a widget still visible and enabled; the stored pointer is then
    // dropped.
    FFocusBeforeWait = nullptr;
}

// The text is the language text followed by the position and count. Example: index 3 of 10 gives
// "...3/10" without the icon.
void TfrmMain::ShowLoadingStatus(int AIndex, int ACount) {
    ShowWaitInfo(myProduct::GetLanguageText(QStringLiteral("Text.LoadingAndScanning")) + QString::number(AIndex) +
                     QLatin1Char('/') + QString::number(ACount),
                 false);
}

// The panel is cleared first, since the focused photo may be among those removed.
void TfrmMain::btnRemovePhotoClick() {
    ClearePreviewAndMap();
    const QVector<int> rows = SelectedRows();
    // From the last up, so that the positions still to remove stay where they are.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        FPhotoList->DeleteRow(*row);
    // Removing every row takes the full clear path, which also resets the summary and the temp
    // folder. Otherwise only the summary counts change.
    if (FPhotoList->RowCount() == 0)
        ClearPhotoList();
    else
        UpdateSummary();
}

// Rows come back in ascending order. With no selection, the focused row stands in, so the result
// is empty only when there is neither.
QVector<int> TfrmMain::SelectedRows() const {
    QVector<int> rows;
    for (const QModelIndex& index : gtvPhotoList->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty() && FPhotoList->FocusedRow() >= 0)
        rows << FPhotoList->FocusedRow();
    return rows;
}

// Returns while the workflow exists and is busy, leaving states as they are.
void TfrmMain::UpdateCommandStates() {
    if (FWorkflow && FWorkflow->Busy())
        return; // the commands come back when the command ends
    const bool rows = FPhotoList->RowCount() > 0;
    // The selection includes the focused-row fallback of SelectedRows.
    const bool selection = rows && !SelectedRows().isEmpty();
    for (QWidget* widget : {static_cast<QWidget*>(btnClean), static_cast<QWidget*>(btnClearPhoto)})
        widget->setEnabled(rows);
    pmRemoverAll->setEnabled(rows);
    btnRemovePhoto->setEnabled(selection);
    pmRemovePhoto->setEnabled(selection);
    btnCleanCurrent->setEnabled(selection);
}

// Shown only after FSummaryShown is set. The text is the status counts, then the extra hint after
// two spaces.
void TfrmMain::UpdateSummary() {
    if (!FSummaryShown) {
        plSummary->hide();
        return;
    }
    const TPhotoList::TStatusCounts counts = FPhotoList->CountStatuses();
    QString text = TPhotoList::SummaryText(counts);
    if (!FSummaryHint.isEmpty())
        text += QStringLiteral("  ") + FSummaryHint;
    lbSummary->setText(text);
    const bool failed = counts.Count[static_cast<int>(TPhotoStatus::Failed)] > 0;
    // Open output appears only when the workflow has an output path; Show failures appears only
    // when at least one row failed.
    btnOpenOutput->setVisible(!Workflow().FOutputPath.isEmpty());
    btnShowFailures->setVisible(failed);
    plSummary->setProperty("failed", failed);
    // Style sheets do not notice a dynamic property change on their own. unpolish then polish
    // makes the [failed="true"] colours apply.
    plSummary->style()->unpolish(plSummary);
    plSummary->style()->polish(plSummary);
    plSummary->show();
}

// Opens the output folder through the shell as a local file URL; with no path, nothing happens.
void TfrmMain::btnOpenOutputClick() {
    const QString folder = Workflow().FOutputPath;
    if (!folder.isEmpty())
        myTool::Shell().OpenURL(QUrl::fromLocalFile(folder));
}

// Selects every failed row across all columns, focuses the first, scrolls it into view and gives
// the table the keyboard. Nothing happens when no row failed.
void TfrmMain::btnShowFailuresClick() {
    const QVector<int> rows = FPhotoList->RowsWithStatus(TPhotoStatus::Failed);
    if (rows.isEmpty())
        return;
    QItemSelection selection;
    for (const int row : rows)
        selection.select(FPhotoList->index(row, 0), FPhotoList->index(row, TPhotoList::ColumnCount - 1));
    // The focus move comes first: making a row current selects it alone, and the ClearAndSelect
    // below then replaces that selection with all failed rows.
    FPhotoList->FocusRow(rows.first());
    gtvPhotoList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    gtvPhotoList->scrollTo(FPhotoList->index(rows.first(), TPhotoList::colPath));
    gtvPhotoList->setFocus();
}

// The same full reset as removing the last row.
void TfrmMain::btnClearPhotoClick() {
    ClearPhotoList();
}

