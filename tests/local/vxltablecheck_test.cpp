// The table checker over a table whose files are damaged on purpose: sound
// files pass, and each kind of damage is named.
#include "local/storage/vxltablecheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxlblobfile.h"
#include "local/storage/vxlpublishfile.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace tablecheck_test {
namespace {

using TBytes = std::vector<uint8_t>;

// Takes the file as it lies on disk, past any cache. A file that cannot be opened gives an empty
// vector.
TBytes FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}
// Truncates first, so the file ends up exactly as long as Bytes even if it was longer before.
void PutFileBytes(const std::string& Path, const TBytes& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}
// Reads four bytes with the lowest first and does not check the range, so At + 3 must lie inside
// B.
int32_t GetInt(const TBytes& B, size_t At) {
  return static_cast<int32_t>(static_cast<uint32_t>(B[At]) | static_cast<uint32_t>(B[At + 1]) << 8 |
                              static_cast<uint32_t>(B[At + 2]) << 16 | static_cast<uint32_t>(B[At + 3]) << 24);
}
// The inverse of GetInt: 300 is stored as 2C 01 00 00. The unsigned cast keeps the shifts well
// defined for negative values.
void PutInt(TBytes& B, size_t At, int32_t V) {
  for (size_t I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(static_cast<uint32_t>(V) >> (8 * I));
}

// Offsets of the common header (free chain head) and of blocks.
constexpr size_t FreeHeadAt = 45;
// Counts from the start of the file and is used here only with the row file, whereas the two
// offsets below count from the start of a block.
constexpr size_t RowCountAt = 54;
// Follows the four-byte link that opens a block. That link names the next block of the chain, and
// 0 ends the chain.
constexpr size_t BlockTypeAt = 4;
constexpr size_t OwnerStampAt = 5;

// Where the files of T lie and how they are laid out.
struct TLayout {
  // Filled once while the table is open. After that the test finds its way through the raw bytes
  // with these numbers alone.
  std::string RowFile, BlobFile, LogFile;
  size_t RowHeader = 0, RowSize = 0, BlobHeader = 0, BlobSize = 0, LogHeader = 0, LogSize = 0;
  size_t IDAt = 0, DocAt = 0;  // column offsets in a row block (the flag byte)
  // Blocks are numbered from 1. With a header of 1024 and blocks of 64, block 3 would start at
  // 1024 + 2 * 64 = 1152. No must not be 0, which stands for "no block" in links.
  size_t Row(int32_t No) const { return RowHeader + static_cast<size_t>(No - 1) * RowSize; }
  size_t Blob(int32_t No) const { return BlobHeader + static_cast<size_t>(No - 1) * BlobSize; }
  size_t Log(int32_t No) const { return LogHeader + static_cast<size_t>(No - 1) * LogSize; }
};

class TableCheck : public SessionTest {
 protected:
  // Runs one statement to its end. The cursor is declared after the statement and so is destroyed
  // before it.
  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  // The checker's problems for T, opened by a session of its own, joined
  // by newlines.
  std::string Check() {
    // A session of its own opens the table anew for each check, so the result reflects the files
    // as they were just written and not what the building session had in memory.
    auto Other = AdminSession("check");
    TVXLLocalDatabaseManager* D = Open(*Other);
    TVXLTableManager& M = D->GetTableManager(D->FindTable("T"), false);
    std::string Out;
    // Sound files give an empty string, which the first case compares with exactly.
    for (const std::string& P : CheckTableFiles(M)) Out += P + "\n";
    M.Close(false);
    return Out;
  }
};

// T holds rows 1..6 with values of several BLOB blocks each, rows 2 and 4
// deleted (the row free chain is 4 -> 2), and a published log.
TEST_F(TableCheck, EachDamageIsNamedAndSoundFilesPass) {
  auto S = AdminSession();
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TLayout L;
  {
    TVXLLocalDatabaseManager* D = Open(*S);
    Run(*D,
        "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Doc CLOB) BLOB BLOCK SIZE 64 "
        "PUBLISH BLOCK SIZE 64");
    Run(*D, "CREATE INDEX TName ON T (Name)");
    // Comes before the inserts, so that they are recorded in the published log that the last case
    // damages.
    Run(*D, "PUBLISH DATABASE Db");
    // Row 1 gets 150 times 'b' and row 6 gets 150 times 'g'. With BLOB blocks of 64 bytes, one
    // value cannot fit into a single block.
    for (int I = 1; I <= 6; ++I)
      Run(*D, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'n" + std::to_string(I) + "', '" +
                  std::string(150, static_cast<char>('a' + I)) + "')");
    Run(*D, "DELETE FROM T WHERE ID IN (2, 4)");
    TVXLTableManager& M = D->GetTableManager(D->FindTable("T"), false);
    const std::string Base = Folder.Path + "/db/T";
    L.RowFile = Base + S->Settings().GetTableExtension();
    L.BlobFile = Base + S->Settings().GetTableBlobExtension();
    L.LogFile = Base + S->Settings().GetTablePublishExtension();
    // Sizes are asked from the open managers rather than written down here, so the offsets follow
    // the real layout.
    L.RowHeader = static_cast<size_t>(M.GetRowsetManager()->GetHeaderAreaSize());
    L.RowSize = static_cast<size_t>(M.GetRowsetManager()->GetBlockSize());
    L.BlobHeader = static_cast<size_t>(M.GetBlobManager()->GetHeaderAreaSize());
    L.BlobSize = static_cast<size_t>(M.GetBlobManager()->GetBlockSize());
    L.LogHeader = static_cast<size_t>(M.GetPublishedUpdatesManager()->GetHeaderAreaSize());
    L.LogSize = static_cast<size_t>(M.GetPublishedUpdatesManager()->GetBlockSize());
    TVXLColumns& Columns = D->FindTable("T").Columns();
    // The offset leads to the column's flag byte. The value starts one byte later, hence the + 1
    // wherever IDAt and DocAt are used.
    L.IDAt = static_cast<size_t>(static_cast<TVXLColumn*>(Columns.FindByName("ID", true))->RowOffset());
    L.DocAt = static_cast<size_t>(static_cast<TVXLColumn*>(Columns.FindByName("Doc", true))->RowOffset());
    // Table and database are closed before the bytes are read below, so that the copies are taken
    // from files no longer in use by this session.
    M.Close(false);
    D->Close(true);
  }
  const TBytes Rows = FileBytes(L.RowFile), Blobs = FileBytes(L.BlobFile), Log = FileBytes(L.LogFile);
  // The cases below are built on this exact chain, head 4, then 2, then the end. The test stops
  // here if the layout is different, since the damage would then land in the wrong place.
  ASSERT_EQ(GetInt(Rows, FreeHeadAt), 4);
  ASSERT_EQ(GetInt(Rows, L.Row(4)), 2);
  // Gives the number of the first BLOB block of a row's Doc value. It reads the undamaged Rows, so
  // a case gets the right block even after changing its own copy.
  const auto Reference = [&](int32_t RowNo) { return GetInt(Rows, L.Row(RowNo) + L.DocAt + 1); };
  ASSERT_GE(Reference(1), 1);
  // A link other than 0 means the value goes on in a second block, which the cases about chains
  // and continuation blocks need.
  ASSERT_NE(GetInt(Blobs, L.Blob(Reference(1))), 0) << "the value takes one block";
  ASSERT_NE(GetInt(Log, L.Log(1)), 0) << "the first record takes one block";

  // Apply changes copies of the three files in place. Named need only occur somewhere in the
  // problems, because one damage may lead to several reports.
  struct TCase {
    const char* Damage;
    std::function<void(TBytes& Rows, TBytes& Blobs, TBytes& Log)> Apply;
    const char* Named;  // a text the problems hold ("" for none)
  };
  // The free chain cases bend 4 -> 2 by one number. Linking 2 to 4 closes a loop, moving the head
  // to 2 drops row 4, and linking 2 to 3 runs into a live row. The count case turns 4 live rows,
  // six inserted less two deleted, into 5.
  const std::vector<TCase> Cases = {
      {"none", [](TBytes&, TBytes&, TBytes&) {}, ""},
      {"a deleted row on the free chain twice", [&](TBytes& R, TBytes&, TBytes&) { PutInt(R, L.Row(2), 4); },
       "row block 4 is on the free chain twice"},
      {"a deleted row off the free chain", [&](TBytes& R, TBytes&, TBytes&) { PutInt(R, FreeHeadAt, 2); },
       "the deleted row 4 is not on the free chain"},
      {"a live row on the free chain", [&](TBytes& R, TBytes&, TBytes&) { PutInt(R, L.Row(2), 3); },
       "the live row 3 is on the free chain"},
      {"the row count off by one",
       [&](TBytes& R, TBytes&, TBytes&) { PutInt(R, RowCountAt, GetInt(R, RowCountAt) + 1); },
       "the row count is 5 for 4 live rows"},
      {"an index entry for a row marked deleted behind the index",
       [&](TBytes& R, TBytes&, TBytes&) { R[L.Row(5) + 4] = 1; }, "an entry names the row 5, which is not live"},
      {"a row whose key changed behind the index",
       [&](TBytes& R, TBytes&, TBytes&) { PutInt(R, L.Row(1) + L.IDAt + 1, 99); },
       "the entry of row 1 does not hold the row's key"},
      {"a BLOB block on the free chain twice",
       [&](TBytes&, TBytes& B, TBytes&) {
         // The last block of row 6's chain, linked to itself.
         int32_t No = GetInt(Rows, L.Row(6) + L.DocAt + 1);
         while (GetInt(B, L.Blob(No)) != 0) No = GetInt(B, L.Blob(No));
         // The loop above has stopped at the block whose link is 0. Making it the head and linking
         // it to itself sends a walk of the free chain to the same block twice.
         PutInt(B, FreeHeadAt, No);
         PutInt(B, L.Blob(No), No);
       },
       "is on the free chain twice"},
      {"a BLOB value owned by two rows",
       [&](TBytes& R, TBytes&, TBytes&) { PutInt(R, L.Row(3) + L.DocAt + 1, Reference(1)); },
       "is claimed by the rows 1 and 3"},
      {"BLOB blocks owned by no value", [&](TBytes&, TBytes& B, TBytes&) { PutInt(B, L.Blob(Reference(1)), 0); },
       "is neither free nor in any chain"},
      {"a BLOB block in two values",
       [&](TBytes&, TBytes& B, TBytes&) { PutInt(B, L.Blob(Reference(3)), GetInt(B, L.Blob(Reference(1)))); },
       "is in the chains of blocks"},
      {"a BLOB value that names another row as its owner",
       [&](TBytes&, TBytes& B, TBytes&) {
         // Adding to the stamp makes it differ from the right one whatever that is, and 100 more
         // than it cannot be one of the rows 1 to 6 if it named one of them.
         PutInt(B, L.Blob(Reference(1)) + OwnerStampAt, GetInt(B, L.Blob(Reference(1)) + OwnerStampAt) + 100);
       },
       "the value of Doc in row 1 starts at block"},
      {"a BLOB value that starts in a continuation block",
       [&](TBytes& R, TBytes& B, TBytes&) { PutInt(R, L.Row(1) + L.DocAt + 1, GetInt(B, L.Blob(Reference(1)))); },
       "which is not a first block"},
      {"a log record that does not start with a first block",
       [&](TBytes&, TBytes&, TBytes& G) { G[L.Log(1) + BlockTypeAt] = 0; },
       "the published updates log block 1 does not start a record"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Damage);
    // Fresh copies for each case, so that damage does not add up from one case to the next.
    TBytes R = Rows, B = Blobs, G = Log;
    C.Apply(R, B, G);
    // The three files are written each time, although a case may change only one, because this
    // also undoes the damage of the case before.
    PutFileBytes(L.RowFile, R);
    PutFileBytes(L.BlobFile, B);
    PutFileBytes(L.LogFile, G);
    const std::string Problems = Check();
    // Sound files must give no problem whatsoever, so that case compares the whole text, while a
    // damaged one only has to contain its phrase.
    if (*C.Named == '\0')
      EXPECT_EQ(Problems, "");
    else
      EXPECT_NE(Problems.find(C.Named), std::string::npos) << Problems;
  }
}

}  // namespace
}  // namespace tablecheck_test
}  // namespace vxl::test
