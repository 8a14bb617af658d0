// The memory a long chain in a select item or a condition holds, counted
// in bytes: the prepared statement a bounded share of its text's length
// (a token some 130 bytes); its first live cursor at most about one copy
// more (the item's tree, which every cursor of the statement shares, and
// its values, about as large again); each further cursor and each further
// row of a cursor no copy of the chain at all: locally, and through the
// server (whose client compiles the item from the text it is described by,
// once for the cursors of one description, and which builds that text once
// for them).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// for each byte of its text. A term of a sum is two bytes of text and two
// tokens (the operand and its operator), so that it bounds the bytes of a
// token with what it holds apart: some 130 bytes, its short literal or
// name shared with every other token of the same text rather than its own.
struct TChain {
  const char* Name;
  std::function<std::string(int32_t)> Text;
  std::function<int32_t(int32_t)> Answer;
  double PerByte;
};

const std::vector<TChain>& Chains() {
  static const std::vector<TChain> All = {
      {"sum of constants", [](int32_t N) { return "SELECT " + Join(N, "+", [](int32_t) { return "1"; }) + " FROM N"; },
       [](int32_t N) { return N; }, 145},
      {"sum of a column", [](int32_t N) { return "SELECT " + Join(N, "+", [](int32_t) { return "A"; }) + " FROM N"; },
       [](int32_t N) { return N; }, 140},
      {"concatenation",
       [](int32_t N) { return "SELECT CHAR_LENGTH(" + Join(N, " || ", [](int32_t) { return "'ab'"; }) + ") FROM N"; },
       [](int32_t N) { return 2 * N; }, 38},
      // A condition: the cursor's filter, not a computed item.
      {"alternatives",
       [](int32_t N) {
         return "SELECT A FROM N WHERE " + Join(N, " OR ", [N](int32_t I) { return I + 1 < N ? "A = 0" : "A = 1"; });
       },
       [](int32_t) { return 1; }, 64},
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

  // A row of Cursor standing on its first row, and that row's first integer.
  static std::unique_ptr<TVXLCursorRow> ReadRow(TVXLCursor& Cursor, int32_t& Answer) {
    auto Row = Cursor.CreateRow();
    Cursor.GetCurrentRow(*Row, false);
    Answer = Row->RowValues().GetValue(Cursor.CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger();
    return Row;
  }

  // How much the cursors of a statement may add: the first FirstCursorShare
  // times the statement's bytes, each further one ExtraPerByte bytes for
  // each byte of the statement's text and ExtraBytes.
  struct TBounds {
    double FirstCursorShare;
    double ExtraPerByte;
    int64_t ExtraBytes;
  };

  // Each chain prepared in D, then cursors and rows of it opened one by one
  // and kept open, each answering right; the bytes each of them adds are
  // bounded: the statement by its chain's share of its text, the first
  // cursor by FirstCursorShare times the statement's, each further cursor
  // by the bounds of a cursor that copies nothing of the chain.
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
          EXPECT_LT(Added, static_cast<int64_t>(Bounds.FirstCursorShare * static_cast<double>(Statement)));
        } else {
          // The cursor's own state and its description's text; a copy of
          // the tree would be thirty to a hundred and thirty times the text.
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

// The first cursor holds the item's tree (as many tokens as the statement
// has) and the values of an evaluation, each value about a token's size; a
// further one its own state (some 24 KB) and for the condition its
// filter's share of the text.
TEST_F(ChainMemory, CursorsOfALocalStatementShareItsItems) {
  auto Local = AdminSession("Local");
  TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckChains(*D, {2.1, 1.5, 32 << 10});
  Local->CloseDatabase(D);
}

// Through the server the first cursor holds that twice: the server's and
// the client's. A further one adds the text of its description, which the
// server builds with a blank on each side of an operator: up to twice the
// statement's.
TEST_F(ChainMemory, CursorsThroughTheServerShareTheirItems) {
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckChains(*D, {3.2, 2, 96 << 10});
  Client->CloseDatabase(D);
}

// The cursors of one statement share its item's tree: each answers from
// its own row, read in turn, also once another has closed.
TEST_F(ChainMemory, CursorsSharingAnItemAnswerFromTheirOwnRows) {
  RunInDB1({"CREATE TABLE T (A INTEGER)", "INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)",
            "INSERT INTO T VALUES (3)"});
  auto Local = AdminSession("Local");
  auto Client = AdminClient();
  for (TVXLSessionManager* Session : {static_cast<TVXLSessionManager*>(Local.get()),
                                      static_cast<TVXLSessionManager*>(Client.get())}) {
    SCOPED_TRACE(Session == Local.get() ? "locally" : "through the server");
    TVXLDatabaseManager* D = Session->OpenDatabase("DB1", ltShared);
    ASSERT_NE(D, nullptr);
    std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement("SELECT A * 10 + A FROM T"));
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
    Session->CloseDatabase(D);
  }
}

}  // namespace
}  // namespace chainmemory_test
}  // namespace vxl::loopback
