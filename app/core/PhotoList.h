#pragma once

#include "app/core/FailureReason.h"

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

// What is known of a row's photo: what it holds, or what cleaning made of it.
enum class TPhotoStatus { NoPosition, HasPosition, Removed, Failed, NotSupported, Renamed };

// One row of the status table: the picture (index into the window's status image list), the language key of the
// text a row with that status shows, and that of its count in the summary ("%1 cleaned").
struct TStatusKind {
    TPhotoStatus Status;
    int ImageIndex;
    const char* Key;
    const char* CountKey;
};
// The status table, in TPhotoStatus order; ImageIndex k is picture k of the status image list.
extern const TStatusKind StatusKinds[6];
const TStatusKind& StatusKindOf(TPhotoStatus AStatus);

// One entry of the Status column: the row whose colStatus equals Value shows ImageIndex's picture and the text
// of its status. Entry k belongs to the photo with identifier k.
struct TStatusEntry {
    int Value = 0;
    // The status text as made when the status was set, in the language of that moment: what tessaly-cli prints
    // ("No location found" also for a photo whose position was removed). The window shows StatusText instead.
    QString Description;
    int ImageIndex = 0; // StatusKinds[Status].ImageIndex
    TPhotoStatus Status = TPhotoStatus::NoPosition;
    QString Reason;     // why a clean failed (Failed), or what the status has to say beyond its text
    TFailureReason Failure; // why a clean failed, as what happened: the row words it in the current language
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
    // colCopy, shown after Status once a photo was cleaned, is the path of the copy last written for the row.
    enum TColumn {
        colIndex,
        colPath,
        colStatus,
        colLocation,
        colID,
        colAddress,
        colDFM,
        colMapLevel,
        colMapURL,
        colCopy
    };
    static constexpr int ColumnCount = 10;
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
    // True once a status entry got a copy's path (until the entries are cleared).
    bool HasCopies() const { return FHasCopies; }
    void SetStatusType(int AIndex, const QString& AType, bool ASupported);
    // Sets the status, its picture and AReason; Description becomes the status's text of the moment (for
    // HasPosition: ADescription, the position's text).
    void SetStatus(int AIndex, TPhotoStatus AStatus, const QString& AReason = {}, const QString& ADescription = {});
    // Failed because of AFailure; Reason and Description become AMessage (what tessaly-cli prints).
    void SetFailure(int AIndex, const TFailureReason& AFailure, const QString& AMessage);
    void ClearStatusEntries();

    // The text the row shows for its status, in the current language: the position's degrees-minutes-seconds for
    // a position, the reason after a failure.
    QString StatusText(int ARow) const;
    // How many rows have each status (indexed by TPhotoStatus), and how many rows there are.
    struct TStatusCounts {
        int Rows = 0;
        int Count[6] = {};
    };
    TStatusCounts CountStatuses() const;
    // "13 photos: 7 cleaned · 4 without a position · 2 failed" in the current language.
    static QString SummaryText(const TStatusCounts& ACounts);
    // Rows whose status is AStatus, in list order.
    QVector<int> RowsWithStatus(TPhotoStatus AStatus) const;
    // Every row's cells were made in another language: the view repaints them (status texts, tooltips).
    void LanguageChanged();

    // Sorts the rows by a shown column (#: the order they were added in). Identifiers and everything kept by them
    // stay; only positions change. Refused (false) while AllowSort says no (a command walks the rows by position).
    void sort(int AColumn, Qt::SortOrder AOrder = Qt::AscendingOrder) override;
    std::function<bool()> AllowSort;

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
    bool FHasCopies = false;
    bool FRemoving = false;
    int FDirtyFirst = -1, FDirtyLast = -1;
    int FFocusedRow = -1;
    std::function<int()> FFocusGetter;
    std::function<void(int)> FFocusSetter;
};
