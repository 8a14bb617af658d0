// The memory a long chain in a select item or a condition holds, counted
// in bytes: the prepared statement a bounded share of its text's length
// (a chain of arithmetic operators a few bytes a link, held as one token
// once compiled; a condition's a token some 90 bytes an operator and an
// operand); its first live cursor no copy of the chain
// and no value per token of it (a long chain's evaluation binds values to
// the statement's own tree, which every cursor of the statement reads its
// computed item from, only while it runs); each further
// cursor and each further row of a cursor no copy of the chain at all:
// locally, and through the server (whose client compiles the item from the
// text it is described by, once for the cursors of one description, which
// hold that text together, and which builds that text once for them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"

namespace vxl::loopback {
namespace chainmemory_test {
namespace {

std::string Join(int32_t N, const std::string& Separator, const std::function<std::string(int32_t)>& Term) {
  std::string R;
  for (int32_t I = 0; I < N; ++I) R += (I ? Separator : "") + Term(I);
  return R;
}

// A statement of N terms over the table N (one row, A = 1) whose first
// integer is Answer(N), and the most bytes its prepared statement may hold
// for each byte of its text. A term of a sum is two bytes of text; as
// tokens it would be two of some 90 bytes (the operand and its operator),
// packed it is an operand's place and an operator's code, its repeated
// constant or column one token for all terms. A term of the condition is
// four tokens to ten bytes of text. Its first cursor may add FirstLocally
// bytes per byte of text locally, FirstThroughServer through the server
// (whose client compiles the item again).
struct TChain {
  const char* Name;
  std::function<std::string(int32_t)> Text;
  std::function<int32_t(int32_t)> Answer;
  double PerByte;
  double FirstLocally;
  double FirstThroughServer;
};

const std::vector<TChain>& Chains() {
  static const std::vector<TChain> All = {
      {"sum of constants", [](int32_t N) { return "SELECT " + Join(N, "+", [](int32_t) { return "1"; }) + " FROM N"; },
       [](int32_t N) { return N; }, 12, 2, 14},
      {"sum of a column", [](int32_t N) { return "SELECT " + Join(N, "+", [](int32_t) { return "A"; }) + " FROM N"; },
       [](int32_t N) { return N; }, 8, 2, 14},
      {"concatenation",
       [](int32_t N) { return "SELECT CHAR_LENGTH(" + Join(N, " || ", [](int32_t) { return "'ab'"; }) + ") FROM N"; },
       [](int32_t N) { return 2 * N; }, 8, 1, 8},
      // A condition: the cursor's filter, not a computed item.
      {"alternatives",
       [](int32_t N) {
         return "SELECT A FROM N WHERE " + Join(N, " OR ", [N](int32_t I) { return I + 1 < N ? "A = 0" : "A = 1"; });
       },
       [](int32_t) { return 1; }, 49, 11, 10},
  };
  return All;
}

constexpr int32_t Terms = 20000;

// Bytes the process holds, the server's threads included.
int64_t Held() { return wiretest::CurrentBytes(); }

// A cursor of the statement, a row of it and the answer read through it.
struct TOpened {
  std::unique_ptr<TVXLCursor> Cursor;
  std::unique_ptr<TVXLCursorRow> Row;
};

class ChainMemory : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    RunInDB1({"CREATE TABLE N (A INTEGER, S VARCHAR(10))", "INSERT INTO N VALUES (1, 'ab')"});
  }

  // Body over DB1 opened locally, then through the server.
  void InEachSession(const std::function<void(TVXLDatabaseManager&)>& Body) {
    auto Local = AdminSession("Local");
    auto Client = AdminClient();
    for (TVXLSessionManager* Session : {static_cast<TVXLSessionManager*>(Local.get()),
                                        static_cast<TVXLSessionManager*>(Client.get())}) {
      SCOPED_TRACE(Session == Local.get() ? "locally" : "through the server");
      TVXLDatabaseManager* D = Session->OpenDatabase("DB1", ltShared);
      ASSERT_NE(D, nullptr);
      Body(*D);
      Session->CloseDatabase(D);
    }
  }

  // A row of Cursor standing on its first row, and that row's first integer.
  static std::unique_ptr<TVXLCursorRow> ReadRow(TVXLCursor& Cursor, int32_t& Answer) {
    auto Row = Cursor.CreateRow();
    Cursor.GetCurrentRow(*Row, false);
    Answer = Row->RowValues().GetValue(Cursor.CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger();
    return Row;
  }

  // How much the cursors of a statement may add: the first the bytes per
  // byte of its text that FirstCursor of its chain names, each further one
  // ExtraPerByte bytes for each byte of the statement's text and ExtraBytes.
  struct TBounds {
    double TChain::*FirstCursor;
    double ExtraPerByte;
    int64_t ExtraBytes;
  };

  // Each chain prepared in D, then cursors and rows of it opened one by one
  // and kept open, each answering right; the bytes each of them adds are
  // bounded: the statement by its chain's share of its text, the first
  // cursor by its chain's FirstCursor bytes per byte of text, each further
  // cursor by the bounds of a cursor that copies nothing of the chain.
  void CheckChains(TVXLDatabaseManager& D, const TBounds& Bounds) {
    for (const TChain& C : Chains()) {
      SCOPED_TRACE(C.Name);
      const std::string Text = C.Text(Terms);
      const int64_t Length = static_cast<int64_t>(Text.size());
      int64_t Before = Held();
      std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(Text));
      const int64_t Statement = Held() - Before;
      EXPECT_LT(Statement, static_cast<int64_t>(C.PerByte * static_cast<double>(Length)));

      std::vector<TOpened> Opened;
      for (int32_t I = 0; I < 4; ++I) {
        SCOPED_TRACE("cursor " + std::to_string(I + 1));
        Before = Held();
        TOpened O;
        O.Cursor.reset(St->Execute());
        O.Cursor->First();
        int32_t Answer = -1;
        O.Row = ReadRow(*O.Cursor, Answer);
        EXPECT_EQ(Answer, C.Answer(Terms));
        const int64_t Added = Held() - Before;
        if (I == 0) {
          EXPECT_LT(Added, static_cast<int64_t>(C.*Bounds.FirstCursor * static_cast<double>(Length)))
              << Statement << " bytes prepared";
        } else {
          // The cursor's own state and its description's text; a copy of
          // the tree would be three to forty times the text.
          EXPECT_LT(Added, static_cast<int64_t>(Bounds.ExtraPerByte * static_cast<double>(Length)) + Bounds.ExtraBytes)
              << Statement << " bytes prepared";
        }
        Opened.push_back(std::move(O));
      }
      std::vector<std::unique_ptr<TVXLCursorRow>> Rows;
      for (int32_t I = 0; I < 4; ++I) {
        Before = Held();
        int32_t Answer = -1;
        Rows.push_back(ReadRow(*Opened.front().Cursor, Answer));
        EXPECT_EQ(Answer, C.Answer(Terms));
        EXPECT_LT(Held() - Before, Length) << "row " << I + 1;
      }
      Rows.clear();
      for (TOpened& O : Opened) {
        O.Row.reset();
        St->CloseResult(O.Cursor.release());
      }
      St.reset();
    }
  }
};

// The first cursor holds its own state (some 24 KB) and what the item's
// evaluation leaves in the top of its chain (the concatenation's text),
// for the condition the plan of the filter it compiles from it (the terms'
// scans, some 80 bytes a term); values for the tokens of the chain would
// be as many bytes again as the statement's, a copy of the tree as many.
// A further one its own state and for the condition its filter's share of
// the text.
TEST_F(ChainMemory, CursorsOfALocalStatementShareItsItems) {
  auto Local = AdminSession("Local");
  TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckChains(*D, {&TChain::FirstLocally, 1.5, 32 << 10});
  Local->CloseDatabase(D);
}

// Through the server the first cursor holds the one tree the client
// compiles to compute the item itself, about as many bytes as the
// statement's (the server sends no value of a computed column, and its
// cursor reads the item from the server's statement). A further one holds
// the item's text (which the server builds with a blank on each side of an
// operator, up to twice the statement's) with the cursors before it, and
// otherwise what a local one holds.
TEST_F(ChainMemory, CursorsThroughTheServerShareTheirItems) {
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckChains(*D, {&TChain::FirstThroughServer, 1.5, 96 << 10});
  Client->CloseDatabase(D);
}

// The cursors of one statement share its item's tree: each answers from
// its own row, read in turn, also once another has closed; a short item
// and one long enough to be evaluated through values bound only while it
// is.
TEST_F(ChainMemory, CursorsSharingAnItemAnswerFromTheirOwnRows) {
  RunInDB1({"CREATE TABLE T (A INTEGER)", "INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)",
            "INSERT INTO T VALUES (3)"});
  const std::string Long = "A * 10 + A" + Join(200, "", [](int32_t) { return " + 0"; });
  for (const std::string& Item : {std::string("A * 10 + A"), Long}) {
    InEachSession([&Item](TVXLDatabaseManager& D) {
      SCOPED_TRACE(Item.size());
      std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement("SELECT " + Item + " FROM T"));
      std::unique_ptr<TVXLCursor> Up(St->Execute());
      std::unique_ptr<TVXLCursor> Down(St->Execute());
      Up->First();
      Down->Last();
      auto Answer = [](TVXLCursor& R) {
        int32_t A = -1;
        ReadRow(R, A);
        return A;
      };
      EXPECT_EQ(Answer(*Up), 11);
      EXPECT_EQ(Answer(*Down), 33);
      Up->Next();
      Down->Prior();
      Down->Prior();
      EXPECT_EQ(Answer(*Down), 11);
      EXPECT_EQ(Answer(*Up), 22);
      St->CloseResult(Down.release());
      Up->Next();
      EXPECT_EQ(Answer(*Up), 33);
      St->CloseResult(Up.release());
      St.reset();
    });
  }
}

// The first column of each row of Cursor, first to last.
std::vector<int32_t> FirstColumn(TVXLCursor& Cursor) {
  std::vector<int32_t> Values;
  for (Cursor.First(); !Cursor.GetEof(); Cursor.Next()) {
    auto Row = Cursor.CreateRow();
    Cursor.GetCurrentRow(*Row, false);
    TVXLValue* V = Row->RowValues().GetValue(Cursor.CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
    Values.push_back(V->GetIsNull() ? -1 : V->GetAsInteger());
  }
  return Values;
}

// A statement whose item Item the cursors of the statement share, over its
// life: cursors opened while others are open and after they closed (the
// one closed last kept for the next execution), a filter a cursor's user
// sets on the item, the statement prepared again in place, a cursor of the
// same text prepared again, and cursors left open after their statement is
// freed. Live cursors and result
// tables alike, through views, derived tables and sub-queries.
TEST_F(ChainMemory, ItemsOfAStatementAnswerOverItsLife) {
  RunInDB1({"CREATE TABLE T (A INTEGER)", "INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)",
            "INSERT INTO T VALUES (3)", "CREATE VIEW V AS SELECT A, A * 10 AS B FROM T",
            "CREATE VIEW W AS SELECT A * 10 + A AS Item FROM T"});
  struct TCase {
    const char* SQL;
    std::vector<int32_t> Rows;
    // The rows with a filter Item > 15 set on the cursor.
    std::vector<int32_t> Filtered;
    // A live cursor, whose computed column reads the item; otherwise a
    // result table's.
    bool Live;
  };
  const std::vector<TCase> Cases = {
      {"SELECT A * 10 + A AS Item FROM T", {11, 22, 33}, {22, 33}, true},
      {"SELECT A * 10 + A AS Item, A FROM T WHERE A * 10 + A > 11", {22, 33}, {22, 33}, true},
      {"SELECT A * 10 + A AS Item FROM T ORDER BY Item DESC", {33, 22, 11}, {33, 22}, false},
      {"SELECT A * 10 + A AS Item FROM T ORDER BY 1", {11, 22, 33}, {22, 33}, false},
      {"SELECT A * 10 + A AS Item FROM T GROUP BY A * 10 + A", {11, 22, 33}, {22, 33}, false},
      {"SELECT B + A AS Item FROM V", {11, 22, 33}, {22, 33}, true},
      {"SELECT Item - 1 AS Item FROM W", {10, 21, 32}, {21, 32}, true},
      {"SELECT X + 1 AS Item FROM (SELECT A * 10 AS X FROM T) D", {11, 21, 31}, {21, 31}, false},
      {"SELECT A * 10 + A AS Item FROM T WHERE A IN (SELECT A FROM T WHERE A > 1)", {22, 33}, {22, 33}, false},
      {"SELECT A * 10 + A AS Item FROM T WHERE EXISTS (SELECT * FROM T U WHERE U.A = T.A + 1)", {11, 22}, {22}, false},
  };
  InEachSession([&Cases](TVXLDatabaseManager& D) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.SQL);
      std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(Case.SQL));
      std::unique_ptr<TVXLCursor> First(St->Execute());
      EXPECT_EQ(St->IsSensitive(), Case.Live);
      EXPECT_EQ(FirstColumn(*First), Case.Rows);
      std::unique_ptr<TVXLCursor> Second(St->Execute());
      St->CloseResult(First.release());
      EXPECT_EQ(FirstColumn(*Second), Case.Rows);
      St->CloseResult(Second.release());
      std::unique_ptr<TVXLCursor> Third(St->Execute());
      EXPECT_EQ(FirstColumn(*Third), Case.Rows);
      Third->ActivateFilter(Third->CreateFilter("Item > 15", false, false, false));
      EXPECT_EQ(FirstColumn(*Third), Case.Filtered);
      // Locally a statement may be prepared again in place: a cursor left
      // open keeps the tree it reads.
      if (auto* InPlace = dynamic_cast<TVXLLocalStatementManager*>(St.get())) {
        InPlace->Prepare(Case.SQL);
        std::unique_ptr<TVXLCursor> Fresh(St->Execute());
        EXPECT_EQ(FirstColumn(*Fresh), Case.Rows);
        EXPECT_EQ(FirstColumn(*Third), Case.Filtered);
        St->CloseResult(Fresh.release());
      }
      std::unique_ptr<TVXLStatementManager> Again(D.PrepareStatement(Case.SQL));
      std::unique_ptr<TVXLCursor> Fourth(Again->Execute());
      St.reset();
      EXPECT_EQ(FirstColumn(*Fourth), Case.Rows);
      EXPECT_EQ(FirstColumn(*Third), Case.Filtered);
      Again.reset();
      EXPECT_EQ(FirstColumn(*Fourth), Case.Rows);
      Third.reset();
      EXPECT_EQ(FirstColumn(*Fourth), Case.Rows);
    }
  });
}

}  // namespace
}  // namespace chainmemory_test
}  // namespace vxl::loopback
