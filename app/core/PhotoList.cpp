#include "app/core/PhotoList.h"

#include "clean/Places.h"
#include "product/myProduct.h"

#include <algorithm>
#include <utility>

QString NoLocationText;

QString LocationPlacesHint(const QString& APlaces) {
    if (APlaces.isEmpty())
        return {};
    QStringList names;
    for (const QString& place : APlaces.split(QLatin1Char('+'))) {
        QString text = place;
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
                 QString()};
}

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

void TPhotoList::WriteCell(int ARow, int ACol, const QVariant& AValue) {
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= ColumnCount)
        return;
    FRows[ARow][ACol] = AValue.isValid() ? AValue : QVariant(QString());
    CellsChanged(ARow, ARow, ACol, ACol);
}

void TPhotoList::DeleteRow(int ARow) {
    if (ARow < 0 || ARow >= RowCount())
        return;
    const int focused = FFocusGetter ? -1 : FFocusedRow;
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
    if (focused > ARow) {
        FFocusedRow = focused - 1; // same photo, new position: the focus did not move
    } else if (focused == ARow) {
        // As a grid does: the next row takes the focus, or the one above when the last row went.
        FFocusedRow = RowCount() == 0 ? -1 : std::min(ARow, RowCount() - 1);
        emit FocusedRowChanged(FFocusedRow);
    }
}

void TPhotoList::SetRowCount(int ACount) {
    if (ACount < 0 || ACount >= RowCount())
        return;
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
    if (FUpdateCount++ == 0)
        emit UpdateBegun();
}

void TPhotoList::EndUpdate() {
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount > 0)
        return;
    if (FDirtyFirst >= 0 && FDirtyFirst < RowCount()) {
        const int last = std::min(FDirtyLast, RowCount() - 1);
        emit dataChanged(index(FDirtyFirst, 0), index(last, ColumnCount - 1));
    }
    FDirtyFirst = FDirtyLast = -1;
    emit UpdateEnded();
}

void TPhotoList::CellsChanged(int AFirstRow, int ALastRow, int AFirstCol, int ALastCol) {
    if (FUpdateCount > 0) {
        FDirtyFirst = FDirtyFirst < 0 ? AFirstRow : std::min(FDirtyFirst, AFirstRow);
        FDirtyLast = std::max(FDirtyLast, ALastRow);
        return;
    }
    emit dataChanged(index(AFirstRow, AFirstCol), index(ALastRow, ALastCol));
}

QString TPhotoList::colIndexGetDisplayText(int ARow) {
    return QStringLiteral(" ") + QString::number(ARow + 1);
}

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
}

void TPhotoList::ClearStatusEntries() {
    FStatus.clear();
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
    for (const TStatusEntry& e : FStatus)
        if (e.Value == value)
            return &e;
    return nullptr;
}

void TPhotoList::BindFocus(std::function<int()> AGetter, std::function<void(int)> ASetter) {
    FFocusGetter = std::move(AGetter);
    FFocusSetter = std::move(ASetter);
}

int TPhotoList::FocusedRow() const {
    const int row = FFocusGetter ? FFocusGetter() : FFocusedRow;
    return row >= 0 && row < RowCount() ? row : -1;
}

void TPhotoList::FocusRow(int ARow) {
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
        if (col == colStatus) {
            const TStatusEntry* e = EntryForRow(row);
            return e ? e->Description : QString();
        }
        return ReadCell(row, col);
    case Qt::ToolTipRole:
        if (col == colPath)
            return ReadCell(row, col);
        if (col == colStatus) {
            const TStatusEntry* e = EntryForRow(row);
            if (!e)
                return {};
            QString tip = e->Description;
            if (!e->CopyPath.isEmpty())
                tip += QLatin1Char('\n') + e->CopyPath;
            const QString hint = LocationPlacesHint(e->Places);
            if (!hint.isEmpty())
                tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + hint;
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        return {};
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
