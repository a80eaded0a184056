/*
 * Holds the photo list as a Qt table model whose rows are vectors of QVariant cells; a row's
 * Status cell holds a number that EntryForRow matches to the Value of a separate list of status
 * entries, which carry status, reason, failure, places and copy path. Status and copy texts are
 * built from those entries at display time, so a language change needs only a repaint. Changes
 * pass through CellsChanged, which inside nested BeginUpdate and EndUpdate calls only widens a
 * dirty row range, flushed as one dataChanged at the outermost EndUpdate. The focused row is kept
 * here or, after BindFocus, read and set through callbacks; deleting rows above it and sorting
 * keep a kept focus on the same photo.
 */
#include "app/core/PhotoList.h"

#include "clean/Places.h"
#include "product/myProduct.h"
#include "util/PathBytes.h"
#include "util/myTool.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <numeric>
#include <utility>

// Read afresh by StatusText for NoPosition rows, but copied into an entry's Description by
// SetStatus at the moment it runs; while empty, NoPosition rows show their Description.
QString NoLocationText;

// Found by the status's numeric value (StatusKindOf, KindText), so the entries stay in the enum's
// order; the second field is the image index SetStatus gives a status and SetStatusImageIndex maps
// back.
const TStatusKind StatusKinds[6] = {
    {TPhotoStatus::NoPosition, 0, "Text.NoLocationFound", "Text.CountNoPosition"},
    {TPhotoStatus::HasPosition, 1, "Text.GPSLocation", "Text.CountHasPosition"},
    {TPhotoStatus::Removed, 2, "Text.StatusRemoved", "Text.CountRemoved"},
    {TPhotoStatus::Failed, 3, "Text.StatusFailed", "Text.CountFailed"},
    {TPhotoStatus::NotSupported, 4, "Text.NotSupported", "Text.CountNotSupported"},
    {TPhotoStatus::Renamed, 5, "Text.StatusRenamed", "Text.CountRenamed"},
};

const TStatusKind& StatusKindOf(TPhotoStatus AStatus) {
    const auto i = static_cast<std::size_t>(AStatus);
    // A value past the table falls back to the first entry, NoPosition.
    return StatusKinds[i < std::size(StatusKinds) ? i : 0];
}

namespace {

// The status texts of the current language, looked up once per language: a list of thousands of rows asks for
// them at every repaint and every fit of the Status column.
QString KindText(TPhotoStatus AStatus) {
    // The cache key joins the language path and the user language, so a change of either empties
    // every slot; each text is then looked up again on first use.
    static QString language;
    static QString texts[std::size(StatusKinds)];
    static bool filled[std::size(StatusKinds)] = {};
    if (const QString current = myProduct::GetProductLanguagePath() + myProduct::UserLanguage(); current != language) {
        language = current;
        std::fill(std::begin(filled), std::end(filled), false);
    }
    const auto i = static_cast<std::size_t>(AStatus) < std::size(StatusKinds) ? static_cast<std::size_t>(AStatus) : 0;
    if (!filled[i]) {
        texts[i] = myProduct::GetLanguageText(QLatin1String(StatusKinds[i].Key));
        filled[i] = true;
    }
    return texts[i];
}

QString LanguageTextOr(const char* AKey, const char* AEnglish) {
    return myProduct::GetLanguageTextOr(QString::fromLatin1(AKey), QString::fromLatin1(AEnglish));
}

} // namespace

QString MayHoldPositionText() {
    return LanguageTextOr("Text.MayHoldPosition", "May hold a position");
}

QString PositionDoubtText(const QString& ASigns) {
    return LanguageTextOr("Text.PositionDoubt", "The file may still hold a position (%1): not copied").arg(ASigns);
}

// APlaces is a "+"-joined list of names: each one found in LocationPlaceTable shows as that row's
// language text, any other stays as written, and the result is the Text.PositionDataFoundIn words,
// ": " and the names joined by ", ".
QString LocationPlacesHint(const QString& APlaces) {
    if (APlaces.isEmpty())
        return {};
    QStringList names;
    for (const QString& place : APlaces.split(QLatin1Char('+'))) {
        QString text = place;
        // No break: if several rows bear the name, the last one's text is used.
        for (const TLocationPlaceRow& row : LocationPlaceTable())
            if (place == QLatin1String(row.Name))
                text = myProduct::GetLanguageText(QLatin1String(row.LanguageKey));
        names << text;
    }
    return myProduct::GetLanguageText(QStringLiteral("Text.PositionDataFoundIn")) + QStringLiteral(": ") +
           names.join(QStringLiteral(", "));
}

TPhotoList::TPhotoList(QObject* AParent) : QAbstractTableModel(AParent) {
    FCaptions = {QStringLiteral("#"),
                 QStringLiteral(" Photo Path"),
                 QStringLiteral(" Status"),
                 QStringLiteral("Location"),
                 QStringLiteral("FID"),
                 QStringLiteral("Address"),
                 QStringLiteral("DFM"),
                 QString(),
                 QString(),
                 QStringLiteral(" Copy")};
}

// The new row's cells are invalid QVariants, which ReadCell returns as empty text; the index
// returned is the old row count.
int TPhotoList::AppendRow() {
    const int row = RowCount();
    beginInsertRows(QModelIndex(), row, row);
    FRows.append(QVector<QVariant>(ColumnCount));
    endInsertRows();
    return row;
}

QVariant TPhotoList::CellValue(int ARow, int ACol) const {
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= ColumnCount)
        return {};
    return FRows[ARow][ACol];
}

QString TPhotoList::ReadCell(int ARow, int ACol) const {
    const QVariant v = CellValue(ARow, ACol);
    return v.isValid() ? v.toString() : QString();
}

// An invalid value is stored as empty text and out-of-range cells are ignored; the repaint goes
// through CellsChanged, so a batch defers it.
void TPhotoList::WriteCell(int ARow, int ACol, const QVariant& AValue) {
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= ColumnCount)
        return;
    FRows[ARow][ACol] = AValue.isValid() ? AValue : QVariant(QString());
    CellsChanged(ARow, ARow, ACol, ACol);
}

void TPhotoList::DeleteRow(int ARow) {
    if (ARow < 0 || ARow >= RowCount())
        return;
    // -1 when a getter is bound, so the focus is left alone below; otherwise the row focused
    // before the removal.
    const int focused = FFocusGetter ? -1 : FFocusedRow;
    // FRemoving is true only between beginRemoveRows and endRemoveRows, and RemovalFinished comes
    // after the rows are gone.
    FRemoving = true;
    beginRemoveRows(QModelIndex(), ARow, ARow);
    FRows.removeAt(ARow);
    endRemoveRows();
    FRemoving = false;
    emit RemovalFinished();
    // Positions below the removed row moved up: their "#" texts change.
    if (ARow < RowCount())
        CellsChanged(ARow, RowCount() - 1, colIndex, colIndex);
    if (FFocusGetter || focused < 0)
        return;
    // E.g. focus on row 5: deleting row 2 moves it to 4 with no signal; deleting row 5 of six rows
    // leaves five, so the focus goes to min(5, 4) = 4 and FocusedRowChanged is raised.
    if (focused > ARow) {
        FFocusedRow = focused - 1; // same photo, new position: the focus did not move
    } else if (focused == ARow) {
        // As a grid does: the next row takes the focus, or the one above when the last row went.
        FFocusedRow = RowCount() == 0 ? -1 : std::min(ARow, RowCount() - 1);
        emit FocusedRowChanged(FFocusedRow);
    }
}

void TPhotoList::SetRowCount(int ACount) {
    // Only shrinks: a count equal to or above the current one, or negative, does nothing.
    if (ACount < 0 || ACount >= RowCount())
        return;
    // A kept focus at or past the cut drops to -1 with a signal; a focus above it stays.
    const bool hadFocus = !FFocusGetter && FFocusedRow >= ACount;
    FRemoving = true;
    beginRemoveRows(QModelIndex(), ACount, RowCount() - 1);
    FRows.resize(ACount);
    endRemoveRows();
    FRemoving = false;
    emit RemovalFinished();
    if (hadFocus) {
        FFocusedRow = -1;
        emit FocusedRowChanged(-1);
    }
}

void TPhotoList::BeginUpdate() {
    // Calls nest: only the outermost BeginUpdate raises UpdateBegun, and only the matching
    // outermost EndUpdate flushes.
    if (FUpdateCount++ == 0)
        emit UpdateBegun();
}

void TPhotoList::EndUpdate() {
    // An EndUpdate without a BeginUpdate is ignored, so the count never goes below 0.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount > 0)
        return;
    // The dirty range is clamped to the rows that remain, since rows may have gone during the
    // batch; all columns repaint because only rows were tracked. E.g. changes to rows 3 and 7 give
    // one dataChanged for rows 3 to 7.
    if (FDirtyFirst >= 0 && FDirtyFirst < RowCount()) {
        const int last = std::min(FDirtyLast, RowCount() - 1);
        emit dataChanged(index(FDirtyFirst, 0), index(last, ColumnCount - 1));
    }
    FDirtyFirst = FDirtyLast = -1;
    emit UpdateEnded();
}

void TPhotoList::CellsChanged(int AFirstRow, int ALastRow, int AFirstCol, int ALastCol) {
    // Inside a batch only the row range widens; the columns asked for are dropped.
    if (FUpdateCount > 0) {
        FDirtyFirst = FDirtyFirst < 0 ? AFirstRow : std::min(FDirtyFirst, AFirstRow);
        FDirtyLast = std::max(FDirtyLast, ALastRow);
        return;
    }
    emit dataChanged(index(AFirstRow, AFirstCol), index(ALastRow, ALastCol));
}

// Worked out from the position, not stored, so deleting or sorting renumbers the "#" column: row 0
// shows " 1".
QString TPhotoList::colIndexGetDisplayText(int ARow) {
    return QStringLiteral(" ") + QString::number(ARow + 1);
}

// Entries live apart from the rows; a row reaches one through the number in its Status cell
// (EntryForRow).
int TPhotoList::AddStatusEntry() {
    FStatus.append(TStatusEntry{});
    return StatusEntryCount() - 1;
}

TStatusEntry TPhotoList::StatusEntry(int AIndex) const {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return {};
    return FStatus[AIndex];
}

void TPhotoList::SetStatusValue(int AIndex, int AValue) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    FStatus[AIndex].Value = AValue;
    // The whole Status column repaints, because any row whose cell holds the old or new Value may
    // now map to a different entry.
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colStatus, colStatus);
}

void TPhotoList::SetStatusDescription(int AIndex, const QString& ADescription) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    FStatus[AIndex].Description = ADescription;
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colStatus, colStatus);
}

void TPhotoList::SetStatusImageIndex(int AIndex, int AImageIndex) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    FStatus[AIndex].ImageIndex = AImageIndex;
    // An image index that no kind uses leaves the status as it was.
    for (const TStatusKind& kind : StatusKinds)
        if (kind.ImageIndex == AImageIndex)
            FStatus[AIndex].Status = kind.Status;
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colStatus, colStatus);
}

void TPhotoList::SetStatusPlaces(int AIndex, const QString& APlaces) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    FStatus[AIndex].Places = APlaces;
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colStatus, colStatus);
}

void TPhotoList::SetStatusCopyPath(int AIndex, const QString& APath) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    FStatus[AIndex].CopyPath = APath;
    // Once true it stays true until ClearStatusEntries, even if the path is later emptied.
    FHasCopies = FHasCopies || !APath.isEmpty();
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colCopy, colCopy);
}

void TPhotoList::SetStatus(int AIndex, TPhotoStatus AStatus, const QString& AReason, const QString& ADescription) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    TStatusEntry& e = FStatus[AIndex];
    e.Status = AStatus;
    e.ImageIndex = StatusKindOf(AStatus).ImageIndex;
    e.Reason = AReason;
    // Any earlier failure is dropped, so SetFailure must set its failure after this call.
    e.Failure = {};
    // Only HasPosition keeps ADescription; Failed keeps the reason, and the other statuses take
    // fixed texts of the moment.
    switch (AStatus) {
    case TPhotoStatus::HasPosition:
        e.Description = ADescription;
        break;
    case TPhotoStatus::Failed:
        e.Description = AReason;
        break;
    case TPhotoStatus::NoPosition:
    case TPhotoStatus::Removed:
    case TPhotoStatus::Renamed:
        // The copy holds no position: tessaly-cli has always said so in these words.
        e.Description = NoLocationText;
        break;
    case TPhotoStatus::NotSupported:
        e.Description = KindText(AStatus);
        break;
    }
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colStatus, colCopy);
}

void TPhotoList::SetFailure(int AIndex, const TFailureReason& AFailure, const QString& AMessage) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    BeginUpdate(); // the rows repaint once the failure is in
    SetStatus(AIndex, TPhotoStatus::Failed, AMessage);
    FStatus[AIndex].Failure = AFailure;
    EndUpdate();
}

// Built at each call from the entry, so a language switch only needs a repaint: HasPosition with a
// DFM cell reads "<kind text>: <DFM>", and Failed prefers the stored TFailureReason in the current
// language over the saved reason text.
QString TPhotoList::StatusText(int ARow) const {
    const TStatusEntry* e = EntryForRow(ARow);
    if (!e)
        return {};
    switch (e->Status) {
    case TPhotoStatus::HasPosition: {
        const QString dfm = ReadCell(ARow, colDFM);
        return dfm.isEmpty() ? e->Description : KindText(e->Status) + QStringLiteral(": ") + dfm;
    }
    case TPhotoStatus::NoPosition:
        return NoLocationText.isEmpty() ? e->Description : NoLocationText;
    case TPhotoStatus::Failed:
        return KindText(e->Status) + QStringLiteral(": ") +
               (e->Failure.Kind == TFailureKind::None ? e->Reason : FailureText(e->Failure));
    default:
        return KindText(e->Status);
    }
}

TPhotoList::TStatusCounts TPhotoList::CountStatuses() const {
    // Counts are indexed by the status's value; a row without an entry adds to Rows only.
    TStatusCounts counts;
    counts.Rows = RowCount();
    for (int row = 0; row < RowCount(); ++row)
        if (const TStatusEntry* e = EntryForRow(row))
            ++counts.Count[static_cast<int>(e->Status)];
    return counts;
}

QString TPhotoList::SummaryText(const TStatusCounts& ACounts) {
    // Outcomes first, failures last, where the eye ends.
    static const TPhotoStatus Order[] = {TPhotoStatus::Removed,     TPhotoStatus::Renamed,
                                         TPhotoStatus::NoPosition,  TPhotoStatus::HasPosition,
                                         TPhotoStatus::NotSupported, TPhotoStatus::Failed};
    // Statuses with no rows are left out: e.g. 10 rows of which 7 removed and 3 failed give the
    // Text.SummaryPhotos words for 10, then ": ", the removed count and the failed count joined by
    // " · ".
    QStringList parts;
    for (const TPhotoStatus status : Order)
        if (const int n = ACounts.Count[static_cast<int>(status)]; n > 0)
            parts << myProduct::GetLanguageText(QLatin1String(StatusKindOf(status).CountKey)).arg(n);
    return myProduct::GetLanguageText(QStringLiteral("Text.SummaryPhotos")).arg(ACounts.Rows) +
           (parts.isEmpty() ? QString() : QStringLiteral(": ") + parts.join(QStringLiteral(" · ")));
}

QVector<int> TPhotoList::RowsWithStatus(TPhotoStatus AStatus) const {
    QVector<int> rows;
    for (int row = 0; row < RowCount(); ++row)
        if (const TStatusEntry* e = EntryForRow(row); e && e->Status == AStatus)
            rows << row;
    return rows;
}

void TPhotoList::LanguageChanged() {
    // Status, copy and failure texts are made at display time, so repainting every cell is enough
    // to show them in the new language.
    if (RowCount() > 0)
        emit dataChanged(index(0, 0), index(RowCount() - 1, ColumnCount - 1));
}

void TPhotoList::sort(int AColumn, Qt::SortOrder AOrder) {
    // Nothing happens for fewer than two rows, a bad column, or when AllowSort is set and says no.
    if (RowCount() < 2 || AColumn < 0 || AColumn >= ColumnCount || (AllowSort && !AllowSort()))
        return;
    // The Status column sorts by its shown text and the "#" column by the stored ID cell, since
    // its own text is only the position.
    QVector<QString> keys(RowCount());
    for (int row = 0; row < RowCount(); ++row)
        keys[row] = AColumn == colStatus ? StatusText(row) : ReadCell(row, AColumn == colIndex ? colID : AColumn);
    QVector<int> order(RowCount());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int A, int B) {
        // "#" keys compare as integers, text that is not a number reading as 0; stable_sort keeps
        // rows with equal keys in their previous order.
        const int c = AColumn == colIndex ? keys[A].toInt() - keys[B].toInt() : myTool::NaturalCompare(keys[A], keys[B]);
        return AOrder == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // newPosition maps each old row to its new one; it moves the kept focus and every persistent
    // index, so views keep selection and current item on the same photos.
    QVector<int> newPosition(RowCount());
    QVector<QVector<QVariant>> rows(RowCount());
    for (int i = 0; i < RowCount(); ++i) {
        // Status entries do not move: each row carries its Status cell number with it, so it still
        // finds the same entry.
        rows[i] = std::move(FRows[order[i]]);
        newPosition[order[i]] = i;
    }
    FRows = std::move(rows);
    if (!FFocusGetter && FFocusedRow >= 0)
        FFocusedRow = newPosition[FFocusedRow];
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& i : before)
        after << index(newPosition[i.row()], i.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TPhotoList::SetStatusType(int AIndex, const QString& AType, bool ASupported) {
    if (AIndex < 0 || AIndex >= StatusEntryCount())
        return;
    FStatus[AIndex].Type = AType;
    FStatus[AIndex].Supported = ASupported;
}

void TPhotoList::ClearStatusEntries() {
    // Rows keep their Status cell numbers but now match no entry, so EntryForRow returns null and
    // their status and copy texts are empty.
    FStatus.clear();
    FHasCopies = false;
    if (RowCount() > 0)
        CellsChanged(0, RowCount() - 1, colStatus, colStatus);
}

const TStatusEntry* TPhotoList::EntryForRow(int ARow) const {
    bool ok = false;
    const int value = ReadCell(ARow, colStatus).toInt(&ok);
    if (!ok)
        return nullptr;
    // Entry k normally holds Value k; look there first, then search.
    if (value >= 0 && value < StatusEntryCount() && FStatus[value].Value == value)
        return &FStatus[value];
    // A cell that is not a number, or a number no entry holds, gives null.
    for (const TStatusEntry& e : FStatus)
        if (e.Value == value)
            return &e;
    return nullptr;
}

void TPhotoList::BindFocus(std::function<int()> AGetter, std::function<void(int)> ASetter) {
    // Once a getter is bound, DeleteRow, SetRowCount and sort leave FFocusedRow alone and
    // FocusedRow reads the getter.
    FFocusGetter = std::move(AGetter);
    FFocusSetter = std::move(ASetter);
}

int TPhotoList::FocusedRow() const {
    const int row = FFocusGetter ? FFocusGetter() : FFocusedRow;
    // A row outside the list, from either source, reads as -1.
    return row >= 0 && row < RowCount() ? row : -1;
}

void TPhotoList::FocusRow(int ARow) {
    // -1 is accepted and clears the focus; FocusedRowChanged is raised only when the row kept here
    // actually changes.
    if (ARow < -1 || ARow >= RowCount())
        return;
    if (FFocusSetter) {
        FFocusSetter(ARow); // the view raises the change itself
        return;
    }
    if (ARow == FFocusedRow)
        return;
    FFocusedRow = ARow;
    emit FocusedRowChanged(ARow);
}

void TPhotoList::DeleteFocusedRow() {
    const int row = FocusedRow();
    if (row >= 0)
        DeleteRow(row);
}

int TPhotoList::rowCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : RowCount();
}

int TPhotoList::columnCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : ColumnCount;
}

QVariant TPhotoList::data(const QModelIndex& AIndex, int ARole) const {
    if (!AIndex.isValid() || AIndex.row() >= RowCount())
        return {};
    const int row = AIndex.row();
    const int col = AIndex.column();
    switch (ARole) {
    case Qt::DisplayRole:
        if (col == colIndex)
            return colIndexGetDisplayText(row);
        if (col == colStatus)
            return StatusText(row);
        // The copy path comes from the status entry, not from a cell.
        if (col == colCopy) {
            const TStatusEntry* e = EntryForRow(row);
            return e ? PathForDisplay(e->CopyPath) : QString();
        }
        // A name's bytes that are not UTF-8 show as U+FFFD; the cell keeps them (util/PathBytes.h).
        if (col == colPath)
            return PathForDisplay(ReadCell(row, col));
        return ReadCell(row, col);
    case Qt::ToolTipRole:
        if (col == colPath)
            return PathForDisplay(ReadCell(row, col));
        if (col == colCopy) {
            const TStatusEntry* e = EntryForRow(row);
            return e && !e->CopyPath.isEmpty() ? QVariant(PathForDisplay(e->CopyPath)) : QVariant();
        }
        // The tip is the status text, then a line "source → copy" when a copy was made, then the
        // places hint on a line of its own.
        if (col == colStatus) {
            const TStatusEntry* e = EntryForRow(row);
            if (!e)
                return {};
            QString tip = StatusText(row);
            if (!e->CopyPath.isEmpty())
                tip += QLatin1Char('\n') + PathForDisplay(QDir::toNativeSeparators(ReadCell(row, colPath))) +
                       QStringLiteral(" → ") + PathForDisplay(e->CopyPath);
            const QString hint = LocationPlacesHint(e->Places);
            if (!hint.isEmpty())
                tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + hint;
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        return {};
    // -1 for a row without a status entry.
    case StatusImageIndexRole:
        if (col == colStatus) {
            const TStatusEntry* e = EntryForRow(row);
            return e ? e->ImageIndex : -1;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (col == colIndex)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant TPhotoList::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= ColumnCount)
        return {};
    if (ARole == Qt::DisplayRole)
        return FCaptions[ASection];
    if (ARole == Qt::TextAlignmentRole) {
        const Qt::Alignment h = ASection == colIndex ? Qt::AlignHCenter : Qt::AlignLeft;
        return QVariant::fromValue(Qt::Alignment(h | Qt::AlignVCenter));
    }
    return {};
}

bool TPhotoList::setHeaderData(int ASection, Qt::Orientation AOrientation, const QVariant& AValue, int ARole) {
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= ColumnCount || ARole != Qt::EditRole)
        return false;
    FCaptions[ASection] = AValue.toString();
    emit headerDataChanged(Qt::Horizontal, ASection, ASection);
    return true;
}

Qt::ItemFlags TPhotoList::flags(const QModelIndex& AIndex) const {
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    // Cells can be selected but never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
