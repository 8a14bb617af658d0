// Replies that lie about a cursor: a raw server relays this engine's server
// and changes the row windows and cursor descriptions on their way. The
// client must refuse each (1101) without reading past the reply, keep the
// cursor as it was, and leave no half-built cursor behind (its server
// object freed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlrawserver.h"
#include "remote/vxlremotecursor.h"

namespace vxl::loopback {
namespace hostilereplies_test {
namespace {

// Bytes of the cursor state: index, filtered, filter time, range, counts.
constexpr int32_t StateSize = 4 + 1 + 8 + 1 + 4 + 4;

int32_t IntAt(TVXLMemoryStream& B, int64_t At) {
  int32_t V = 0;
  std::memcpy(&V, B.GetBuffer().data() + At, 4);
  return V;
}
void SetIntAt(TVXLMemoryStream& B, int64_t At, int32_t V) { std::memcpy(B.GetBuffer().data() + At, &V, 4); }
// Removes Count bytes at At.
void Erase(TVXLMemoryStream& B, int64_t At, int64_t Count) {
  std::vector<uint8_t>& Buf = B.GetBuffer();
  std::memmove(Buf.data() + At, Buf.data() + At + Count, static_cast<size_t>(B.GetSize() - At - Count));
  B.SetSize(B.GetSize() - Count);
}

// The position of the first stream string Text (its Int32 length, then its
// bytes) in B, or -1.
int64_t FindString(TVXLMemoryStream& B, const std::string& Text) {
  std::vector<uint8_t> Pattern(4 + Text.size());
  const int32_t Length = static_cast<int32_t>(Text.size());
  std::memcpy(Pattern.data(), &Length, 4);
  std::memcpy(Pattern.data() + 4, Text.data(), Text.size());
  const std::vector<uint8_t>& Buf = B.GetBuffer();
  const auto End = Buf.begin() + B.GetSize();
  const auto At = std::search(Buf.begin(), End, Pattern.begin(), Pattern.end());
  return At == End ? -1 : At - Buf.begin();
}
// Replaces the first stream string Old in B by New.
void ReplaceString(TVXLMemoryStream& B, const std::string& Old, const std::string& New) {
  const int64_t At = FindString(B, Old);
  ASSERT_GE(At, 0) << Old;
  Erase(B, At, 4 + static_cast<int64_t>(Old.size()));
  std::vector<uint8_t>& Buf = B.GetBuffer();
  std::vector<uint8_t> Field(4 + New.size());
  const int32_t Length = static_cast<int32_t>(New.size());
  std::memcpy(Field.data(), &Length, 4);
  std::memcpy(Field.data() + 4, New.data(), New.size());
  const int64_t Size = B.GetSize();
  B.SetSize(Size + static_cast<int64_t>(Field.size()));
  std::memmove(Buf.data() + At + Field.size(), Buf.data() + At, static_cast<size_t>(Size - At));
  std::memcpy(Buf.data() + At, Field.data(), Field.size());
}

class HostileReplies : public Loopback {
 protected:
  using TTamper = std::function<void(TVXLMemoryStream&)>;

  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Relay = std::make_unique<wiretest::TRawServer>(Engine.Settings(), VXLProtocolVersion);
    Relay->RelayTo(Port);
    Relay->OnReply = [this](int32_t Request, int32_t& Code, TVXLMemoryStream& Body) {
      if (Code == 0 && Request == TamperCode && Tamper) Tamper(Body);
    };
    Client = std::make_unique<TVXLRemoteSessionManager>(Engine);
    Client->RemotePort = Relay->Port();
    Client->SetRemotePing(false);
    Client->SetRemoteTimeout(test::WaitLimitSeconds);
    Client->Connect("client:3", "H", "");
    Client->Login("Administrator", DefaultAdministratorPassword);
    DB = static_cast<TVXLRemoteDatabaseManager*>(Client->OpenDatabase("DB1", ltShared));
    Run("CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
    for (int32_t I = 1; I <= 5; ++I) Run("INSERT INTO T VALUES (" + std::to_string(I * 10) + ", 'n')");
  }
  void TearDown() override {
    Tamper = nullptr;
    if (Client) {
      TVXLDatabaseManager* D = DB;
      Client->CloseDatabase(D);
      Client.reset();
    }
    Relay.reset();
    Loopback::TearDown();
  }
  void Run(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  static int32_t ID(TVXLCursor& C) {
    auto Row = C.CreateRow();
    C.GetRow(*Row);
    TVXLValue* V = Row->RowValues().GetValue(C.Columns().FindByName("ID", true)->Index());
    return V->GetIsNull() ? 0 : V->GetAsInteger();
  }

  std::unique_ptr<wiretest::TRawServer> Relay;
  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLRemoteDatabaseManager* DB = nullptr;
  int32_t TamperCode = 0;
  TTamper Tamper;
};

TEST_F(HostileReplies, AWindowThatDoesNotFitIsRefusedAndTheCursorKeepsItsOwn) {
  // The reply of a move: the state, then Bof, Eof, the window's size, its
  // entries and the offset of the current entry.
  constexpr int32_t SizeAt = StateSize + 2;
  struct Case {
    const char* Title;
    TTamper Change;
  };
  const std::vector<Case> Cases = {
      {"a size that is not a number of entries",
       [](TVXLMemoryStream& B) {
         const int32_t Size = IntAt(B, SizeAt);
         SetIntAt(B, SizeAt, Size - 1);
         Erase(B, SizeAt + 4 + Size - 1, 1);
       }},
      {"a size beyond the reply", [](TVXLMemoryStream& B) { SetIntAt(B, SizeAt, 1 << 30); }},
      {"a negative size", [](TVXLMemoryStream& B) { SetIntAt(B, SizeAt, -8); }},
      {"an offset at the window's end",
       [](TVXLMemoryStream& B) { SetIntAt(B, SizeAt + 4 + IntAt(B, SizeAt), IntAt(B, SizeAt)); }},
      {"an offset inside an entry", [](TVXLMemoryStream& B) { SetIntAt(B, SizeAt + 4 + IntAt(B, SizeAt), 4); }},
      {"a negative offset", [](TVXLMemoryStream& B) { SetIntAt(B, SizeAt + 4 + IntAt(B, SizeAt), -4); }},
      {"an offset in an empty window",
       [](TVXLMemoryStream& B) {
         const int32_t Size = IntAt(B, SizeAt);
         Erase(B, SizeAt + 4, Size);
         SetIntAt(B, SizeAt, 0);
         SetIntAt(B, SizeAt + 4, 8);
       }},
      {"an active index out of range", [](TVXLMemoryStream& B) { SetIntAt(B, 0, 99); }},
      {"a negative active index", [](TVXLMemoryStream& B) { SetIntAt(B, 0, -1); }},
      {"a reply cut inside the window", [](TVXLMemoryStream& B) { B.SetSize(SizeAt + 10); }},
  };
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "T", false, false));
  // One row a window: every move asks the server.
  C->SetRowsPerFetch(1);
  TamperCode = rcNextRow;
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Title);
    Tamper = nullptr;
    C->First();
    ASSERT_EQ(ID(*C), 10);
    // The state as the client holds it, changed by the lie in the reply.
    const int32_t RowNo = C->GetRowNo(), Rows = C->GetRowCount(), Index = C->GetActiveIndex();
    const bool Bof = C->GetBof(), Eof = C->GetEof();
    Tamper = [&K](TVXLMemoryStream& B) {
      // A state that differs from the true one, which must not be taken
      // either.
      SetIntAt(B, StateSize - 8, 12345);
      K.Change(B);
    };
    EXPECT_EQ(SessionErrorOf([&] { C->Next(); }).ErrorCode(), VXLErrorConnectionLost);
    EXPECT_EQ(ID(*C), 10);
    EXPECT_EQ(C->GetRowNo(), RowNo);
    EXPECT_EQ(C->GetRowCount(), Rows);
    EXPECT_EQ(C->GetActiveIndex(), Index);
    EXPECT_EQ(C->GetBof(), Bof);
    EXPECT_EQ(C->GetEof(), Eof);
    // The next true reply goes on from the client's row.
    Tamper = nullptr;
    C->Next();
    EXPECT_EQ(ID(*C), 20);
  }
}

TEST_F(HostileReplies, ACursorDescriptionThatDoesNotDecodeLeavesNoCursor) {
  struct Case {
    const char* Title;
    int32_t Request;
    TTamper Change;
  };
  auto StateIndex = [](TVXLMemoryStream& B, int32_t V) { SetIntAt(B, B.GetSize() - StateSize, V); };
  const std::vector<Case> Cases = {
      {"an active index of -1", rcOpenTable, [&](TVXLMemoryStream& B) { StateIndex(B, -1); }},
      {"an active index beyond the indexes", rcOpenTable, [&](TVXLMemoryStream& B) { StateIndex(B, 7); }},
      {"no cursor state", rcOpenTable, [](TVXLMemoryStream& B) { B.SetSize(B.GetSize() - StateSize); }},
      {"a description cut short", rcOpenTable, [](TVXLMemoryStream& B) { B.SetSize(B.GetSize() / 2); }},
      {"a huge count where the columns start", rcOpenTable,
       [](TVXLMemoryStream& B) { SetIntAt(B, 5, 0x7fffffff); }},
      {"a result with an active index of -1", rcExecuteStatement,
       [&](TVXLMemoryStream& B) { StateIndex(B, -1); }},
  };
  std::unique_ptr<TVXLStatementManager> Select(DB->PrepareStatement("SELECT ID, Name FROM T"));
  const int32_t Handles = Server.Handles().Count();
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Title);
    TamperCode = K.Request;
    Tamper = K.Change;
    Relay->TakeCodes();
    int64_t Peak = 0;
    const int32_t Code = SessionErrorOf([&] {
                           Peak = wiretest::PeakGrowthDuring([&] {
                             if (K.Request == rcOpenTable)
                               DB->OpenTable("", "T", false, false);
                             else
                               Select->Execute();
                           });
                         }).ErrorCode();
    EXPECT_EQ(Code, VXLErrorConnectionLost);
    EXPECT_LT(Peak, 4 << 20) << "nothing is sized by the lie";
    EXPECT_EQ(DB->Cursors().Count(), 0);
    // The server's cursor was freed by the client.
    const std::vector<int32_t> Codes = Relay->TakeCodes();
    EXPECT_NE(std::find(Codes.begin(), Codes.end(), rcFreeCursor), Codes.end());
    EXPECT_EQ(Server.Handles().Count(), Handles);
  }
  // The session goes on.
  Tamper = nullptr;
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "T", false, false));
  C->First();
  EXPECT_EQ(ID(*C), 10);
}

// A live result's computed item is worked out by the client from the
// expression its description gives: a description whose expression is
// missing, does not compile or names a column the cursor lacks, whose
// columns share an ID, or whose item has type attributes no column has,
// cannot be shown right and is refused, never read as NULL items.
TEST_F(HostileReplies, AComputedItemTheClientCannotWorkOutLeavesNoCursor) {
  // The column record's ID stands just before its name.
  auto IDOf = [](TVXLMemoryStream& B, const std::string& Name) { return FindString(B, Name) - 4; };
  // Its type attributes (type code, subtype, length, data size, scale)
  // follow the name, an empty description and two flags.
  auto TypeOf = [](TVXLMemoryStream& B, const std::string& Name) {
    return FindString(B, Name) + 4 + static_cast<int64_t>(Name.size()) + 4 + 2;
  };
  const std::string Text = "\"ID\" + 1";
  struct Case {
    const char* Title;
    TTamper Change;
  };
  const std::vector<Case> Cases = {
      {"no expression", [&](TVXLMemoryStream& B) { ReplaceString(B, Text, ""); }},
      {"an expression cut short", [&](TVXLMemoryStream& B) { ReplaceString(B, Text, "\"ID\" +"); }},
      {"a column the cursor lacks", [&](TVXLMemoryStream& B) { ReplaceString(B, Text, "\"Nope\" + 1"); }},
      {"a column of another type", [&](TVXLMemoryStream& B) { ReplaceString(B, Text, "\"Name\""); }},
      {"the ID of another column",
       [&](TVXLMemoryStream& B) { SetIntAt(B, IDOf(B, "P"), IntAt(B, IDOf(B, "ID"))); }},
      // Type attributes no column has, which would read as others once
      // narrowed to what a compiled expression keeps of them.
      {"a type code beyond the types",
       [&](TVXLMemoryStream& B) {
         EXPECT_EQ(IntAt(B, TypeOf(B, "P")), DataTypeInteger) << "the type code is where the case looks";
         SetIntAt(B, TypeOf(B, "P"), 256 + DataTypeInteger);
       }},
      {"a subtype beyond the subtypes", [&](TVXLMemoryStream& B) { SetIntAt(B, TypeOf(B, "P") + 4, 65536); }},
      {"a scale beyond the scales", [&](TVXLMemoryStream& B) { SetIntAt(B, TypeOf(B, "P") + 16, 256); }},
  };
  std::unique_ptr<TVXLStatementManager> Select(DB->PrepareStatement("SELECT ID, ID + 1 AS P FROM T"));
  // The true description first: the item is worked out from each row.
  {
    std::unique_ptr<TVXLCursor> C(Select->Execute());
    ASSERT_TRUE(Select->IsSensitive());
    auto Row = C->CreateRow();
    C->First();
    C->GetRow(*Row);
    EXPECT_EQ(Row->RowValues().GetValue(C->CursorColumns().GetColumn(1)->GetSourceColumn()->Index())->GetAsInteger(),
              11);
  }
  const int32_t Handles = Server.Handles().Count();
  TamperCode = rcExecuteStatement;
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Title);
    bool Found = false;
    Tamper = [&](TVXLMemoryStream& B) {
      Found = FindString(B, Text) >= 0;
      K.Change(B);
    };
    Relay->TakeCodes();
    EXPECT_EQ(SessionErrorOf([&] { Select->Execute(); }).ErrorCode(), VXLErrorConnectionLost);
    EXPECT_TRUE(Found) << "the server describes the item by its text";
    EXPECT_EQ(DB->Cursors().Count(), 0);
    const std::vector<int32_t> Codes = Relay->TakeCodes();
    EXPECT_NE(std::find(Codes.begin(), Codes.end(), rcFreeCursor), Codes.end());
    EXPECT_EQ(Server.Handles().Count(), Handles);
  }
}

// Computed columns that read one another in a circle have no value: each
// read would ask for the next without end. A description that claims such
// a circle, for the items of a result or for a table's own computed
// columns, is refused like any other the client cannot work out, and the
// session goes on. Columns that read others without a circle are worked
// out through the whole chain.
TEST_F(HostileReplies, ComputedColumnsThatReadEachOtherInACircleLeaveNoCursor) {
  Run("CREATE TABLE C (ID INTEGER NOT NULL, A INTEGER COMPUTED ALWAYS AS (ID + 1), B INTEGER COMPUTED ALWAYS AS "
      "(ID + 2), D INTEGER COMPUTED ALWAYS AS (ID + 3), PRIMARY KEY (ID))");
  Run("INSERT INTO C (ID) VALUES (10)");
  std::unique_ptr<TVXLStatementManager> Select(
      DB->PrepareStatement("SELECT ID, ID + 1 AS P, ID + 2 AS Q, ID + 3 AS R FROM T WHERE ID = 10"));
  // Three computed columns of each form: the texts the server describes
  // them by (each the row's ID plus 1, 2, 3) and their names.
  struct TForm {
    const char* Title;
    int32_t Request;
    std::function<TVXLCursor*()> Open;
    std::vector<std::string> Texts;
    std::vector<std::string> Names;
  };
  const std::vector<TForm> Forms = {
      {"the items of a result", rcExecuteStatement, [&] { return Select->Execute(); },
       {"\"ID\" + 1", "\"ID\" + 2", "\"ID\" + 3"}, {"P", "Q", "R"}},
      {"the computed columns of a table", rcOpenTable, [&] { return DB->OpenTable("", "C", false, false); },
       {"(ID + 1)", "(ID + 2)", "(ID + 3)"}, {"A", "B", "D"}},
  };
  // For each of the three columns, the one its lying text reads (plus 1),
  // or -1 for its own text.
  struct TCase {
    const char* Title;
    std::vector<int32_t> Reads;
    const char* Refusal;
  };
  const std::vector<TCase> Cases = {
      {"one that reads itself", {0, -1, -1}, "reads itself"},
      {"two that read each other", {1, 0, -1}, "read each other"},
      {"three in a circle", {1, 2, 0}, "read each other"},
      {"a chain into a circle of two", {1, 2, 1}, "read each other"},
  };
  auto Lie = [](const TForm& F, const std::vector<int32_t>& Reads) {
    return [&F, Reads](TVXLMemoryStream& B) {
      for (size_t I = 0; I < Reads.size(); ++I)
        if (Reads[I] >= 0) ReplaceString(B, F.Texts[I], "\"" + F.Names[static_cast<size_t>(Reads[I])] + "\" + 1");
    };
  };
  // The value of the column Name of C's row.
  auto ValueOf = [](TVXLCursor& C, const std::string& Name) {
    auto Row = C.CreateRow();
    C.GetRow(*Row);
    return Row->RowValues().GetValue(C.Columns().FindByName(Name, true)->Index())->GetAsInteger();
  };
  for (const TForm& F : Forms) {
    SCOPED_TRACE(F.Title);
    const int32_t Handles = Server.Handles().Count();
    TamperCode = F.Request;
    for (const TCase& K : Cases) {
      SCOPED_TRACE(K.Title);
      Tamper = Lie(F, K.Reads);
      Relay->TakeCodes();
      const EVXLException E = SessionErrorOf([&] { std::unique_ptr<TVXLCursor> C(F.Open()); });
      EXPECT_EQ(E.ErrorCode(), VXLErrorConnectionLost);
      EXPECT_NE(E.ErrorMessage().find(K.Refusal), std::string::npos) << E.ErrorMessage();
      EXPECT_EQ(DB->Cursors().Count(), 0);
      const std::vector<int32_t> Codes = Relay->TakeCodes();
      EXPECT_NE(std::find(Codes.begin(), Codes.end(), rcFreeCursor), Codes.end());
      EXPECT_EQ(Server.Handles().Count(), Handles);
    }
    // A chain without a circle: the first reads the second, which reads
    // the third (the ID plus 3).
    Tamper = Lie(F, {1, 2, -1});
    std::unique_ptr<TVXLCursor> C(F.Open());
    Tamper = nullptr;
    C->First();
    EXPECT_EQ(ValueOf(*C, F.Names[0]), 15);
    EXPECT_EQ(ValueOf(*C, F.Names[1]), 14);
    EXPECT_EQ(ValueOf(*C, F.Names[2]), 13);
  }
}

}  // namespace
}  // namespace hostilereplies_test
}  // namespace vxl::loopback
