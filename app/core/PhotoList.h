#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

// The program-wide status text of photos without a position ("Text.NoLocationFound"); set when the
// language texts are applied, also the placeholder caption of the map image.
extern QString NoLocationText;

// The status of a photo in which the second look saw signs of a position that the readers did not
// ("Text.MayHoldPosition"), and the failure of a copy for that reason with its signs ("Text.PositionDoubt",
// %1 the signs); in English where no language is loaded.
QString MayHoldPositionText();
QString PositionDoubtText(const QString& ASigns);

// The Status cell's tooltip for APlaces (script names joined by "+"): where position data was found, in the
// current language; empty for none.
QString LocationPlacesHint(const QString& APlaces);

// One entry of the Status column: the row whose colStatus equals Value shows ImageIndex's picture and
// Description. Entry k belongs to the photo with identifier k.
struct TStatusEntry {
    int Value = 0;
    QString Description;
    // 0 green tick (no position), 1 red pin (position, or a failed clean), 2 not supported (position not checked)
    int ImageIndex = 0;
    // Where the photo holds position data, as script names joined by "+" ("exif+xmp"); empty for nowhere.
    QString Places;
    QString CopyPath;   // the clean copy last written for the photo; empty until then
    QString Type;       // what the file is by its content ("JPEG", "HEIC", ...)
    bool Supported = true; // Tessaly can clean it; otherwise it is listed only and never copied
};

// The photo list: one row per added photo, never sorted, so a row's position is its index here.
// Cells hold an empty variant (never written), an integer or a text. Widget-free: tessaly-cli uses it too.
class TPhotoList : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colIndex, colPath, colStatus, colLocation, colID, colAddress, colDFM, colMapLevel, colMapURL };
    static constexpr int ColumnCount = 9;
    // Tool-tips (Qt::ToolTipRole): the Path cell its whole path; the Status cell its whole text and, once the
    // photo was cleaned, the path of its copy.
    // Extra model role of the Status column: the status entry's ImageIndex (-1 when the row has no entry).
    static constexpr int StatusImageIndexRole = Qt::UserRole + 1;

    explicit TPhotoList(QObject* AParent = nullptr);

    // The photo identifier handed out last; -1 right after the list was cleared.
    int FID = -1;

    // Appends a row with all cells empty; returns its position.
    int AppendRow();
    int RowCount() const { return static_cast<int>(FRows.size()); }
    // The cell's value converted to text; an empty cell or a position out of range reads as empty text.
    QString ReadCell(int ARow, int ACol) const;
    QVariant CellValue(int ARow, int ACol) const;
    // Stores an integer or a text; an invalid variant is stored as empty text. Out-of-range writes are ignored.
    void WriteCell(int ARow, int ACol, const QVariant& AValue);
    // Removes the row at ARow; out of range does nothing.
    void DeleteRow(int ARow);
    // Only 0 is meaningful for the list: removes all rows.
    void SetRowCount(int ACount);
    // Repaints of the list are held back until the matching EndUpdate (nestable).
    void BeginUpdate();
    void EndUpdate();
    bool InUpdate() const { return FUpdateCount > 0; }

    // The display text of colIndex: a blank followed by position + 1.
    static QString colIndexGetDisplayText(int ARow);

    // Status entries. Index out of range is ignored by the setters and reads as a default entry.
    int AddStatusEntry();
    int StatusEntryCount() const { return static_cast<int>(FStatus.size()); }
    TStatusEntry StatusEntry(int AIndex) const;
    void SetStatusValue(int AIndex, int AValue);
    void SetStatusDescription(int AIndex, const QString& ADescription);
    void SetStatusImageIndex(int AIndex, int AImageIndex);
    void SetStatusPlaces(int AIndex, const QString& APlaces);
    void SetStatusCopyPath(int AIndex, const QString& APath);
    void SetStatusType(int AIndex, const QString& AType, bool ASupported);
    void ClearStatusEntries();

    // Focus lives in whatever shows the list; the window binds its view's selection here. Unbound (tessaly-cli,
    // tests), the list keeps a plain position.
    void BindFocus(std::function<int()> AGetter, std::function<void(int)> ASetter);
    // The focused row's position, or -1.
    int FocusedRow() const;
    // Focuses ARow (-1: none); FocusedRowChanged follows when the focus moved.
    void FocusRow(int ARow);
    // Deletes the focused row; without one nothing happens.
    void DeleteFocusedRow();
    // Called by the bound view when its focus moved.
    void NotifyFocusChanged(int ARow) { emit FocusedRowChanged(ARow); }
    // True while rows are being removed: a view's focus reported meanwhile still counts the old positions.
    bool Removing() const { return FRemoving; }

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    bool setHeaderData(int ASection, Qt::Orientation AOrientation, const QVariant& AValue,
                       int ARole = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

signals:
    void FocusedRowChanged(int ARow);
    void UpdateBegun();
    void UpdateEnded();
    // Rows were removed and every position is current again.
    void RemovalFinished();

private:
    const TStatusEntry* EntryForRow(int ARow) const;
    void CellsChanged(int AFirstRow, int ALastRow, int AFirstCol, int ALastCol);

    QVector<QVector<QVariant>> FRows;
    QVector<TStatusEntry> FStatus;
    QVector<QString> FCaptions;
    int FUpdateCount = 0;
    bool FRemoving = false;
    int FDirtyFirst = -1, FDirtyLast = -1;
    int FFocusedRow = -1;
    std::function<int()> FFocusGetter;
    std::function<void(int)> FFocusSetter;
};
