// Index builds, BLOB values and the published-update log of a table.
#include <gtest/gtest.h>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace tableindex_test {
namespace {

// Exercises a table manager on in-memory files: building, cancelling, rebuilding and dropping
// indexes, storing BLOB values with and without compression, and reading back the log of published
// updates. Each test declares columns and options and finishes the table before opening the
// manager that it writes rows through. Index contents are checked by walking a navigator with
// First and Next and collecting row numbers in key order, which shows both the rows that have keys
// and how they sort.
std::vector<int32_t> IndexRows(TVXLTableManager& M, int32_t IndexNo) {
  std::vector<int32_t> Out;
  TVXLIndexNavigator& N = *M.IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  bool Restart = false;
  for (bool Ok = N.First(Restart); Ok; Ok = N.Next(Restart)) Out.push_back(N.GetRowNo());
  return Out;
}

TEST(TableIndexes, AddRebuildDropAndCancelledBuild) {
  TVXLMemoryFileManager FM;
  TTestDatabase Db(FM);
  TVXLBaseTable& T = Db.AddTable("T", 1, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 10}});
  Db.AddKey(T, "TPK", ctPrimaryKey, {"ID"});
  Db.Finish(T);
  TVXLTableManager& M = Db.Open(T);
  const char* Names[] = {"d", "b", "e", "a", "c"};
  for (int32_t I = 0; I < 5; ++I) InsertRow(M, {{"ID", std::to_string(I + 1)}, {"Name", Names[I]}});
  // Deleted again before the index is built; a build that took in deleted rows would list "z"
  // last, after row 3.
  TInserted Gone = InsertRow(M, {{"ID", "9"}, {"Name", "z"}});
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  ASSERT_TRUE(M.ReadRow(Gone.RowNo, *Row));
  int32_t Version = Row->GetVersion();
  M.DeleteRow(nullptr, *Row, Gone.RowNo, Gone.Stamp, Version);

  Db.AddIndex(T, "ByName", itNormal, {"Name"});
  EXPECT_TRUE(M.AddIndex(1, false));
  // Rows 1 to 5 hold d, b, e, a, c, so a to e are found in rows 4, 2, 5, 1, 3.
  EXPECT_EQ(IndexRows(M, 1), (std::vector<int32_t>{4, 2, 5, 1, 3})) << "live rows in name order";

  // A cancelled build keeps the keys built so far and answers False.
  Db.AddIndex(T, "ByName2", itNormal, {"Name"});
  int32_t Reports = 0;
  // Reports at 0 percent go on uncounted. The first later one makes Reports 1 and continues, the
  // second makes it 2 and stops. The handler stays set for the rebuild, where it answers False to
  // every report above 0.
  Db.Session.OnProgress = [&](int32_t Percent, bool& Continue) { Continue = Percent == 0 || ++Reports < 2; };
  EXPECT_FALSE(M.AddIndex(2, false));
  EXPECT_LT(IndexRows(M, 2).size(), 5u);
  // A rebuild cannot be cancelled.
  M.RebuildIndex(2);
  EXPECT_EQ(IndexRows(M, 2).size(), 5u);
  Db.Session.OnProgress = nullptr;

  M.DropIndex(2);
  // The pointer is taken before Delete, while position 2 still leads to the definition.
  std::unique_ptr<TVXLConfigObject> Dropped(T.Indexes().Item(2));
  T.Indexes().Delete(2);  // takes the definition out; the caller frees it
  EXPECT_EQ(M.IndexNavigators.size(), 2u);
  InsertRow(M, {{"ID", "6"}, {"Name", "aa"}});
  EXPECT_EQ(IndexRows(M, 1).size(), 6u);
  // SkipBuild on an empty table only registers the index.
  TVXLBaseTable& E = Db.AddTable("E", 2, {{"ID", DataTypeInteger}});
  Db.Finish(E);
  TVXLTableManager& EM = Db.Open(E);
  Db.AddIndex(E, "EID", itNormal, {"ID"});
  EXPECT_TRUE(EM.AddIndex(0, true));
  EXPECT_TRUE(IndexRows(EM, 0).empty());
}

TEST(TableBlobs, CompressedValuesAndEmptyWrites) {
  for (int32_t Compression : {0, 6}) {
    TVXLMemoryFileManager FM;
    TTestDatabase Db(FM);
    TVXLBaseTable& T = Db.AddTable("T", 1, {{"ID", DataTypeInteger}, {"Doc", DataTypeLargeObject, SubTypeBLOB}});
    Db.Column(T, "Doc").SetBlobCompression(Compression);
    Db.Finish(T);
    TVXLTableManager& M = Db.Open(T);
    EXPECT_TRUE(FM.FileExists(Db.File("T.VXLBlb"), false));
    std::string Text;
    // The text comes to 2890 bytes: 300 times 7 fixed characters plus 790 digits.
    for (int32_t I = 0; I < 300; ++I) Text += "value " + std::to_string(I) + " ";
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    Row->GetValue(1)->SetAsInteger(1);
    TVXLMemoryStream* S = Row->GetRowValue(2)->GetBlobStream();
    S->WriteRaw(Text.data(), static_cast<int32_t>(Text.size()));
    TInserted R;
    M.InsertRow(*Row, R.RowNo, R.Stamp, R.Version, false);
    if (Compression > 0) {
      // With 2890 bytes of text, the last block number can be at most 5, as 6 * 512 is 3072.
      EXPECT_LT(M.GetBlobManager()->GetLastBlockNumber() * 512, static_cast<int32_t>(Text.size()));
    }

    std::unique_ptr<TVXLTableRow> Stored = M.NewRowBuffer();
    ASSERT_TRUE(M.ReadRow(R.RowNo, *Stored));
    TVXLMemoryStream* Back = Stored->GetRowValue(2)->GetBlobStream();
    std::string Got(static_cast<size_t>(Back->GetSize()), '\0');
    Back->SetPosition(0);
    Back->ReadRaw(Got.data(), static_cast<int32_t>(Got.size()));
    EXPECT_EQ(Got, Text) << Compression;

    // An emptied value stays empty: the old bytes never come back.
    Stored->GetRowValue(2)->GetBlobStream()->SetSize(0);
    int32_t Version = Stored->GetVersion();
    M.UpdateRow(nullptr, *Stored, R.RowNo, R.Stamp, Version);
    // A fresh buffer, so the size checked comes from the stored row and not from the stream
    // emptied above.
    std::unique_ptr<TVXLTableRow> Again = M.NewRowBuffer();
    ASSERT_TRUE(M.ReadRow(R.RowNo, *Again));
    EXPECT_EQ(Again->GetRowValue(2)->GetBlobStream()->GetSize(), 0) << Compression;
  }
}

TEST(TablePublished, OneRecordPerWriteAndNoneForCopies) {
  for (int32_t Compression : {0, 6}) {
    TVXLMemoryFileManager FM;
    TTestDatabase Db(FM);
    TVXLBaseTable& T = Db.AddTable("T", 1, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 40}});
    T.SetPublished(true);
    T.SetPublishCompression(Compression);
    Db.Finish(T);
    TVXLTableManager& M = Db.Open(T);
    ASSERT_NE(M.GetPublishedUpdatesManager(), nullptr);
    const int32_t Before = M.GetChangeCount();
    InsertRow(M, {{"ID", "1"}, {"Name", "published row"}});
    std::unique_ptr<TVXLTableRow> Copy = M.NewRowBuffer();
    Copy->GetValue(0)->SetAsInteger(50);
    Copy->GetValue(1)->SetAsInteger(2);
    TInserted R;
    M.InsertRow(*Copy, R.RowNo, R.Stamp, R.Version, true);  // a copied row: no record
    EXPECT_GT(M.GetChangeCount(), Before);
    // The loop never changes Block itself; it relies on ReadPublishedUpdates to move it on, or the
    // same record would be read forever.
    int32_t Block = 1, Records = 0;
    TVXLMemoryStream Record;
    for (;;) {
      M.CheckForChanges(false);
      M.ReadPublishedUpdates(Block, Record, Compression > 0);
      if (Record.GetSize() == 0) break;
      ++Records;
      Record.SetPosition(0);
      // IDCount 1: the table's own publish ID; then operation 1, an insert.
      EXPECT_EQ(Record.ReadInt32(), 1);
      std::string ID;
      Record.ReadString(ID);
      EXPECT_EQ(ID, T.PublishID());
      EXPECT_EQ(Record.ReadInt32(), 1) << "an insert";
      // The stream is reused and size 0 ends the loop, so bytes left over from this record must
      // not pass for another one.
      Record.SetSize(0);
    }
    EXPECT_EQ(Records, 1) << Compression;
  }
}

}  // namespace
}  // namespace tableindex_test
}  // namespace vxl::test
