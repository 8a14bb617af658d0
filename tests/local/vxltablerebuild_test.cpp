// REPAIR TABLE, OPTIMIZE TABLE and ALTER TABLE's row copy at the level of
// the database's steps: damaged files, the swap of the files under a
// failure or crash at every file operation, what stays when a copy stops or
// fails, and the exclusive hold on the table.
#include <algorithm>
#include <set>

#include "foundation/vxlmemfilemgr.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace tablerebuild_test {
namespace {

// Used wherever a rebuild runs or its result is read back: the default privileges are granted in
// the constructor, so a database reopened on the same files by Outcome starts with the same rights
// as the one that did the work.
struct TRebuildDatabase : TTestDatabase {
  explicit TRebuildDatabase(TVXLFileManager& FM) : TTestDatabase(FM) { Entry.GrantDefaultPrivileges(); }
};

// Returns null when the name is not found, which Outcome reports as "no table". Tests call this
// again after a reopen or an alteration instead of keeping an older pointer.
TVXLBaseTable* FindTable(TTestDatabase& X, const std::string& Name) {
  return static_cast<TVXLBaseTable*>(X.Catalog.DefaultSchema()->BaseTables().FindByName(Name, false));
}

// The table checker's problems, one a line; "" when the files are sound.
std::string CheckTable(TVXLTableManager& M) {
  std::string Out;
  for (const std::string& P : CheckTableFiles(M)) Out += P + "\n";
  return Out;
}

// T(ID primary key, Name indexed by "TName"), rows 1..Rows.
TVXLBaseTable* CreateTable(TTestDatabase& X, int32_t Rows) {
  // Rows go in one at a time in ID order into an empty table, so ID N sits in row slot N. The
  // repair test counts on this when it damages a slot by its offset and expects a certain ID to be
  // gone.
  TVXLBaseTable* T = X.DB.BeginCreateTable("T");
  try {
    T->AddRowIDColumn();
    X.AddColumn(*T, {"ID", DataTypeInteger});
    X.AddColumn(*T, {"Name", DataTypeCharacter, SubTypeVarChar, 20});
    X.AddKey(*T, "TPK", ctPrimaryKey, {"ID"});
    X.AddIndex(*T, "TName", itNormal, {"Name"});
    X.Finish(*T);
    X.DB.EndCreateTable(T);
  } catch (...) {
    // Reached also when EndCreateTable itself throws, as that call is inside the try. The
    // exception goes on to the caller, so the test fails instead of working on a half-made table.
    X.DB.CancelCreateTable(T);
    throw;
  }
  TVXLTableManager& M = X.Open(*T);
  for (int32_t I = 1; I <= Rows; ++I) InsertRow(M, {{"ID", std::to_string(I)}, {"Name", "n" + std::to_string(I)}});
  M.Close(false);
  return T;
}

// Records in T's published log.
int32_t LogRecords(TVXLTableManager& M) {
  // The loop raises only Count; Block is moved to the next record by ReadPublishedUpdates itself.
  // A call that adds nothing to the stream marks the end of the log.
  int32_t Count = 0;
  TVXLMemoryStream R;
  for (int32_t Block = 1;; ++Count) {
    M.ReadPublishedUpdates(Block, R, false);
    if (R.GetSize() == 0) break;
    // The stream must be emptied after each record. Otherwise its size would stay above zero and
    // the end of the log would never be seen.
    R.SetSize(0);
  }
  return Count;
}

// ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 7, through the steps.
void AlterAddColumn(TTestDatabase& X) {
  TVXLBaseTable* Table = X.DB.BeginAlterTable("T");
  // Stays null until the copy exists, so if CreateTemporaryCopy throws, CancelAlterTable is given
  // null for the work table.
  TVXLBaseTable* Work = nullptr;
  try {
    Work = X.DB.CreateTemporaryCopy(*Table, false);
    TVXLColumn& C = X.AddColumn(*Work, {"Extra", DataTypeInteger});
    // The default is what gives the rows already in the table a value in the new column: Outcome
    // expects "7" in each of the 5 rows after a finished alteration.
    C.SetHasDefault(true);
    C.DefaultExpr().SetText("7");
    Work->SetStructureChanged(true);
    X.DB.EndAlterTable(Table, Work);
  } catch (...) {
    X.DB.CancelAlterTable(Table, Work);
    throw;
  }
}

enum class TRebuild { Repair, Optimize, Alter };

void RunRebuild(TTestDatabase& X, TRebuild Kind) {
  // Exceptions pass through to the caller. Optimize names the TName index, so the rows are
  // rewritten in an order taken from a secondary index and not from the primary key.
  switch (Kind) {
    case TRebuild::Repair: X.DB.RepairTable("T"); break;
    case TRebuild::Optimize: X.DB.OptimizeTable("T", "TName"); break;
    case TRebuild::Alter: AlterAddColumn(X); break;
  }
}

// "before", "after", or what is wrong: the table always has its 5 rows and
// its published log their 5 records.
std::string Outcome(TVXLFileManager& Disk, TRebuild Kind) {
  // Opens a new database with no fault armed on the files that were left, so the verdict rests on
  // the disk alone and not on anything the interrupted session still had in memory.
  TVXLFaultFileManager Again(Disk);
  TRebuildDatabase X(Again);
  TVXLBaseTable* T = FindTable(X, "T");
  if (!T) return "no table";
  TVXLTableManager& M = X.Open(*T);
  const std::string Check = CheckTable(M);
  const int32_t Rows = M.GetRowCount();
  const bool Altered = T->Columns().FindByName("Extra", false) != nullptr;
  std::vector<std::string> Extra;
  if (Altered) Extra = ColumnValues(M, "Extra");
  const std::vector<std::string> IDs = ColumnValues(M, "ID");
  const int32_t Logged = LogRecords(M);
  // All values are gathered first and the table is closed before the verdict, so each of the
  // returns below leaves it closed.
  M.Close(false);
  if (!Check.empty()) return Check;
  if (Logged != 5) return "log records " + std::to_string(Logged);
  if (Rows != 5) return "rows " + std::to_string(Rows);
  std::vector<std::string> Sorted = IDs;
  // The order of the rows is not judged here, only which IDs are present. IDs of one digit sort as
  // text just as they do as numbers.
  std::sort(Sorted.begin(), Sorted.end());
  if (Sorted != std::vector<std::string>{"1", "2", "3", "4", "5"}) return "ids";
  if (Kind != TRebuild::Alter) return "before";  // the same rows either way
  if (!Altered) return "before";
  // An Extra column whose rows do not all hold 7 gives "defaults", which the test counts as a
  // failure: the new definition without the new rows is neither old nor new.
  return Extra == std::vector<std::string>(5, "7") ? "after" : "defaults";
}

// A run without faults counts the file operations of a rebuild. The rebuild is then repeated on a
// fresh disk for each operation from 1 to that count, once with the operation failing and once
// with a crash there, and Outcome judges what is left.
TEST(TableRebuild, TheSwapLeavesTheTableWhollyOldOrNewAfterAFailureOrCrashAtEveryOperation) {
  for (TRebuild Kind : {TRebuild::Repair, TRebuild::Optimize, TRebuild::Alter}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    // T is published: its log goes through the swap with the other files.
    const auto Prepare = [](TVXLFileManager& Disk) {
      TVXLFaultFileManager Faults(Disk);
      TRebuildDatabase X(Faults);
      // The table is published while empty and the 5 rows are inserted afterwards, so each insert
      // leaves a record in the published log. Outcome expects exactly those 5 records after the
      // swap.
      CreateTable(X, 0);
      X.DB.Publish({});
      TVXLTableManager& M = X.Open(*FindTable(X, "T"));
      for (int32_t I = 1; I <= 5; ++I) InsertRow(M, {{"ID", std::to_string(I)}, {"Name", "n" + std::to_string(I)}});
      M.Close(false);
    };
    int64_t Clean = 0;
    {
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      TVXLFaultFileManager Faults(Disk);
      TRebuildDatabase X(Faults);
      // Counting starts here, after the database is open, so operation N is the Nth of the rebuild
      // itself. The fault runs below mark the same point, which keeps their N in step with this
      // count.
      Faults.Mark();
      RunRebuild(X, Kind);
      // Read before the database is closed, so the operations of closing are not among those that
      // get a fault.
      Clean = Faults.GetCount(TVXLFaultOp::Any);
      X.DB.Close(true);
      EXPECT_EQ(Outcome(Disk, Kind), Kind == TRebuild::Alter ? "after" : "before");
      // The old files stay as ".Old" copies.
      EXPECT_TRUE(Disk.FileExists(X.File("T" + X.Session.Settings().GetTableExtension() + ".Old"), false));
    }
    // With a count near zero the loops below would run hardly at all and the test would pass
    // without having tried a fault.
    ASSERT_GT(Clean, 2);
    for (TVXLFaultAction Action : {TVXLFaultAction::Fail, TVXLFaultAction::Cut}) {
      for (int64_t N = 1; N <= Clean; ++N) {
        const std::string Label =
            std::string(Action == TVXLFaultAction::Cut ? "cut" : "fail") + " at " + std::to_string(N);
        TVXLMemoryFileManager Disk;
        Prepare(Disk);
        {
          TVXLFaultFileManager Faults(Disk);
          TRebuildDatabase X(Faults);
          Faults.Mark();
          if (Action == TVXLFaultAction::Cut)
            Faults.CutAt(TVXLFaultOp::Any, N);
          else
            Faults.FailAt(TVXLFaultOp::Any, N);
          // Whether the rebuild throws is not checked, since a fault may strike where the rebuild
          // can still go on. What counts is the state left behind.
          try {
            RunRebuild(X, Kind);
          } catch (const std::exception&) {
          }
          // A rebuild that fails must still end its catalog update, or the database would be stuck
          // in the updating state.
          EXPECT_FALSE(X.DB.CatalogManager().IsUpdating()) << Label;
          // Comes while X is still alive, so the crash takes place before the database object is
          // destroyed and not after an orderly end.
          if (Action == TVXLFaultAction::Cut) Faults.Crash();
        }
        const std::string Result = Outcome(Disk, Kind);
        // Both answers are right at any N, because the swap may or may not have passed its point
        // of no return. For Repair and Optimize a sound table reads "before" either way.
        EXPECT_TRUE(Result == "before" || Result == "after") << Label << ": " << Result;
      }
    }
  }
}

// Reads and rewrites bytes of a file of the database's folder.
TVXLBytes ReadBytes(TVXLFileManager& FM, const std::string& Name) {
  auto S = FM.OpenFile(Name, true, false, false);
  TVXLBytes Out(static_cast<size_t>(S->GetSize()));
  S->SetPosition(0);
  if (!Out.empty()) S->Read(Out, 0, static_cast<int32_t>(Out.size()));
  return Out;
}
void WriteBytes(TVXLFileManager& FM, const std::string& Name, const TVXLBytes& Bytes) {
  auto S = FM.OpenFile(Name, false, false, false);
  // Emptying the file first lets a shorter content shrink it; the case of the cut row file depends
  // on this.
  S->SetSize(0);
  S->SetPosition(0);
  if (!Bytes.empty()) S->Write(Bytes, 0, static_cast<int32_t>(Bytes.size()));
}

// Each case builds the same 5-row table, closes the database, damages its files byte by byte, then
// reopens and repairs it. The log messages, the surviving IDs and their row ids are compared with
// the case.
TEST(TableRebuild, RepairReturnsEveryReadableRowWithItsIdAndLogsEachRemovedOne) {
  struct TCase {
    // Serves as the trace label and also selects the damage by its text further down, so a changed
    // wording must be changed in both places.
    const char* Damage;
    std::vector<std::string> IDs;  // what comes back, in key order
    int32_t Removed;               // warnings logged
    // How each warning starts: the removed row named under the table's own
    // name ("" for no check).
    std::vector<std::string> Logged = {};
  };
  const std::string Removed = "The table T is corrupted (the row ";
  // The numbers in the expected messages are the fill bytes read back: one 0xEE is 238, and two
  // together, 0xEEEE, are 61166. A case that lists fewer messages than Removed has only its number
  // of warnings checked.
  const TCase Cases[] = {
      {"none", {"1", "2", "3", "4", "5"}, 0},
      {"index pages overwritten", {"1", "2", "3", "4", "5"}, 0},
      {"row 2 holds a copy of row 1",
       {"1", "3", "4", "5"},
       1,
       {"The row 1 is corrupted and has been removed (The primary key constraint TPK for the table T has been "
        "violated"}},
      {"row file cut in the last row", {"1", "2", "3", "4"}, 1},
      // A writer died after setting the flag and no journal holds its
      // commit: the table does not open, but it can be repaired.
      {"write-in-progress flag left set", {"1", "2", "3", "4", "5"}, 0},
      // A bad sector or a torn write: a slot that is no row the table
      // wrote is left out, never copied as a live row of garbage.
      {"row 3 overwritten with 0xEE", {"1", "2", "4", "5"}, 1, {Removed + "3 has been removed: its status is 238)"}},
      {"row 3 overwritten with zeros", {"1", "2", "4", "5"}, 1, {Removed + "3 has been removed: it has no row id)"}},
      {"row 3 torn, its second half 0xEE",
       {"1", "2", "4", "5"},
       1,
       {Removed + "3 has been removed: the length of its column Name is 61166)"}},
      {"rows 2 to 4 overwritten with 0xEE",
       {"1", "5"},
       3,
       {Removed + "2 has been removed: its status is 238)", Removed + "3 has been removed: its status is 238)",
        Removed + "4 has been removed: its status is 238)"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Damage);
    TVXLMemoryFileManager Disk;
    TRebuildDatabase X(Disk);
    TVXLBaseTable* T = CreateTable(X, 5);
    std::vector<std::string> RowIDs;
    int32_t RowHeader = 0, RowSize = 0, IndexHeader = 0;
    {
      TVXLTableManager& M = X.Open(*T);
      // Taken before the damage, as the reference for the row ids after the repair. The header and
      // slot sizes are also read now, because the files are edited with the table closed.
      RowIDs = ColumnValues(M, "__RowID");
      RowHeader = M.GetRowsetManager()->GetHeaderAreaSize();
      RowSize = M.GetRowsetManager()->GetBlockSize();
      IndexHeader = M.GetIndexManager()->GetHeaderAreaSize();
      M.Close(false);
    }
    // The database is closed before its files are edited and opened again afterwards, so the
    // repair works from the damaged bytes on disk.
    X.DB.Close(true);
    const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
    const std::string IndexFile = X.File("T" + X.Session.Settings().GetTableIndexExtension());
    const std::string Damage = C.Damage;
    if (Damage == "index pages overwritten") {
      TVXLBytes B = ReadBytes(Disk, IndexFile);
      // Starts after the header, which stays intact, and varies with the position, so the pages
      // are not filled with a single value.
      for (size_t I = static_cast<size_t>(IndexHeader); I < B.size(); ++I) B[I] = static_cast<uint8_t>(0xA5 ^ I);
      WriteBytes(Disk, IndexFile, B);
    } else if (Damage == "row 2 holds a copy of row 1") {
      TVXLBytes B = ReadBytes(Disk, RowFile);
      // Slot 1 is copied over slot 2: ID 2 is lost and ID 1 is there twice. The primary key admits
      // only one of the two, hence 4 rows and 1 warning.
      std::copy(B.begin() + RowHeader, B.begin() + RowHeader + RowSize, B.begin() + RowHeader + RowSize);
      WriteBytes(Disk, RowFile, B);
    } else if (Damage == "write-in-progress flag left set") {
      TVXLBytes B = ReadBytes(Disk, RowFile);
      B[53] = 1;
      WriteBytes(Disk, RowFile, B);
    } else if (Damage.rfind("row 3 ", 0) == 0 || Damage == "rows 2 to 4 overwritten with 0xEE") {
      TVXLBytes B = ReadBytes(Disk, RowFile);
      // The fourth character tells "rows 2 to 4" from "row 3", which has a space there.
      const bool Several = Damage[3] == 's';
      // With header H and slot size S, row 3 spans H+2S to H+3S, and rows 2 to 4 span H+S to H+4S.
      // The torn case starts half a slot later, so the first half of the row stays as written.
      const size_t First = static_cast<size_t>(RowHeader + (Several ? 1 : 2) * RowSize);
      const size_t End = First + static_cast<size_t>((Several ? 3 : 1) * RowSize);
      const bool Torn = Damage.find("torn") != std::string::npos;
      const uint8_t Fill = Damage.find("zeros") != std::string::npos ? 0 : 0xEE;
      std::fill(B.begin() + static_cast<std::ptrdiff_t>(Torn ? First + static_cast<size_t>(RowSize / 2) : First),
                B.begin() + static_cast<std::ptrdiff_t>(End), Fill);
      WriteBytes(Disk, RowFile, B);
    } else if (Damage == "row file cut in the last row") {
      TVXLBytes B = ReadBytes(Disk, RowFile);
      // Keeps the header, 4 whole slots and half of the fifth, so ID 5 cannot be read back whole.
      B.resize(static_cast<size_t>(RowHeader + 4 * RowSize + RowSize / 2));
      WriteBytes(Disk, RowFile, B);
    }
    X.DB.Open(ltNone);
    if (Damage == "write-in-progress flag left set") {
      ExpectVXLError(100, "", [&] { X.Open(*FindTable(X, "T")); });
      // Takes the manager of the refused open out of the database's list before the repair opens
      // the table.
      X.DB.GetTableManagers().Remove(*FindTable(X, "T"));
    }
    std::vector<std::string> Log;
    X.Session.OnLogMessage = [&](const std::string& Msg) { Log.push_back(Msg); };
    X.DB.RepairTable("T");
    X.Session.OnLogMessage = nullptr;
    // Guards front and back below, and the subtraction of 2 for the start and end messages. Three
    // removed rows, for example, make 5 messages.
    ASSERT_GE(Log.size(), 2u);
    EXPECT_EQ(Log.front().rfind("Repair of the table T started at ", 0), 0u) << Log.front();
    EXPECT_EQ(Log.back().rfind("Repair of the table T ended at ", 0), 0u) << Log.back();
    EXPECT_EQ(static_cast<int32_t>(Log.size()) - 2, C.Removed);
    for (size_t I = 0; I < C.Logged.size() && I + 2 < Log.size(); ++I)
      EXPECT_EQ(Log[I + 1].substr(0, C.Logged[I].size()), C.Logged[I]);
    if (C.Removed > 0) {
      EXPECT_EQ(X.Session.LastLogEvent().Category, lcWarning);
      EXPECT_EQ(X.Session.LastLogEvent().Function, 124);
    }
    TVXLTableManager& M = X.Open(*FindTable(X, "T"));
    EXPECT_EQ(CheckTable(M), "");
    std::vector<std::string> IDs = ColumnValues(M, "ID"), NewRowIDs = ColumnValues(M, "__RowID");
    M.Close(false);
    EXPECT_EQ(IDs, C.IDs);
    // Row ids must survive the repair and not be dealt out anew. With IDs 1, 3, 4, 5 the second
    // one is "3", so its row id is compared with RowIDs[2].
    for (size_t I = 0; I < IDs.size(); ++I)
      EXPECT_EQ(NewRowIDs[I], RowIDs[static_cast<size_t>(std::stoi(IDs[I]) - 1)]) << IDs[I];
    // The old files are kept beside the new ones.
    EXPECT_TRUE(Disk.FileExists(RowFile + ".Old", false));
  }
}

TEST(TableRebuild, AnotherSessionCannotOpenTheTableWhileItIsRebuilt) {
  TVXLMemoryFileManager Disk;
  TRebuildDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X, 5);
  // Held open here: the rebuild's exclusive open fails and changes nothing.
  TVXLTableManager& M = X.Open(*T);
  ExpectVXLError(300, "", [&] { X.DB.RepairTable("T"); });
  ExpectVXLError(300, "", [&] { X.DB.OptimizeTable("T", ""); });
  M.Close(false);
  EXPECT_EQ(X.Catalog.DefaultSchema()->TemporaryTables().Count(), 0);
  // While the copy runs, an open from elsewhere is refused.
  bool Tried = false;
  // With no interval between progress calls, even a copy of 5 rows gets to report.
  X.Session.SetProgressTimeInterval(0);
  X.Session.OnProgress = [&](int32_t, bool&) {
    if (Tried) return;
    Tried = true;
    TVXLTableManager* Other = nullptr;
    int32_t Index = 0;
    // A failed ASSERT leaves only the callback, and the rebuild goes on; it keeps Index from being
    // used when no manager was found.
    ASSERT_TRUE(X.DB.GetTableManagers().Find(*T, Index));
    Other = X.DB.GetTableManagers().TableItem(Index);
    EXPECT_TRUE(Other->HoldsLock(ltExclusive));
  };
  X.DB.RepairTable("T");
  // Without this the test would pass if progress were never reported and the lock never looked at.
  EXPECT_TRUE(Tried);
}

TEST(TableRebuild, OptimizeOrdersTheRowsByTheIndexAndKeepsTheirIds) {
  TVXLMemoryFileManager Disk;
  TRebuildDatabase X(Disk);
  TVXLBaseTable* T = X.DB.BeginCreateTable("T");
  T->AddRowIDColumn();
  X.AddColumn(*T, {"ID", DataTypeInteger});
  X.AddColumn(*T, {"Name", DataTypeCharacter, SubTypeVarChar, 20});
  X.AddKey(*T, "TPK", ctPrimaryKey, {"ID"});
  X.AddIndex(*T, "TName", itNormal, {"Name"});
  X.Finish(*T);
  X.DB.EndCreateTable(T);
  {
    TVXLTableManager& M = X.Open(*T);
    // Rows 1 to 6 get the IDs 5, 3, 9, 1, 7, 2 and the names n5, n7, n1, n9, n3, n8. Name order is
    // thus the reverse of ID order, and neither is the order of insertion.
    for (int32_t I : {5, 3, 9, 1, 7, 2}) InsertRow(M, {{"ID", std::to_string(I)}, {"Name", "n" + std::to_string(10 - I)}});
    M.Close(false);
  }
  const auto Snapshot = [&] {
    TVXLTableManager& M = X.Open(*FindTable(X, "T"));
    std::vector<std::string> Pairs;
    const std::vector<std::string> IDs = ColumnValues(M, "ID"), RowIDs = ColumnValues(M, "__RowID");
    // ID and row id are joined so that a row which kept its ID but got another row id shows up as
    // a difference.
    for (size_t I = 0; I < IDs.size(); ++I) Pairs.push_back(IDs[I] + "@" + RowIDs[I]);
    const int32_t Last = M.GetLastRowNumber();
    M.Close(false);
    return std::make_pair(Pairs, Last);
  };
  const auto Before = Snapshot();
  ExpectVXLError(NotFoundErrorCode, "", [&] { X.DB.OptimizeTable("T", "Nope"); });
  EXPECT_EQ(X.Catalog.DefaultSchema()->TemporaryTables().Count(), 0);
  {
    TVXLTableManager& M = X.Open(*FindTable(X, "T"));
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    // Delete ID 9 and ID 3 (rows 3 and 2): free blocks in the row file.
    for (int32_t No : {3, 2}) {
      ASSERT_TRUE(M.ReadRow(No, *Row));
      int32_t Version = Row->GetVersion();
      M.DeleteRow(nullptr, *Row, No, Row->GetStamp(), Version);
    }
    M.Close(false);
  }
  X.DB.OptimizeTable("T", "");
  const auto After = Snapshot();
  EXPECT_EQ(After.second, 4);  // no free blocks
  std::vector<std::string> Expected;
  for (const std::string& P : Before.first)
    if (P.rfind("9@", 0) != 0 && P.rfind("3@", 0) != 0) Expected.push_back(P);
  // The remaining IDs 1, 2, 5 and 7 have one digit, so sorting the pairs as text gives key order.
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(After.first, Expected);  // key order, row ids kept
  // The names left are n3, n5, n8 and n9 for IDs 7, 5, 2 and 1, so a rebuild that ignored the
  // index would leave ID 1 in front.
  X.DB.OptimizeTable("T", "TName");
  std::vector<std::string> ByName = Snapshot().first;
  EXPECT_EQ(ByName.front().substr(0, 2), "7@");  // n3 sorts first
  TVXLTableManager& M = X.Open(*FindTable(X, "T"));
  EXPECT_EQ(CheckTable(M), "");
  M.Close(false);
}

TEST(TableRebuild, AnAlterationThatCannotCopyARowOrIsStoppedChangesNothing) {
  TVXLMemoryFileManager Disk;
  TRebuildDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X, 5);
  {
    TVXLTableManager& M = X.Open(*T);
    InsertRow(M, {{"ID", "6"}, {"Name", "abc"}});
    M.Close(false);
  }
  const int32_t Revision = T->Revision();
  const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
  // Goes through the same steps as a real alteration, cancel included, with either a type change
  // that the data cannot follow or a harmless new column whose copy is then stopped.
  const auto Alter = [&](bool ToInteger) {
    TVXLBaseTable* Table = X.DB.BeginAlterTable("T");
    TVXLBaseTable* Work = nullptr;
    try {
      Work = X.DB.CreateTemporaryCopy(*Table, false);
      if (ToInteger) {
        TVXLColumn& C = *static_cast<TVXLColumn*>(Work->Columns().FindByName("Name", true));
        C.SetDataType(DataTypeInteger);
      } else {
        X.AddColumn(*Work, {"Extra", DataTypeInteger});
      }
      Work->SetStructureChanged(true);
      X.DB.EndAlterTable(Table, Work);
    } catch (...) {
      X.DB.CancelAlterTable(Table, Work);
      throw;
    }
  };
  // "n1" does not convert to Integer: an error naming the column and the
  // row, nothing set NULL.
  ExpectVXLError(ValueErrorCode, "Name", [&] { Alter(true); });
  // A stop through the progress callback.
  X.Session.OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  EXPECT_THROW(Alter(false), EVXLAbortException);
  // Removed before the table is opened and checked, so that the callback cannot stop that work
  // too.
  X.Session.OnProgress = nullptr;
  T = FindTable(X, "T");
  EXPECT_EQ(T->Revision(), Revision);
  EXPECT_EQ(T->Columns().FindByName("Extra", false), nullptr);
  // A finished rebuild leaves an ".Old" file, so its absence shows that neither attempt got as far
  // as replacing the table's files.
  EXPECT_FALSE(Disk.FileExists(RowFile + ".Old", false));
  EXPECT_EQ(X.Catalog.DefaultSchema()->TemporaryTables().Count(), 0);
  TVXLTableManager& M = X.Open(*T);
  EXPECT_EQ(CheckTable(M), "");
  EXPECT_EQ(ColumnValues(M, "Name").back(), "abc");
  M.Close(false);
}

}  // namespace
}  // namespace tablerebuild_test
}  // namespace vxl::test
