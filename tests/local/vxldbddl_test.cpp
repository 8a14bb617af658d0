// Definition steps of a local database: tables, indexes, triggers, views,
// routines, grants, the ALTER TABLE work copy, and what a failed or cut
// catalog save leaves behind.
#include <algorithm>
#include <cctype>
#include <set>

#include "foundation/vxlmemfilemgr.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlroutine.h"
#include "model/vxluser.h"
#include "model/vxlview.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {
namespace dbddl_test {
namespace {

// The table fixture's database with the grants a database entry gets when
// it is created, so that the steps' privilege checks pass for
// Administrator.
struct TStepDatabase : TTestDatabase {
  explicit TStepDatabase(TVXLFileManager& FM) : TTestDatabase(FM) { Entry.GrantDefaultPrivileges(); }
};

// Every live row once in every index and the row count right; "" when so.
std::string CheckTable(TVXLTableManager& M) {
  // The read scope is held to the end, so the rows and the indexes are compared in one state of
  // the table.
  TVXLTableManager::TReadScope Read(M);
  std::set<int32_t> Live;
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  // Row numbers start at 1 and the last one is included. Numbers without a live row are passed
  // over.
  for (int32_t No = 1; No <= M.GetLastRowNumber(); ++No)
    if (M.LoadRow(No, *Row) && Row->GetStatus() == rsLive) Live.insert(No);
  if (static_cast<int32_t>(Live.size()) != M.GetRowCount()) return "row count";
  for (size_t I = 0; I < M.IndexNavigators.size(); ++I) {
    TVXLIndexNavigator& N = *M.IndexNavigators[I];
    N.MakeCurrentIndex();
    std::set<int32_t> Seen;
    bool Restart = false;
    for (bool Ok = N.First(Restart); Ok; Ok = N.Next(Restart)) Seen.insert(N.GetRowNo());
    if (Restart) return "restart while checking";
    // Comparing whole sets catches both a live row missing from the index and an entry for a row
    // that is no longer live.
    if (Seen != Live) return "index " + std::to_string(I);
  }
  return "";
}

// T(ID primary key, Name indexed by "TName") made through the steps.
TVXLBaseTable* CreateTable(TTestDatabase& X, const std::string& Name = "T") {
  // Begin opens a catalog update that End completes. When a step in between or End itself throws,
  // Cancel has to run before the exception goes on, or the catalog would stay in its updating
  // state.
  TVXLBaseTable* T = X.DB.BeginCreateTable(Name);
  try {
    T->AddRowIDColumn();
    X.AddColumn(*T, {"ID", DataTypeInteger});
    X.AddColumn(*T, {"Name", DataTypeCharacter, SubTypeVarChar, 20});
    // Key and index names are built from the table name, so "T" gets "TPK" and "TName". Other
    // tests look them up or drop them by these names.
    X.AddKey(*T, Name + "PK", ctPrimaryKey, {"ID"});
    X.AddIndex(*T, Name + "Name", itNormal, {"Name"});
    X.Finish(*T);
    X.DB.EndCreateTable(T);
  } catch (...) {
    X.DB.CancelCreateTable(T);
    throw;
  }
  return T;
}

void CreateIndex(TTestDatabase& X, const std::string& TableName, const std::string& IndexName, const char* Column) {
  TVXLBaseTable* T = nullptr;
  TVXLIndex* I = X.DB.BeginCreateIndex(TableName, T, IndexName);
  try {
    // The new column belongs to the unique_ptr until AddOwned takes it, so an exception from the
    // column lookup does not leak it.
    std::unique_ptr<TVXLIndexColumn> IC(static_cast<TVXLIndexColumn*>(I->Columns().CreateItem()));
    IC->SetColumn(&X.Column(*T, Column));
    I->Columns().AddOwned(std::move(IC));
    X.DB.EndCreateIndex(T, I);
  } catch (...) {
    X.DB.CancelCreateIndex(T, I);
    throw;
  }
}

TVXLBaseTable* FindTable(TTestDatabase& X, const std::string& Name) {
  // The false argument makes a missing table come back as nullptr instead of an error, which the
  // tests use to check that a table is gone.
  return static_cast<TVXLBaseTable*>(X.Catalog.DefaultSchema()->BaseTables().FindByName(Name, false));
}

TEST(DatabaseSteps, CreateTableChecksStateNameAndPrivilegeAndCancelLeavesTheCatalog) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  std::vector<std::string> Texts;
  X.Session.OnStatusMessage = [&](const std::string& Msg) { Texts.push_back(Msg); };
  TVXLBaseTable* T = CreateTable(X);
  EXPECT_EQ(X.DB.LastCreatedTable, T);
  EXPECT_EQ(T->OldName(), "T");
  EXPECT_GE(Texts.size(), 2u);
  EXPECT_EQ(T->GetCreator(), X.Session.CurrentUser());

  // A duplicate fails in End; Cancel leaves the catalog as it was.
  const int32_t Count = X.Catalog.DefaultSchema()->BaseTables().Count();
  // "t" differs from "T" by case alone and still counts as a duplicate. Begin accepts the name;
  // the refusal comes from End, so the caller has an update to cancel.
  TVXLBaseTable* Again = X.DB.BeginCreateTable("t");
  Again->AddRowIDColumn();
  ExpectVXLError(AlreadyExistsErrorCode, "already exists", [&] { X.DB.EndCreateTable(Again); });
  X.DB.CancelCreateTable(Again);
  EXPECT_EQ(X.Catalog.DefaultSchema()->BaseTables().Count(), Count);
  EXPECT_FALSE(X.DB.CatalogManager().IsUpdating());

  // Another session sees the table through the catalog file.
  TStepDatabase Y(Disk);
  // Y loads its own catalog from the same disk, so it finds T only if the first session really
  // saved it.
  EXPECT_NE(FindTable(Y, "T"), nullptr);

  // State checks name the operation.
  X.DB.StartTransaction({});
  // With a transaction open, Begin itself refuses. There is no table to cancel, and the catalog
  // must not be left in its updating state.
  ExpectVXLError(TransactionErrorCode, "(CREATE TABLE U)", [&] { X.DB.BeginCreateTable("U"); });
  X.DB.Rollback();
  EXPECT_FALSE(X.DB.CatalogManager().IsUpdating());
}

TEST(DatabaseSteps, AUserWithoutCreateGets503BeforeTheCatalogIsLocked) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  // Public is the one role the new user gets, so taking Create away from it is enough to leave
  // Clerk without the privilege.
  X.Entry.Revoke(X.Config.GetPublicRole(), ptCreate, false);
  auto* U = static_cast<TVXLUser*>(X.Config.GetUsers()->CreateItem());
  U->SetName("Clerk");
  U->SetUserNumber(X.Config.NextUserNumber());
  X.Config.GetUsers()->Add(U);
  U->GrantRole(X.Config.GetSystemUser(), X.Config.GetPublicRole());
  // The steps below run as Clerk while this scope object lives.
  TVXLUserScope As(X.Session, U);
  ExpectVXLError(NoPrivilegeErrorCode, "(CREATE TABLE T)", [&] { X.DB.BeginCreateTable("T"); });
  // Nothing was cancelled after the refusal, so this holds only if the privilege is checked before
  // the update begins.
  EXPECT_FALSE(X.DB.CatalogManager().IsUpdating());
  // Granting asks for more than an object privilege: the error here is that an administrator is
  // required. The message repeats the statement in words, with the privilege, table and grantee.
  ExpectVXLError(AdministratorRequiredErrorCode, "(GRANT Select ON T TO Public)",
                 [&] { X.DB.GrantPrivileges("Public", "T", TVXLLocalDatabaseManager::okTable, ptSelect); });
}

TEST(DatabaseSteps, CancelAfterEndDropsTheTableAndItsFiles) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X);
  TVXLTableManager& M = X.Open(*T);
  InsertRow(M, {{"ID", "1"}, {"Name", "a"}});
  // Closed before the cancel, so that the table is not in use when its files are to be deleted.
  M.Close(false);
  const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
  ASSERT_TRUE(Disk.FileExists(RowFile, false));
  X.DB.CancelCreateTable(T);  // CREATE TABLE AS whose rows failed
  EXPECT_EQ(FindTable(X, "T"), nullptr);
  EXPECT_FALSE(Disk.FileExists(RowFile, false));
  // CancelCreateTable also has to forget the table here, or LastCreatedTable would point at a
  // dropped one.
  EXPECT_EQ(X.DB.LastCreatedTable, nullptr);
  // The name is free again, and a new table of it starts empty.
  TVXLBaseTable* Fresh = CreateTable(X);
  EXPECT_EQ(X.Open(*Fresh).GetRowCount(), 0);
  X.Open(*Fresh).Close(false);
  X.Open(*Fresh).Close(false);
}

TEST(DatabaseSteps, DropTableRemovesFilesAndRefusesReferencedOrSystemTables) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X);
  X.Open(*T).Close(false);
  const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
  ASSERT_TRUE(Disk.FileExists(RowFile, false));

  // A foreign key of another table keeps it.
  TVXLBaseTable* C = X.DB.BeginCreateTable("C");
  C->AddRowIDColumn();
  X.AddColumn(*C, {"TID", DataTypeInteger});
  // The foreign key is tied to T's primary key constraint object. That constraint records the keys
  // that refer to it, and this record is what keeps T from being dropped.
  X.AddForeignKey(*C, "CFK", {"TID"}, *T, *static_cast<TVXLConstraint*>(T->Constraints().FindByName("TPK", true)));
  X.Finish(*C);
  X.DB.EndCreateTable(C);
  ExpectVXLError(StillReferencedErrorCode,
                 "The table T cannot be dropped because it is still referenced by the table C",
                 [&] { X.DB.DropTable("T"); });
  // The refusal comes before anything is changed: both the definition and the row file are still
  // there.
  EXPECT_NE(FindTable(X, "T"), nullptr);
  EXPECT_TRUE(Disk.FileExists(RowFile, false));
  // The referencing table goes with its foreign key; the key it named no
  // longer counts it, so the table it referenced can go too.
  X.DB.DropTable("C");
  EXPECT_EQ(FindTable(X, "C"), nullptr);
  EXPECT_EQ(static_cast<TVXLConstraint*>(FindTable(X, "T")->Constraints().FindByName("TPK", true))
                ->SourceConstraints()
                .Count(),
            0);
  X.DB.DropTable("T");
  EXPECT_EQ(FindTable(X, "T"), nullptr);
  EXPECT_FALSE(Disk.FileExists(RowFile, false));
  // A second session opened after both drops starts from the saved catalog and runs the same
  // create and drop once more.
  TStepDatabase Y(Disk);
  CreateTable(Y, "U");
  Y.Open(*FindTable(Y, "U")).Close(false);
  Y.DB.DropTable("U");
  EXPECT_EQ(FindTable(Y, "U"), nullptr);
  // X supplies the path although Y made the table: both sessions work on the same disk and
  // database folder.
  EXPECT_FALSE(Disk.FileExists(X.File("U" + X.Session.Settings().GetTableExtension()), false));
  ExpectVXLError(NotFoundErrorCode, "does not exist", [&] { Y.DB.DropTable("U"); });
  // TableColumns gets the same answer as U, which was dropped a moment ago.
  ExpectVXLError(NotFoundErrorCode, "does not exist", [&] { X.DB.DropTable("TableColumns"); });
}

// Table files under a name that the catalog does not know may hold the
// rows of a table whose definition was lost: a CREATE TABLE of the name is
// refused and leaves them as they are; moved away, they no longer stand in
// the way.
TEST(DatabaseSteps, EndCreateTableRefusesAndKeepsFilesLeftUnderTheName) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X);
  TVXLTableManager& M = X.Open(*T);
  InsertRow(M, {{"ID", "1"}, {"Name", "a"}});
  M.Close(false);
  // The files stay while the catalog loses the table (a drop cut short in
  // an engine that deleted after saving).
  const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
  // The bytes of the row file are read into memory before the drop deletes it, and are written
  // back under the same name afterwards. That leaves a table file which the catalog does not know.
  auto Keep = Disk.OpenFile(RowFile, false, false, false);
  TVXLBytes Saved(static_cast<size_t>(Keep->GetSize()));
  Keep->SetPosition(0);
  Keep->Read(Saved, 0, static_cast<int32_t>(Saved.size()));
  // The stream is released first, so that no open handle is left on the file when the table is
  // dropped.
  Keep.reset();
  X.DB.DropTable("T");
  auto Stale = Disk.CreateFile(RowFile, false, false, false);
  Stale->Write(Saved, 0, static_cast<int32_t>(Saved.size()));
  Stale.reset();
  // The CreateTable helper calls CancelCreateTable on this error. That cancel must not delete the
  // files either, unlike a cancel after a successful End, which drops the table with its files.
  ExpectVXLError(AlreadyExistsErrorCode, "The table file", [&] { CreateTable(X); });
  EXPECT_EQ(FindTable(X, "T"), nullptr);
  {
    auto Kept = Disk.OpenFile(RowFile, false, false, false);
    TVXLBytes Now(static_cast<size_t>(Kept->GetSize()));
    Kept->SetPosition(0);
    Kept->Read(Now, 0, static_cast<int32_t>(Now.size()));
    // Compared byte for byte, so rewriting or emptying the file would be noticed as well as
    // deleting it.
    EXPECT_TRUE(Now == Saved);
  }
  Disk.RenameFile(RowFile, RowFile + ".Kept");
  TVXLBaseTable* Fresh = CreateTable(X);
  TVXLTableManager& N = X.Open(*Fresh);
  // Zero rows show that the new table did not pick up the row that was saved in the old file.
  EXPECT_EQ(N.GetRowCount(), 0);
  N.Close(false);
  EXPECT_TRUE(Disk.FileExists(RowFile + ".Kept", false));
}

// A folder whose catalog file is gone while its table files stay lost its
// definitions: it is not opened (it would pass for an empty database, and
// a CREATE TABLE of an old name would meet that table's files), and its
// files stay as they were. A new database's empty folder opens as ever.
TEST(DatabaseSteps, AFolderThatLostItsCatalogIsNotOpened) {
  TVXLMemoryFileManager Disk;
  // Declared outside the block because both paths are needed after the session that knows them has
  // been destroyed.
  std::string CatalogFile, RowFile;
  {
    TStepDatabase X(Disk);
    TVXLBaseTable* T = CreateTable(X);
    TVXLTableManager& M = X.Open(*T);
    InsertRow(M, {{"ID", "1"}, {"Name", "a"}});
    M.Close(false);
    CatalogFile = X.DB.CatalogManager().GetFileName();
    RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
  }
  ASSERT_TRUE(Disk.FileExists(CatalogFile, true));
  Disk.DeleteFile(CatalogFile);
  // The stream is a temporary that closes at the end of the statement, so the file is not held
  // open while Y tries to open the database.
  const int64_t RowFileSize = Disk.OpenFile(RowFile, false, false, false)->GetSize();
  ExpectVXLError(MetadataErrorCode, "The catalog file", [&] { TStepDatabase Y(Disk); });
  // The refused open must not write a new empty catalog: the next open would then accept the
  // folder and the tables would seem never to have existed.
  EXPECT_FALSE(Disk.FileExists(CatalogFile, true));
  EXPECT_EQ(Disk.OpenFile(RowFile, false, false, false)->GetSize(), RowFileSize);
  // The counterpart: a disk with no files at all opens without error and gets its catalog file at
  // once.
  TVXLMemoryFileManager Empty;
  TStepDatabase Fresh(Empty);
  EXPECT_TRUE(Empty.FileExists(Fresh.DB.CatalogManager().GetFileName(), true));
}

TEST(DatabaseSteps, IndexStepsChangeRevisionAndAStoppedBuildLeavesNothing) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X);
  {
    TVXLTableManager& M = X.Open(*T);
    for (int32_t I = 1; I <= 20; ++I) InsertRow(M, {{"ID", std::to_string(I)}, {"Name", "n" + std::to_string(I)}});
    M.Close(false);
  }
  const int32_t Revision = T->Revision();
  CreateIndex(X, "T", "TID2", "ID");
  EXPECT_EQ(T->Revision(), Revision + 1);
  // Three indexes: the one behind the primary key, TName, and the new TID2.
  EXPECT_EQ(T->Indexes().Count(), 3);
  {
    TVXLTableManager& M = X.Open(*T);
    // The twenty rows were there before TID2, so this shows that building an index enters the
    // existing rows.
    EXPECT_EQ(CheckTable(M), "");
    M.Close(false);
  }

  // Stopped through the progress callback: an abort, and the caller's
  // Cancel leaves neither the definition nor pages behind.
  X.Session.OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  EXPECT_THROW(CreateIndex(X, "T", "TName2", "Name"), EVXLAbortException);
  // Without this reset, later steps that report progress would be stopped too.
  X.Session.OnProgress = nullptr;
  EXPECT_EQ(T->Indexes().FindByName("TName2", false), nullptr);
  // A stopped build does not use up a revision: the count stays where creating TID2 left it.
  EXPECT_EQ(T->Revision(), Revision + 1);
  EXPECT_FALSE(X.DB.CatalogManager().IsUpdating());
  {
    // A separate session checks the saved state, so a leftover that the first session merely hides
    // in memory would be found.
    TStepDatabase Y(Disk);
    TVXLBaseTable* Seen = FindTable(Y, "T");
    ASSERT_NE(Seen, nullptr);
    EXPECT_EQ(Seen->Indexes().Count(), 3);
    TVXLTableManager& M = Y.Open(*Seen);
    EXPECT_EQ(CheckTable(M), "");
    EXPECT_EQ(M.GetRowCount(), 20);
    M.Close(false);
  }

  TVXLBaseTable* Table = nullptr;
  // An ALTER INDEX without a single edit still raises the revision by one. With the create before
  // and the drop after it, the table ends at Revision + 3.
  TVXLIndex* I = X.DB.BeginAlterIndex("T", Table, "TID2");
  X.DB.EndAlterIndex(Table, I);
  EXPECT_EQ(T->Revision(), Revision + 2);
  X.DB.DropIndex("T", "TID2");
  EXPECT_EQ(T->Revision(), Revision + 3);
  TVXLTableManager& M = X.Open(*T);
  EXPECT_EQ(CheckTable(M), "");
  // Back to the two indexes the table was created with; the navigators follow the definition.
  EXPECT_EQ(M.IndexNavigators.size(), 2u);
  M.Close(false);
}

// A DROP TABLE, CREATE INDEX or DROP INDEX failed or cut by a crash at every
// file operation leaves the table wholly as before or wholly as after.
enum class TStep { DropTable, CreateIndex, DropIndex };

// The common starting state: T with five rows and two indexes, and everything closed on return.
// Outcome relies on these numbers to recognise "before".
void Prepare(TVXLFileManager& Disk) {
  TVXLFaultFileManager Faults(Disk);
  TStepDatabase X(Faults);
  TVXLBaseTable* T = CreateTable(X);
  TVXLTableManager& M = X.Open(*T);
  for (int32_t I = 1; I <= 5; ++I) InsertRow(M, {{"ID", std::to_string(I)}, {"Name", "n" + std::to_string(I)}});
  M.Close(false);
}

void RunStep(TTestDatabase& X, TStep Step) {
  switch (Step) {
    case TStep::DropTable: X.DB.DropTable("T"); break;
    case TStep::CreateIndex: CreateIndex(X, "T", "TID2", "ID"); break;
    case TStep::DropIndex: X.DB.DropIndex("T", "TName"); break;
  }
}

// "before", "after", or what is wrong.
std::string Outcome(TVXLFileManager& Disk, TStep Step) {
  // The disk is opened again with a new file manager that has no fault set, so the verdict is
  // about what a later session finds, including any recovery done on opening.
  TVXLFaultFileManager Again(Disk);
  TStepDatabase X(Again);
  TVXLBaseTable* T = FindTable(X, "T");
  const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
  // A dropped table whose row file is still on the disk counts as orphan files, not as a completed
  // drop.
  if (!T) return Again.FileExists(RowFile, false) && Step == TStep::DropTable ? "orphan files" : "after";
  TVXLTableManager& M = X.Open(*T);
  const std::string Check = CheckTable(M);
  const int32_t Rows = M.GetRowCount();
  const size_t Indexes = M.IndexNavigators.size();
  M.Close(false);
  // A damaged table is reported first, since the row and index counts say little about a table
  // that fails its check.
  if (!Check.empty()) return Check;
  if (Rows != 5) return "rows " + std::to_string(Rows);
  if (Indexes == 2) return "before";
  // The finished state differs by step: 2 + 1 = 3 indexes after CREATE INDEX and 2 - 1 = 1 after
  // DROP INDEX. A table still present with either count after DROP TABLE is neither state.
  if (Indexes == (Step == TStep::CreateIndex ? 3u : 1u) && Step != TStep::DropTable) return "after";
  return "indexes " + std::to_string(Indexes);
}

TEST(DatabaseSteps, DefinitionChangesAreWhollyBeforeOrAfterAFailureOrCrashAtEveryOperation) {
  for (TStep Step : {TStep::DropTable, TStep::CreateIndex, TStep::DropIndex}) {
    // An undisturbed run first counts the file operations of the step. The loops below then repeat
    // the step once for each of these operations, with the fault placed there.
    int64_t Clean = 0;
    {
      TVXLMemoryFileManager Disk;
      Prepare(Disk);
      TVXLFaultFileManager Faults(Disk);
      TStepDatabase X(Faults);
      // Marked after the database is open, so that the count covers the step and not the opening.
      // The faulty runs mark at the same place, which makes operation N the same one in both.
      Faults.Mark();
      RunStep(X, Step);
      // Read before Close, so that the operations of closing the database are not among the fault
      // points.
      Clean = Faults.GetCount(TVXLFaultOp::Any);
      X.DB.Close(true);
      EXPECT_EQ(Outcome(Disk, Step), "after");
    }
    ASSERT_GT(Clean, 2);
    for (TVXLFaultAction Action : {TVXLFaultAction::Fail, TVXLFaultAction::Cut}) {
      int32_t Before = 0;
      for (int64_t N = 1; N <= Clean; ++N) {
        const std::string Label = std::string(Action == TVXLFaultAction::Cut ? "cut" : "fail") + " at " +
                                  std::to_string(N) + " of step " + std::to_string(static_cast<int>(Step));
        TVXLMemoryFileManager Disk;
        // A new disk for each N, so that one fault cannot affect the result of the next.
        Prepare(Disk);
        bool Failed = false;
        {
          TVXLFaultFileManager Faults(Disk);
          TStepDatabase X(Faults);
          Faults.Mark();
          if (Action == TVXLFaultAction::Cut)
            Faults.CutAt(TVXLFaultOp::Any, N);
          else
            Faults.FailAt(TVXLFaultOp::Any, N);
          try {
            // An exception is allowed but not required: a step may get past a fault that does no
            // harm to its result.
            RunStep(X, Step);
          } catch (const std::exception&) {
            Failed = true;
          }
          // Checked whether or not the step threw: the catalog must not be left in its updating
          // state.
          EXPECT_FALSE(X.DB.CatalogManager().IsUpdating()) << Label;
          // Only a single failed operation leaves the session usable. After a cut, the state is
          // judged by reopening the disk.
          if (Action == TVXLFaultAction::Fail && Failed) {
            // The session goes on with the table as it was.
            TVXLBaseTable* T = FindTable(X, "T");
            // The table may already be gone when a drop reports an error, so its absence is not a
            // failure here; Outcome judges the disk afterwards.
            if (T) {
              TVXLTableManager& M = X.Open(*T);
              EXPECT_EQ(CheckTable(M), "") << Label;
              M.Close(false);
            }
          }
          // The crash comes while X is still open. X is destroyed after it, so an orderly close
          // cannot be what completes the change.
          if (Action == TVXLFaultAction::Cut) Faults.Crash();
        }
        const std::string Result = Outcome(Disk, Step);
        EXPECT_TRUE(Result == "before" || Result == "after") << Label << ": " << Result;
        if (Result == "before") ++Before;
      }
      // At least one fault must have kept the step from taking effect. If none did, the faults
      // would have tested nothing.
      EXPECT_GT(Before, 0);
    }
  }
}

// A CREATE TABLE that finds the disk full at each write in turn: one that
// reports failure says the disk is full and leaves no table, in the session
// and once the database is opened again; the other table stays whole.
TEST(DatabaseSteps, ACreateTableThatFailsOnAFullDiskLeavesNoTable) {
  int64_t Clean = 0;
  {
    TVXLMemoryFileManager Disk;
    Prepare(Disk);
    TVXLFaultFileManager Faults(Disk);
    TStepDatabase X(Faults);
    Faults.Mark();
    CreateTable(X, "U");
    // Only writes are counted, because the disk-full fault below is placed by write number.
    Clean = Faults.GetCount(TVXLFaultOp::Write);
  }
  ASSERT_GT(Clean, 2);
  int32_t Failed = 0;
  for (int64_t N = 1; N <= Clean; ++N) {
    const std::string Label = "full at write " + std::to_string(N);
    TVXLMemoryFileManager Disk;
    Prepare(Disk);
    bool Raised = false;
    {
      TVXLFaultFileManager Faults(Disk);
      TStepDatabase X(Faults);
      Faults.Mark();
      Faults.SetDiskFullAt(N);
      try {
        // The helper cancels the failed creation before passing the error on, so the checks after
        // it see the state after the cancel.
        CreateTable(X, "U");
      } catch (const EVXLException& E) {
        Raised = true;
        EXPECT_EQ(E.ErrorCode(), DiskFullErrorCode) << Label << ": " << E.what();
      } catch (const std::exception& E) {
        // An error of another type still sets Raised, so the checks below go on, but it is a test
        // failure: the user has to be told that the disk is full.
        Raised = true;
        ADD_FAILURE() << Label << ": " << E.what();
      }
      EXPECT_FALSE(X.DB.CatalogManager().IsUpdating()) << Label;
      if (Raised) {
        EXPECT_EQ(FindTable(X, "U"), nullptr) << Label;
      }
      // The fault is taken away before X is destroyed, so that closing the database does not run
      // into it.
      Faults.SetDiskFullAt(0);
    }
    if (Raised) ++Failed;
    TVXLFaultFileManager Again(Disk);
    TStepDatabase Y(Again);
    // Compared in both directions: an error with a table left behind is wrong, and so is a success
    // whose table is missing after reopening.
    EXPECT_EQ(FindTable(Y, "U") == nullptr, Raised) << Label;
    TVXLBaseTable* T = FindTable(Y, "T");
    // The older table T has to come through untouched in either case, with its five rows and whole
    // indexes.
    ASSERT_NE(T, nullptr) << Label;
    TVXLTableManager& M = Y.Open(*T);
    EXPECT_EQ(CheckTable(M), "") << Label;
    EXPECT_EQ(M.GetRowCount(), 5) << Label;
    M.Close(false);
  }
  EXPECT_GT(Failed, 0);
}

// A database whose disk is full still opens and reads: opening its catalog
// and a table with nothing to recover writes nothing.
TEST(DatabaseSteps, AFullDiskStillOpensAndReads) {
  TVXLMemoryFileManager Disk;
  Prepare(Disk);
  TVXLFaultFileManager Faults(Disk);
  Faults.Mark();
  // The fault is set before the database is opened, at the first write, so a single write on the
  // way would meet a full disk.
  Faults.SetDiskFullAt(1);
  {
    TStepDatabase X(Faults);
    TVXLBaseTable* T = FindTable(X, "T");
    ASSERT_NE(T, nullptr);
    TVXLTableManager& M = X.Open(*T);
    EXPECT_EQ(M.GetRowCount(), 5);
    EXPECT_EQ(CheckTable(M), "");
    M.Close(false);
  }
  // Counted after the block, so closing the table and the session is covered as well as opening
  // and reading.
  EXPECT_EQ(Faults.GetCount(TVXLFaultOp::Write), 0);
  EXPECT_EQ(Faults.GetDiskFullWrites(), 0);
}

TEST(DatabaseSteps, GrantChecksKindAndGranteeAndGrantAllFollowsTheObjectKind) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  CreateTable(X);
  TVXLView* V = X.DB.BeginCreateView("V");
  X.DB.EndCreateView(V);
  TVXLProcedure* P = X.DB.BeginCreateProcedure("P");
  X.DB.EndCreateProcedure(P);
  auto* R = static_cast<TVXLRole*>(X.Config.GetRoles()->CreateItem());
  R->SetName("Clerks");
  X.Config.GetRoles()->Add(R);
  X.Config.RebuildAuthorizations();

  // Kind says which sort of object is meant and also serves as the index into Lists below. All
  // holds the privilege numbers that ALL must expand to.
  struct TCase {
    uint8_t Kind;
    const char* Object;
    std::vector<int32_t> All;
  };
  // ALL depends on the kind: a table gets the seven privileges 0 to 6, a view the four from 0 to
  // 3, and a procedure number 10 alone.
  for (const TCase& C : {TCase{TVXLLocalDatabaseManager::okTable, "T", {0, 1, 2, 3, 4, 5, 6}},
                         TCase{TVXLLocalDatabaseManager::okView, "V", {0, 1, 2, 3}},
                         TCase{TVXLLocalDatabaseManager::okProcedure, "P", {10}}}) {
    X.DB.GrantPrivileges("Clerks", C.Object, C.Kind, ptAll);
    TStepDatabase Y(Disk);  // what the catalog file holds
    TVXLSchema& Schema = *Y.Catalog.DefaultSchema();
    // The order matters: the lists are picked by C.Kind, so they must stand in the order of the
    // okTable, okView and okProcedure values.
    TVXLConfigObjects* Lists[] = {&Schema.BaseTables(), &Schema.Views(), &Schema.Procedures()};
    auto* Object = static_cast<TVXLPrivilegedConfigObject*>(Lists[C.Kind]->FindByName(C.Object, true));
    std::vector<int32_t> Kinds;
    for (int32_t I = 0; I < Object->Privileges().Count(); ++I) {
      TVXLPrivilege* G = Object->Privileges().GetItem(I);
      // Other grantees hold privileges on the object too, so only those of Clerks are collected.
      if (SameText(G->GranteeName(), "Clerks")) Kinds.push_back(G->PrivilegeType());
    }
    // Sorted because the test is about which privileges were granted, not the order in which they
    // are stored.
    std::sort(Kinds.begin(), Kinds.end());
    EXPECT_EQ(Kinds, C.All) << C.Object;
    // Takes the grants back, so that the single grant of Select on T further down meets no
    // existing one.
    X.DB.RevokePrivileges("Clerks", C.Object, C.Kind, ptAll);
  }
  // A kind outside the words or one the object lacks does not exist.
  ExpectVXLError(NotFoundErrorCode, "The privilege -1 does not exist",
                 [&] { X.DB.GrantPrivileges("Clerks", "T", TVXLLocalDatabaseManager::okTable, -1); });
  ExpectVXLError(NotFoundErrorCode, "The privilege Execute does not exist",
                 [&] { X.DB.GrantPrivileges("Clerks", "T", TVXLLocalDatabaseManager::okTable, ptExecute); });
  ExpectVXLError(NotFoundErrorCode, "The privilege Select does not exist",
                 [&] { X.DB.GrantPrivileges("Clerks", "P", TVXLLocalDatabaseManager::okProcedure, ptSelect); });
  // System and Nobody fail in different ways: the first as a system object, the second as a name
  // that is not found.
  ExpectVXLError(SystemObjectErrorCode, "",
                 [&] { X.DB.GrantPrivileges("System", "T", TVXLLocalDatabaseManager::okTable, ptSelect); });
  ExpectVXLError(NotFoundErrorCode, "",
                 [&] { X.DB.GrantPrivileges("Nobody", "T", TVXLLocalDatabaseManager::okTable, ptSelect); });
  // Repeating a grant is an error and so is repeating a revoke; neither passes silently as already
  // done.
  X.DB.GrantPrivileges("Clerks", "T", TVXLLocalDatabaseManager::okTable, ptSelect);
  ExpectVXLError(AlreadyExistsErrorCode, "",
                 [&] { X.DB.GrantPrivileges("Clerks", "T", TVXLLocalDatabaseManager::okTable, ptSelect); });
  X.DB.RevokePrivileges("Clerks", "T", TVXLLocalDatabaseManager::okTable, ptSelect);
  ExpectVXLError(NotFoundErrorCode, "",
                 [&] { X.DB.RevokePrivileges("Clerks", "T", TVXLLocalDatabaseManager::okTable, ptSelect); });
  // Holds after the whole row of refused grants and revokes, so none of them left an update open.
  EXPECT_FALSE(X.DB.CatalogManager().IsUpdating());
}

TEST(DatabaseSteps, ViewsRoutinesAndTriggersGoThroughTheirSteps) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X);
  TVXLView* V = X.DB.BeginCreateView("V");
  X.DB.EndCreateView(V);
  TVXLView* Dup = X.DB.BeginCreateView("T");  // shares the tables' names
  // Begin accepts a taken name and End refuses it, as for tables, so the view has to be cancelled.
  ExpectVXLError(AlreadyExistsErrorCode, "", [&] { X.DB.EndCreateView(Dup); });
  X.DB.CancelCreateView(Dup);
  TVXLFunction* F = X.DB.BeginCreateFunction("F");
  X.DB.EndCreateFunction(F);
  EXPECT_GT(F->RoutineNumber(), 0);
  TVXLFunction* Edited = X.DB.BeginAlterFunction("F");
  // The edit is made on the object that BeginAlterFunction returns; EndAlterFunction makes it
  // count, as the second session confirms further down.
  Edited->SetDescription("changed");
  X.DB.EndAlterFunction(Edited);

  TVXLVirtualTable* Table = nullptr;
  TVXLTrigger* Tr = X.DB.BeginCreateTrigger("T", Table, "TBefore");
  // BeginCreateTrigger looks the table up by name and hands it back through Table, which End and
  // Cancel need again.
  EXPECT_EQ(Table, T);
  Tr->SetActionTime(atBefore);
  Tr->SetActionType(taInsert);
  Tr->Body().SetText("TRIGGER TBefore BEGIN END");
  X.DB.EndCreateTrigger(Table, Tr);
  Tr = X.DB.BeginCreateTrigger("T", Table, "TBefore");
  ExpectVXLError(AlreadyExistsErrorCode, "", [&] { X.DB.EndCreateTrigger(Table, Tr); });
  X.DB.CancelCreateTrigger(Table, Tr);

  {
    TStepDatabase Y(Disk);
    TVXLSchema& S = *Y.Catalog.DefaultSchema();
    EXPECT_NE(S.Views().FindByName("V", false), nullptr);
    EXPECT_EQ(S.Functions().FindByName("F", true)->Description(), "changed");
    // One trigger and not two: the cancelled duplicate did not reach the catalog file.
    EXPECT_EQ(FindTable(Y, "T")->Triggers().Count(), 1);
  }
  X.DB.DropTrigger("T", "TBefore");
  X.DB.DropView("V");
  X.DB.DropFunction("F");
  ExpectVXLError(NotFoundErrorCode, "", [&] { X.DB.DropView("V"); });
  // Opened after the drops, so the empty lists are what was saved and not what the first session
  // holds in memory.
  TStepDatabase Y(Disk);
  TVXLSchema& S = *Y.Catalog.DefaultSchema();
  EXPECT_EQ(S.Views().Count(), 0);
  EXPECT_EQ(S.Functions().Count(), 0);
  EXPECT_EQ(FindTable(Y, "T")->Triggers().Count(), 0);
}

// The bytes of a file of the database's folder.
TVXLBytes FileBytes(TVXLFileManager& FM, const std::string& Name) {
  auto S = FM.OpenFile(Name, true, false, false);
  TVXLBytes Out(static_cast<size_t>(S->GetSize()));
  S->SetPosition(0);
  // An empty file gives an empty result without a read.
  if (!Out.empty()) S->Read(Out, 0, static_cast<int32_t>(Out.size()));
  return Out;
}

TEST(DatabaseSteps, AlterTableItemsWithoutNewStructureKeepTheFilesOrRestartIdentities) {
  struct TCase {
    const char* Item;
    std::function<void(TTestDatabase&, TVXLBaseTable& Work)> Edit;
    bool Refused;
    // The identity value of the next insert: the counter starts at the seed
    // and each insert adds the increment, after CREATE as after RESTART.
    const char* NextN;
  };
  // Why "7": the counter starts at the seed 1 and adds 1 before each value, so the five rows below
  // get 2 to 6 and the next gets 7. After RESTART WITH 100 the next one is 100 + 1 = 101.
  const std::vector<TCase> Cases = {
      {"DESCRIPTION", [](TTestDatabase&, TVXLBaseTable& W) { W.SetDescription("changed"); }, false, "7"},
      {"MAX ROW BUFFER SIZE", [](TTestDatabase&, TVXLBaseTable& W) { W.SetMaxRowBufferSize(65536); }, false, "7"},
      {"column DESCRIPTION",
       [](TTestDatabase& X, TVXLBaseTable& W) { X.Column(W, "Name").SetDescription("the name"); }, false, "7"},
      {"RESTART WITH 100",
       [](TTestDatabase& X, TVXLBaseTable& W) {
         TVXLColumn& N = X.Column(W, "N");
         N.SetIdentitySeed(100);
         N.SetRestartIdentity(true);
         // The restart is flagged twice, on the column and on the table copy, along with the new
         // seed.
         W.SetIdentityChanged(true);
       },
       false, "101"},
  };
  for (const TCase& C : Cases) {
    TVXLMemoryFileManager Disk;
    TStepDatabase X(Disk);
    TVXLBaseTable* T = X.DB.BeginCreateTable("T");
    T->AddRowIDColumn();
    X.AddColumn(*T, {"ID", DataTypeInteger});
    X.AddColumn(*T, {"Name", DataTypeCharacter, SubTypeVarChar, 20});
    TVXLColumn& N = X.AddColumn(*T, {"N", DataTypeInteger});
    N.SetIdentity(true);
    N.SetIdentitySeed(1);
    N.SetIdentityIncrement(1);
    X.AddKey(*T, "TPK", ctPrimaryKey, {"ID"});
    X.Finish(*T);
    X.DB.EndCreateTable(T);
    {
      TVXLTableManager& M = X.Open(*T);
      for (int32_t I = 1; I <= 5; ++I) InsertRow(M, {{"ID", std::to_string(I)}, {"Name", "n"}});
      M.Close(false);
    }
    // Closed and opened again before the bytes are taken, so the comparison starts from files at
    // rest. T is looked up anew because the reopened catalog need not keep the old object.
    X.DB.Close(true);
    X.DB.Open(ltNone);
    T = FindTable(X, "T");
    const std::string RowFile = X.File("T" + X.Session.Settings().GetTableExtension());
    const std::string IndexFile = X.File("T" + X.Session.Settings().GetTableIndexExtension());
    const TVXLBytes Rows = FileBytes(Disk, RowFile);
    const TVXLBytes Index = FileBytes(Disk, IndexFile);
    const int32_t Revision = T->Revision();

    TVXLBaseTable* Table = X.DB.BeginAlterTable("t");
    EXPECT_TRUE(Table->AlterInProgress());
    // Edits go to a work copy, so the real table stays as it is until EndAlterTable takes them
    // over, and a cancel merely has to discard the copy.
    TVXLBaseTable* Work = X.DB.CreateTemporaryCopy(*Table, false);
    EXPECT_TRUE(Work->InternalCopy());
    // Each copied column remembers the position of the column it came from.
    EXPECT_EQ(X.Column(*Work, "Name").SourceColumnNumber(), X.Column(*Table, "Name").Index());
    try {
      C.Edit(X, *Work);
      X.DB.EndAlterTable(Table, Work);
      EXPECT_FALSE(C.Refused) << C.Item;
      // EndAlterTable takes the pointer by reference and clears it, so the finished copy cannot be
      // used by mistake.
      EXPECT_EQ(Work, nullptr);
    } catch (const EVXLException& E) {
      EXPECT_TRUE(C.Refused) << C.Item << ": " << E.what();
      EXPECT_EQ(E.ErrorCode(), 1012) << E.what();
      X.DB.CancelAlterTable(Table, Work);
    }
    EXPECT_FALSE(X.DB.CatalogManager().IsUpdating()) << C.Item;
    EXPECT_EQ(X.Catalog.DefaultSchema()->TemporaryTables().Count(), 0) << C.Item;
    T = FindTable(X, "T");
    // These changes leave the revision alone, unlike the index steps, which raise it by one each
    // time.
    EXPECT_EQ(T->Revision(), Revision) << C.Item;
    EXPECT_FALSE(T->AlterInProgress());
    EXPECT_EQ(T->Columns().FindByName("Extra", false), nullptr) << C.Item;
    EXPECT_EQ(FileBytes(Disk, IndexFile), Index) << C.Item;
    // Only the cases that keep the counter must leave the row file unchanged to the byte; RESTART
    // is exempt, though the index file is compared for it too. NextN is a C string, so std::string
    // is needed to compare text instead of pointers.
    if (C.NextN == std::string("7")) {
      EXPECT_EQ(FileBytes(Disk, RowFile), Rows) << C.Item;
    }
    TVXLTableManager& M = X.Open(*T);
    InsertRow(M, {{"ID", "7"}, {"Name", "n"}});
    // The identity column N of the newly inserted row is what is compared, not the ID, which
    // happens to be 7 as well.
    EXPECT_EQ(ColumnValues(M, "N").back(), C.NextN) << C.Item;
    M.Close(false);
    // What the catalog file holds.
    TStepDatabase Y(Disk);
    // Only the first case sets the table's own description. The column case must leave it empty.
    EXPECT_EQ(FindTable(Y, "T")->Description(), C.Item == std::string("DESCRIPTION") ? "changed" : "") << C.Item;
  }
}

TEST(DatabaseSteps, TheWorkCopyCarriesARowIdKeyAndAnIdentifierName) {
  TVXLMemoryFileManager Disk;
  TStepDatabase X(Disk);
  TVXLBaseTable* T = CreateTable(X);
  TVXLBaseTable* Table = X.DB.BeginAlterTable("T");
  // The true argument asks for the extra key on the row identifier that is checked below.
  TVXLBaseTable* Work = X.DB.CreateTemporaryCopy(*T, true);
  EXPECT_EQ(Work->Name(), Work->OldName());
  // The name has to pass as a plain identifier. The cast to unsigned char is needed because
  // isalnum is undefined for negative values.
  for (char Ch : Work->Name()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(Ch)) || Ch == '_') << Work->Name();
  EXPECT_TRUE(Work->SessionTemporary());
  auto* Key = static_cast<TVXLConstraint*>(Work->Constraints().FindByName("__RowID", true));
  EXPECT_EQ(Key->ConstraintType(), ctUnique);
  // The index name is "UniqueKey_" followed by the key name "__RowID", hence the three underscores
  // in a row.
  auto* Index = static_cast<TVXLIndex*>(Work->Indexes().FindByName("UniqueKey___RowID", true));
  EXPECT_EQ(Index->IndexType(), itUnique);
  // The extra key belongs to the copy alone; the table being altered must not gain it.
  EXPECT_EQ(T->Constraints().FindByName("__RowID", false), nullptr);
  X.DB.CancelAlterTable(Table, Work);
  // Cancel clears the caller's pointer just as End does, and the copy also leaves the schema's
  // list of temporary tables.
  EXPECT_EQ(Work, nullptr);
  EXPECT_EQ(X.Catalog.DefaultSchema()->TemporaryTables().Count(), 0);
}

}  // namespace
}  // namespace dbddl_test
}  // namespace vxl::test
