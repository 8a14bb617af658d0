// Prepared statements through the database manager: one compile for many
// executions, and commits seen by another process.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/child_process.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace statement_test {
namespace {

class Statements : public SessionTest {
 protected:
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  // Adds database "Db" (in the test's folder) to Session's configuration
  // and opens it shared; nullptr when it cannot be opened.
  TVXLLocalDatabaseManager* AddAndOpen(TVXLLocalSessionManager& Session) {
    AddDatabase(Session, "Db", Folder.Path + "/db");
    return Open(Session);
  }
  static void Close(TVXLLocalSessionManager& Session, TVXLLocalDatabaseManager* DB) {
    TVXLDatabaseManager* D = DB;
    Session.CloseDatabase(D);
  }
  static void Run(TVXLLocalDatabaseManager& DB, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // Rows 1..Rows of T (ID, A) with A = ID * Factor, in one transaction.
  static void FillKeyed(TVXLLocalDatabaseManager& DB, int32_t Rows, int32_t Factor) {
    std::unique_ptr<TVXLStatementManager> Insert(DB.PrepareStatement("INSERT INTO T VALUES (?, ?)"));
    DB.StartTransaction({});
    for (int32_t I = 1; I <= Rows; ++I) {
      Insert->Params().GetValue(0)->SetAsInteger(I);
      Insert->Params().GetValue(1)->SetAsInteger(I * Factor);
      std::unique_ptr<TVXLCursor> R(Insert->Execute());
    }
    DB.Commit(true, false);
  }
  static int32_t Count(TVXLLocalDatabaseManager& DB, const std::string& Table) {
    std::unique_ptr<TVXLStatementManager> S(DB.PrepareStatement("SELECT COUNT(*) FROM " + Table));
    std::unique_ptr<TVXLCursor> C(S->Execute());
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->First();
    C->GetCurrentRow(*Row, false);
    TVXLCursorColumns& Visible = C->CursorColumns();
    const int32_t Column = Visible.Count() > 0 ? Visible.GetColumn(0)->GetSourceColumn()->Index() : 1;
    return Row->RowValues().GetValue(Column)->GetAsInteger();
  }
};

TEST_F(Statements, APreparedStatementCompilesOnceForAThousandExecutions) {
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "CREATE TABLE T (ID INTEGER, A VARCHAR(10))");
  std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO T VALUES (?, 'x')"));
  auto& Local = static_cast<TVXLLocalStatementManager&>(*Insert);
  const TVXLExprToken* Tree = Local.Statement().Root();
  ASSERT_EQ(Insert->Params().GetCount(), 1);
  for (int32_t I = 0; I < 1000; ++I) {
    Insert->Params().GetValue(0)->SetAsInteger(I);
    Insert->Execute();
    ASSERT_EQ(Insert->GetRowsAffected(), 1);
  }
  EXPECT_EQ(Local.Statement().Root(), Tree) << "the statement was compiled again";
  EXPECT_EQ(Count(*DB, "T"), 1000);
  Insert.reset();
  Close(*S, DB);
}

// A prepared SELECT runs from its one compiled tree whatever its arguments,
// and a result whose tables did not change is handed out again without
// running the query; a change of a table runs it again.
TEST_F(Statements, APreparedQueryParsesOnceAndReusesAnUnchangedResult) {
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)");
  for (int32_t I = 1; I <= 20; ++I)
    Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I % 4) + ")");

  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  auto& PointLocal = static_cast<TVXLLocalStatementManager&>(*Point);
  ASSERT_EQ(PointLocal.Statement().ParseCount(), 1);
  for (int32_t Key : {3, 8, 21, 3, 17}) {
    SCOPED_TRACE(Key);
    Point->Params().GetValue(0)->SetAsInteger(Key);
    std::unique_ptr<TVXLCursor> C(Point->Execute());
    ASSERT_NE(C, nullptr);
    ASSERT_EQ(C->GetRowCount(), Key <= 20 ? 1 : 0);
    if (Key > 20) continue;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->GetCurrentRow(*Row, false);
    const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    EXPECT_EQ(Row->RowValues().GetValue(Column)->GetAsInteger(), Key % 4);
  }
  EXPECT_EQ(PointLocal.Statement().ParseCount(), 1) << "the statement was parsed again";

  std::unique_ptr<TVXLStatementManager> Groups(DB->PrepareStatement("SELECT A, COUNT(*) FROM T GROUP BY A"));
  auto& GroupsLocal = static_cast<TVXLLocalStatementManager&>(*Groups);
  auto* Query = dynamic_cast<TVXLQueryManager*>(GroupsLocal.ExecutionManager());
  ASSERT_NE(Query, nullptr);
  const auto RowsOf = [&] {
    std::unique_ptr<TVXLCursor> C(Groups->Execute());
    return C ? C->GetRowCount() : -1;
  };
  EXPECT_EQ(RowsOf(), 4);
  EXPECT_EQ(Query->GenerationCount(), 1);
  EXPECT_EQ(RowsOf(), 4);
  EXPECT_EQ(RowsOf(), 4);
  EXPECT_EQ(Query->GenerationCount(), 1) << "an unchanged result was generated again";
  Run(*DB, "INSERT INTO T VALUES (21, 7)");
  EXPECT_EQ(RowsOf(), 5);
  EXPECT_EQ(Query->GenerationCount(), 2);
  EXPECT_EQ(GroupsLocal.Statement().ParseCount(), 1);

  Point.reset();
  Groups.reset();
  Close(*S, DB);
}

// A prepared look-up by key reads its key's entries only: its rows are
// listed from the index with no filter bitmap built, no row is scanned to
// list them, and another session's insert, update and delete between
// executions show in the next one.
// A bound comparison of a whole-number column that no index serves, tested
// on each row as the aggregate reads it: each argument of the run counts,
// NULL (the argument's or the column's) passes no row, and an argument that
// is not a whole number compares as the evaluator does.
TEST_F(Statements, ABoundConditionOfAnAggregateTakesEachRunsArgument) {
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A BIGINT, S SMALLINT)");
  // A = -10, -9, ..., 9 and S likewise; every fifth row NULL.
  for (int32_t I = 0; I < 20; ++I) {
    const std::string V = I % 5 == 4 ? "NULL" : std::to_string(I - 10);
    Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", " + V + ", " + V + ")");
  }
  struct TCase {
    const char* SQL;
    const char* Argument;  // "NULL", a whole number, or a decimal with '.'
    const char* Expected;  // "SUM(ID)|COUNT(*)"
  };
  const TCase Cases[] = {
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A > ?", "5", "51|3"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A > ?", "-100", "144|16"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A > ?", "NULL", "NULL|0"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A <= ?", "-9", "1|2"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A = ?", "-2", "8|1"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A <> ?", "-2", "136|15"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE A >= ?", "8.5", "18|1"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE S < ?", "-8", "1|2"},
      {"SELECT SUM(ID), COUNT(*) FROM T WHERE S >= ?", "-10", "144|16"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.SQL) + " with " + C.Argument);
    std::unique_ptr<TVXLStatementManager> Q(DB->PrepareStatement(C.SQL));
    // Twice: the second run's argument is the one that counts.
    for (int32_t Pass = 0; Pass < 2; ++Pass) {
      TVXLValue* P = Q->Params().GetValue(0);
      const std::string Argument = Pass == 0 ? "3" : C.Argument;
      if (Argument == "NULL")
        P->SetNull(true);
      else if (Argument.find('.') != std::string::npos)
        P->SetAsFloat(std::stod(Argument));
      else
        P->SetAsLargeInt(std::stoll(Argument));
      std::unique_ptr<TVXLCursor> R(Q->Execute());
      ASSERT_NE(R, nullptr);
      std::unique_ptr<TVXLCursorRow> Row = R->CreateRow();
      R->First();
      R->GetCurrentRow(*Row, false);
      std::string Got;
      for (int32_t I = 0; I < 2; ++I) {
        TVXLValue* V = Row->RowValues().GetValue(R->CursorColumns().GetColumn(I)->GetSourceColumn()->Index());
        Got += (I ? "|" : "") + (V->GetIsNull() ? std::string("NULL") : V->GetAsString());
      }
      if (Pass == 1) {
        EXPECT_EQ(Got, C.Expected);
      }
    }
  }
  Close(*S, DB);
}

TEST_F(Statements, APreparedPointLookUpTouchesItsKeyOnlyAndSeesOtherSessions) {
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER)");
  constexpr int32_t Rows = 12000;  // six pages of bits
  FillKeyed(*DB, Rows, 10);
  auto Other = AdminSession("other");
  TVXLLocalDatabaseManager* OtherDB = Open(*Other);
  ASSERT_NE(OtherDB, nullptr);

  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  struct Case {
    const char* Before;  // run by the other session first ("" none)
    int32_t Key;
    int32_t Expected;  // -1: no row
  } Cases[] = {
      {"", 7, 70},
      {"", Rows, Rows * 10},
      {"", Rows + 1, -1},
      {"INSERT INTO T VALUES (12001, 5)", Rows + 1, 5},
      {"UPDATE T SET A = 1 WHERE ID = 7", 7, 1},
      {"DELETE FROM T WHERE ID = 9000", 9000, -1},
      {"", 8999, 89990},
      {"UPDATE T SET ID = 20000 WHERE ID = 3", 20000, 30},
      {"", 3, -1},
      {"", 0, -1},  // NULL
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Before) + " / key " + std::to_string(C.Key));
    if (*C.Before) Run(*OtherDB, C.Before);
    if (C.Key == 0) Point->Params().GetValue(0)->SetNull(true);
    else Point->Params().GetValue(0)->SetAsInteger(C.Key);
    std::unique_ptr<TVXLCursor> Cursor(Point->Execute());
    auto* Local = dynamic_cast<TVXLLocalCursor*>(Cursor.get());
    ASSERT_NE(Local, nullptr);
    ASSERT_EQ(Cursor->GetRowCount(), C.Expected < 0 ? 0 : 1);
    if (C.Expected >= 0) {
      ASSERT_FALSE(Cursor->GetEof());
      std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
      Cursor->GetCurrentRow(*Row, false);
      const int32_t Column = Cursor->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
      EXPECT_EQ(Row->RowValues().GetValue(Column)->GetAsInteger(), C.Expected);
      Cursor->Next();
      EXPECT_TRUE(Cursor->GetEof());
    } else {
      EXPECT_TRUE(Cursor->GetEof());
    }
    EXPECT_LE(Local->Bitmap().AllocatedWords(), TVXLBitmap::PageWords);
    // The key's rows are listed: no bitmap of the table is built.
    EXPECT_TRUE(Local->RowSetListed());
    EXPECT_EQ(Local->FilterBitmapBuilds(), 0);
    for (int32_t F = 0; F < Local->FilterCount(); ++F) {
      EXPECT_LE(Local->Filter(F)->Bitmap.AllocatedWords(), TVXLBitmap::PageWords) << "filter " << F;
      if (auto* E = dynamic_cast<TVXLExprFilter*>(Local->Filter(F))) {
        EXPECT_EQ(E->RowReads(), 0) << "filter " << F;
      }
    }
  }
  Point.reset();
  TVXLDatabaseManager* D = OtherDB;
  Other->CloseDatabase(D);
  D = DB;
  S->CloseDatabase(D);
}

// A look-up by key whose row the cache holds finds that row with one probe
// of the row cache: the read of a known row takes a cached one before it
// decides how to read a missing one, instead of asking the cache twice.
TEST_F(Statements, APointLookUpOfACachedRowProbesTheRowCacheOnce) {
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  // A cache that holds every row.
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER) MAX ROW BUFFER SIZE 4194304");
  constexpr int32_t Rows = 2000;
  FillKeyed(*DB, Rows, 3);
  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  // Reads the key's row; the row file's cache probes of its execution and
  // the read of its row.
  TVXLRowsetManager* RowFile = nullptr;
  const auto Probes = [&](int32_t Key) {
    const int64_t Before = RowFile ? RowFile->GetCacheSteps() : 0;
    Point->Params().GetValue(0)->SetAsInteger(Key);
    std::unique_ptr<TVXLCursor> Cursor(Point->Execute());
    auto* Local = dynamic_cast<TVXLLocalCursor*>(Cursor.get());
    EXPECT_NE(Local, nullptr);
    if (!Local) return int64_t{0};
    std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
    Cursor->GetCurrentRow(*Row, false);
    const int32_t Column = Cursor->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    EXPECT_EQ(Row->RowValues().GetValue(Column)->GetAsInteger(), Key * 3);
    if (!RowFile) {
      RowFile = Local->Manager.GetRowsetManager();
      return int64_t{0};
    }
    EXPECT_EQ(RowFile, Local->Manager.GetRowsetManager());
    return RowFile->GetCacheSteps() - Before;
  };
  // Every row read once, so that the cache holds them all; then each row
  // again, a probe each (a probe step more where its hash slot is shared).
  for (int32_t Key = 1; Key <= Rows; ++Key) Probes(Key);
  int64_t Steps = 0;
  for (int32_t Key = 1; Key <= Rows; ++Key) Steps += Probes((Key * 7) % Rows + 1);
  EXPECT_LT(Steps, int64_t{2} * Rows) << "a cached row is looked up more than once";
  Point.reset();
  Close(*S, DB);
}

// A walk over the listed rows of index ranges on a table larger than its
// row cache reads the rows the cache does not hold past it: the rows a
// key's look-ups brought into the cache stay there, the cache holds no
// more buffers than before, and the walk still sees the uncommitted
// changes of its transaction.
TEST_F(Statements, ListedRangeWalksLeaveAFullRowCacheAsItWas) {
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER) MAX ROW BUFFER SIZE 32768");
  constexpr int32_t Rows = 20000;
  FillKeyed(*DB, Rows, 10);
  Run(*DB, "CREATE INDEX TA ON T (A)");
  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  std::unique_ptr<TVXLStatementManager> Range(
      DB->PrepareStatement("SELECT COUNT(*), MAX(ID) FROM T WHERE A BETWEEN ? AND ?"));
  TVXLRowsetManager* RowFile = nullptr;
  const auto Look = [&](int32_t Key) {
    Point->Params().GetValue(0)->SetAsInteger(Key);
    std::unique_ptr<TVXLCursor> C(Point->Execute());
    auto* Local = dynamic_cast<TVXLLocalCursor*>(C.get());
    ASSERT_NE(Local, nullptr);
    RowFile = Local->Manager.GetRowsetManager();
  };
  // Look-ups all over the table fill the cache (one row each: the table is
  // larger than the cache); the last ones stay in it.
  for (int32_t Key = 1; Key <= Rows; Key += 37) Look(Key);
  const std::vector<int32_t> Looked = {3, 7777, 19999};
  for (const int32_t Key : Looked) Look(Key);
  ASSERT_NE(RowFile, nullptr);
  ASSERT_GE(RowFile->GetBufferCount(), RowFile->GetBufferCapacity());
  ASSERT_LT(RowFile->GetBufferCapacity(), Rows / 10);
  for (const int32_t Key : Looked) ASSERT_NE(RowFile->PeekCached(Key), nullptr);
  const int32_t Buffers = RowFile->GetBufferCount();
  // The count and the greatest key of the rows with A in [Low, High].
  const auto RangeOf = [&](int32_t Low, int32_t High) {
    Range->Params().GetValue(0)->SetAsInteger(Low);
    Range->Params().GetValue(1)->SetAsInteger(High);
    std::unique_ptr<TVXLCursor> C(Range->Execute());
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->GetCurrentRow(*Row, false);
    TVXLCursorColumns& V = C->CursorColumns();
    return std::make_pair(Row->RowValues().GetValue(V.GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger(),
                          Row->RowValues().GetValue(V.GetColumn(1)->GetSourceColumn()->Index())->GetAsInteger());
  };
  for (int32_t I = 0; I < 40; ++I) {
    const int32_t First = 1 + I * 487;
    EXPECT_EQ(RangeOf(First * 10, (First + 199) * 10), std::make_pair(200, First + 199)) << First;
  }
  EXPECT_EQ(RowFile->GetBufferCount(), Buffers);
  for (const int32_t Key : Looked) EXPECT_NE(RowFile->PeekCached(Key), nullptr) << Key;
  // Changed rows wait in the cache: the walk takes them from there.
  DB->StartTransaction({});
  Run(*DB, "UPDATE T SET ID = ID + 100000 WHERE A BETWEEN 50000 AND 50090");
  Run(*DB, "DELETE FROM T WHERE A = 49000");
  EXPECT_EQ(RangeOf(49000, 51000), std::make_pair(200, 105009));
  DB->Rollback();
  EXPECT_EQ(RangeOf(49000, 51000), std::make_pair(201, 5100));
  Point.reset();
  Range.reset();
  Close(*S, DB);
}

TEST_F(Statements, AnotherProcessSeesCommitsThroughSQL) {
  {
    auto S = AdminSession();
    TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
    ASSERT_NE(DB, nullptr);
    Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY)");
    Close(*S, DB);
  }
  TChild Child([&](TChild& C) {
    auto S = AdminSession("child");
    TVXLLocalDatabaseManager* DB = Open(*S);
    if (!DB) return 1;
    if (!C.Receive('1')) return 2;
    if (Count(*DB, "T") != 1) return 3;
    DB->StartTransaction({});
    Run(*DB, "INSERT INTO T VALUES (2)");
    DB->Commit(true, false);
    C.Send('2');
    if (!C.Receive('3')) return 4;
    Close(*S, DB);
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  auto S = AdminSession("parent");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "INSERT INTO T VALUES (1)");
  Child.Send('1');
  ASSERT_TRUE(Child.Receive('2'));
  EXPECT_EQ(Count(*DB, "T"), 2);
  Child.Send('3');
  EXPECT_EQ(Child.Wait(), 0);
  Close(*S, DB);
}

// A prepared aggregate kept across executions reuses its result only while
// no session of any process committed a change of its table: each step of
// another process shows in the next execution exactly when it is committed,
// also when the row count stays the same and the table's rows are cached.
TEST_F(Statements, AKeptAggregateSeesAnotherProcessesCommitsAndNothingUncommitted) {
  {
    auto S = AdminSession();
    TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
    ASSERT_NE(DB, nullptr);
    Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(20))");
    for (int32_t I = 1; I <= 50; ++I)
      Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", " + std::to_string(I) + ", 'x')");
    Close(*S, DB);
  }
  // Each step of the other process, and the sum the parent must read after
  // it (the sum of 1..50 is 1275).
  struct TStep {
    const char* SQL;
    bool Commit;
    int64_t Sum;
  };
  const std::vector<TStep> Steps = {
      {"UPDATE T SET A = A + 100 WHERE ID = 7", true, 1375},
      {"UPDATE T SET A = A + 1000 WHERE ID = 8", false, 1375},
      {nullptr, true, 2375},  // the open transaction commits
      {"DELETE FROM T WHERE ID = 50", true, 2325},
      {"INSERT INTO T VALUES (51, 5, NULL)", true, 2330},
  };
  TChild Child([&](TChild& C) {
    auto S = AdminSession("child");
    TVXLLocalDatabaseManager* DB = Open(*S);
    if (!DB) return 1;
    bool Open = false;
    for (size_t I = 0; I < Steps.size(); ++I) {
      if (!C.Receive(static_cast<char>('a' + I))) return 2;
      if (!Open) DB->StartTransaction({});
      if (Steps[I].SQL) Run(*DB, Steps[I].SQL);
      Open = !Steps[I].Commit;
      if (!Open) DB->Commit(true, false);
      C.Send(static_cast<char>('A' + I));
    }
    Close(*S, DB);
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  auto S = AdminSession("parent");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  std::unique_ptr<TVXLStatementManager> Sum(DB->PrepareStatement("SELECT SUM(A), COUNT(B) FROM T"));
  auto* Query = dynamic_cast<TVXLQueryManager*>(static_cast<TVXLLocalStatementManager&>(*Sum).ExecutionManager());
  ASSERT_NE(Query, nullptr);
  const auto SumOf = [&] {
    std::unique_ptr<TVXLCursor> C(Sum->Execute());
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->First();
    C->GetCurrentRow(*Row, false);
    const int32_t Column = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    return Row->RowValues().GetValue(Column)->GetAsLargeInt();
  };
  EXPECT_EQ(SumOf(), 1275);
  EXPECT_EQ(SumOf(), 1275);
  EXPECT_EQ(Query->GenerationCount(), 1) << "an unchanged result was generated again";
  for (size_t I = 0; I < Steps.size(); ++I) {
    SCOPED_TRACE(I);
    Child.Send(static_cast<char>('a' + I));
    ASSERT_TRUE(Child.Receive(static_cast<char>('A' + I)));
    EXPECT_EQ(SumOf(), Steps[I].Sum);
  }
  Sum.reset();
  EXPECT_EQ(Child.Wait(), 0);
  Close(*S, DB);
}

TEST_F(Statements, LoggedStatementTextsHaveTheirLiteralsMasked) {
  EXPECT_EQ(MaskSQLLiterals("Expected end of expression but instead found 'secret pw'"),
            "Expected end of expression but instead found '***'");
  EXPECT_EQ(MaskSQLLiterals("no literal"), "no literal");
  auto S = AdminSession();
  TVXLLocalDatabaseManager* DB = AddAndOpen(*S);
  ASSERT_NE(DB, nullptr);
  const EVXLException E = SessionErrorOf([&] { Run(*DB, "CREATE USER X PASSWORD 'topsecret' 'again'"); });
  EXPECT_EQ(E.ErrorCode(), 700);
  EXPECT_EQ(S->LastLogEvent().Function, rcPrepareStatement);
  EXPECT_EQ(S->LastLogEvent().Description.find("again"), std::string::npos) << S->LastLogEvent().Description;
  Close(*S, DB);
}

}  // namespace
}  // namespace statement_test
}  // namespace vxl::test
