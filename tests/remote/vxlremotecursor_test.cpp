// Remote cursors, statements and procedures against an in-process server:
// the same moves on a remote and a local cursor over one table, editing
// through a remote cursor, two clients on one row, executions, and hostile
// requests from a raw peer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "local/management/vxllocaldbmgr.h"
#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotecursor.h"
#include "remote/vxlremotestmt.h"

namespace vxl::loopback {
namespace remotecursor_test {
namespace {

class RemoteCursors : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    Client = AdminClient();
    DB = static_cast<TVXLRemoteDatabaseManager*>(Client->OpenDatabase("DB1", ltShared));
  }
  void TearDown() override {
    if (Client) {
      Client->TraceCallback = nullptr;
      TVXLDatabaseManager* D = DB;
      Client->CloseDatabase(D);
      Client->Logout();
      Client.reset();
    }
    Loopback::TearDown();
  }
  // Runs SQL through a remote statement; the rows affected.
  int32_t Run(const std::string& SQL, TVXLDatabaseManager* On = nullptr) {
    std::unique_ptr<TVXLStatementManager> S(( On ? On : DB)->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
    return S->GetRowsAffected();
  }
  // Table T: ID primary key, Name (indexed), Qty; N rows.
  void MakeTable(int32_t N) {
    Run("CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (ID))");
    Run("CREATE INDEX ByName ON T (Name)");
    for (int32_t I = 1; I <= N; ++I)
      Run("INSERT INTO T VALUES (" + std::to_string(I * 10) + ", 'n" + std::to_string((I * 7) % N) + "', " +
          std::to_string(I % 5) + ")");
  }
  // The value of the column named Name in Row.
  static TVXLValue* Col(TVXLCursorRow& Row, const std::string& Name) {
    return Row.RowValues().GetValue(Row.Cursor().Columns().FindByName(Name, true)->Index());
  }
  static int32_t ID(TVXLCursor& C) {
    auto Row = C.CreateRow();
    C.GetRow(*Row);
    TVXLValue* V = Col(*Row, "ID");
    return V->GetIsNull() ? 0 : V->GetAsInteger();
  }

  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLRemoteDatabaseManager* DB = nullptr;
};

// ---- The same random moves on a remote and a local cursor ----

// Random moves, searches that find or miss, filters and key ranges turned
// on and off, and Locate; whole walks under ranges and filters have a test
// of their own below.
TEST_F(RemoteCursors, MovesAgreeWithALocalCursor) {
  const std::vector<int32_t> Ops = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13};
  MakeTable(23);
  auto Local = AdminSession("L");
  TVXLDatabaseManager* LD = Local->OpenDatabase("DB1", ltShared);
  for (int32_t Fetch : {1, 3, 100}) {
    SCOPED_TRACE("FetchCount " + std::to_string(Fetch));
    std::unique_ptr<TVXLCursor> R(DB->OpenTable("", "T", false, false));
    std::unique_ptr<TVXLCursor> L(LD->OpenTable("", "T", false, false));
    R->SetRowsPerFetch(Fetch);
    ASSERT_EQ(R->Columns().Count(), L->Columns().Count());
    ASSERT_EQ(R->GetActiveIndex(), L->GetActiveIndex());
    std::mt19937 Rng(1234 + Fetch);
    std::vector<int32_t> SeenRowNos;
    TVXLFilter* RFilter = nullptr;
    TVXLFilter* LFilter = nullptr;
    for (int32_t Step = 0; Step < 400; ++Step) {
      // A dataset positions its cursor before anything else.
      const int32_t Op = Step == 0 ? 0 : Ops[Rng() % Ops.size()];
      SCOPED_TRACE("step " + std::to_string(Step) + " op " + std::to_string(Op));
      auto Both = [&](auto&& F) {
        F(*R);
        F(*L);
      };
      switch (Op) {
        case 0: Both([](TVXLCursor& C) { C.First(); }); break;
        case 1: Both([](TVXLCursor& C) { C.Last(); }); break;
        case 2: case 3: case 4: Both([](TVXLCursor& C) { C.Next(); }); break;
        case 5: case 6: Both([](TVXLCursor& C) { C.Prior(); }); break;
        case 7:
          if (!SeenRowNos.empty()) {
            const int32_t No = SeenRowNos[Rng() % SeenRowNos.size()];
            Both([&](TVXLCursor& C) { C.SetRowNo(No); });
          }
          break;
        case 8: {
          // The local cursor's bookmark of its current row, on both.
          auto Row = L->CreateRow();
          L->GetRow(*Row);
          TVXLContainedCursorKeyValues B(*L);
          B.Assign(Row->BookmarkValues());
          EXPECT_EQ(R->SetToBookmark(B), L->SetToBookmark(B));
          break;
        }
        case 10: {
          // An exact or a nearest search, for a key that may not be there.
          const bool Nearest = Rng() % 2 == 0;
          const int32_t Key = static_cast<int32_t>(Rng() % 240);
          TVXLContainedCursorKeyValues RK(*R), LK(*L);
          RK.GetValue(0)->SetAsInteger(Key);
          LK.GetValue(0)->SetAsInteger(Key);
          EXPECT_EQ(R->FindKey(RK, Nearest, false), L->FindKey(LK, Nearest, false));
          break;
        }
        case 11: {
          // A filter on or off: the moves then run into ends it hides.
          if (RFilter) {
            R->DropFilter(RFilter);
            L->DropFilter(LFilter);
            RFilter = LFilter = nullptr;
          } else {
            const std::string Expr = "Qty <> " + std::to_string(Rng() % 3);
            RFilter = R->CreateFilter(Expr, false, false, false);
            LFilter = L->CreateFilter(Expr, false, false, false);
            R->ActivateFilter(RFilter);
            L->ActivateFilter(LFilter);
          }
          break;
        }
        case 12: {
          // A key range on or off.
          if (R->IsRangeActive()) {
            R->CancelRange();
            L->CancelRange();
          } else {
            const int32_t Lo = static_cast<int32_t>(Rng() % 240), Hi = Lo + static_cast<int32_t>(Rng() % 120);
            TVXLContainedCursorKeyValues RS(*R), RE(*R), LS(*L), LE(*L);
            RS.GetValue(0)->SetAsInteger(Lo);
            LS.GetValue(0)->SetAsInteger(Lo);
            RE.GetValue(0)->SetAsInteger(Hi);
            LE.GetValue(0)->SetAsInteger(Hi);
            R->SetRange(RS, RE);
            L->SetRange(LS, LE);
          }
          break;
        }
        case 13: {
          // Locate by name, inside or outside what the cursor shows.
          const std::string Name = "n" + std::to_string(Rng() % 30);
          auto RC = R->CreateMappedColumns("Name");
          auto LC = L->CreateMappedColumns("Name");
          TVXLContainedCursorColumnValues RV(*RC), LV(*LC);
          RV.GetValue(0)->SetAsString(Name);
          LV.GetValue(0)->SetAsString(Name);
          EXPECT_EQ(R->Locate(*RC, RV, 0, false), L->Locate(*LC, LV, 0, false)) << Name;
          break;
        }
      }
      ASSERT_EQ(R->GetBof(), L->GetBof());
      ASSERT_EQ(R->GetEof(), L->GetEof());
      ASSERT_EQ(R->GetRowNo(), L->GetRowNo());
      ASSERT_EQ(R->GetRowCount(), L->GetRowCount());
      ASSERT_EQ(R->GetTotalRowCount(), L->GetTotalRowCount());
      ASSERT_EQ(ID(*R), ID(*L));
      if (R->GetRowNo() > 0) SeenRowNos.push_back(R->GetRowNo());
    }
  }
  Local->CloseDatabase(LD);
}

TEST_F(RemoteCursors, RangesFiltersAndLocateAgreeWithALocalCursor) {
  MakeTable(23);
  auto Local = AdminSession("L");
  TVXLDatabaseManager* LD = Local->OpenDatabase("DB1", ltShared);
  for (int32_t Fetch : {1, 3, 100}) {
    SCOPED_TRACE("FetchCount " + std::to_string(Fetch));
    std::unique_ptr<TVXLCursor> R(DB->OpenTable("", "T", false, false));
    std::unique_ptr<TVXLCursor> L(LD->OpenTable("", "T", false, false));
    R->SetRowsPerFetch(Fetch);
    // Every row forward, then backward, with the counts.
    auto Walk = [](TVXLCursor& C) {
      std::vector<int32_t> IDs;
      for (C.First(); !C.GetEof(); C.Next()) IDs.push_back(ID(C));
      for (C.Last(); !C.GetBof(); C.Prior()) IDs.push_back(-ID(C));
      IDs.push_back(C.GetRowCount());
      return IDs;
    };
    auto Same = [&](const char* What) {
      SCOPED_TRACE(What);
      EXPECT_EQ(Walk(*R), Walk(*L));
      EXPECT_EQ(R->GetFiltered(), L->GetFiltered());
      EXPECT_EQ(R->IsRangeActive(), L->IsRangeActive());
    };
    Same("plain");
    TVXLContainedCursorKeyValues RS(*R), RE(*R), LS(*L), LE(*L);
    RS.GetValue(0)->SetAsInteger(45);
    LS.GetValue(0)->SetAsInteger(45);
    RE.GetValue(0)->SetAsInteger(160);
    LE.GetValue(0)->SetAsInteger(160);
    R->SetRange(RS, RE);
    L->SetRange(LS, LE);
    Same("range");
    TVXLFilter* RF = R->CreateFilter("Qty <> 2", false, false, false);
    TVXLFilter* LF = L->CreateFilter("Qty <> 2", false, false, false);
    R->ActivateFilter(RF);
    L->ActivateFilter(LF);
    Same("range and filter");
    R->CancelRange();
    L->CancelRange();
    EXPECT_TRUE(R->GetRangeStart()->GetValue(0)->GetIsNull());
    Same("filter");
    for (const char* Name : {"n3", "n11", "nope"}) {
      auto RC = R->CreateMappedColumns("Name");
      auto LC = L->CreateMappedColumns("Name");
      TVXLContainedCursorColumnValues RV(*RC), LV(*LC);
      RV.GetValue(0)->SetAsString(Name);
      LV.GetValue(0)->SetAsString(Name);
      EXPECT_EQ(R->Locate(*RC, RV, 0, false), L->Locate(*LC, LV, 0, false)) << Name;
      EXPECT_EQ(ID(*R), ID(*L)) << Name;
    }
    R->DeactivateFilter(RF);
    L->DeactivateFilter(LF);
    Same("filter off");
    R->ActivateFilter(RF);
    L->ActivateFilter(LF);
    R->DropFilter(RF);
    L->DropFilter(LF);
    Same("filter dropped");
  }
  Local->CloseDatabase(LD);
}

// ---- Walks over keys with duplicates ----

// Every window after the first starts from the position the client sends:
// on an index with duplicate keys that position must name the very row
// (its row id), not only its key, or a walk falls back to the key's first
// row. Table D: Grp holds four values, Code is unique but NULL in every
// third row; tables, unique indexes with NULLs and ordered results.
TEST_F(RemoteCursors, WalksOverDuplicateKeysAgreeWithALocalCursor) {
  Run("CREATE TABLE D (ID INTEGER NOT NULL, Grp VARCHAR(10), Code INTEGER, PRIMARY KEY (ID), "
      "CONSTRAINT ByCode UNIQUE (Code))");
  Run("CREATE INDEX ByGrp ON D (Grp)");
  for (int32_t I = 1; I <= 30; ++I)
    Run("INSERT INTO D VALUES (" + std::to_string(I) + ", 'g" + std::to_string((I * 5) % 4) + "', " +
        (I % 3 == 0 ? std::string("NULL") : std::to_string(100 - I)) + ")");
  auto Local = AdminSession("L");
  TVXLDatabaseManager* LD = Local->OpenDatabase("DB1", ltShared);
  struct TCase {
    const char* What;
    const char* Index;  // a table cursor on this index, or
    const char* SQL;    // the result of this query
  };
  const TCase Cases[] = {
      {"table by a normal index", "ByGrp", nullptr},
      {"table by a unique index with NULLs", "ByCode", nullptr},
      {"result ordered by a non-unique column", nullptr, "SELECT ID, Grp FROM D ORDER BY Grp"},
      {"result ordered descending, filtered", nullptr, "SELECT ID, Grp FROM D WHERE ID > 4 ORDER BY Grp DESC"},
  };
  for (const TCase& Case : Cases) {
    for (int32_t Fetch : {1, 3, 100}) {
      SCOPED_TRACE(std::string(Case.What) + ", FetchCount " + std::to_string(Fetch));
      std::unique_ptr<TVXLStatementManager> RS, LS;
      std::unique_ptr<TVXLCursor> R, L;
      if (Case.SQL) {
        RS.reset(DB->PrepareStatement(Case.SQL));
        LS.reset(LD->PrepareStatement(Case.SQL));
        R.reset(RS->Execute());
        L.reset(LS->Execute());
      } else {
        R.reset(DB->OpenTable("", "D", true, false));
        L.reset(LD->OpenTable("", "D", true, false));
        int32_t No = -1;
        for (int32_t I = 0; I < L->Indexes().Count(); ++I)
          if (L->Indexes().GetItem(I)->Name() == Case.Index) No = I;
        ASSERT_GE(No, 0) << Case.Index;
        R->SetActiveIndex(No);
        L->SetActiveIndex(No);
      }
      ASSERT_TRUE(R && L);
      R->SetRowsPerFetch(Fetch);
      auto Walk = [](TVXLCursor& C) {
        std::vector<int32_t> IDs;
        for (C.First(); !C.GetEof() && IDs.size() < 100; C.Next()) IDs.push_back(ID(C));
        for (C.Last(); !C.GetBof() && IDs.size() < 200; C.Prior()) IDs.push_back(-ID(C));
        return IDs;
      };
      const std::vector<int32_t> Expected = Walk(*L);
      ASSERT_EQ(Walk(*R), Expected);
      ASSERT_GT(Expected.size(), 40u);
      // Back and forth across window edges.
      std::mt19937 Rng(77 + Fetch);
      R->First();
      L->First();
      for (int32_t Step = 0; Step < 200; ++Step) {
        const uint32_t Op = Rng() % 10;
        SCOPED_TRACE("step " + std::to_string(Step) + " op " + std::to_string(Op));
        if (Op == 0) {
          R->Last();
          L->Last();
        } else if (Op < 6) {
          R->Next();
          L->Next();
        } else {
          R->Prior();
          L->Prior();
        }
        ASSERT_EQ(R->GetBof(), L->GetBof());
        ASSERT_EQ(R->GetEof(), L->GetEof());
        ASSERT_EQ(ID(*R), ID(*L));
      }
    }
  }
  Local->CloseDatabase(LD);
}

TEST_F(RemoteCursors, WindowsAnswerMovesWithoutRequests) {
  MakeTable(10);
  int32_t Requests = 0;
  std::vector<int32_t> Codes;
  Client->RemoteTrace = true;
  Client->TraceCallback = [&](const TVXLRemoteSessionTrace& T) {
    if (T.ReplyCode < 0) Codes.push_back(T.RequestCode);
  };
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "T", false, false));
  C->SetRowsPerFetch(4);
  Codes.clear();
  C->First();
  for (int I = 0; I < 3; ++I) C->Next();
  EXPECT_EQ(ID(*C), 40);
  EXPECT_EQ(Codes, std::vector<int32_t>({rcFirstRow})) << "rows 2-4 come from the window";
  C->Next();
  EXPECT_EQ(ID(*C), 50);
  EXPECT_EQ(Codes.back(), rcNextRow);
  C->Prior();
  EXPECT_EQ(ID(*C), 40);
  EXPECT_EQ(Codes.back(), rcPriorRow) << "the Next window starts at row 5";
  (void)Requests;
  // Sequence ranges are not served.
  EXPECT_EQ(SessionErrorOf([&] { C->SetSequenceRange(1, 2); }).ErrorCode(), 1103);
}

// ---- Statements and procedures ----

TEST_F(RemoteCursors, StatementsWithParametersPlansAndResults) {
  MakeTable(5);
  std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement("SELECT ID, Name FROM T WHERE ID >= ?"));
  ASSERT_EQ(S->Params().GetCount(), 1);
  S->Params().GetValue(0)->SetAsInteger(30);
  S->RequestPlan = true;
  std::unique_ptr<TVXLCursor> C(S->Execute());
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(DB->Cursors().Count(), 1) << "the result belongs to the database";
  EXPECT_FALSE(S->GetPlan().empty());
  C->SetRowsPerFetch(100);
  std::vector<int32_t> IDs;
  for (C->First(); !C->GetEof(); C->Next()) IDs.push_back(ID(*C));
  EXPECT_EQ(IDs, std::vector<int32_t>({30, 40, 50}));
  C.reset();
  EXPECT_EQ(Server.Handles().Count(), 2) << "database and statement";

  std::unique_ptr<TVXLStatementManager> U(DB->PrepareStatement("UPDATE T SET Qty = 9 WHERE ID > 20"));
  EXPECT_EQ(U->Execute(), nullptr);
  EXPECT_EQ(U->GetRowsAffected(), 3);
  EXPECT_EQ(DB->Cursors().Count(), 0);

  // Errors carry line and column.
  const EVXLException E = SessionErrorOf([&] { DB->PrepareStatement("SELECT ID\n  FROM T WHERE"); });
  EXPECT_EQ(E.ErrorCode(), 700);
  EXPECT_EQ(E.ErrorLine(), 2);
  EXPECT_GT(E.ErrorColumn(), 0);
  EXPECT_EQ(Server.Handles().Count(), 3);
}

TEST_F(RemoteCursors, ProceduresWithOutputParameters) {
  Run("CREATE PROCEDURE Twice (IN A INTEGER, OUT B INTEGER) BEGIN SET B = A * 2; END");
  std::unique_ptr<TVXLProcedureManager> P(DB->PrepareProcedure("Twice"));
  ASSERT_EQ(P->Params().GetCount(), 2);
  P->Params().GetValue(0)->SetAsInteger(21);
  EXPECT_EQ(P->Execute(), nullptr);
  EXPECT_EQ(P->Params().GetValue(1)->GetAsInteger(), 42);
  P.reset();
  EXPECT_EQ(Server.Handles().Count(), 1);
}

// ---- Editing ----

TEST_F(RemoteCursors, EditingThroughARemoteCursor) {
  MakeTable(3);
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "T", false, false));
  C->SetRowsPerFetch(3);
  auto Row = C->CreateRow();
  // Insert.
  C->First();
  C->InitializeRow(*Row);
  Col(*Row, "ID")->SetAsInteger(25);
  Col(*Row, "Name")->SetAsString("new");
  C->InsertRow(*Row);
  EXPECT_EQ(ID(*C), 25);
  EXPECT_EQ(C->GetRowCount(), 4);
  // A key violation leaves the window; the next move goes on from the
  // client's row.
  C->First();
  C->GetCurrentRow(*Row, false);
  Col(*Row, "ID")->SetAsInteger(20);
  EXPECT_NE(SessionErrorOf([&] { C->UpdateRow(*Row); }).ErrorCode(), 0);
  EXPECT_EQ(ID(*C), 10);
  C->Next();
  EXPECT_EQ(ID(*C), 20);
  C->Next();
  EXPECT_EQ(ID(*C), 25);
  C->Next();
  EXPECT_EQ(ID(*C), 30) << "no row is skipped after the failed request";
  // Update and delete.
  C->GetCurrentRow(*Row, true);
  Col(*Row, "Name")->SetAsString("changed");
  C->UpdateRow(*Row);
  EXPECT_EQ(Col(*Row, "Name")->GetAsString(), "changed");
  C->DeleteRow(*Row);
  EXPECT_EQ(C->GetRowCount(), 3);
  // Cancel lets the row go.
  C->First();
  C->GetCurrentRow(*Row, true);
  C->CancelRow(*Row);
  EXPECT_EQ(C->RowLocks().Count(), 0);
  // Stream save and load.
  TVXLMemoryStream Saved;
  C->SaveToStream(Saved);
  EXPECT_GT(Saved.GetSize(), 0);
  C->EmptyCursor();
  EXPECT_EQ(C->GetRowCount(), 0);
  EXPECT_TRUE(C->GetBof() && C->GetEof());
  Saved.SetPosition(0);
  C->LoadFromStream(Saved);
  EXPECT_EQ(C->GetRowCount(), 3);
}

TEST_F(RemoteCursors, OnlyModifiedBlobsTravel) {
  Run("CREATE TABLE B (ID INTEGER NOT NULL, Data CLOB, PRIMARY KEY (ID))");
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "B", false, false));
  auto Row = C->CreateRow();
  C->InitializeRow(*Row);
  Col(*Row, "ID")->SetAsInteger(1);
  const std::string Big(20000, 'x');
  Col(*Row, "Data")->SetAsString(Big);
  std::vector<int32_t> Sizes;
  Client->RemoteTrace = true;
  Client->TraceCallback = [&](const TVXLRemoteSessionTrace& T) {
    if (T.ReplyCode < 0 && T.RequestCode == rcUpdateRow) Sizes.push_back(T.MessageSize);
  };
  Client->SetRemoteCompression(0);
  C->InsertRow(*Row);
  C->First();
  C->GetCurrentRow(*Row, true);
  Col(*Row, "ID")->SetAsInteger(2);
  C->UpdateRow(*Row);
  ASSERT_EQ(Sizes.size(), 1u);
  EXPECT_LT(Sizes[0], 1000) << "the BLOB did not change and did not travel";
  C->First();
  C->GetCurrentRow(*Row, true);
  Col(*Row, "Data")->SetAsString("short");
  C->UpdateRow(*Row);
  ASSERT_EQ(Sizes.size(), 2u);
  EXPECT_GT(Sizes[1], Sizes[0]) << "a changed BLOB travels with its row";
}

TEST_F(RemoteCursors, TwoClientsOnOneRow) {
  MakeTable(2);
  auto Other = AdminClient("B");
  auto* D2 = Other->OpenDatabase("DB1", ltShared);
  std::unique_ptr<TVXLCursor> A(DB->OpenTable("", "T", false, false));
  std::unique_ptr<TVXLCursor> B(D2->OpenTable("", "T", false, false));
  auto RA = A->CreateRow();
  auto RB = B->CreateRow();
  A->First();
  B->First();
  A->GetCurrentRow(*RA, true);
  B->GetCurrentRow(*RB, false);
  EXPECT_NE(SessionErrorOf([&] { B->LockRow(*RB); }).ErrorCode(), 0);
  // A local session's write of the locked row answers as the remote one.
  auto Local = AdminSession("L");
  TVXLDatabaseManager* LD = Local->OpenDatabase("DB1", ltShared);
  std::unique_ptr<TVXLCursor> L(LD->OpenTable("", "T", false, false));
  auto RL = L->CreateRow();
  L->First();
  L->GetCurrentRow(*RL, false);
  EXPECT_NE(SessionErrorOf([&] { L->LockRow(*RL); }).ErrorCode(), 0);
  Col(*RL, "Qty")->SetAsInteger(55);
  const int32_t LocalCode = SessionErrorOf([&] { L->UpdateRow(*RL); }).ErrorCode();
  Col(*RB, "Qty")->SetAsInteger(66);
  EXPECT_EQ(SessionErrorOf([&] { B->UpdateRow(*RB); }).ErrorCode(), LocalCode);
  L.reset();
  Local->CloseDatabase(LD);
  Col(*RA, "Qty")->SetAsInteger(77);
  A->UpdateRow(*RA);
  B->Refresh();
  B->GetRow(*RB);
  EXPECT_EQ(Col(*RB, "Qty")->GetAsInteger(), 77) << "the second client sees the first's change";
  B.reset();
  Other->CloseDatabase(D2);
}

// A point query by a prepared statement costs the exchanges the protocol
// needs and no more: the execution (its reply brings the result's
// description), the first window, and the free of the result cursor.
TEST_F(RemoteCursors, PointQueryCostsThreeExchanges) {
  MakeTable(5);
  // Declared first: the statement's free at the end is traced too.
  std::vector<int32_t> Requests;
  int32_t Replies = 0;
  std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement("SELECT Name FROM T WHERE ID = ?"));
  Client->RemoteTrace = true;
  Client->TraceCallback = [&](const TVXLRemoteSessionTrace& T) {
    if (T.ReplyCode < 0)
      Requests.push_back(T.RequestCode);
    else
      ++Replies;
  };
  for (const int32_t Key : {20, 40, 70}) {
    Requests.clear();
    Replies = 0;
    S->Params().GetValue(0)->SetAsInteger(Key);
    {
      std::unique_ptr<TVXLCursor> C(S->Execute());
      ASSERT_NE(C, nullptr);
      C->First();
      EXPECT_EQ(C->GetEof(), Key == 70) << Key;
      if (!C->GetEof()) {
        auto Row = C->CreateRow();
        C->GetRow(*Row);
        EXPECT_EQ(Col(*Row, "Name")->GetAsString(), "n" + std::to_string((Key / 10 * 7) % 5));
      }
    }
    EXPECT_EQ(Requests, std::vector<int32_t>({rcExecuteStatement, rcFirstRow, rcFreeCursor})) << "key " << Key;
    EXPECT_EQ(Replies, 3) << "one reply per request, no callbacks";
  }
}

// ---- Handles and hostile requests ----

TEST_F(RemoteCursors, FreedCursorsAndClosedDatabasesLeaveTheHandleTable) {
  MakeTable(2);
  auto* C = DB->OpenTable("", "T", false, false);
  C->CreateFilter("Qty > 0", false, false, false);
  EXPECT_EQ(Server.Handles().Count(), 3);
  delete C;
  EXPECT_EQ(Server.Handles().Count(), 1);
  DB->OpenTable("", "T", false, false);
  std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement("SELECT * FROM T"));
  S->Execute();
  EXPECT_EQ(Server.Handles().Count(), 4);
  S.release();  // freed with its database
  TVXLDatabaseManager* D = DB;
  Client->CloseDatabase(D);
  DB = nullptr;
  EXPECT_EQ(Server.Handles().Count(), 0);
  Client->Logout();
  Client.reset();
}

class HostileCursorRequests : public RemoteCursors {
 protected:
  void SetUp() override {
    RemoteCursors::SetUp();
    MakeTable(3);
    Run("CREATE TABLE B (ID INTEGER NOT NULL, Data CLOB, PRIMARY KEY (ID))");
    Run("INSERT INTO B VALUES (1, 'secret one')");
    Peer = std::make_unique<TRawPeer>(Engine.Settings(), Port);
    Peer->Connect();
    Peer->Request(rcLoginToSession, [](TVXLMemoryStream& S) {
      S.WriteString("Administrator");
      S.WriteString(DefaultAdministratorPassword);
    });
    TVXLWireReader R = Peer->Request(rcOpenDatabase, [](TVXLMemoryStream& S) {
      S.WriteString("DB1");
      S.WriteByte(ltShared);
    });
    DBH = R.Int32();
    CursorT = OpenRaw("T");
    CursorB = OpenRaw("B");
    Statement = Peer->Request(rcPrepareStatement, [&](TVXLMemoryStream& S) {
                       S.WriteInt32(DBH);
                       S.WriteString("SELECT 1");
                     }).Int32();
    FilterOfB = Peer->Request(rcCreateFilter, [&](TVXLMemoryStream& S) {
      S.WriteInt32(CursorB);
      S.WriteString("ID > 0");
      S.WriteBoolean(false);
      S.WriteBoolean(false);
      S.WriteBoolean(false);
    }).Int32();
  }
  int32_t OpenRaw(const std::string& Table) {
    TVXLWireReader R = Peer->Request(rcOpenTable, [&](TVXLMemoryStream& S) {
      S.WriteInt32(DBH);
      S.WriteString("");
      S.WriteString(Table);
      S.WriteBoolean(false);
      S.WriteBoolean(false);
    });
    EXPECT_EQ(Peer->Code(), 0);
    return R.Int32();
  }
  // P for a client that has read nothing: one NULL key value, its row id.
  static void NoPosition(TVXLMemoryStream& S) {
    S.WriteInt32(1);
    S.WriteBoolean(true);
    S.WriteInt32(0);
    S.WriteBoolean(false);
    S.WriteBoolean(false);
  }

  std::unique_ptr<TRawPeer> Peer;
  int32_t DBH = 0, CursorT = 0, CursorB = 0, Statement = 0, FilterOfB = 0;
};

TEST_F(HostileCursorRequests, AreRefusedWithoutEffect) {
  const struct {
    const char* Name;
    int32_t Code;
    std::function<void(TVXLMemoryStream&)> Body;
  } Cases[] = {
      {"statement handle as cursor", rcFirstRow, [&](TVXLMemoryStream& S) { S.WriteInt32(Statement); S.WriteInt32(1); }},
      {"another cursor's filter", rcActivateFilter,
       [&](TVXLMemoryStream& S) { S.WriteInt32(CursorT); S.WriteInt32(FilterOfB); NoPosition(S); S.WriteInt32(1); }},
      {"key with too many values", rcFindRowByKey,
       [&](TVXLMemoryStream& S) {
         S.WriteInt32(CursorT);
         S.WriteInt32(50);
         for (int I = 0; I < 50; ++I) S.WriteBoolean(true);
         S.WriteInt32(0);
         S.WriteBoolean(false);
         S.WriteBoolean(false);
         NoPosition(S);
         S.WriteInt32(1);
       }},
      {"short row", rcInsertRow, [&](TVXLMemoryStream& S) { S.WriteInt32(CursorT); S.WriteInt32(0); S.WriteInt32(1); }},
      {"locate column outside the cursor", rcLocateRow,
       [&](TVXLMemoryStream& S) {
         S.WriteInt32(CursorT);
         S.WriteInt32(1);
         S.WriteInt32(99);
         S.WriteInt32(0);
         S.WriteInt32(0);
         S.WriteBoolean(false);
         NoPosition(S);
         S.WriteInt32(1);
       }},
      {"index outside the list", rcSetActiveIndex,
       [&](TVXLMemoryStream& S) { S.WriteInt32(CursorT); S.WriteInt32(7); NoPosition(S); S.WriteInt32(1); }},
      {"guessed BLOB reference", rcReadBLOB,
       [&](TVXLMemoryStream& S) { S.WriteInt32(CursorB); S.WriteInt32(0); S.WriteInt32(1); S.WriteBoolean(false); }},
      {"sequence range", rcSetSequenceRange,
       [&](TVXLMemoryStream& S) { S.WriteInt32(CursorT); S.WriteInt32(1); S.WriteInt32(2); NoPosition(S); S.WriteInt32(1); }},
      {"copy cursor", 182, [&](TVXLMemoryStream& S) { S.WriteInt32(CursorT); }},
  };
  for (const auto& C : Cases) {
    Peer->Request(C.Code, C.Body);
    EXPECT_EQ(Peer->Code(), 1103) << C.Name;
  }
  // A negative count asks for no row.
  TVXLWireReader R = Peer->Request(rcFirstRow, [&](TVXLMemoryStream& S) {
    S.WriteInt32(CursorT);
    S.WriteInt32(-5);
  });
  ASSERT_EQ(Peer->Code(), 0);
  R.Int32();
  R.Boolean();
  R.Float64();
  R.Boolean();
  EXPECT_EQ(R.Int32(), 3);
  R.Int32();
  R.Boolean();
  R.Boolean();
  EXPECT_EQ(R.Int32(), 0) << "an empty window";
  // The table is unchanged.
  std::unique_ptr<TVXLCursor> C(DB->OpenTable("", "T", false, false));
  C->First();
  EXPECT_EQ(C->GetRowCount(), 3);
}

}  // namespace
}  // namespace remotecursor_test
}  // namespace vxl::loopback
