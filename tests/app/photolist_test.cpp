/*
 * Tests TPhotoList as a table model on its own, with no window. AppendRow returns the new row's
 * position and WriteCell or ReadCell address cells by row and column. A separate table of status
 * entries maps a status value to a description and an image index, and the status column resolves
 * through it. FocusRow and DeleteFocusedRow move the focus and signal it, and a
 * BeginUpdate/EndUpdate bracket holds back change notices until the outermost end.
 */
#include "app/core/PhotoList.h"
#include "util/PathBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// There are ten columns, and a cell never written holds an invalid QVariant, which ReadCell turns
// into an empty QString.
TEST(PhotoList, CellsHoldEmptyIntegerOrText) {
    TPhotoList list;
    EXPECT_EQ(list.AppendRow(), 0);
    EXPECT_EQ(list.AppendRow(), 1);
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.columnCount(), 10);
    EXPECT_FALSE(list.CellValue(0, TPhotoList::colPath).isValid());
    EXPECT_EQ(list.ReadCell(0, TPhotoList::colPath), QString());

    list.WriteCell(0, TPhotoList::colID, 7);
    list.WriteCell(0, TPhotoList::colPath, QStringLiteral("/p/a.jpg"));
    list.WriteCell(1, TPhotoList::colAddress, QVariant()); // an empty value is stored as empty text
    EXPECT_EQ(list.ReadCell(0, TPhotoList::colID), QStringLiteral("7"));
    // WriteCell keeps the integer as an Int variant, and only ReadCell turns it into the text "7".
    EXPECT_EQ(list.CellValue(0, TPhotoList::colID).typeId(), QMetaType::Int);
    EXPECT_EQ(list.ReadCell(0, TPhotoList::colPath), QStringLiteral("/p/a.jpg"));
    EXPECT_EQ(list.CellValue(1, TPhotoList::colAddress).typeId(), QMetaType::QString);

    list.WriteCell(5, TPhotoList::colPath, QStringLiteral("x")); // out of range: ignored
    list.WriteCell(0, 9, QStringLiteral("x"));
    EXPECT_EQ(list.ReadCell(5, TPhotoList::colPath), QString());
    EXPECT_EQ(list.RowCount(), 2);

    list.SetRowCount(0);
    EXPECT_EQ(list.RowCount(), 0);
}

// The cell keeps a name's bytes that are not UTF-8; the window shows each as U+FFFD.
TEST(PhotoList, PathShowsUndecodableBytesAsReplacementCharacter) {
    TPhotoList list;
    list.AppendRow();
    // DecodePath makes a QString from bytes that are not valid UTF-8 (0xE9 alone), and EncodePath
    // must give back exactly those bytes after the cell has stored it.
    const QString path = DecodePath(std::string("/p/caf\xe9.jpg"));
    list.WriteCell(0, TPhotoList::colPath, path);
    EXPECT_EQ(EncodePath(list.ReadCell(0, TPhotoList::colPath)), "/p/caf\xe9.jpg");
    // The display and tooltip roles both show the undecodable byte as U+FFFD, while the stored
    // value keeps the raw byte.
    for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
        EXPECT_EQ(list.data(list.index(0, TPhotoList::colPath), role).toString(), QStringLiteral("/p/caf\uFFFD.jpg"));
}

TEST(PhotoList, RowPositionVersusIdentifier) {
    TPhotoList list;
    for (int id = 0; id < 3; ++id) {
        const int row = list.AppendRow();
        // Each pass adds one status entry whose value equals the row's id. Ids 0 and 2 also get
        // HasPosition with the description "photo 0" or "photo 2", and the row's status and ID
        // cells both hold the id.
        list.AddStatusEntry();
        list.SetStatusValue(id, id);
        if (id % 2 == 0)
            list.SetStatus(id, TPhotoStatus::HasPosition, QString(), QStringLiteral("photo %1").arg(id));
        list.WriteCell(row, TPhotoList::colStatus, id);
        list.WriteCell(row, TPhotoList::colID, id);
    }
    std::vector<int> focus;
    QObject::connect(&list, &TPhotoList::FocusedRowChanged, [&](int ARow) { focus.push_back(ARow); });
    // Deleting row 1 (id 1) moves the row with id 2 up to position 1.
    list.FocusRow(1);
    list.DeleteFocusedRow();

    ASSERT_EQ(list.RowCount(), 2);
    // The index column is computed from the position, not the ID, so the second row reads " 2"
    // after the deletion.
    EXPECT_EQ(list.data(list.index(1, TPhotoList::colIndex)).toString(), QStringLiteral(" 2"));
    EXPECT_EQ(list.ReadCell(1, TPhotoList::colID), QStringLiteral("2"));
    EXPECT_EQ(list.data(list.index(1, TPhotoList::colStatus)).toString(), QStringLiteral("photo 2"));
    // The status cell still finds its entry by value 2, because entries are matched by value and
    // not by row.
    EXPECT_EQ(list.data(list.index(1, TPhotoList::colStatus), TPhotoList::StatusImageIndexRole).toInt(), 1);
    EXPECT_EQ(list.StatusEntryCount(), 3); // the removed photo's entry stays until the list is cleared
    // The focus moved to the row that took the removed one's place.
    EXPECT_EQ(list.FocusedRow(), 1);
    // FocusedRowChanged fires twice with 1: once for FocusRow(1) and once when the deletion hands
    // the focus to the row that moved into place.
    EXPECT_EQ(focus, (std::vector<int>{1, 1}));

    list.FocusRow(-1);
    list.DeleteFocusedRow(); // no focused row: nothing happens
    EXPECT_EQ(list.RowCount(), 2);
}

TEST(PhotoList, StatusCellShowsTheEntryWhoseValueMatches) {
    TPhotoList list;
    const int row = list.AppendRow();
    list.WriteCell(row, TPhotoList::colStatus, 1);
    // No status entry has value 1 yet, so the image index role answers -1.
    EXPECT_EQ(list.data(list.index(row, TPhotoList::colStatus), TPhotoList::StatusImageIndexRole).toInt(), -1);
    list.AddStatusEntry();
    list.AddStatusEntry();
    list.SetStatusValue(0, 1); // entry 0 answers for identifier 1, entry 1 for none
    list.SetStatusValue(1, 5);
    list.SetStatusDescription(0, QStringLiteral("zero"));
    list.SetStatusImageIndex(0, 1);
    // Entry 0, whose value is 1, supplies both the description and the image index for this row.
    EXPECT_EQ(list.data(list.index(row, TPhotoList::colStatus)).toString(), QStringLiteral("zero"));
    EXPECT_EQ(list.data(list.index(row, TPhotoList::colStatus), TPhotoList::StatusImageIndexRole).toInt(), 1);
    list.ClearStatusEntries();
    EXPECT_EQ(list.StatusEntryCount(), 0);
    // Once the entries are cleared, nothing matches and the description is empty.
    EXPECT_EQ(list.data(list.index(row, TPhotoList::colStatus)).toString(), QString());
}

// The bracket nests. Only the outermost BeginUpdate signals UpdateBegun, and only the matching
// last EndUpdate signals UpdateEnded and sends a single dataChanged covering rows 0 to 1.
TEST(PhotoList, UpdateBracketSendsOneChangeAtItsEnd) {
    TPhotoList list;
    list.AppendRow();
    list.AppendRow();
    std::vector<std::pair<int, int>> changed;
    int begun = 0, ended = 0;
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&](const QModelIndex& AFrom, const QModelIndex& ATo) {
        changed.emplace_back(AFrom.row(), ATo.row());
    });
    QObject::connect(&list, &TPhotoList::UpdateBegun, [&] { ++begun; });
    QObject::connect(&list, &TPhotoList::UpdateEnded, [&] { ++ended; });
    list.BeginUpdate();
    list.BeginUpdate();
    list.WriteCell(0, TPhotoList::colPath, QStringLiteral("a"));
    list.WriteCell(1, TPhotoList::colID, 1);
    list.EndUpdate();
    // The inner EndUpdate closes one level only, so nothing has been sent yet.
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(ended, 0);
    list.EndUpdate();
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{0, 1}}));
    list.EndUpdate(); // unmatched: ignored
    EXPECT_FALSE(list.InUpdate());
}

// Flags allow neither editing nor dragging, and setData refuses the write.
TEST(PhotoList, ListIsNotEditable) {
    TPhotoList list;
    list.AppendRow();
    const Qt::ItemFlags flags = list.flags(list.index(0, TPhotoList::colPath));
    EXPECT_FALSE(flags & Qt::ItemIsEditable);
    EXPECT_FALSE(flags & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(list.setData(list.index(0, TPhotoList::colPath), QStringLiteral("x")));
}
