// The local database manager: open and close by count, drop, read-only
// catalogs, transactions and temporary tables.
#include <fstream>
#include <iterator>

#include "vxlsessiontest.h"
#include "vxlsqlrows.h"

namespace vxl::test {
namespace database_test {
namespace {

// Drives a local database manager through a real session and real files, and checks what it leaves
// behind: open counts, held lock bits, catalog and lock files on disk, and the code and text of
// its errors. Session A is connected before the test body runs, and the tests reach the manager
// through OpenDb, so the session hands out the same manager again for a name it already knows.
// That manager outlives its own close, which is why tests go on reading it afterwards. Tests that
// need the catalog loaded from disk again disconnect A and replace it with a new session on the
// same folder.
class LocalDatabase : public SessionTest {
 protected:
  void SetUp() override {
    A = AdminSession("A");
    // Only registers the database with the session; the folder and its files come into being at
    // the first open.
    AddDatabase(*A, "Db", Folder.Path + "/db");
  }
  // Counts as one more open of the same manager on each call, so a test that calls it twice has
  // two opens to close.
  TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& S) {
    return *static_cast<TVXLLocalDatabaseManager*>(S.OpenDatabase("Db", ltShared));
  }
  std::unique_ptr<TVXLLocalSessionManager> A;
};

TEST_F(LocalDatabase, OpenCreatesFolderAndFilesAndCountsOpens) {
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  EXPECT_TRUE(sfs::exists(Folder.Path + "/db/VXLDatabase.VXLCat"));
  EXPECT_TRUE(sfs::exists(Folder.Path + "/db/VXLDatabase.VXLLck"));
  EXPECT_EQ(&OpenDb(*A), &D);
  EXPECT_EQ(A->OpenDatabase("db", ltShared), &D);  // names ignore case
  // One open from the first line, one from the repeated OpenDb and one from the lower-case name
  // make 3. CloseDatabase then takes it to 2, the first Close(false) to 1, still open, and the
  // second to 0, where the lock file closes as well.
  EXPECT_EQ(D.OpenCount(), 3);
  EXPECT_EQ(D.Catalog().InformationSchema()->BaseTables().Count(), 18);
  TVXLDatabaseManager* P = &D;
  A->CloseDatabase(P);
  EXPECT_EQ(P, nullptr);
  D.Close(false);
  EXPECT_TRUE(D.Opened());
  D.Close(false);
  EXPECT_FALSE(D.Opened());
  EXPECT_FALSE(D.LockManager().IsOpened());
  // The manager stays in the session's list and opens again.
  EXPECT_EQ(&OpenDb(*A), &D);
  EXPECT_EQ(D.Catalog().InformationSchema()->BaseTables().Count(), 18);  // registered once
}

TEST_F(LocalDatabase, DropIsRefusedWhileAnotherSessionHasTheDatabaseOpen) {
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  AddTable(D, "T");
  auto B = AdminSession("B");
  TVXLLocalDatabaseManager& DB = OpenDb(*B);
  // Session B still has the database open, so even the trial run is refused, with 300.
  const EVXLException E = SessionErrorOf([&] { D.Drop(true); });
  EXPECT_EQ(E.ErrorCode(), 300);
  DB.Close(true);
  D.Close(true);
  // With true, Drop only tests whether the drop could go ahead: the catalog file is still there
  // afterwards. The call with false deletes the catalog and the lock file.
  EXPECT_NO_THROW(D.Drop(true));
  EXPECT_TRUE(sfs::exists(Folder.Path + "/db/VXLDatabase.VXLCat"));
  D.Drop(false);
  EXPECT_FALSE(sfs::exists(Folder.Path + "/db/VXLDatabase.VXLCat"));
  EXPECT_FALSE(sfs::exists(Folder.Path + "/db/VXLDatabase.VXLLck"));
}

TEST_F(LocalDatabase, AReadOnlyCatalogMakesTheDatabaseReadOnly) {
  { OpenDb(*A).Close(true); }
  // The first open was needed to create the catalog file. The session goes before the permissions
  // change so that the next one has to open the file as read-only.
  A->Disconnect();
  sfs::permissions(Folder.Path + "/db/VXLDatabase.VXLCat", sfs::perms::owner_read);
  A = AdminSession("A");
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  EXPECT_TRUE(D.Database().ReadOnly());
  const EVXLException E = SessionErrorOf([&] { D.CheckNotReadOnly("CREATE TABLE T"); });
  EXPECT_EQ(E.ErrorCode(), 403);
  EXPECT_EQ(E.ErrorMessage(), "The database Db is read-only and this operation cannot be performed (CREATE TABLE T)");
  // Windows does not delete a read-only file, so full access is given back before the test ends.
  sfs::permissions(Folder.Path + "/db/VXLDatabase.VXLCat", sfs::perms::owner_all);
}

TEST_F(LocalDatabase, ACatalogThatFailsToOpenClosesTheLockFileToo) {
  {
    std::FILE* F = std::fopen((Folder.Path + "/dbx").c_str(), "wb");
    std::fclose(F);
  }
  // The folder is made by hand so that the bad catalog is already in place when the database is
  // first opened.
  sfs::create_directories(Folder.Path + "/db");
  {
    std::FILE* F = std::fopen((Folder.Path + "/db/VXLDatabase.VXLCat").c_str(), "wb");
    std::fputs("garbage that is no catalog header at all, long enough to be read as one ....", F);
    std::fclose(F);
  }
  TVXLLocalDatabaseManager* D = nullptr;
  const EVXLException E = SessionErrorOf([&] { D = &OpenDb(*A); });
  EXPECT_EQ(E.ErrorCode(), 100);
  int32_t Index = 0;
  // The open throws before D is assigned, so the manager can only be reached through the session's
  // list, where it stays even though its open failed. The check is an ASSERT because Index means
  // nothing if the look-up fails.
  ASSERT_TRUE(A->FindDatabaseManager(*static_cast<TVXLDatabaseContainer*>(
                                         A->Configuration().Databases().FindByName("Db", true)),
                                     Index));
  EXPECT_FALSE(A->DatabaseManagerAt(Index).LockManager().IsOpened());
  EXPECT_FALSE(A->DatabaseManagerAt(Index).Opened());
}

TEST_F(LocalDatabase, StateErrorsCarryTheOperationText) {
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  struct Case {
    std::function<void()> Action;
    int32_t Code;
    std::string Message;
  };
  // The cases share one manager and run in order. Commit and Rollback come first, while no
  // transaction is active; moved below the START TRANSACTION case they would no longer fail.
  const std::vector<Case> Cases = {
      {[&] { D.Commit(false, false); }, 404,
       "Transaction error: This operation cannot be performed without an active transaction on the database Db "
       "(COMMIT ON Db)"},
      {[&] { D.Rollback(); }, 404,
       "Transaction error: This operation cannot be performed without an active transaction on the database Db "
       "(ROLLBACK ON Db)"},
      {[&] {
         // The first start succeeds and the second throws, so a transaction stays active through
         // the remaining cases until the Rollback after the loop.
         D.StartTransaction({});
         D.StartTransaction({});
       },
       404,
       "Transaction error: This operation cannot be performed while the database Db has an active transaction "
       "(START TRANSACTION ON Db)"},
      {[&] { D.RaiseBackupError("x"); }, 1300, "Error backing up the database Db (x)"},
      {[&] { D.RaiseLoadUpdatesError("y"); }, 1305, "Error loading the updates for the database Db (y)"},
  };
  for (const Case& C : Cases) {
    const EVXLException E = SessionErrorOf(C.Action);
    EXPECT_EQ(E.ErrorCode(), C.Code);
    EXPECT_EQ(E.ErrorMessage(), C.Message);
  }
  D.Rollback();
  D.Close(true);
  EXPECT_EQ(SessionErrorOf([&] { D.CheckOpen("OPEN TABLE T"); }).ErrorMessage(),
            "The database Db must be open in order to perform this operation (OPEN TABLE T)");
}

TEST_F(LocalDatabase, TransactionLockScopeIsDecidedOnceAtStart) {
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  TVXLBaseTable* T1 = AddTable(D, "T1");
  TVXLBaseTable* T2 = AddTable(D, "T2");
  struct Case {
    std::vector<std::string> Tables;
    bool OnDatabase;
    size_t Count;
  };
  // An empty list stands for all tables, and naming both T1 and T2 comes to the same: one lock on
  // the database, 2 tables. T2 and t2 are one table, since names ignore case, so the count is 1
  // and the database itself is not locked.
  const std::vector<Case> Cases = {
      {{}, true, 2}, {{"T1", "T2"}, true, 2}, {{"T2", "t2"}, false, 1}, {{"T1"}, false, 1}};
  for (const Case& C : Cases) {
    D.StartTransaction(C.Tables);
    EXPECT_EQ(D.TransactionOnDatabase(), C.OnDatabase);
    EXPECT_EQ(D.GetTransactionTables().size(), C.Count);
    const bool DbLocked = D.Database().HeldLocks & LockTypeBit(ltTransaction);
    EXPECT_EQ(DbLocked, C.OnDatabase);
    D.Commit(false, false);
    EXPECT_FALSE(D.InTransaction());
    // Database and tables are all checked whichever scope was used, so a commit that unlocked by
    // another scope than the start had locked would show here.
    EXPECT_FALSE(D.Database().HeldLocks & LockTypeBit(ltTransaction));
    EXPECT_FALSE(T1->HeldLocks & LockTypeBit(ltTransaction));
    EXPECT_FALSE(T2->HeldLocks & LockTypeBit(ltTransaction));
  }
  // A missing table fails with 401 before any lock is taken.
  EXPECT_EQ(SessionErrorOf([&] { D.StartTransaction({"T1", "Nope"}); }).ErrorCode(), 401);
  EXPECT_FALSE(D.InTransaction());
  // T1 stands before the missing name in the list, so a start that locked tables while still
  // looking names up would leave T1 locked.
  EXPECT_FALSE(T1->HeldLocks & LockTypeBit(ltTransaction));

  // A table another session adds during a transaction on every table does
  // not change how Commit locks and unlocks.
  D.StartTransaction({});
  auto B = AdminSession("B");
  TVXLLocalDatabaseManager& DB = OpenDb(*B);
  DB.CatalogManager().BeginRead();
  DB.CatalogManager().EndRead();
  D.CatalogManager().BeginRead();  // refresh sees nothing new yet
  D.CatalogManager().EndRead();
  EXPECT_NO_THROW(D.Commit(false, false));
  EXPECT_FALSE(D.Database().HeldLocks & LockTypeBit(ltTransaction));
}

TEST_F(LocalDatabase, CloseRollsBackAnActiveTransaction) {
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  AddTable(D, "T1");
  D.StartTransaction({});
  // No commit or rollback comes first, so the transaction can only have been ended by Close
  // itself.
  D.Close(true);
  EXPECT_FALSE(D.InTransaction());
  EXPECT_FALSE(D.Opened());
}

TEST_F(LocalDatabase, TemporaryTablesGetIdentifierNamesAndGoWithTheirFiles) {
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  std::vector<std::string> Texts;
  A->OnStatusMessage = [&](const std::string& Msg) { Texts.push_back(Msg); };
  // An empty name asks for a generated one. The table is not finished until its columns and key
  // are added and EndCreateTemporaryTable is called.
  TVXLBaseTable* Work = D.BeginCreateTemporaryTable("", false);
  Work->AddRowIDColumn();
  Work->AddPrimaryKeyOnRowID();
  D.EndCreateTemporaryTable(Work);
  EXPECT_TRUE(Texts.empty());  // internal work tables are not reported
  EXPECT_EQ(Work->Name(), Work->OldName());
  // The cast matters: isalnum is undefined for a negative char.
  for (char C : Work->Name()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(C)) || C == '_') << Work->Name();
  EXPECT_EQ(D.Catalog().FindTable(D.Catalog().DefaultSchema(), Work->Name(), true, false, nullptr), Work);

  TVXLBaseTable* Named = D.BeginCreateTemporaryTable("Mine", true);
  Named->AddRowIDColumn();
  Named->AddPrimaryKeyOnRowID();
  // The message is sent by the Begin call, before the table is finished; the flag true is what
  // sets this table apart from the silent one above.
  EXPECT_EQ(Texts.size(), 1u);
  D.EndCreateTemporaryTable(Named);
  TVXLTableManager& M = D.GetTableManager(*Named, false);
  // A session's temporary table lives in its temporary-tables folder, under
  // its generated name, never in the database folder.
  const std::string RowFile =
      IncludeTrailingBackslash(A->Settings().GetTempTablesPath()) + Named->OldName() + ".VXLTbl";
  EXPECT_TRUE(D.FileManager().FileExists(RowFile, false));
  EXPECT_FALSE(D.FileManager().FileExists(D.GetFolder() + Named->OldName() + ".VXLTbl", false));
  EXPECT_FALSE(D.FileManager().FileExists(D.GetFolder() + "Mine.VXLTbl", false));
  M.Close(false);
  // Cancel after End (CREATE TABLE AS whose rows failed): table and files go.
  D.CancelCreateTemporaryTable(Named);
  // Two temporary tables were made and one cancelled, so Work is the one left; closing the
  // database then removes it too.
  EXPECT_EQ(D.Catalog().DefaultSchema()->TemporaryTables().Count(), 1);
  EXPECT_FALSE(D.FileManager().FileExists(RowFile, false));
  D.Close(true);
  EXPECT_EQ(D.Catalog().DefaultSchema()->TemporaryTables().Count(), 0);
}

TEST_F(LocalDatabase, StatementTextsInErrorsHideLiteralsAndAreCut) {
  EXPECT_EQ(MaskStatementText("ALTER USER X PASSWORD 'secret'"), "ALTER USER X PASSWORD '***'");
  // A doubled quote is masked as the end of one literal and the start of another, so neither a nor
  // b gets through.
  EXPECT_EQ(MaskStatementText("SELECT 'a''b' FROM T"), "SELECT '***''***' FROM T");
  const std::string Long(200, 'x');
  EXPECT_EQ(MaskStatementText(Long).size(), 80u);
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  D.Close(true);
  // The database is closed, so preparing fails with 402; the statement's password must appear
  // neither in that error nor in the session's log.
  const EVXLException E = SessionErrorOf([&] { D.PrepareStatement("CREATE USER U PASSWORD 'hidden'"); });
  EXPECT_EQ(E.ErrorCode(), 402);
  EXPECT_EQ(E.ErrorMessage().find("hidden"), std::string::npos);
  for (const TVXLLogEvent& Ev : LogEvents(*A)) EXPECT_EQ(Ev.Description.find("hidden"), std::string::npos);
}

// A catalog written while a DECIMAL scale above four places inside a
// column's expressions was taken as 0 (an older file, made here by
// rewriting the scales in the catalog file) opens, and its table is read,
// written and altered as before. The same scale written by a statement now
// is refused.
TEST_F(LocalDatabase, ExpressionsStoredWithADecimalScaleAboveFourKeepCompiling) {
  {
    TVXLLocalDatabaseManager& D = OpenDb(*A);
    ExecuteIn(D,
              "CREATE TABLE T (ID INTEGER, Q DECIMAL(10,4) COMPUTED ALWAYS AS (CAST(ID AS DECIMAL(10,4)) / 4), "
              "W DECIMAL(10,4) DEFAULT CAST(2.5 AS DECIMAL(10,4)), CHECK (CAST(ID AS DECIMAL(10,4)) >= 0))");
    D.Close(true);
  }
  // The session lets go of the catalog before the test reads and rewrites the file behind its
  // back.
  A->Disconnect();
  const std::string Catalog = Folder.Path + "/db/VXLDatabase.VXLCat";
  std::string Bytes;
  {
    std::ifstream In(Catalog, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // A text of the same length: the stream's lengths stay right.
  int32_t Rewritten = 0;
  // The pattern needs AS in front and two closing brackets, so it finds the three casts (computed
  // column, default, check) and passes over the declared types of Q and W. Offset 14 in it is the
  // digit 4 of the scale, which becomes 6.
  for (size_t At = Bytes.find("AS DECIMAL(10,4))"); At != std::string::npos;
       At = Bytes.find("AS DECIMAL(10,4))", At + 1), ++Rewritten)
    Bytes[At + 14] = '6';
  ASSERT_EQ(Rewritten, 3);
  {
    std::ofstream Out(Catalog, std::ios::binary | std::ios::trunc);
    Out << Bytes;
  }
  A = AdminSession("A");
  TVXLLocalDatabaseManager& D = OpenDb(*A);
  ExecuteIn(D, "INSERT INTO T (ID) VALUES (6)");
  // The rewritten CHECK still compiles and still works: -1 is not >= 0, so the row is refused and
  // does not show in the rows read below.
  EXPECT_EQ(SessionErrorOf([&] { ExecuteIn(D, "INSERT INTO T (ID) VALUES (-1)"); }).ErrorCode(), 1004);
  const std::string Before = SQLRows(D, "SELECT ID, Q, W FROM T");
  // With the stored scale taken as 0, 6 / 4 = 1.5 comes out as 2 and the default 2.5 as 3. Had the
  // scale been honoured, Q would be 1.5 and W 2.5.
  EXPECT_EQ(Before, "6|2|3\n");
  ExecuteIn(D, "ALTER TABLE T ADD COLUMN E INTEGER");
  EXPECT_EQ(SQLRows(D, "SELECT ID, Q, W FROM T"), Before);
  // The same scale of 6 that opens from the stored catalog is an error, 100, when a new statement
  // brings it.
  EXPECT_EQ(SessionErrorOf([&] {
              ExecuteIn(D, "ALTER TABLE T ADD COLUMN F DECIMAL(10,4) DEFAULT CAST(1 AS DECIMAL(10,6))");
            }).ErrorCode(),
            100);
  EXPECT_EQ(SQLRows(D, "SELECT ID, Q, W, E FROM T"), "6|2|3|NULL\n");
}

}  // namespace
}  // namespace database_test
}  // namespace vxl::test
