// A prepared look-up run again and again: the result its user closes
// through the statement is handed out by the next execution, and every
// execution still shows what was committed before it, by this session,
// another session or another process, and nothing uncommitted.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/child_process.h"
#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace keptresult_test {
namespace {

class KeptResults : public SessionTest {
 protected:
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  static void Run(TVXLLocalDatabaseManager& DB, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // T (ID, A, B) with IDs 1 .. 50 and A = ID * 10.
  void MakeTable(TVXLLocalDatabaseManager& DB) {
    Run(DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(10))");
    std::unique_ptr<TVXLStatementManager> Insert(DB.PrepareStatement("INSERT INTO T VALUES (?, ?, 'x')"));
    for (int32_t I = 1; I <= 50; ++I) {
      Insert->Params().GetValue(0)->SetAsInteger(I);
      Insert->Params().GetValue(1)->SetAsInteger(I * 10);
      std::unique_ptr<TVXLCursor> R(Insert->Execute());
    }
  }
  // A new session S with Db open in it and T made.
  void OpenWithTable(std::unique_ptr<TVXLLocalSessionManager>& S, TVXLLocalDatabaseManager*& DB) {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = Open(*S);
    ASSERT_NE(DB, nullptr);
    MakeTable(*DB);
  }
  // A second session with Db open in it.
  void OpenOther(std::unique_ptr<TVXLLocalSessionManager>& Other, TVXLLocalDatabaseManager*& OtherDB) {
    Other = AdminSession("other");
    OtherDB = Open(*Other);
    ASSERT_NE(OtherDB, nullptr);
  }
  static TVXLQueryManager& QueryOf(TVXLStatementManager& S) {
    return *dynamic_cast<TVXLQueryManager*>(static_cast<TVXLLocalStatementManager&>(S).ExecutionManager());
  }
  // Key 0 passes NULL.
  static void SetKey(TVXLStatementManager& S, int32_t Key) {
    if (Key == 0)
      S.Params().GetValue(0)->SetNull(true);
    else
      S.Params().GetValue(0)->SetAsInteger(Key);
  }
  // The A of the result's only row, -1 when it has none; the row count, the
  // end flags and the statement's count must agree with it.
  static int32_t OnlyValue(TVXLStatementManager& S, TVXLCursor& C) {
    const int32_t Rows = C.GetRowCount();
    EXPECT_EQ(S.GetRowsAffected(), Rows);
    if (Rows == 0) {
      EXPECT_TRUE(C.GetEof());
      return -1;
    }
    EXPECT_EQ(Rows, 1);
    EXPECT_FALSE(C.GetEof());
    std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
    C.GetCurrentRow(*Row, false);
    const int32_t Column = C.CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    const int32_t Value = Row->RowValues().GetValue(Column)->GetAsInteger();
    C.Next();
    EXPECT_TRUE(C.GetEof());
    return Value;
  }
};

// Between executions: nothing, another argument, writes of this session and
// of another one (committed or not), a key moved away and back.
TEST_F(KeptResults, EachExecutionOfAKeptResultShowsTheRowsAsCommittedBeforeIt) {
  std::unique_ptr<TVXLLocalSessionManager> S, Other;
  TVXLLocalDatabaseManager *DB = nullptr, *OtherDB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  ASSERT_NO_FATAL_FAILURE(OpenOther(Other, OtherDB));
  const auto Mine = [&](const char* SQL) { return [&DB, SQL] { Run(*DB, SQL); }; };
  const auto Theirs = [&](const char* SQL) { return [&OtherDB, SQL] { Run(*OtherDB, SQL); }; };

  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  struct Case {
    std::function<void()> Before;
    int32_t Key;
    int32_t Expected;  // -1: no row
  } Cases[] = {
      {nullptr, 7, 70},
      {nullptr, 8, 80},
      {nullptr, 51, -1},
      {Theirs("UPDATE T SET A = 1 WHERE ID = 8"), 8, 1},
      {Mine("UPDATE T SET A = 2 WHERE ID = 8"), 8, 2},
      {Theirs("DELETE FROM T WHERE ID = 8"), 8, -1},
      {Theirs("INSERT INTO T VALUES (8, 5, 'y')"), 8, 5},
      {Theirs("UPDATE T SET ID = 100 WHERE ID = 9"), 9, -1},
      {nullptr, 100, 90},
      {Mine("DELETE FROM T WHERE ID = 100"), 100, -1},
      {nullptr, 0, -1},
      {[&] {
         OtherDB->StartTransaction({});
         Run(*OtherDB, "UPDATE T SET A = 3 WHERE ID = 7");
       },
       7, 70},
      {[&] { OtherDB->Commit(true, false); }, 7, 3},
      {Mine("INSERT INTO T VALUES (51, 4, 'z')"), 51, 4},
  };
  const TVXLCursor* Previous = nullptr;
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE("case " + std::to_string(I));
    if (C.Before) C.Before();
    SetKey(*Point, C.Key);
    TVXLCursor* Result = Point->Execute();
    ASSERT_NE(Result, nullptr);
    if (Previous) {
      EXPECT_EQ(Result, Previous) << "the closed result was not handed out again";
    }
    EXPECT_EQ(OnlyValue(*Point, *Result), C.Expected);
    Previous = Result;
    Point->CloseResult(Result);
    EXPECT_TRUE(QueryOf(*Point).HoldsSpareCursor());
  }
  Point.reset();
  TVXLDatabaseManager* D = OtherDB;
  Other->CloseDatabase(D);
  D = DB;
  S->CloseDatabase(D);
}

// A result still open when the statement runs again, or one its user
// changed, is not handed out again; the next execution's cursor shows the
// query's rows as a new one would.
TEST_F(KeptResults, AResultStillOpenOrChangedByItsUserIsNotKept) {
  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  TVXLQueryManager& Query = QueryOf(*Point);

  // Still open: the second execution makes a cursor of its own; the first
  // stays usable, and only the one handed out last is kept.
  SetKey(*Point, 3);
  std::unique_ptr<TVXLCursor> First(Point->Execute());
  SetKey(*Point, 4);
  TVXLCursor* Second = Point->Execute();
  ASSERT_NE(Second, First.get());
  EXPECT_EQ(OnlyValue(*Point, *Second), 40);
  First->First();
  EXPECT_FALSE(First->GetEof());
  Point->CloseResult(First.release());
  EXPECT_FALSE(Query.HoldsSpareCursor());
  Point->CloseResult(Second);
  EXPECT_TRUE(Query.HoldsSpareCursor());

  struct Change {
    const char* Name;
    std::function<void(TVXLCursor&)> Apply;
  } Changes[] = {
      {"own filter",
       [](TVXLCursor& C) { C.ActivateFilter(C.CreateFilter("A > 100000", false, false, false)); }},
      {"key range",
       [](TVXLCursor& C) {
         TVXLContainedCursorKeyValues Key(C);
         Key.GetValue(0)->SetAsInteger(49);
         C.SetRange(Key, Key);
       }},
      {"sequence range", [](TVXLCursor& C) { C.SetSequenceRange(2, 3); }},
      {"owner",
       [](TVXLCursor& C) {
         struct TOwner : TVXLLocalCursorOwner {
           void CursorFreed(TVXLLocalCursor&) noexcept override {}
         };
         static TOwner Owner;
         static_cast<TVXLLocalCursor&>(C).SetOwner(&Owner);
       }},
  };
  for (const Change& Ch : Changes) {
    SCOPED_TRACE(Ch.Name);
    SetKey(*Point, 5);
    TVXLCursor* Result = Point->Execute();
    ASSERT_NE(Result, nullptr);
    Ch.Apply(*Result);
    Point->CloseResult(Result);
    EXPECT_FALSE(Query.HoldsSpareCursor());
    SetKey(*Point, 6);
    Result = Point->Execute();
    EXPECT_EQ(OnlyValue(*Point, *Result), 60);
    Point->CloseResult(Result);
    EXPECT_TRUE(Query.HoldsSpareCursor());
  }
  // A database closing frees its statements with the result they keep.
  (void)Point.release();
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// A user's key and sequence ranges on a look-up's result narrow what it
// shows and never widen it: whatever range is set or cancelled, the result
// shows only rows the WHERE accepts, the same both ways, and counts them.
TEST_F(KeptResults, RangesOnALookUpsResultShowOnlyRowsTheWhereAccepts) {
  std::unique_ptr<TVXLLocalSessionManager> S, Other;
  TVXLLocalDatabaseManager *DB = nullptr, *OtherDB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  ASSERT_NO_FATAL_FAILURE(OpenOther(Other, OtherDB));
  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));

  using TValues = std::vector<int32_t>;
  // The A values the result shows forwards; backwards they must be the
  // same, and the row count their number.
  const auto Shown = [](TVXLCursor& C) {
    const int32_t Column = C.CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
    const auto Value = [&] {
      C.GetCurrentRow(*Row, false);
      return Row->RowValues().GetValue(Column)->GetAsInteger();
    };
    TValues Forward, Backward;
    for (C.First(); !C.GetEof(); C.Next()) Forward.push_back(Value());
    for (C.Last(); !C.GetBof(); C.Prior()) Backward.insert(Backward.begin(), Value());
    EXPECT_EQ(Forward, Backward) << "forwards and backwards differ";
    EXPECT_EQ(C.GetRowCount(), static_cast<int32_t>(Forward.size()));
    return Forward;
  };
  const auto Range = [](int32_t From, int32_t To) {
    return [From, To](TVXLCursor& C) {
      TVXLContainedCursorKeyValues Start(C), End(C);
      Start.GetValue(0)->SetAsInteger(From);
      End.GetValue(0)->SetAsInteger(To);
      C.SetRange(Start, End);
    };
  };
  const auto Sequence = [](int32_t From, int32_t To) {
    return [From, To](TVXLCursor& C) { C.SetSequenceRange(From, To); };
  };
  const auto Cancel = [](TVXLCursor& C) { C.CancelRange(); };
  const auto CancelSequence = [](TVXLCursor& C) { C.CancelSequenceRange(); };
  const auto Theirs = [&](const char* SQL) { return [&OtherDB, SQL](TVXLCursor&) { Run(*OtherDB, SQL); }; };
  using TStep = std::function<void(TVXLCursor&)>;
  struct Case {
    const char* Name;
    int32_t Key;
    std::vector<TStep> Steps;
    TValues Expected;
  } Cases[] = {
      {"range around the key", 5, {Range(1, 50)}, {50}},
      {"range of the key alone", 5, {Range(5, 5)}, {50}},
      {"range beside the key", 5, {Range(10, 20)}, {}},
      {"range cancelled", 5, {Range(10, 20), Cancel}, {50}},
      {"cancelled without a range", 5, {Cancel}, {50}},
      {"range replaced by a wider one", 5, {Range(5, 5), Range(1, 50)}, {50}},
      {"range replaced by one beside", 5, {Range(1, 50), Range(6, 50)}, {}},
      {"range on a missing key", 51, {Range(1, 100)}, {}},
      {"sequence range around the key", 5, {Sequence(3, 5)}, {50}},
      {"sequence range past the end", 5, {Sequence(5, 500)}, {50}},
      {"sequence range beside the key", 5, {Sequence(1, 3)}, {}},
      {"sequence range cancelled", 5, {Sequence(1, 3), CancelSequence}, {50}},
      {"sequence range kept when a key range is cancelled", 5, {Sequence(1, 3), Range(1, 50), Cancel}, {}},
      {"cancelled, then another session moves a row onto the key", 5,
       {Cancel, Theirs("UPDATE T SET ID = 1000 WHERE ID = 5"), Theirs("UPDATE T SET ID = 5 WHERE ID = 6")}, {60}},
      {"cancelled, then another session moves the key's row away", 5,
       {Cancel, Theirs("UPDATE T SET ID = 6 WHERE ID = 5")}, {}},
      {"cancelled, then another session moves it back", 5,
       {Range(1, 50), Cancel, Theirs("UPDATE T SET ID = 5 WHERE ID = 1000")}, {50}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetKey(*Point, C.Key);
    TVXLCursor* Result = Point->Execute();
    ASSERT_NE(Result, nullptr);
    for (const TStep& Step : C.Steps) Step(*Result);
    EXPECT_EQ(Shown(*Result), C.Expected);
    // A key the WHERE rejects cannot be reached either.
    TVXLContainedCursorKeyValues Other(*Result);
    Other.GetValue(0)->SetAsInteger(7);
    EXPECT_FALSE(Result->FindKey(Other, false, false));
    Point->CloseResult(Result);
  }
  // The next execution, with another argument, shows that key's row alone.
  SetKey(*Point, 7);
  TVXLCursor* Result = Point->Execute();
  EXPECT_EQ(OnlyValue(*Point, *Result), 70);
  Point->CloseResult(Result);
  Point.reset();
  TVXLDatabaseManager* D = OtherDB;
  Other->CloseDatabase(D);
  D = DB;
  S->CloseDatabase(D);
}

// Each step of another process shows in the next execution of the kept
// result exactly when it is committed.
TEST_F(KeptResults, AnotherProcessesCommitShowsInTheNextExecution) {
  {
    std::unique_ptr<TVXLLocalSessionManager> S;
    TVXLLocalDatabaseManager* DB = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
  }
  struct TStep {
    const char* SQL;  // nil: only the commit
    bool Commit;
    int32_t Key;
    int32_t Expected;
  };
  const std::vector<TStep> Steps = {
      {"UPDATE T SET A = 7 WHERE ID = 20", true, 20, 7},
      {"UPDATE T SET A = 8 WHERE ID = 20", false, 20, 7},
      {nullptr, true, 20, 8},
      {"DELETE FROM T WHERE ID = 21", true, 21, -1},
      {"INSERT INTO T VALUES (21, 9, NULL)", true, 21, 9},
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
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
    return 0;
  });
  ASSERT_TRUE(Child.Started());
  auto S = AdminSession("parent");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  const auto Look = [&](int32_t Key) {
    SetKey(*Point, Key);
    TVXLCursor* Result = Point->Execute();
    const int32_t Value = OnlyValue(*Point, *Result);
    Point->CloseResult(Result);
    return Value;
  };
  EXPECT_EQ(Look(20), 200);
  EXPECT_EQ(Look(21), 210);
  for (size_t I = 0; I < Steps.size(); ++I) {
    SCOPED_TRACE(I);
    Child.Send(static_cast<char>('a' + I));
    ASSERT_TRUE(Child.Receive(static_cast<char>('A' + I)));
    EXPECT_EQ(Look(Steps[I].Key), Steps[I].Expected);
    EXPECT_TRUE(QueryOf(*Point).HoldsSpareCursor());
  }
  Point.reset();
  EXPECT_EQ(Child.Wait(), 0);
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// Statements prepared, run and freed one after the other (a query written
// out per call): the cursor the last one's user closed stays with the kept
// result table and the next statement of the same result definition hands
// it out again, the same object, shown as a new cursor would show it: the
// items' names and types, one row, read-only, its Refresh running that
// statement's query again. A statement of another definition, or one whose
// predecessor's cursor is still open, makes its own.
TEST_F(KeptResults, AStatementPreparedPerQueryHandsOutTheCursorItsPredecessorLeft) {
  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  struct TShown {
    int64_t N, M;
  };
  const auto Check = [](TVXLCursor& C, const char* First, const char* Second, TShown Expected) {
    ASSERT_EQ(C.CursorColumns().Count(), 2);
    const TVXLColumn* N = C.CursorColumns().GetColumn(0)->GetSourceColumn();
    const TVXLColumn* M = C.CursorColumns().GetColumn(1)->GetSourceColumn();
    EXPECT_EQ(C.CursorColumns().GetColumn(0)->Name(), First);
    EXPECT_EQ(C.CursorColumns().GetColumn(1)->Name(), Second);
    EXPECT_EQ(N->DataType(), DataTypeInteger);
    EXPECT_EQ(M->DataType(), DataTypeInteger);
    EXPECT_TRUE(C.ReadOnly());
    EXPECT_EQ(C.GetRowCount(), 1);
    C.First();
    ASSERT_FALSE(C.GetEof());
    std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
    C.GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->RowValues().GetValue(N->Index())->GetAsLargeInt(), Expected.N);
    EXPECT_EQ(Row->RowValues().GetValue(M->Index())->GetAsLargeInt(), Expected.M);
    C.Next();
    EXPECT_TRUE(C.GetEof());
  };
  const auto Bound = [](int32_t Low) {
    return "SELECT COUNT(*) AS N, MAX(A) AS M FROM T WHERE A > " + std::to_string(Low);
  };
  const TVXLCursor* Left = nullptr;
  for (int32_t Low : {100, 200, 300}) {
    SCOPED_TRACE(Low);
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(Bound(Low)));
    TVXLCursor* C = St->Execute();
    if (Left) {
      EXPECT_EQ(C, Left) << "a cursor of its own";
    }
    Check(*C, "N", "M", {50 - Low / 10, 500});
    Left = C;
    St->CloseResult(C);
  }
  // Refresh runs this statement's query again: a commit of another session
  // shows, the cursor staying where it is.
  {
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(Bound(400)));
    TVXLCursor* C = St->Execute();
    EXPECT_EQ(C, Left);
    Check(*C, "N", "M", {10, 500});
    std::unique_ptr<TVXLLocalSessionManager> Other;
    TVXLLocalDatabaseManager* OtherDB = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(Other, OtherDB));
    Run(*OtherDB, "INSERT INTO T VALUES (51, 510, 'y')");
    TVXLDatabaseManager* OD = OtherDB;
    Other->CloseDatabase(OD);
    EXPECT_TRUE(C->Refresh());
    Check(*C, "N", "M", {11, 510});
    EXPECT_FALSE(C->Refresh());
    // Still open when the next statement runs: that one makes its own.
    std::unique_ptr<TVXLStatementManager> Next(DB->PrepareStatement(Bound(450)));
    TVXLCursor* Own = Next->Execute();
    EXPECT_NE(Own, C);
    Check(*Own, "N", "M", {6, 510});
    St->CloseResult(C);
    Next->CloseResult(Own);
  }
  // Another definition (the items' names): a cursor showing its own.
  std::unique_ptr<TVXLStatementManager> Renamed(
      DB->PrepareStatement("SELECT COUNT(*) AS K, MAX(A) AS L FROM T WHERE A > 490"));
  TVXLCursor* C = Renamed->Execute();
  Check(*C, "K", "L", {2, 510});
  Renamed->CloseResult(C);
  Renamed.reset();
  // The kept tables go with the database, their cursors first.
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
  DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  std::unique_ptr<TVXLStatementManager> Again(DB->PrepareStatement(Bound(0)));
  C = Again->Execute();
  Check(*C, "N", "M", {51, 510});
  Again->CloseResult(C);
  Again.reset();
  D = DB;
  S->CloseDatabase(D);
}

// A query run while the session walks the same table (its read lock held
// for the walk) leaves that lock held: the query's own look for changes
// takes and lets go of only what it took.
TEST_F(KeptResults, AQueryRunInsideAWalkLeavesTheWalksReadLockHeld) {
  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  std::unique_ptr<TVXLCursor> Table(DB->OpenTable("", "T", true, false));
  auto* Walked = dynamic_cast<TVXLLocalCursor*>(Table.get());
  ASSERT_NE(Walked, nullptr);
  for (const char* SQL : {"SELECT COUNT(*) FROM T", "SELECT A FROM T WHERE ID = 5"}) {
    SCOPED_TRACE(SQL);
    std::unique_ptr<TVXLStatementManager> Query(DB->PrepareStatement(SQL));
    TVXLCursorWalk Walk(*Walked);
    ASSERT_TRUE(Walked->Manager.HoldsLock(ltRead));
    for (int32_t Run = 0; Run < 3; ++Run) {
      Query->CloseResult(Query->Execute());
      EXPECT_TRUE(Walked->Manager.HoldsLock(ltRead)) << "execution " << Run;
    }
  }
  EXPECT_FALSE(Walked->Manager.HoldsLock(ltRead));
  Table.reset();
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// A look-up by the whole primary key lists its row by the cursor's own
// seek and starts there: one descent of the index and one row fetched per
// execution, counted. An execution after a write to the table (another
// session's or its own) lists the key once more as it notices the change.
// A real argument is the parameter's whole number.
TEST_F(KeptResults, ALookUpByTheWholePrimaryKeySeeksOnceAndFetchesOneRow) {
  std::unique_ptr<TVXLLocalSessionManager> S, Other;
  TVXLLocalDatabaseManager *DB = nullptr, *OtherDB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  ASSERT_NO_FATAL_FAILURE(OpenOther(Other, OtherDB));
  std::unique_ptr<TVXLStatementManager> Point(DB->PrepareStatement("SELECT A FROM T WHERE ID = ?"));
  SetKey(*Point, 1);
  TVXLCursor* Result = Point->Execute();
  ASSERT_NE(Result, nullptr);
  TVXLTableManager& Table = static_cast<TVXLLocalCursor*>(Result)->Manager;
  Point->CloseResult(Result);

  const auto Theirs = [&](const char* SQL) { return [&OtherDB, SQL] { Run(*OtherDB, SQL); }; };
  const auto Whole = [](int32_t Key) { return [Key](TVXLValue& V) { V.SetAsInteger(Key); }; };
  const auto Real = [](double Key) { return [Key](TVXLValue& V) { V.SetAsFloat(Key); }; };
  const auto Null = [](TVXLValue& V) { V.SetNull(true); };
  struct Case {
    std::function<void()> Before;
    std::function<void(TVXLValue&)> Key;
    int32_t Expected;  // -1: no row
    int64_t Seeks;
    int64_t Fetches;  // -1: not counted (the row cache's own look for the write counts too)
  } Cases[] = {
      {nullptr, Whole(7), 70, 1, 1},
      {nullptr, Whole(51), -1, 1, 0},
      {nullptr, Whole(-3), -1, 1, 0},
      {nullptr, Real(6.0), 60, 1, 1},
      {nullptr, Null, -1, 1, 0},
      {nullptr, Whole(7), 70, 1, 1},
      {Theirs("UPDATE T SET A = 71 WHERE ID = 7"), Whole(7), 71, 2, -1},
      {Theirs("DELETE FROM T WHERE ID = 8"), Whole(8), -1, 2, 0},
      {Theirs("INSERT INTO T VALUES (8, 81, 'y')"), Whole(8), 81, 2, -1},
      {Theirs("UPDATE T SET ID = 60 WHERE ID = 9"), Whole(60), 90, 2, -1},
      {nullptr, Whole(9), -1, 1, 0},
      {[&] { Run(*DB, "DELETE FROM T WHERE ID = 10"); }, Whole(10), -1, 2, 0},
      {nullptr, Whole(50), 500, 1, 1},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE("case " + std::to_string(I));
    if (C.Before) C.Before();
    C.Key(*Point->Params().GetValue(0));
    const int64_t Seeks = Table.GetIndexManager()->Seeks;
    TVXLRowsetManager& Rows = *Table.GetRowsetManager();
    const int64_t Fetches = Rows.Hits + Rows.Misses;
    Result = Point->Execute();
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Table.GetIndexManager()->Seeks - Seeks, C.Seeks);
    if (C.Fetches >= 0) {
      EXPECT_EQ(Rows.Hits + Rows.Misses - Fetches, C.Fetches);
    }
    EXPECT_EQ(OnlyValue(*Point, *Result), C.Expected);
    Point->CloseResult(Result);
  }

  // A result left open sees its row changed, and then gone, on its next
  // move; the next execution has a cursor of its own.
  SetKey(*Point, 11);
  std::unique_ptr<TVXLCursor> Open(Point->Execute());
  Run(*OtherDB, "UPDATE T SET A = 111 WHERE ID = 11");
  Open->First();
  EXPECT_EQ(OnlyValue(*Point, *Open), 111);
  Run(*OtherDB, "DELETE FROM T WHERE ID = 11");
  Open->First();
  EXPECT_TRUE(Open->GetEof());
  SetKey(*Point, 12);
  Result = Point->Execute();
  EXPECT_NE(Result, Open.get());
  EXPECT_EQ(OnlyValue(*Point, *Result), 120);
  Point->CloseResult(Result);
  Point->CloseResult(Open.release());
  Point.reset();
  TVXLDatabaseManager* D = OtherDB;
  Other->CloseDatabase(D);
  D = DB;
  S->CloseDatabase(D);
}

// A kept query run inside a transaction that then rolls back: the rows the
// transaction wrote before it are free again, for this session and for
// another one. Each case writes row 4 in its own way, runs the query with
// its result closed (and kept) or still open at the rollback.
TEST_F(KeptResults, ARolledBackTransactionLeavesNoRowLockBehindAKeptResult) {
  std::unique_ptr<TVXLLocalSessionManager> S, Other;
  TVXLLocalDatabaseManager *DB = nullptr, *OtherDB = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenWithTable(S, DB));
  ASSERT_NO_FATAL_FAILURE(OpenOther(Other, OtherDB));
  struct TCase {
    std::vector<const char*> Writes;
    int32_t Rows;       // the query's rows inside the transaction
    bool CloseResult;   // closed before the rollback (the result kept)
  };
  const std::vector<TCase> Cases = {
      {{"UPDATE T SET A = A + 1 WHERE ID = 4", "DELETE FROM T WHERE ID = 4"}, 49, true},
      {{"UPDATE T SET A = A + 1 WHERE ID = 4", "DELETE FROM T WHERE ID = 4"}, 49, false},
      {{"DELETE FROM T WHERE ID = 4"}, 49, true},
      {{"UPDATE T SET A = A + 1 WHERE ID = 4"}, 50, true},
      {{"UPDATE T SET A = -1 WHERE ID = 4"}, 49, true},
      {{"UPDATE T SET ID = 60 WHERE ID = 4"}, 50, true},
  };
  std::unique_ptr<TVXLStatementManager> Query(DB->PrepareStatement("SELECT ID FROM T WHERE A > 0"));
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE("case " + std::to_string(I));
    // Once before the transaction, so that the execution inside it hands
    // out a kept result.
    Query->CloseResult(Query->Execute());
    DB->StartTransaction({});
    for (const char* SQL : C.Writes) Run(*DB, SQL);
    TVXLCursor* Result = Query->Execute();
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Result->GetRowCount(), C.Rows);
    if (C.CloseResult) Query->CloseResult(Result);
    DB->Rollback();
    if (!C.CloseResult) Query->CloseResult(Result);
    EXPECT_EQ(SessionErrorOf([&] { Run(*OtherDB, "UPDATE T SET A = 41 WHERE ID = 4"); }).ErrorCode(), 0);
    EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "UPDATE T SET A = 40 WHERE ID = 4"); }).ErrorCode(), 0);
    DB->StartTransaction({});
    EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "DELETE FROM T WHERE ID = 4"); }).ErrorCode(), 0);
    DB->Rollback();
    Query->CloseResult(Query->Execute());
    EXPECT_EQ(SessionErrorOf([&] { Run(*OtherDB, "DELETE FROM T WHERE ID = 4"); }).ErrorCode(), 0);
    EXPECT_EQ(SessionErrorOf([&] { Run(*DB, "INSERT INTO T VALUES (4, 40, 'x')"); }).ErrorCode(), 0);
  }
  Query.reset();
  TVXLDatabaseManager* D = OtherDB;
  Other->CloseDatabase(D);
  D = DB;
  S->CloseDatabase(D);
}

}  // namespace
}  // namespace keptresult_test
}  // namespace vxl::test
