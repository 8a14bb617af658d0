// A fixed-seed fuzz pass of a fixed number of runs over the client's reading of cursor
// descriptions and row windows. The corpus is what this engine's server
// really sends (an Open Table reply, the replies of moves), captured on its
// way through a relay; each input is a mutation of one of them, read by a
// client cursor of a session that is not connected (its free request fails
// quietly). Under the sanitizers any fault, leak or escaped exception fails
// it; a refused input is an engine error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlrawserver.h"
#include "remote/vxlremotecursor.h"

namespace vxl::loopback {
namespace cursorfuzz_test {
namespace {

using TBody = std::vector<uint8_t>;

struct TCorpus {
  std::vector<TBody> Descriptions;  // Open Table replies
  std::vector<TBody> Windows;       // move replies
};

class CursorFuzz : public Loopback {
 protected:
  // Real replies of this engine's server, captured through a relay.
  TCorpus Capture() {
    AddDatabaseDB1();
    TCorpus Corpus;
    wiretest::TRawServer Relay(Engine.Settings(), VXLProtocolVersion);
    Relay.RelayTo(Port);
    Relay.OnReply = [&](int32_t Request, int32_t& Code, TVXLMemoryStream& Body) {
      if (Code != 0) return;
      TBody B(Body.GetBuffer().begin(), Body.GetBuffer().begin() + Body.GetSize());
      if (Request == rcOpenTable) Corpus.Descriptions.push_back(B);
      if (Request >= rcFirstRow && Request <= rcPriorRow) Corpus.Windows.push_back(B);
    };
    auto C = std::make_unique<TVXLRemoteSessionManager>(Engine);
    C->RemotePort = Relay.Port();
    C->SetRemotePing(false);
    C->Connect("client:4", "F", "");
    C->Login("Administrator", DefaultAdministratorPassword);
    TVXLDatabaseManager* DB = C->OpenDatabase("DB1", ltShared);
    for (const char* SQL : {"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), Data CLOB, PRIMARY KEY (ID))",
                            "CREATE INDEX ByName ON T (Name)", "INSERT INTO T VALUES (1, 'a', 'x')",
                            "INSERT INTO T VALUES (2, 'b', NULL)", "INSERT INTO T VALUES (3, NULL, 'zz')"}) {
      std::unique_ptr<TVXLStatementManager> S(DB->PrepareStatement(SQL));
      std::unique_ptr<TVXLCursor> R(S->Execute());
    }
    for (int32_t Fetch : {1, 2, 10}) {
      std::unique_ptr<TVXLCursor> T(DB->OpenTable("", "T", false, false));
      T->SetRowsPerFetch(Fetch);
      for (T->First(); !T->GetEof(); T->Next()) {
      }
      T->Last();
      T->Prior();
    }
    C->CloseDatabase(DB);
    C->Logout();
    return Corpus;
  }
};

// The fuzz pass's random numbers, counted, so that a part of the pass can
// start where the one before it ended without running it.
struct TDraws {
  std::mt19937 Engine{20261214u};
  uint64_t Count = 0;
  uint32_t operator()() {
    ++Count;
    return static_cast<uint32_t>(Engine());
  }
  void SkipTo(uint64_t Draws) {
    Engine.discard(Draws - Count);
    Count = Draws;
  }
};

void Mutate(TBody& B, TDraws& Rng) {
  if (B.empty()) return;
  const size_t At = Rng() % B.size();
  switch (Rng() % 5) {
    case 0:
      B[At] ^= static_cast<uint8_t>(1u << (Rng() % 8));
      break;
    case 1: {
      // An Int32 field set to a value that counts, offsets and indexes
      // meet at their edges.
      static const int32_t Edges[] = {0, -1, 1, 4, 21, 1 << 30, 0x7fffffff, INT32_MIN};
      const int32_t V = Edges[Rng() % 8];
      if (At + 4 <= B.size()) std::memcpy(B.data() + At, &V, 4);
      break;
    }
    case 2:
      B.resize(At);
      break;
    case 3:
      B.insert(B.begin() + static_cast<std::ptrdiff_t>(At), static_cast<uint8_t>(Rng()));
      break;
    default:
      B.erase(B.begin() + static_cast<std::ptrdiff_t>(At));
      break;
  }
}

// The pass is one stream of runs from one seed, a count and not a clock, so
// that every machine runs the same inputs. It is cut into parts that ctest
// runs side by side: each part starts at the number of random draws the runs
// before it took, and checks that it ends where the next part starts, so
// that the parts together run the very inputs of one pass (a draw count
// that moved means an input is read differently now; the failure names the
// count to write into the table, and the inputs that found faults are kept
// below).
struct TPart {
  int64_t FirstRun;
  uint64_t Draws;  // taken by the runs before FirstRun
};
constexpr TPart Parts[] = {{1, 0},           {7501, 307298},   {15001, 610738}, {22501, 920581},
                           {30001, 1227894}, {37501, 1534772}, {45001, 1842241}};
constexpr size_t PartCount = sizeof(Parts) / sizeof(Parts[0]) - 1;  // the last entry ends the pass

// What runs of the pass left: the draws taken when they ended, the
// descriptions built and the windows taken.
struct TRunsDone {
  uint64_t Draws = 0;
  int64_t Built = 0;
  int64_t Taken = 0;
};

// Runs FirstRun to LastRun of the pass, the draws starting after Draws.
TRunsDone RunRuns(const TCorpus& Corpus, int64_t FirstRun, uint64_t Draws, int64_t LastRun) {
  // A client that is not connected: nothing it frees reaches a server.
  TVXLEngineManager ClientEngine;
  TVXLRemoteSessionManager Session(ClientEngine);
  TVXLRemoteDatabaseManager Database(Session, 1);

  TDraws Rng;
  Rng.SkipTo(Draws);
  int64_t Built = 0, Taken = 0;
  auto Reader = [](TVXLMemoryStream& S, const TBody& B) {
    S.SetSize(0);
    if (!B.empty()) S.WriteRaw(B.data(), static_cast<int32_t>(B.size()));
    S.SetPosition(0);
    return TVXLWireReader(S, wsClient);
  };
  for (int64_t Run = FirstRun; Run <= LastRun; ++Run) {
    SCOPED_TRACE(testing::Message() << "run " << Run);
    TBody Description = Corpus.Descriptions[Rng() % Corpus.Descriptions.size()];
    if (Rng() % 4 == 0) Mutate(Description, Rng);
    TVXLMemoryStream S;
    std::unique_ptr<TVXLRemoteCursor> Cursor;
    try {
      TVXLWireReader R = Reader(S, Description);
      TVXLOpenTableReply Head;
      Head.Read(R, VXLProtocolVersion);
      Cursor.reset(TVXLRemoteCursor::CreateFromReply(Database, R, Head.CursorHandle, "T", Head.ReadOnly, false, false));
    } catch (const EVXLException& E) {
      EXPECT_TRUE(E.ErrorCode() == VXLErrorConnectionLost) << E.ErrorCode() << " " << E.ErrorMessage();
      EXPECT_EQ(Database.Cursors().Count(), 0) << "a description that fails leaves no cursor";
      continue;
    }
    ++Built;
    for (int I = 0; I < 8; ++I) {
      TBody Window = Corpus.Windows[Rng() % Corpus.Windows.size()];
      const int Mutations = static_cast<int>(Rng() % 4);
      for (int M = 0; M < Mutations; ++M) Mutate(Window, Rng);
      const int32_t RowNo = Cursor->GetRowNo(), Rows = Cursor->GetRowCount();
      try {
        TVXLWireReader R = Reader(S, Window);
        Cursor->ReadMoveReply(R);
        ++Taken;
        // The current row reads back whole.
        auto Row = Cursor->CreateRow();
        Cursor->GetRow(*Row);
      } catch (const EVXLException& E) {
        EXPECT_EQ(E.ErrorCode(), VXLErrorConnectionLost) << E.ErrorMessage();
        EXPECT_EQ(Cursor->GetRowNo(), RowNo) << "a refused window changes nothing";
        EXPECT_EQ(Cursor->GetRowCount(), Rows);
      }
    }
    Cursor.reset();
    EXPECT_EQ(Database.Cursors().Count(), 0);
  }
  return {Rng.Count, Built, Taken};
}

void RunPart(const TCorpus& Corpus, size_t Part) {
  ASSERT_EQ(Corpus.Descriptions.size(), 3u);
  ASSERT_GT(Corpus.Windows.size(), 10u);
  // VXL_CURSOR_FUZZ_RUNS carries the last part on for a longer pass.
  int64_t LastRun = Parts[Part + 1].FirstRun - 1;
  const char* Setting = std::getenv("VXL_CURSOR_FUZZ_RUNS");
  if (Part + 1 == PartCount && Setting != nullptr) LastRun = std::max<int64_t>(std::atoll(Setting), LastRun);
  const TRunsDone Done = RunRuns(Corpus, Parts[Part].FirstRun, Parts[Part].Draws, LastRun);
  if (LastRun == Parts[Part + 1].FirstRun - 1) {
    EXPECT_EQ(Done.Draws, Parts[Part + 1].Draws)
        << "runs " << Parts[Part].FirstRun << " to " << LastRun
        << " no longer end where the next part starts: write the draw count above into Parts";
  }
  testing::Test::RecordProperty("runs", static_cast<int>(LastRun - Parts[Part].FirstRun + 1));
  EXPECT_GT(Done.Built, 0);
  EXPECT_GT(Done.Taken, 0);
}

// Inputs that once found a fault, each run alone from the draws taken
// before it in the pass that found it: once the pass reads an input
// differently (a description refused that was taken) it draws others
// from there on.
struct TKeptInput {
  int64_t Run;
  uint64_t Draws;
  const char* Found;
};
constexpr TKeptInput KeptInputs[] = {
    {43512, 1792356,
     "a description whose primary key names the CLOB column made the reading of a window ask the server for BLOB "
     "data"},
};

TEST_F(CursorFuzz, Runs1To7500) { RunPart(Capture(), 0); }
TEST_F(CursorFuzz, Runs7501To15000) { RunPart(Capture(), 1); }
TEST_F(CursorFuzz, Runs15001To22500) { RunPart(Capture(), 2); }
TEST_F(CursorFuzz, Runs22501To30000) { RunPart(Capture(), 3); }
TEST_F(CursorFuzz, Runs30001To37500) { RunPart(Capture(), 4); }
TEST_F(CursorFuzz, Runs37501To45000) { RunPart(Capture(), 5); }

TEST_F(CursorFuzz, KeptInputs) {
  const TCorpus Corpus = Capture();
  for (const TKeptInput& K : KeptInputs) {
    SCOPED_TRACE(K.Found);
    const TRunsDone Done = RunRuns(Corpus, K.Run, K.Draws, K.Run);
    EXPECT_EQ(Done.Built, 1) << "the kept description is still read as a cursor";
  }
}

}  // namespace
}  // namespace cursorfuzz_test
}  // namespace vxl::loopback
