// The load mix shared by the load test (server in a forked child) and its
// short threaded round (server on threads of the test process, for the
// ThreadSanitizer program): table T, one client's mix of requests, and the
// check that every update is there.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlstmtmgr.h"
#include "remote/vxlremotesession.h"
#include "support/vxlwaitlimit.h"

namespace vxl::loopback::load {

constexpr int32_t Clients = 8;
constexpr int32_t TableRows = 600;

// T (ID, Counter) with TableRows rows, Counter 0, in D.
inline void MakeTable(TVXLDatabaseManager& D) {
  auto Exec = [&](const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  };
  Exec("CREATE TABLE T (ID INTEGER NOT NULL, Counter INTEGER, PRIMARY KEY (ID))");
  D.StartTransaction({});
  for (int32_t I = 1; I <= TableRows; ++I) Exec("INSERT INTO T VALUES (" + std::to_string(I) + ", 0)");
  D.Commit(true, false);
}

// A remote session of Engine to the server on Port, logged in.
inline std::unique_ptr<TVXLRemoteSessionManager> Connect(TVXLEngineManager& Engine, uint16_t Port,
                                                         const std::string& Name) {
  auto Session = std::make_unique<TVXLRemoteSessionManager>(Engine);
  Session->RemotePort = Port;
  Session->SetRemotePing(false);
  Session->SetRemoteTimeout(test::WaitLimitSeconds);
  Session->Connect("load:" + Name, Name, "");
  Session->Login("Administrator", DefaultAdministratorPassword);
  return Session;
}

// One client's mix: a prepared point SELECT (Execute, First, free), a walk
// of 500 rows, and a one-row UPDATE with a COMMIT, in turn, for requests
// From .. To - 1. Counts its own updates per row into Updates; Session is
// made on the first call and kept. Commits are flushed to disk only with
// VXL_LOAD_DURABLE set.
inline void RunClient(TVXLEngineManager& Engine, uint16_t Port, int32_t Index, int32_t From, int32_t To,
                      std::vector<std::atomic<int32_t>>& Updates, std::atomic<int32_t>& Failures,
                      std::unique_ptr<TVXLRemoteSessionManager>& Session) {
  try {
    if (!Session) Session = Connect(Engine, Port, std::to_string(Index));
    TVXLDatabaseManager* D = Session->OpenDatabase("DB1", ltShared);
    std::unique_ptr<TVXLStatementManager> Point(D->PrepareStatement("SELECT Counter FROM T WHERE ID = ?"));
    std::unique_ptr<TVXLStatementManager> Update(D->PrepareStatement("UPDATE T SET Counter = Counter + 1 WHERE ID = ?"));
    const bool Durable = std::getenv("VXL_LOAD_DURABLE") != nullptr;
    for (int32_t I = From; I < To; ++I) {
      const int32_t Row = 1 + (Index * 7919 + I * 104729) % TableRows;
      switch (I % 3) {
        case 0: {
          Point->Params().GetValue(0)->SetAsInteger(Row);
          std::unique_ptr<TVXLCursor> C(Point->Execute());
          C->First();
          if (C->GetEof()) ++Failures;
          break;
        }
        case 1: {
          std::unique_ptr<TVXLCursor> C(D->OpenTable("", "T", true, false));
          C->SetRowsPerFetch(100);
          int32_t N = 0;
          for (C->First(); !C->GetEof() && N < 500; C->Next()) ++N;
          if (N != 500) ++Failures;
          break;
        }
        default: {
          D->StartTransaction({"T"});
          Update->Params().GetValue(0)->SetAsInteger(Row);
          std::unique_ptr<TVXLCursor> C(Update->Execute());
          D->Commit(Durable, false);
          if (Update->GetRowsAffected() == 1)
            ++Updates[static_cast<size_t>(Row)];
          else
            ++Failures;
        }
      }
    }
    Point.reset();
    Update.reset();
    Session->CloseDatabase(D);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "client %d: %s\n", Index, E.what());
    ++Failures;
  }
}

// Every row of T holds the number of updates Updates counted for it.
inline void CheckUpdates(TVXLEngineManager& Engine, uint16_t Port, const std::vector<std::atomic<int32_t>>& Updates) {
  auto S = Connect(Engine, Port, "check");
  TVXLDatabaseManager* D = S->OpenDatabase("DB1", ltShared);
  std::unique_ptr<TVXLCursor> C(D->OpenTable("", "T", true, false));
  C->SetRowsPerFetch(1000);
  auto Row = C->CreateRow();
  const int32_t IDAt = C->Columns().FindByName("ID", true)->Index();
  const int32_t CounterAt = C->Columns().FindByName("Counter", true)->Index();
  int32_t Rows = 0;
  for (C->First(); !C->GetEof(); C->Next()) {
    C->GetRow(*Row);
    const int32_t ID = Row->RowValues().GetValue(IDAt)->GetAsInteger();
    EXPECT_EQ(Row->RowValues().GetValue(CounterAt)->GetAsInteger(), Updates[static_cast<size_t>(ID)].load())
        << "row " << ID;
    ++Rows;
  }
  EXPECT_EQ(Rows, TableRows);
  C.reset();
  S->CloseDatabase(D);
  S->Logout();
}

}  // namespace vxl::loopback::load
