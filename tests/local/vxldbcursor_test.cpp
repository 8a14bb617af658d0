// Cursors of a local database (OpenTable, OpenRoutineCursor) and what their
// transactions look like to other sessions and processes: committed rows
// are seen, rolled-back rows never, and a process killed in the middle of a
// commit over two tables leaves both tables before or both after.
#include <chrono>
#include <random>
#include <thread>

#include "foundation/child_process.h"
#include "local/management/vxldbcursor.h"
#include "local/storage/vxltablecheck.h"
#include "support/vxlspin.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace dbcursor_test {
namespace {

using TCursorPtr = std::unique_ptr<TVXLCursor>;

// The cast is unchecked: it holds because a local session manager hands out local database
// managers. Callers get a reference and must not use it after the session has gone.
TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& S) {
  return *static_cast<TVXLLocalDatabaseManager*>(S.OpenDatabase("Db", ltShared));
}

// Values are set by position, 1 for A and 2 for B, and position 0 is left alone. InitializeRow
// comes first so that nothing it fills in can overwrite A and B.
void InsertRow(TVXLCursor& C, int32_t A, int32_t B) {
  auto Row = C.CreateRow();
  C.InitializeRow(*Row);
  Row->RowValues().GetValue(1)->SetAsInteger(A);
  Row->RowValues().GetValue(2)->SetAsInteger(B);
  C.InsertRow(*Row);
}

// The values of column A of every row, in the cursor's order.
std::vector<int32_t> ColumnA(TVXLCursor& C) {
  std::vector<int32_t> Out;
  auto Row = C.CreateRow();
  // The walk starts at First, so a cursor can be read again after another session's commit without
  // being reopened. It moves the cursor and leaves it at the end.
  for (C.First(); !C.Eof(); C.Next()) {
    C.GetRow(*Row);
    Out.push_back(Row->RowValues().GetValue(1)->GetAsInteger());
  }
  return Out;
}

// A session of its own (own engine) on the fixture's configuration, for a
// forked process.
struct TOwnSession {
  explicit TOwnSession(const std::string& ConfigPath, const std::string& Name) : Session(Engine) {
    // The path must be set before Connect, so that the child works on the fixture's configuration
    // and finds the same "Db".
    Session.Settings().SetConfigPath(ConfigPath);
    Session.Connect("child", Name, "");
    Session.Login("Administrator", DefaultAdministratorPassword);
  }
  // Engine must stay declared before Session: members are built in this order, and Session is
  // constructed from Engine. Destruction runs the other way, so Session goes first.
  TVXLEngineManager Engine;
  TVXLLocalSessionManager Session;
};

class DatabaseCursors : public SessionTest {
 protected:
  void SetUp() override {
    A = AdminSession("A");
    AddDatabase(*A, "Db", Folder.Path + "/db");
    D = &OpenDb(*A);
    AddTable(*D, "X");
    AddTable(*D, "Y");
  }
  TCursorPtr Open(TVXLLocalDatabaseManager& Db, const std::string& Table, bool ReadOnly = false) {
    // The caller owns the cursor. Tests free it, by scope or reset, before they close its
    // database.
    return TCursorPtr(Db.OpenTable("", Table, ReadOnly, false));
  }
  std::unique_ptr<TVXLLocalSessionManager> A;
  // Points at a database manager obtained from session A. Once a test replaces A, it has to work
  // with a newly opened database instead.
  TVXLLocalDatabaseManager* D = nullptr;
};

TEST_F(DatabaseCursors, OpenTableGivesARegisteredCursorOnTheTable) {
  TCursorPtr C = Open(*D, "X");
  ASSERT_NE(dynamic_cast<TVXLIndexedLocalCursor*>(C.get()), nullptr);
  EXPECT_TRUE(D->Cursors().Contains(C.get()));
  InsertRow(*C, 2, 20);
  InsertRow(*C, 1, 10);
  // The rows went in with A = 2 and then A = 1 and come back as 2, 1, so the order is that of
  // insertion and not of the values.
  EXPECT_EQ(ColumnA(*C), (std::vector<int32_t>{2, 1}));  // primary key on the row identifier
  C.reset();
  EXPECT_EQ(D->Cursors().Count(), 0);

  // The table was created as "X" and is asked for as "x": the lookup ignores case. The cursor type
  // differs too, a plain local cursor without the indexed interface.
  TCursorPtr R(D->OpenRoutineCursor("", "x", true));
  ASSERT_NE(dynamic_cast<TVXLLocalCursor*>(R.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TVXLIndexedLocalCursor*>(R.get()), nullptr);
  EXPECT_TRUE(R->ReadOnly());
  EXPECT_EQ(ColumnA(*R), (std::vector<int32_t>{2, 1}));

  // A cursor its user never freed goes with the database.
  TVXLCursor* Kept = D->OpenTable("", "Y", false, false);
  EXPECT_TRUE(D->Cursors().Contains(Kept));
  // R has to be freed before Close, which frees the cursors still registered; otherwise R would be
  // left holding a deleted object.
  R.reset();
  D->Close(true);
  EXPECT_EQ(D->Cursors().Count(), 0);
}

TEST_F(DatabaseCursors, ATableOfAReadOnlyDatabaseOpensReadOnly) {
  D->Close(true);
  // Both the database and the session are closed before the permission changes, so the catalog is
  // opened afresh and its read-only state is noticed. D is not used after this point.
  A->Disconnect();
  const std::string Catalog = Folder.Path + "/db/VXLDatabase.VXLCat";
  sfs::permissions(Catalog, sfs::perms::owner_read);
  A = AdminSession("A");
  TVXLLocalDatabaseManager& Db = OpenDb(*A);
  TCursorPtr C = Open(Db, "X");
  EXPECT_TRUE(C->ReadOnly());
  C.reset();
  Db.Close(true);
  sfs::permissions(Catalog, sfs::perms::owner_all);
}

TEST_F(DatabaseCursors, OpenTableFailuresAreLoggedAndNameTheTable) {
  const EVXLException Missing = SessionErrorOf([&] { Open(*D, "Nope"); });
  EXPECT_EQ(Missing.ErrorCode(), 401);
  EXPECT_EQ(A->LastLogEvent().Function, rcOpenTable);
  D->Close(true);
  const EVXLException Closed = SessionErrorOf([&] { Open(*D, "X"); });
  EXPECT_EQ(Closed.ErrorCode(), 402);
  EXPECT_NE(Closed.ErrorMessage().find("(OPEN TABLE X)"), std::string::npos) << Closed.ErrorMessage();
  // A closed database refuses a routine cursor with the same code as an ordinary one.
  EXPECT_EQ(SessionErrorOf([&] { D->OpenRoutineCursor("", "X", false); }).ErrorCode(), 402);
}

TEST_F(DatabaseCursors, AnotherSessionSeesCommittedRowsAndNeverRolledBackOnes) {
  auto B = AdminSession("B");
  TVXLLocalDatabaseManager& DB = OpenDb(*B);
  TCursorPtr Reader = Open(DB, "X", true);

  D->StartTransaction({"X"});
  {
    TCursorPtr Writer = Open(*D, "X");
    InsertRow(*Writer, 1, 10);
    InsertRow(*Writer, 2, 20);
    // The writer sees its own uncommitted rows, while the reader in session B still sees an empty
    // table.
    EXPECT_EQ(ColumnA(*Writer), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(ColumnA(*Reader).empty()) << "uncommitted rows are not seen";
  }
  D->Commit(false, false);
  EXPECT_EQ(ColumnA(*Reader), (std::vector<int32_t>{1, 2}));

  // This transaction names no tables, unlike the first. It mixes an insert with an update of an
  // existing row, so the rollback has two kinds of change to undo.
  D->StartTransaction({});
  {
    TCursorPtr Writer = Open(*D, "X");
    InsertRow(*Writer, 3, 30);
    auto Row = Writer->CreateRow();
    Writer->First();
    Writer->GetCurrentRow(*Row, true);
    Row->RowValues().GetValue(2)->SetAsInteger(99);
    Writer->UpdateRow(*Row);
  }
  D->Rollback();
  EXPECT_EQ(ColumnA(*Reader), (std::vector<int32_t>{1, 2}));
  TCursorPtr Again = Open(*D, "X");
  EXPECT_EQ(ColumnA(*Again), (std::vector<int32_t>{1, 2}));
  auto Row = Again->CreateRow();
  Again->First();
  Again->GetRow(*Row);
  // ColumnA cannot show an update of B, so B of the first row is read here: 10 as committed, not
  // the 99 that was rolled back.
  EXPECT_EQ(Row->RowValues().GetValue(2)->GetAsInteger(), 10);
}

TEST_F(DatabaseCursors, AnotherProcessSeesCommittedRowsAndNeverRolledBackOnes) {
  const std::string ConfigPath = Folder.Path + "/config";
  // The two processes move in step by single letters: the child reports 'c' (committed), 'w'
  // (written) and 'b' (rolled back), and waits for 'n' and 'r'. Exit code 1 or 2 tells which wait
  // failed.
  TChild Child([&](TChild& Self) {
    TOwnSession Own(ConfigPath, "Child");
    TVXLLocalDatabaseManager& Db = OpenDb(Own.Session);
    Db.StartTransaction({"X", "Y"});
    {
      TCursorPtr X(Db.OpenTable("", "X", false, false));
      TCursorPtr Y(Db.OpenTable("", "Y", false, false));
      InsertRow(*X, 1, 1);
      InsertRow(*Y, 1, 1);
    }
    Db.Commit(true, false);
    Self.Send('c');
    if (!Self.Receive('n')) return 1;
    Db.StartTransaction({});
    {
      TCursorPtr X(Db.OpenTable("", "X", false, false));
      InsertRow(*X, 2, 2);
      Self.Send('w');  // written, not committed
      if (!Self.Receive('r')) return 2;
    }
    Db.Rollback();
    Self.Send('b');
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(Child.Receive('c'));
  TCursorPtr X = Open(*D, "X", true);
  TCursorPtr Y = Open(*D, "Y", true);
  EXPECT_EQ(ColumnA(*X), (std::vector<int32_t>{1}));
  EXPECT_EQ(ColumnA(*Y), (std::vector<int32_t>{1}));
  Child.Send('n');
  ASSERT_TRUE(Child.Receive('w'));
  // This read falls between 'w' and 'r', while the child holds row 2 in an open transaction, so
  // only row 1 may appear.
  EXPECT_EQ(ColumnA(*X), (std::vector<int32_t>{1}));
  Child.Send('r');
  ASSERT_TRUE(Child.Receive('b'));
  EXPECT_EQ(Child.Wait(), 0);
  EXPECT_EQ(ColumnA(*X), (std::vector<int32_t>{1}));
}

TEST_F(DatabaseCursors, AProcessKilledDuringTwoTableCommitsLeavesBothOrNeither) {
  const std::string ConfigPath = Folder.Path + "/config";
  D->Close(true);
  // The fixed seed gives the same sequence of spin lengths in each run.
  std::mt19937 Random(20);
  int32_t Committed = 0;
  for (int32_t Round = 0; Round < 6; ++Round) {
    {
      TChild Child([&](TChild& Self) {
        TOwnSession Own(ConfigPath, "Killed");
        TVXLLocalDatabaseManager& Db = OpenDb(Own.Session);
        TCursorPtr X(Db.OpenTable("", "X", false, false));
        TCursorPtr Y(Db.OpenTable("", "Y", false, false));
        for (int32_t I = 0;; ++I) {
          Db.StartTransaction({});
          // The round is part of the value, so rows of different rounds stay apart: round 2, I = 3
          // gives 200003.
          InsertRow(*X, Round * 100000 + I, I);
          InsertRow(*Y, Round * 100000 + I, I);
          Db.Commit(true, false);
          // Sent after the first commit, so the kill comes when this round has at least one
          // committed pair of rows.
          if (I == 0) Self.Send('s');
        }
        return 0;
      });
      ASSERT_TRUE(Child.Started());
      ASSERT_TRUE(Child.Receive('s'));
      Spin(Random() % 56000000);  // a seeded kill point, counted in work
    }  // SIGKILL
    TVXLLocalDatabaseManager& Db = OpenDb(*A);
    TCursorPtr X = Open(Db, "X", true);
    TCursorPtr Y = Open(Db, "Y", true);
    const std::vector<int32_t> InX = ColumnA(*X), InY = ColumnA(*Y);
    // A commit that reached one table and not the other would show here as an extra value in X or
    // Y.
    EXPECT_EQ(InX, InY) << "round " << Round;
    // Strictly more than before: the rows of earlier rounds must survive, and 's' vouches for at
    // least one new one.
    EXPECT_GT(static_cast<int32_t>(InX.size()), Committed) << "round " << Round;
    Committed = static_cast<int32_t>(InX.size());
    X.reset();
    Y.reset();
    for (const char* Name : {"X", "Y"}) {
      TVXLTableManager& M = Db.GetTableManager(Db.FindTable(Name), false);
      EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{}) << Name << " in round " << Round;
      M.Close(false);
    }
    Db.Close(true);
  }
}

}  // namespace
}  // namespace dbcursor_test
}  // namespace vxl::test
