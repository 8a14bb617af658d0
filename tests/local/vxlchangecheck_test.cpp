// Another process's commit reaches a session's look-ups by key and an
// OpenTable cursor's next move through the lock file's change counter; while
// nothing is committed, repeated reads read no table header at all. The
// same holds for the catalog: statements prepared while no definition
// changed read no catalog header, and another process's definition change
// reaches the next one. Result tables of one definition are kept and
// reused, never across a change of definition.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxllockmgr.h"
#include "foundation/vxlosfilemgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlcolumn.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlstmtmgr.h"
#include "sql/vxldatatype.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace changecheck_test {
namespace {

using TCursorPtr = std::unique_ptr<TVXLCursor>;

class ChangeCheck : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession("A");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    D = static_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    Exec(*D, "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
    for (int32_t ID = 1; ID <= 3; ++ID)
      Exec(*D, "INSERT INTO T (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
  }

  static void Exec(TVXLDatabaseManager& Db, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(Db.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(St->Execute());
  }

  TVXLTableManager& Manager() { return OpenTableManager(*D, "T"); }
  int64_t HeaderReads() { return HeaderReadsOf(Manager()); }

  // Whether every table (view, routine) manager of this session belongs to an object
  // the catalog holds now. Compared by address first, so a manager left on a
  // freed object is caught before anything reads it; only a table the
  // catalog does not list is then asked whether it is a (kept) result table.
  bool ManagersBelongToTheCatalog() {
    const auto Holds = [](TVXLConfigObjects& Objects, const TVXLConfigObject* Object) {
      for (int32_t I = 0; I < Objects.Count(); ++I)
        if (Objects.Item(I) == Object) return true;
      return false;
    };
    TVXLSchema& Schema = *D->Catalog().DefaultSchema();
    TVXLSchema& Information = *D->Catalog().InformationSchema();
    TVXLTableManagers& Tables = D->GetTableManagers();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      const TVXLConfigObject* Object = &Tables.Item(I)->SchemaObject;
      if (!Holds(Schema.BaseTables(), Object) && !Holds(Information.BaseTables(), Object) &&
          !Object->Temporary())
        return false;
    }
    if (TVXLSchemaObjectManagers* Views = D->GetViewManagers())
      for (int32_t I = 0; I < Views->Count(); ++I)
        if (!Holds(Schema.Views(), &Views->Item(I)->SchemaObject)) return false;
    if (TVXLSchemaObjectManagers* Routines = D->GetRoutineManagers())
      for (int32_t I = 0; I < Routines->Count(); ++I)
        if (!Holds(Schema.Functions(), &Routines->Item(I)->SchemaObject) &&
            !Holds(Schema.Procedures(), &Routines->Item(I)->SchemaObject))
          return false;
    return true;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* D = nullptr;
};

TEST_F(ChangeCheck, LookUpsByKeySeeAnotherProcessesCommit) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  std::unique_ptr<TVXLStatementManager> Select(D->PrepareStatement("SELECT B FROM T WHERE ID = ?"));
  const auto LookUp = [&](int32_t ID) {
    Select->Params().GetValue(0)->SetAsInteger(ID);
    return FirstInteger(*Select);
  };
  EXPECT_EQ(LookUp(2), 20);
  EXPECT_EQ(LookUp(3), 30);
  const int64_t Before = HeaderReads();
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(LookUp(2), 20);
  EXPECT_EQ(HeaderReads(), Before) << "nothing was committed: the counter answers";
  ASSERT_TRUE(CommitElsewhere({"UPDATE T SET B = 99 WHERE ID = 2"}));
  EXPECT_EQ(LookUp(2), 99);
  EXPECT_GT(HeaderReads(), Before) << "the moved counter sends the look-up to the files";
  const int64_t After = HeaderReads();
  EXPECT_EQ(LookUp(2), 99);
  EXPECT_EQ(LookUp(3), 30);
  EXPECT_EQ(HeaderReads(), After);
}

TEST_F(ChangeCheck, AnOpenTableCursorsNextMoveSeesAnotherProcessesCommit) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  TCursorPtr C(D->OpenTable("", "T", true, false));
  auto Row = C->CreateRow();
  const auto Column = [&](const std::string& Name) {
    for (int32_t I = 0; I < C->Columns().Count(); ++I)
      if (static_cast<TVXLColumn*>(C->Columns().Item(I))->GetName() == Name) return I;
    return -1;
  };
  const int32_t IDColumn = Column("ID"), BColumn = Column("B");
  ASSERT_GE(IDColumn, 0);
  ASSERT_GE(BColumn, 0);
  const auto Current = [&] {
    C->GetRow(*Row);
    return std::make_pair(Row->RowValues().GetValue(IDColumn)->GetAsInteger(),
                          Row->RowValues().GetValue(BColumn)->GetAsInteger());
  };
  C->First();
  EXPECT_EQ(Current().first, 1);
  C->Next();
  C->Prior();
  const int64_t Before = HeaderReads();
  C->Next();
  EXPECT_EQ(Current().first, 2);
  C->Prior();
  EXPECT_EQ(Current().first, 1);
  EXPECT_EQ(HeaderReads(), Before) << "moves without a commit read no header";
  // Rows ahead of the cursor: one changed, one appended.
  ASSERT_TRUE(CommitElsewhere({"UPDATE T SET B = 333 WHERE ID = 3", "INSERT INTO T (ID, B) VALUES (4, 40)"}));
  std::vector<std::pair<int32_t, int32_t>> Seen;
  for (C->Next(); !C->Eof(); C->Next()) Seen.push_back(Current());
  EXPECT_EQ(Seen, (std::vector<std::pair<int32_t, int32_t>>{{2, 20}, {3, 333}, {4, 40}}));
  EXPECT_GT(HeaderReads(), Before);
}

// The first column of the only row of a query, prepared, run and freed.
int64_t ChangeCheckValue(TVXLDatabaseManager& Db, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> St(Db.PrepareStatement(SQL));
  TCursorPtr R(St->Execute());
  if (R->GetEof()) return -1;
  auto Row = R->CreateRow();
  R->GetCurrentRow(*Row, false);
  TVXLValue* V = Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
  const int64_t Result = V->GetIsNull() ? -2 : V->GetAsLargeInt();
  St->CloseResult(R.release());
  return Result;
}

TEST_F(ChangeCheck, StatementsSeeAnotherProcessesDefinitionsThroughTheCatalogCounter) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM T"), 3);
  const int64_t Before = D->CatalogManager().HeaderReads;
  for (int32_t I = 0; I < 5; ++I) EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM T WHERE B > 10"), 2);
  EXPECT_EQ(D->CatalogManager().HeaderReads, Before) << "no definition changed: the counter answers";

  // A new table and a new column, each committed by another
  // process, are seen by the next statement here.
  ASSERT_TRUE(CommitElsewhere({"CREATE TABLE U (ID INTEGER NOT NULL, PRIMARY KEY (ID))", "INSERT INTO U (ID) VALUES (7)",
                               "ALTER TABLE T ADD COLUMN C INTEGER", "UPDATE T SET C = ID + 100"}));
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT ID FROM U"), 7);
  EXPECT_GT(D->CatalogManager().HeaderReads, Before) << "the moved counter sends the statement to the file";
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT MAX(C) FROM T"), 103);
  const int64_t After = D->CatalogManager().HeaderReads;
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT MIN(C) FROM T"), 101);
  EXPECT_EQ(D->CatalogManager().HeaderReads, After);

  // This session's own definition change moves the counter too: another
  // process that has read the catalog sees it (checked here through a
  // process that reads what this one just made).
  Exec(*D, "CREATE TABLE V (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM V"), 0);
  ASSERT_TRUE(CommitElsewhere({"INSERT INTO V (ID) SELECT ID FROM T"}));
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM V"), 3);
}

TEST_F(ChangeCheck, ResultTablesAreKeptForQueriesOfTheirDefinitionOnly) {
  TVXLTemporaryTables& Temporary = D->Catalog().DefaultSchema()->TemporaryTables();
  // Statements prepared and freed one after the other: the same definition
  // takes the kept table (emptied), another definition one of its own.
  struct TCase {
    const char* SQL;
    int64_t Value;
  };
  const TCase Cases[] = {
      {"SELECT COUNT(*) FROM T WHERE B > 10", 2}, {"SELECT COUNT(*) FROM T WHERE B > 20", 1},
      {"SELECT MAX(B) FROM T", 30},               {"SELECT COUNT(*) FROM T WHERE B > 0", 3},
      {"SELECT B FROM T WHERE ID = 2", 20},       {"SELECT B + 1 FROM T WHERE ID = 1", 11},
      {"SELECT MAX(B) FROM T WHERE ID < 3", 20},  {"SELECT SUM(ID) FROM T", 6},
  };
  for (int32_t Round = 0; Round < 3; ++Round)
    for (const TCase& C : Cases) EXPECT_EQ(ChangeCheckValue(*D, C.SQL), C.Value) << C.SQL << " round " << Round;
  EXPECT_LE(D->KeptResultCount(), TVXLLocalDatabaseManager::KeptResultTables);
  EXPECT_LE(Temporary.Count(), TVXLLocalDatabaseManager::KeptResultTables) << "no result table is left behind";

  // Statements one after another whose results differ only in an item's
  // name, type or count, or in the columns read, never share a table: each
  // shows its own columns.
  struct TShape {
    const char* SQL;
    const char* Name;
    int32_t DataType;
    int32_t Columns;
    int64_t Value;
  };
  const TShape Shapes[] = {
      {"SELECT COUNT(*) AS N FROM T WHERE B > 10", "N", DataTypeInteger, 1, 2},
      {"SELECT COUNT(*) AS M FROM T WHERE B > 10", "M", DataTypeInteger, 1, 2},
      {"SELECT MAX(B) AS M FROM T WHERE B > 10", "M", DataTypeInteger, 1, 30},
      {"SELECT MAX(B * 1.5) AS M FROM T WHERE B > 10", "M", DataTypeFloat, 1, 45},
      {"SELECT MAX(B) AS M, COUNT(*) AS N FROM T", "M", DataTypeInteger, 2, 30},
      {"SELECT MAX(ID) AS M FROM T WHERE B < 30", "M", DataTypeInteger, 1, 2},
      {"SELECT B + 0 AS K FROM T WHERE ID = 1", "K", DataTypeInteger, 1, 10},
      {"SELECT B + 1 AS M FROM T WHERE ID = 1", "M", DataTypeInteger, 1, 11},
      // Joins: keyed by their items as a single table's query is.
      {"SELECT COUNT(*) AS N FROM T X, T Y WHERE X.ID = Y.ID AND X.B > 10", "N", DataTypeInteger, 1, 2},
      {"SELECT MAX(X.B * 1.5) AS N FROM T X, T Y WHERE X.ID = Y.ID", "N", DataTypeFloat, 1, 45},
      {"SELECT MAX(Y.B) AS M, COUNT(*) AS N FROM T X, T Y WHERE X.B = Y.B", "M", DataTypeInteger, 2, 30},
  };
  for (int32_t Round = 0; Round < 2; ++Round)
    for (const TShape& C : Shapes) {
      std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(C.SQL));
      TCursorPtr R(St->Execute());
      ASSERT_FALSE(R->GetEof()) << C.SQL;
      EXPECT_EQ(R->CursorColumns().Count(), C.Columns) << C.SQL;
      const TVXLColumn* Column = R->CursorColumns().GetColumn(0)->GetSourceColumn();
      EXPECT_EQ(Column->Name(), C.Name) << C.SQL << " round " << Round;
      EXPECT_EQ(Column->DataType(), C.DataType) << C.SQL << " round " << Round;
      auto Row = R->CreateRow();
      R->GetCurrentRow(*Row, false);
      EXPECT_EQ(Row->RowValues().GetValue(Column->Index())->GetAsLargeInt(), C.Value) << C.SQL;
      Row.reset();
      St->CloseResult(R.release());
    }

  // A changed definition of the source (the column's type) changes the
  // result's: the kept table is not taken for it.
  const int32_t Kept = D->KeptResultCount();
  ASSERT_GT(Kept, 0);
  Exec(*D, "ALTER TABLE T ALTER COLUMN B AS BIGINT");
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT MAX(B) FROM T"), 30);
  {
    std::unique_ptr<TVXLStatementManager> Max(D->PrepareStatement("SELECT MAX(B) FROM T WHERE ID < 3"));
    TCursorPtr R(Max->Execute());
    EXPECT_EQ(R->CursorColumns().GetColumn(0)->GetSourceColumn()->DataType(), DataTypeBigInt);
    Max->CloseResult(R.release());
  }
  for (const char* Joined : {"SELECT MAX(X.B) FROM T X, T Y WHERE X.ID = Y.ID",
                             "SELECT MAX(X.B) FROM T X, T Y WHERE X.ID = Y.ID AND Y.ID < 3"}) {
    std::unique_ptr<TVXLStatementManager> Max(D->PrepareStatement(Joined));
    TCursorPtr R(Max->Execute());
    EXPECT_EQ(R->CursorColumns().GetColumn(0)->GetSourceColumn()->DataType(), DataTypeBigInt) << Joined;
    Max->CloseResult(R.release());
  }
  std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement("SELECT B FROM T WHERE ID = 3"));
  TCursorPtr R(St->Execute());
  EXPECT_EQ(R->CursorColumns().GetColumn(0)->GetSourceColumn()->DataType(), DataTypeBigInt);
  St->CloseResult(R.release());
  St.reset();

  // A result still read after its statement went is not kept until its
  // cursor goes; the next statement of its definition makes its own.
  std::unique_ptr<TVXLStatementManager> First(D->PrepareStatement("SELECT COUNT(*) FROM T WHERE B > 10"));
  TCursorPtr Open(First->Execute());
  First.reset();
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM T WHERE B > 10"), 2);
  auto Row = Open->CreateRow();
  Open->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->RowValues().GetValue(Open->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger(), 2);
  Row.reset();
  Open.reset();
  EXPECT_LE(Temporary.Count(), TVXLLocalDatabaseManager::KeptResultTables);

  // The close drops the kept tables with the others.
  TVXLDatabaseManager* Closing = D;
  S->CloseDatabase(Closing);
  D = static_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
  EXPECT_EQ(D->KeptResultCount(), 0);
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM T WHERE B > 10"), 2);
}

// The value of a query, or -99 when it fails.
int64_t ValueOrFailure(TVXLDatabaseManager& Db, const std::string& SQL) {
  try {
    return ChangeCheckValue(Db, SQL);
  } catch (const EVXLException&) {
    return -99;
  }
}

// A table its last statement left keeps its files open and its cache for
// the next statement, holding nothing that stands in anyone's way: another
// process or session commits to it, drops, alters, optimizes or repairs it
// (the last two replace its files) while it is kept, or opens it
// exclusively, and the next statement here sees the result.
TEST_F(ChangeCheck, AKeptTableSeesWhatOthersDidToItMeanwhile) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  struct TCase {
    const char* Name;
    std::vector<std::string> Elsewhere;
    const char* Check;
    int64_t Value;
    // Run here before the change elsewhere (a join of the same items as
    // Check, so that Check finds its result's definition known).
    const char* Before = nullptr;
    int64_t BeforeValue = 0;
  };
  const std::vector<TCase> Cases = {
      {"committed", {"UPDATE T SET B = B + 1 WHERE ID = 2", "INSERT INTO T (ID, B) VALUES (4, 40)"},
       "SELECT SUM(B) FROM T", 101},
      {"dropped", {"DROP TABLE T"}, "SELECT SUM(B) FROM T", -99},
      {"dropped and made again",
       {"DROP TABLE T", "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))",
        "INSERT INTO T (ID, B) VALUES (9, 5)"},
       "SELECT SUM(B) FROM T", 5},
      {"altered", {"ALTER TABLE T ADD COLUMN C INTEGER", "UPDATE T SET C = ID + 40"}, "SELECT MAX(C) FROM T", 43},
      {"altered under a join",
       {"ALTER TABLE T ALTER COLUMN B AS BIGINT", "UPDATE T SET B = B + 3000000000 WHERE ID = 3"},
       "SELECT MAX(X.B) FROM T X, T Y WHERE X.ID = Y.ID", 3000000030,
       "SELECT MAX(X.B) FROM T X, T Y WHERE X.ID = Y.ID AND Y.ID > 1", 30},
      {"optimized", {"DELETE FROM T WHERE ID = 1", "OPTIMIZE TABLE T"}, "SELECT SUM(B) FROM T", 50},
      {"repaired", {"UPDATE T SET B = 7 WHERE ID = 3", "REPAIR TABLE T"}, "SELECT SUM(B) FROM T", 37},
  };
  for (const TSide& Side : Sides()) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " by " + Side.Name);
      try {
        Exec(*D, "DROP TABLE T");
      } catch (const EVXLException&) {
      }
      Exec(*D, "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
      for (int32_t ID = 1; ID <= 3; ++ID)
        Exec(*D, "INSERT INTO T (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
      EXPECT_EQ(ChangeCheckValue(*D, "SELECT SUM(B) FROM T"), 60);
      EXPECT_EQ(ChangeCheckValue(*D, "SELECT B FROM T WHERE ID = 2"), 20);
      if (Case.Before) {
        EXPECT_EQ(ChangeCheckValue(*D, Case.Before), Case.BeforeValue);
      }
      ASSERT_TRUE(Manager().IsWarm());
      EXPECT_FALSE(Manager().Opened);
      ASSERT_TRUE(Side.Commit(Case.Elsewhere)) << "the kept table stood in the way";
      EXPECT_EQ(ValueOrFailure(*D, Case.Check), Case.Value);
      EXPECT_TRUE(ManagersBelongToTheCatalog());
    }
  }
  // Another session opens the kept table exclusively; while it holds it,
  // this session's statements cannot have the table.
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT SUM(B) FROM T"), 37);
  ASSERT_TRUE(Manager().IsWarm());
  {
    std::unique_ptr<TVXLLocalSessionManager> Other = AdminSession("B");
    TVXLDatabaseManager* Db = Other->OpenDatabase("Db", ltShared);
    TCursorPtr Exclusive(Db->OpenTable("", "T", false, true));
    EXPECT_EQ(ValueOrFailure(*D, "SELECT SUM(B) FROM T"), -99);
    Exclusive.reset();
    Other->CloseDatabase(Db);
  }
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT SUM(B) FROM T"), 37);
}

// A kept table wakes for a statement without its files' flocks: the
// table's shared lock, held until the statement lets the table go, is what
// keeps another process or session from dropping or altering it, with the
// same refusal as ever. Once the statement is freed, the same change goes
// ahead.
TEST_F(ChangeCheck, ATableInUseWithoutFlocksIsStillRefusedToOthers) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  // The message of the first statement that fails, empty when all succeed.
  const auto FailureElsewhere = [this](const std::string& SQL) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return std::string("no pipe");
    const bool Ran = InChildProcess("Dropper", [&](TVXLDatabaseManager& Db) {
      std::string Message;
      try {
        Exec(Db, SQL);
      } catch (const EVXLException& E) {
        Message = E.what();
      }
      const ssize_t Written = write(Pipe[1], Message.data(), Message.size());
      return Written == static_cast<ssize_t>(Message.size()) ? 0 : 3;
    });
    close(Pipe[1]);
    std::string Message;
    char Buffer[256];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Message.append(Buffer, static_cast<size_t>(N));
    close(Pipe[0]);
    return Ran ? Message : std::string("the child failed");
  };
  const auto FailureInSecondSession = [this](const std::string& SQL) {
    std::unique_ptr<TVXLLocalSessionManager> Other = AdminSession("B");
    TVXLDatabaseManager* Db = Other->OpenDatabase("Db", ltShared);
    std::string Message;
    try {
      Exec(*Db, SQL);
    } catch (const EVXLException& E) {
      Message = E.what();
    }
    Other->CloseDatabase(Db);
    return Message;
  };
  struct TSide {
    const char* Name;
    std::function<std::string(const std::string&)> Failure;
  };
  const TSide Sides[] = {{"another process", FailureElsewhere}, {"a second session", FailureInSecondSession}};
  const std::string Refused = "Cannot lock the table T for exclusive access";
  for (const TSide& Side : Sides) {
    SCOPED_TRACE(Side.Name);
    // The second statement finds the table warm with its counter checked.
    EXPECT_EQ(ChangeCheckValue(*D, "SELECT SUM(B) FROM T"), 60);
    EXPECT_EQ(ChangeCheckValue(*D, "SELECT SUM(B) FROM T"), 60);
    ASSERT_TRUE(Manager().IsWarm());
    std::unique_ptr<TVXLStatementManager> InUse(D->PrepareStatement("SELECT SUM(B) FROM T"));
    TCursorPtr Result(InUse->Execute());
    ASSERT_TRUE(Manager().Opened);
    for (TVXLTableFileManager* F : Manager().GetFiles()) {
      if (F && F->GetFile()) {
        EXPECT_FALSE(static_cast<TVXLOSFile&>(F->GetFile()->GetFile()).HoldsFlock());
      }
    }
    for (const char* SQL : {"DROP TABLE T", "ALTER TABLE T ADD COLUMN C INTEGER"})
      EXPECT_NE(Side.Failure(SQL).find(Refused), std::string::npos) << SQL;
    Result.reset();
    InUse.reset();
    ASSERT_TRUE(Manager().IsWarm());
    EXPECT_EQ(Side.Failure("DROP TABLE T"), "");
    EXPECT_EQ(ValueOrFailure(*D, "SELECT SUM(B) FROM T"), -99);
    Exec(*D, "CREATE TABLE T (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
    for (int32_t ID = 1; ID <= 3; ++ID)
      Exec(*D, "INSERT INTO T (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
  }
}

// A statement prepared per query finds the table as the last one left it:
// the same open files, its rows in the cache, no header read.
TEST_F(ChangeCheck, AStatementPreparedPerQueryFindsTheTableWarm) {
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT B FROM T WHERE ID = 2"), 20);
  ASSERT_TRUE(Manager().IsWarm());
  const TVXLFileStream* File = Manager().GetRowsetManager()->GetFile();
  const int64_t Reads = Manager().GetRowsetManager()->Reads + Manager().GetIndexManager()->Reads;
  const int64_t Headers = HeaderReads();
  for (int32_t ID = 1; ID <= 3; ++ID)
    EXPECT_EQ(ChangeCheckValue(*D, "SELECT B FROM T WHERE ID = " + std::to_string(ID)), ID * 10);
  EXPECT_EQ(Manager().GetRowsetManager()->GetFile(), File);
  EXPECT_EQ(Manager().GetRowsetManager()->Reads + Manager().GetIndexManager()->Reads, Reads);
  EXPECT_EQ(HeaderReads(), Headers);
  // A write of this session keeps the cache current: the next statement
  // reads nothing either.
  Exec(*D, "UPDATE T SET B = 21 WHERE ID = 2");
  ASSERT_TRUE(Manager().IsWarm());
  const int64_t AfterWrite = HeaderReads();
  const int64_t ReadsAfterWrite = Manager().GetRowsetManager()->Reads + Manager().GetIndexManager()->Reads;
  EXPECT_EQ(ChangeCheckValue(*D, "SELECT B FROM T WHERE ID = 2"), 21);
  EXPECT_EQ(HeaderReads(), AfterWrite);
  EXPECT_EQ(Manager().GetRowsetManager()->Reads + Manager().GetIndexManager()->Reads, ReadsAfterWrite);
}

// A join over kept tables, prepared, run and freed per query, costs each
// table one shared lock and one read lock for the walk; its two files wake
// and sleep without a system call (the shared lock keeps out whoever could
// replace them, and while the table's counter stands the names need no
// look); the walk's read locks leave in one release, and so do the
// statement's shared locks when it is freed.
TEST_F(ChangeCheck, AJoinPreparedPerQueryCountsItsSystemCallsPerTable) {
  constexpr int32_t Tables = 4;
  std::string From, Where = "J1.ID = 2";
  for (int32_t K = 1; K <= Tables; ++K) {
    const std::string Name = "J" + std::to_string(K);
    Exec(*D, "CREATE TABLE " + Name + " (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
    for (int32_t ID = 1; ID <= 3; ++ID)
      Exec(*D, "INSERT INTO " + Name + " (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID) + ")");
    From += (K > 1 ? ", " : "") + Name;
    if (K > 1) Where += " AND J" + std::to_string(K - 1) + ".B = " + Name + ".ID";
  }
  const std::string Query = "SELECT COUNT(*) FROM " + From + " WHERE " + Where;
  ASSERT_EQ(ChangeCheckValue(*D, Query), 1);
  auto& LockFile = static_cast<TVXLOSFile&>(D->GetLockManager().GetLockFile()->GetFile());
  std::vector<TVXLOSFile*> Files;
  TVXLTableManagers& All = D->GetTableManagers();
  for (int32_t I = 0; I < All.Count(); ++I)
    if (All.TableItem(I)->BaseTable.GetName()[0] == 'J') {
      ASSERT_TRUE(All.TableItem(I)->IsWarm());
      for (TVXLTableFileManager* F : All.TableItem(I)->GetFiles())
        if (F && F->GetFile()) Files.push_back(&static_cast<TVXLOSFile&>(F->GetFile()->GetFile()));
    }
  ASSERT_EQ(Files.size(), size_t{2 * Tables});
  const auto SharingCalls = [&Files] {
    int64_t N = 0;
    for (const TVXLOSFile* F : Files) N += F->GetSharingCalls();
    return N;
  };
  for (int32_t Run = 0; Run < 3; ++Run) {
    const int64_t Locks = LockFile.GetHandleLockCalls();
    const int64_t Sharing = SharingCalls();
    EXPECT_EQ(ChangeCheckValue(*D, Query), 1);
    // Locks: a shared and a read lock per table, two releases in all.
    EXPECT_EQ(LockFile.GetHandleLockCalls() - Locks, 2 * Tables + 2);
    // Per file a wake and a sleep, neither of which takes or gives up a
    // flock.
    EXPECT_EQ(SharingCalls() - Sharing, 0);
    for (const TVXLOSFile* F : Files) EXPECT_FALSE(F->HoldsFlock());
  }
}

// Whoever takes a table's exclusive lock may replace or rewrite its files
// without a commit (OPTIMIZE, REPAIR, an exclusive open): the lock moves
// the table's counter, so a kept table's next wake looks at its files'
// names again, once, under their flocks; a wake while the counter stands
// makes no system call.
TEST_F(ChangeCheck, AnExclusiveLockElsewhereSendsTheNextWakeToTheNames) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  const auto LockExclusively = [](TVXLDatabaseManager& Db) {
    auto& Local = static_cast<TVXLLocalDatabaseManager&>(Db);
    TVXLBaseTables& Tables = Local.Catalog().DefaultSchema()->BaseTables();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      auto* Table = static_cast<TVXLBaseTable*>(Tables.Item(I));
      if (Table->GetName() != "T") continue;
      Local.GetLockManager().Lock(*Table, ltExclusive);
      Local.GetLockManager().Unlock(*Table, ltExclusive);
      return true;
    }
    return false;
  };
  struct TSideLock {
    const char* Name;
    std::function<bool()> Lock;
  };
  const TSideLock Sides[] = {
      {"another process",
       [&] { return InChildProcess("Locker", [&](TVXLDatabaseManager& Db) { return LockExclusively(Db) ? 0 : 3; }); }},
      {"a second session",
       [&] {
         std::unique_ptr<TVXLLocalSessionManager> Other = AdminSession("B");
         TVXLDatabaseManager* Db = Other->OpenDatabase("Db", ltShared);
         const bool Done = LockExclusively(*Db);
         Other->CloseDatabase(Db);
         return Done;
       }},
  };
  const std::string Query = "SELECT SUM(B) FROM T";
  ASSERT_EQ(ChangeCheckValue(*D, Query), 60);
  ASSERT_EQ(ChangeCheckValue(*D, Query), 60);
  const auto SharingCalls = [this] {
    int64_t N = 0;
    for (TVXLTableFileManager* F : Manager().GetFiles())
      if (F && F->GetFile()) N += static_cast<TVXLOSFile&>(F->GetFile()->GetFile()).GetSharingCalls();
    return N;
  };
  const size_t FileCount = 2;
  for (const TSideLock& Side : Sides) {
    SCOPED_TRACE(Side.Name);
    ASSERT_TRUE(Manager().IsWarm());
    const TVXLFileStream* Rows = Manager().GetRowsetManager()->GetFile();
    ASSERT_TRUE(Side.Lock());
    // Flock, stat of the name, release: the files are still the same.
    int64_t Before = SharingCalls();
    EXPECT_EQ(ChangeCheckValue(*D, Query), 60);
    EXPECT_EQ(SharingCalls() - Before, int64_t{3} * FileCount);
    EXPECT_EQ(Manager().GetRowsetManager()->GetFile(), Rows) << "nothing changed: the files stay open";
    Before = SharingCalls();
    EXPECT_EQ(ChangeCheckValue(*D, Query), 60);
    EXPECT_EQ(SharingCalls() - Before, 0);
  }
}

// Tables touched once each stay warm only within the bounds of their
// database: a count of tables and the bytes of their caches together. The
// most recently used stay; the rest close their files. The table used last
// stays warm alone when its cache is past the bytes (its own settings bound
// it): a large table whose statements are freed after each query keeps its
// cache.
TEST_F(ChangeCheck, WarmTablesStayWithinTheirBoundsTogether) {
  constexpr int32_t Tables = 12;
  for (int32_t I = 0; I < Tables; ++I) {
    const std::string Name = "W" + std::to_string(I);
    Exec(*D, "CREATE TABLE " + Name + " (ID INTEGER NOT NULL, S VARCHAR(200), PRIMARY KEY (ID))");
    Exec(*D, "INSERT INTO " + Name + " (ID, S) SELECT ID, 'abcdefghij' FROM T");
  }
  TVXLTableManagers& Managers = D->GetTableManagers();
  TVXLFileManager& Files = D->GetSchemaFileManager("");
  Managers.CoolAll();
  const int32_t FilesBefore = Files.GetFileCount();
  const auto Touch = [&](int32_t I) {
    EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM W" + std::to_string(I) + " WHERE ID = 2"), 1);
  };
  Touch(0);
  const size_t OneTable = Managers.WarmBytes();
  ASSERT_GT(OneTable, 0u);
  struct TCase {
    const char* Name;
    int32_t MaxTables;
    size_t MaxBytes;
    int32_t Warm;  // tables warm after touching them all
  };
  const TCase Cases[] = {{"by count", 4, size_t{1} << 30, 4},
                         {"by bytes", 100, OneTable * 3 + OneTable / 2, 3},
                         {"one past the bytes", 100, OneTable / 2, 1},
                         {"none", 0, size_t{1} << 30, 0}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Managers.CoolAll();
    Managers.MaxWarmTables = Case.MaxTables;
    Managers.MaxWarmBytes = Case.MaxBytes;
    for (int32_t I = 0; I < Tables; ++I) {
      Touch(I);
      EXPECT_LE(Managers.WarmCount(), Case.MaxTables);
      EXPECT_LE(Managers.WarmBytes(), std::max(Case.MaxBytes, OneTable));
      if (Managers.WarmCount() > 1) {
        EXPECT_LE(Managers.WarmBytes(), Case.MaxBytes);
      }
    }
    EXPECT_EQ(Managers.WarmCount(), Case.Warm);
    // Each warm table keeps its two files open; the others keep none.
    EXPECT_EQ(Files.GetFileCount(), FilesBefore + 2 * Case.Warm);
    EXPECT_EQ(Files.GetDetachedCount(), 0);
    for (int32_t I = 0; I < Managers.Count(); ++I) {
      const std::string Name = Managers.TableItem(I)->BaseTable.GetName();
      if (Name.size() < 2 || Name[0] != 'W') continue;
      EXPECT_EQ(Managers.TableItem(I)->IsWarm(), std::stoi(Name.substr(1)) >= Tables - Case.Warm) << Name;
    }
  }
}

TEST_F(ChangeCheck, ObjectsDroppedElsewhereLeaveNoManagerBehind) {
  // Each case's objects are read here first (their managers stay after the
  // statements end), then changed by the other side; the next statement
  // here reloads the catalog and must drop the managers of what is gone.
  struct TCase {
    const char* Name;
    std::vector<std::string> Elsewhere;
    const char* Check;  // a query answering Value after the change
    int64_t Value;
  };
  const std::vector<TCase> Cases = {
      {"dropped", {"DROP VIEW XV", "DROP TABLE X"}, "SELECT COUNT(*) FROM T", 3},
      {"dropped and made again",
       {"DROP VIEW XV", "DROP TABLE X", "CREATE TABLE X (ID INTEGER NOT NULL, C INTEGER, PRIMARY KEY (ID))",
        "INSERT INTO X (ID, C) VALUES (1, 77)"},
       "SELECT MAX(C) FROM X",
       77},
      {"dropped with another made",
       {"DROP VIEW XV", "DROP TABLE X", "CREATE TABLE Y (ID INTEGER NOT NULL, PRIMARY KEY (ID))"},
       "SELECT COUNT(*) FROM Y",
       0},
      {"altered", {"ALTER TABLE X ADD COLUMN C INTEGER", "UPDATE X SET C = ID + 40"}, "SELECT MAX(C) FROM X", 42},
      {"view dropped", {"DROP VIEW XV"}, "SELECT COUNT(*) FROM X", 2},
      {"function dropped", {"DROP FUNCTION XF"}, "SELECT COUNT(*) FROM X", 2},
  };
  for (const TSide& Side : Sides()) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " by " + Side.Name);
      Exec(*D, "CREATE TABLE X (ID INTEGER NOT NULL, B INTEGER, PRIMARY KEY (ID))");
      Exec(*D, "INSERT INTO X (ID, B) VALUES (1, 10)");
      Exec(*D, "INSERT INTO X (ID, B) VALUES (2, 20)");
      Exec(*D, "CREATE VIEW XV AS SELECT ID FROM X WHERE B > 10");
      EXPECT_EQ(ChangeCheckValue(*D, "SELECT SUM(B) FROM X"), 30);
      EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM XV"), 1);
      Exec(*D, "CREATE FUNCTION XF (N INTEGER) RETURNS INTEGER BEGIN RETURN N * 2; END");
      EXPECT_EQ(ChangeCheckValue(*D, "SELECT XF(B) FROM X WHERE ID = 1"), 20);
      ASSERT_TRUE(Side.Commit(Case.Elsewhere));
      EXPECT_EQ(ChangeCheckValue(*D, Case.Check), Case.Value);
      EXPECT_TRUE(ManagersBelongToTheCatalog());
      // What the case left is cleared for the next one from here, which
      // must find its managers in order too.
      const std::vector<std::string> Clear = {"DROP FUNCTION XF", "DROP VIEW XV", "DROP TABLE X",
                                              "DROP TABLE Y"};
      for (const std::string& SQL : Clear) {
        try {
          Exec(*D, SQL);
        } catch (const EVXLException&) {
        }
      }
      EXPECT_TRUE(ManagersBelongToTheCatalog());
    }
  }
}

// A live query whose condition calls a routine that writes the query's own
// table (a view's, whose live cursor tests the routine) tests each row once
// through the routine's changes, and still sees what another process or
// session commits while it is open: the row the commit deleted is gone,
// the row it added is tested and shown.
TEST_F(ChangeCheck, ALiveQueryWhoseRoutineWritesItsTableTestsEachRowOnceAndSeesOthersCommits) {
  ASSERT_NE(D->GetLockManager().GetChangeCounters(), nullptr) << "the test folder keeps no shared mapping";
  Exec(*D, "CREATE TABLE Calls (N INTEGER)");
  Exec(*D,
       "CREATE FUNCTION Touch (X INTEGER) RETURNS INTEGER BEGIN DECLARE S STATEMENT; DECLARE L STATEMENT; "
       "PREPARE S FROM 'UPDATE T SET B = B + 1 WHERE ID = ?'; EXECUTE S USING X; "
       "PREPARE L FROM 'INSERT INTO Calls VALUES (?)'; EXECUTE L USING X; RETURN 1; END");
  Exec(*D, "CREATE VIEW TV AS SELECT ID, B FROM T WHERE Touch(ID) > 0 AND B + 0 >= 0");
  for (const TSide& Side : Sides()) {
    SCOPED_TRACE(Side.Name);
    Exec(*D, "DELETE FROM T");
    Exec(*D, "DELETE FROM Calls");
    for (int32_t ID = 1; ID <= 8; ++ID)
      Exec(*D, "INSERT INTO T (ID, B) VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement("SELECT ID FROM TV"));
    St->RequestSensitive = true;
    TCursorPtr R(St->Execute());
    ASSERT_TRUE(St->IsSensitive());
    auto Row = R->CreateRow();
    const auto Current = [&] {
      R->GetCurrentRow(*Row, false);
      return Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger();
    };
    std::vector<int32_t> Seen;
    R->First();
    for (int32_t I = 0; I < 3 && !R->GetEof(); ++I, R->Next()) Seen.push_back(Current());
    EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ChangeCheckValue(*D, "SELECT COUNT(*) FROM Calls"), 8) << "each row tested once";
    ASSERT_TRUE(Side.Commit({"DELETE FROM T WHERE ID = 6", "INSERT INTO T (ID, B) VALUES (9, 90)"}));
    for (; !R->GetEof(); R->Next()) Seen.push_back(Current());
    EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 7, 8, 9}));
    // Another's commit is seen whole: at most one more test of each row.
    EXPECT_LE(ChangeCheckValue(*D, "SELECT COUNT(*) FROM Calls"), 8 + 8);
    St->CloseResult(R.release());
  }
}

}  // namespace
}  // namespace changecheck_test
}  // namespace vxl::test
