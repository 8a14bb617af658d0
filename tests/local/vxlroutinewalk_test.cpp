// A live result whose routines write the table it walks. A routine of the
// select list that changes the row the walk stands on (so that the row no
// longer passes the condition, or its key moves onto the next row's) leaves
// the next row to the walk, forwards and backwards: each row that passes
// when the walk reaches it comes once. A condition that calls a routine
// keeps what it found through its own statement's routine writes only: a
// write of another statement of the same session between two fetches is
// seen as any change is.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlcolumn.h"
#include "model/vxlstmtmgr.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace routinewalk_test {
namespace {

using TCursorPtr = std::unique_ptr<TVXLCursor>;

class RoutineWalk : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession("A");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    D = static_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
  }

  void Exec(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(SQL));
    TCursorPtr R(St->Execute());
  }

  int64_t Value(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(SQL));
    TCursorPtr R(St->Execute());
    if (R->GetEof()) return -1;
    auto Row = R->CreateRow();
    R->GetCurrentRow(*Row, false);
    const int64_t Result =
        Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsLargeInt();
    St->CloseResult(R.release());
    return Result;
  }

  // A live statement's rows read one by one: the first column of each,
  // every column read (a computed one calls its routine then). Between runs
  // after each fetch with the count fetched.
  struct TLive {
    std::vector<int32_t> Rows;
    bool Sensitive = false;
  };
  TLive Walk(const std::string& SQL, bool Backward, const std::function<void(size_t)>& Between = {}) {
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(SQL));
    St->RequestSensitive = true;
    TCursorPtr R(St->Execute());
    TLive Out;
    Out.Sensitive = St->IsSensitive();
    auto Row = R->CreateRow();
    const int32_t Columns = R->CursorColumns().Count();
    for (Backward ? R->Last() : R->First(); !(Backward ? R->GetBof() : R->GetEof());
         Backward ? R->Prior() : R->Next()) {
      R->GetCurrentRow(*Row, false);
      for (int32_t I = Columns - 1; I >= 0; --I)
        Row->RowValues().GetValue(R->CursorColumns().GetColumn(I)->GetSourceColumn()->Index())->GetAsString();
      Out.Rows.push_back(static_cast<int32_t>(
          Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger()));
      if (Out.Rows.size() > 1000) break;  // a walk that never ends
      if (Between) Between(Out.Rows.size());
    }
    Row.reset();
    St->CloseResult(R.release());
    return Out;
  }

  static std::vector<int32_t> Range(int32_t From, int32_t To) {
    std::vector<int32_t> Out;
    for (int32_t I = From; From <= To ? I <= To : I >= To; I += From <= To ? 1 : -1) Out.push_back(I);
    return Out;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* D = nullptr;
};

// Done marks the row it is given done: the row leaves the condition of the
// walk that called it. Through views (whose results are live), in the
// row order and in the key's order both ways, without and with an index on
// the condition's column.
TEST_F(RoutineWalk, ASelectListRoutineThatTakesItsRowOutOfTheConditionLeavesTheNextRowToTheWalk) {
  Exec("CREATE TABLE Q (ID INTEGER PRIMARY KEY, Status INTEGER)");
  for (int32_t ID = 1; ID <= 6; ++ID) Exec("INSERT INTO Q VALUES (" + std::to_string(ID) + ", 0)");
  Exec("CREATE FUNCTION Done (X INTEGER) RETURNS INTEGER BEGIN EXECUTE IMMEDIATE "
       "'UPDATE Q SET Status = 1 WHERE ID = ' || CAST(X AS VARCHAR(10)); RETURN X; END");
  Exec("CREATE VIEW QV AS SELECT ID, Done(ID) AS D FROM Q WHERE Status = 0");
  struct TCase {
    const char* SQL;
    bool Backward;
  };
  const TCase Cases[] = {
      {"SELECT ID, D FROM QV", false},
      {"SELECT ID, D FROM QV", true},
      {"SELECT ID, D FROM QV ORDER BY ID", false},
      {"SELECT ID, D FROM QV ORDER BY ID", true},
  };
  for (const bool Indexed : {false, true}) {
    if (Indexed) Exec("CREATE INDEX QS ON Q (Status)");
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.SQL) + (C.Backward ? ", backwards" : ", forwards") + (Indexed ? ", indexed" : ""));
      Exec("UPDATE Q SET Status = 0");
      const TLive L = Walk(C.SQL, C.Backward);
      EXPECT_TRUE(L.Sensitive);
      EXPECT_EQ(L.Rows, C.Backward ? Range(6, 1) : Range(1, 6));
      EXPECT_EQ(Value("SELECT COUNT(*) FROM Q WHERE Status = 1"), 6) << "every row marked";
    }
  }
}

// Sink moves the key of the row it is given onto the next row's key in a
// descending index: the walk in that index's order still reaches the next
// row, and the row moved is not read again where its key went.
TEST_F(RoutineWalk, ASelectListRoutineThatMovesItsRowsKeyOntoTheNextRowsKeyLeavesThatRowToTheWalk) {
  Exec("CREATE TABLE K (ID INTEGER PRIMARY KEY, K INTEGER)");
  Exec("CREATE INDEX KD ON K (K DESC)");
  Exec("CREATE FUNCTION Sink (X INTEGER) RETURNS INTEGER BEGIN EXECUTE IMMEDIATE "
       "'UPDATE K SET K = K - 10 WHERE ID = ' || CAST(X AS VARCHAR(10)); RETURN X; END");
  Exec("CREATE VIEW KV AS SELECT ID, K, Sink(ID) AS L FROM K ORDER BY K DESC");
  for (const bool Backward : {false, true}) {
    SCOPED_TRACE(Backward ? "backwards" : "forwards");
    Exec("DELETE FROM K");
    for (int32_t ID = 1; ID <= 6; ++ID)
      Exec("INSERT INTO K VALUES (" + std::to_string(ID) + ", " + std::to_string(ID * 10) + ")");
    const TLive L = Walk("SELECT ID, L FROM KV", Backward);
    EXPECT_TRUE(L.Sensitive);
    EXPECT_EQ(L.Rows, Backward ? Range(1, 6) : Range(6, 1));
    EXPECT_EQ(Value("SELECT SUM(K) FROM K"), 210 - 60) << "every row lowered once";
  }
}

// Rows (i, i) for i = 1 .. 20; after the third fetch the session itself sets
// row 10 out of the condition and adds row 500, which passes it, by other
// statements (a plain one, or one whose routine writes): the rest of a live
// walk leaves row 10 out and shows row 500, as without the routine call.
TEST_F(RoutineWalk, ALiveConditionWithARoutineSeesTheSessionsOwnWritesBetweenFetches) {
  Exec("CREATE TABLE One (X INTEGER)");
  Exec("INSERT INTO One VALUES (1)");
  Exec("CREATE TABLE K (ID INTEGER PRIMARY KEY, V INTEGER)");
  Exec("CREATE FUNCTION Id (X INTEGER) RETURNS INTEGER BEGIN RETURN X; END");
  Exec("CREATE FUNCTION SetV (X INTEGER, N INTEGER) RETURNS INTEGER BEGIN EXECUTE IMMEDIATE "
       "'UPDATE K SET V = ' || CAST(N AS VARCHAR(10)) || ' WHERE ID = ' || CAST(X AS VARCHAR(10)); RETURN X; END");
  Exec("CREATE VIEW KV AS SELECT ID, V FROM K WHERE Id(V) > 0");
  const std::vector<const char*> Queries = {"SELECT ID, V FROM K WHERE Id(V) > 0", "SELECT ID, V FROM KV",
                                            "SELECT ID, V FROM K WHERE V + 0 > 0"};
  const std::vector<std::vector<std::string>> Writes = {
      {"UPDATE K SET V = -1 WHERE ID = 10", "INSERT INTO K VALUES (500, 5)"},
      {"SELECT SetV(10, -1) FROM One", "INSERT INTO K VALUES (500, 5)"},
  };
  std::vector<int32_t> Want = Range(1, 9);
  for (int32_t ID = 11; ID <= 20; ++ID) Want.push_back(ID);
  Want.push_back(500);
  for (const bool InTransaction : {false, true})
    for (const char* SQL : Queries)
      for (const auto& W : Writes) {
        SCOPED_TRACE(std::string(SQL) + " / " + W[0] + (InTransaction ? ", in a transaction" : ""));
        Exec("DELETE FROM K");
        for (int32_t ID = 1; ID <= 20; ++ID)
          Exec("INSERT INTO K VALUES (" + std::to_string(ID) + ", " + std::to_string(ID) + ")");
        if (InTransaction) D->StartTransaction({});
        const TLive L = Walk(SQL, false, [&](size_t Fetched) {
          if (Fetched == 3)
            for (const std::string& Write : W) Exec(Write);
        });
        if (InTransaction) D->Commit(true, false);
        // A query (not a view's) whose condition calls a routine gives its
        // result as it stood when it was opened.
        if (L.Sensitive)
          EXPECT_EQ(L.Rows, Want);
        else
          EXPECT_EQ(L.Rows, Range(1, 20));
        EXPECT_TRUE(L.Sensitive || SQL == Queries[0]);
      }
}

}  // namespace
}  // namespace routinewalk_test
}  // namespace vxl::test
