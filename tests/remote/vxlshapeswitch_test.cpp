// Statements of many shapes beside a switcher that changes the definitions
// they read: columns added, dropped and moved, indexes made and dropped, a
// view dropped and made again with other columns, in the database of the
// statements and in another database they read by qualification. The
// shapes read tables, views, views of views and derived tables (nested
// too) directly and in scalar, IN and EXISTS sub-queries, prepared afresh
// or kept prepared across a switch, and write through such sub-queries. The
// readers are a forked process with a local session and remote clients of a
// server of this process; the switcher is, by test, another process, another
// session of the reader process, or another client of the same server.
// Each statement answers right or fails with a lock error (the switch held
// the table), or, reading the view while it is dropped, with 401; no process
// dies, and every table opens, checks clean and answers afterwards.
//
// VXL_SWITCH_SHAPES (names, comma-separated) runs only those shapes (a
// write takes the other writes along), VXL_SWITCH_SKIP leaves those out; VXL_SWITCH_ROUNDS repeats the cycle of
// switches (1 by default). Each run prints, per shape, how its statements
// answered.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "local/storage/vxltablecheck.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "support/vxlfiletext.h"

namespace vxl::loopback {
namespace shapeswitch_test {

namespace {

using test::TChild;

// K: ID 1 .. Rows, A = 2 * ID, G = ID % Groups. One: X of 3 and 5. KO of
// DB2: ID 1 .. OtherRows, B = 3 * ID. The writers' rows of K have IDs from
// WriterBase up and G = 99, which no read's filter takes.
constexpr int32_t Rows = 120, Groups = 12, OtherRows = 40, WriterBase = 10000;
constexpr int32_t MaxReaders = 4;

// What the processes of one run share: the switcher's progress, how far
// each reader got, the switcher's call for the kept statements to go, and
// the flag that ends the readers' loops.
struct TShared {
  std::atomic<int32_t> Switches{0};
  std::atomic<int32_t> Refused{0};
  std::atomic<int32_t> PassesStarted[MaxReaders]{};
  // Passes whose kept statements are prepared, waiting for a switch.
  std::atomic<int32_t> KeptReady[MaxReaders]{};
  std::atomic<bool> Starved{false};
  std::atomic<bool> Stop{false};
};

// The switches in turn; one cycle leaves every definition as it began.
const std::vector<std::pair<std::string, std::string>> SwitchCycle = {
    {"DB1", "ALTER TABLE K ADD COLUMN Z INTEGER"},
    {"DB2", "ALTER TABLE KO ADD COLUMN Z INTEGER"},
    {"DB1", "CREATE INDEX KA ON K (A)"},
    {"DB1", "DROP VIEW VS"},
    {"DB1", "CREATE VIEW VS AS SELECT A, G, ID FROM K WHERE G = 4"},
    {"DB2", "CREATE INDEX KOB ON KO (B)"},
    {"DB1", "ALTER TABLE K ALTER COLUMN A MOVE TO 3"},
    {"DB1", "ALTER TABLE K DROP COLUMN Z"},
    {"DB2", "ALTER TABLE KO ALTER COLUMN B MOVE TO 0"},
    {"DB2", "ALTER TABLE KO DROP COLUMN Z"},
    {"DB1", "DROP INDEX KA FROM K"},
    {"DB1", "ALTER TABLE K ALTER COLUMN A MOVE TO 1"},
    {"DB1", "DROP VIEW VS"},
    {"DB1", "CREATE VIEW VS AS SELECT ID, A FROM K WHERE G = 4"},
    {"DB2", "DROP INDEX KOB FROM KO"},
    {"DB2", "ALTER TABLE KO ALTER COLUMN B MOVE TO 1"},
};

enum class TForm {
  Fresh,  // prepared, run and freed within a pass
  Kept,   // prepared at the end of a pass, run after the next switch
  Write,  // fresh; %ID% is the reader's current row of K
};

struct TShape {
  std::string Name;
  std::string SQL;
  TForm Form;
  // The rows as text (CursorText), or "rows N" for a write.
  std::string Want;
  // Reads VS, which is missing between its drop and its creation.
  bool MayMiss = false;
};

// The rows of K with G = Group and ID up to Rows, as "ID|A + Add" lines.
std::string GroupRows(int32_t Group, int32_t Add = 0, bool WithA = true) {
  std::string Out;
  for (int32_t ID = 1; ID <= Rows; ++ID)
    if (ID % Groups == Group)
      Out += std::to_string(ID) + (WithA ? "|" + std::to_string(2 * ID + Add) : "") + "\n";
  return Out;
}
int32_t GroupCount(int32_t Group) {
  const std::string Lines = GroupRows(Group);
  return static_cast<int32_t>(std::count(Lines.begin(), Lines.end(), '\n'));
}
int32_t GroupMaxA(int32_t Group) {
  int32_t Max = 0;
  for (int32_t ID = 1; ID <= Rows; ++ID)
    if (ID % Groups == Group) Max = 2 * ID;
  return Max;
}

// Reads whose tables sit in a sub-query only: kept prepared across a switch
// as well as fresh (a kept statement holds the tables of its FROM, which
// would keep every switch out).
std::vector<TShape> SubQueryShapes() {
  const std::string S3 = "3|" + std::to_string(GroupMaxA(3)) + "\n", S5 = "5|" + std::to_string(GroupMaxA(5)) + "\n";
  return {
      {"scalar-over-view", "SELECT o.X, (SELECT MAX(A) FROM VG WHERE G = o.X) AS M FROM One o ORDER BY o.X",
       TForm::Fresh, S3 + S5},
      {"in-over-view", "SELECT X FROM One o WHERE o.X IN (SELECT G FROM VG WHERE A > 100) ORDER BY X", TForm::Fresh,
       "3\n5\n"},
      {"exists-over-derived",
       "SELECT X FROM One o WHERE EXISTS (SELECT 1 FROM (SELECT G FROM K WHERE A > 10) d WHERE d.G = o.X) ORDER BY X",
       TForm::Fresh, "3\n5\n"},
      {"count-over-view-of-view", "SELECT X, (SELECT COUNT(*) FROM VV WHERE G = 3) AS N FROM One WHERE X = 3",
       TForm::Fresh, "3|" + std::to_string(GroupCount(3)) + "\n"},
      {"exists-over-nested-derived",
       "SELECT X FROM One o WHERE EXISTS (SELECT 1 FROM (SELECT y.k FROM (SELECT G AS k FROM K) y) z WHERE z.k = o.X) "
       "ORDER BY X",
       TForm::Fresh, "3\n5\n"},
      {"in-over-derived-over-view",
       "SELECT X FROM One WHERE X IN (SELECT d.G FROM (SELECT G FROM VG WHERE ID <= 20) d) ORDER BY X", TForm::Fresh,
       "3\n5\n"},
      {"scalar-over-switched-view", "SELECT X, (SELECT COUNT(*) FROM VS) AS N FROM One WHERE X = 3", TForm::Fresh,
       "3|" + std::to_string(GroupCount(4)) + "\n", true},
      {"scalar-other-db", "SELECT X, (SELECT B FROM DB2.KO WHERE ID = o.X) AS B FROM One o ORDER BY X", TForm::Fresh,
       "3|9\n5|15\n"},
      {"exists-other-db",
       "SELECT X FROM One o WHERE EXISTS (SELECT * FROM DB2.KO WHERE KO.ID = o.X AND KO.B > 0) ORDER BY X",
       TForm::Fresh, "3\n5\n"},
  };
}

std::vector<TShape> AllShapes() {
  std::string Other7 = "7|21\n", Joined;
  for (int32_t ID = 1; ID <= OtherRows; ++ID)
    if (ID % Groups == 5) Joined += std::to_string(ID) + "|" + std::to_string(3 * ID) + "\n";
  std::vector<TShape> All = {
      {"table", "SELECT ID, A FROM K WHERE G = 5 ORDER BY ID", TForm::Fresh, GroupRows(5)},
      {"table-live", "SELECT ID, A FROM K WHERE G = 7", TForm::Fresh, GroupRows(7)},
      {"view", "SELECT ID, A FROM VG WHERE G = 9 ORDER BY ID", TForm::Fresh, GroupRows(9)},
      {"view-of-view", "SELECT ID FROM VV WHERE G = 11 ORDER BY ID", TForm::Fresh, GroupRows(11, 0, false)},
      {"switched-view", "SELECT ID, A FROM VS ORDER BY ID", TForm::Fresh, GroupRows(4), true},
      {"derived", "SELECT d.ID, d.A2 FROM (SELECT ID, A + 1 AS A2 FROM K WHERE G = 1) d ORDER BY d.ID",
       TForm::Fresh, GroupRows(1, 1)},
      {"derived-in-derived", "SELECT z.k FROM (SELECT y.k FROM (SELECT G AS k FROM K WHERE ID = 17) y) z",
       TForm::Fresh, "5\n"},
      {"derived-over-view", "SELECT d.ID FROM (SELECT ID FROM VG WHERE G = 2) d ORDER BY d.ID", TForm::Fresh,
       GroupRows(2, 0, false)},
      {"other-db", "SELECT ID, B FROM DB2.KO WHERE ID = 7", TForm::Fresh, Other7},
      {"other-db-join", "SELECT K.ID, KO.B FROM K, DB2.KO KO WHERE K.ID = KO.ID AND K.G = 5 ORDER BY K.ID",
       TForm::Fresh, Joined},
  };
  for (TShape S : SubQueryShapes()) {
    All.push_back(S);
    S.Name = "kept-" + S.Name;
    S.Form = TForm::Kept;
    All.push_back(S);
  }
  // A reader's row goes through these in turn, each once it answered.
  const std::vector<TShape> Writes = {
      {"insert", "INSERT INTO K (ID, A, G) VALUES (%ID%, 1, 99)", TForm::Write, "rows 1"},
      {"update-exists-over-view", "UPDATE K SET A = 2 WHERE ID = %ID% AND EXISTS (SELECT * FROM VG WHERE G = 5)",
       TForm::Write, "rows 1"},
      {"update-from-derived",
       "UPDATE K SET A = (SELECT COUNT(*) FROM (SELECT ID FROM K WHERE G = 5) d) WHERE ID = %ID%", TForm::Write,
       "rows 1"},
      {"delete-in-view", "DELETE FROM K WHERE ID = %ID% AND G IN (SELECT G FROM VG WHERE G = 99)", TForm::Write,
       "rows 1"},
  };
  All.insert(All.end(), Writes.begin(), Writes.end());
  return All;
}

// The names of an environment variable's comma-separated list.
std::vector<std::string> NamesIn(const char* Variable) {
  std::vector<std::string> Out;
  const char* Text = std::getenv(Variable);
  std::stringstream In(Text ? Text : "");
  for (std::string Name; std::getline(In, Name, ',');)
    if (!Name.empty()) Out.push_back(Name);
  return Out;
}

// The shapes this run takes (see the file comment).
std::vector<TShape> SelectedShapes() {
  const std::vector<std::string> Only = NamesIn("VXL_SWITCH_SHAPES"), Skip = NamesIn("VXL_SWITCH_SKIP");
  const auto Has = [](const std::vector<std::string>& List, const std::string& Name) {
    return std::find(List.begin(), List.end(), Name) != List.end();
  };
  // The writes go through one row in turn (made, changed twice, deleted):
  // naming one of them takes them all.
  bool Writes = false;
  for (const TShape& S : AllShapes()) Writes = Writes || (S.Form == TForm::Write && Has(Only, S.Name));
  std::vector<TShape> Out;
  for (const TShape& S : AllShapes())
    if ((Only.empty() || Has(Only, S.Name) || (Writes && S.Form == TForm::Write)) && !Has(Skip, S.Name))
      Out.push_back(S);
  return Out;
}

int32_t Rounds() {
  const char* Text = std::getenv("VXL_SWITCH_ROUNDS");
  const int32_t N = Text ? std::atoi(Text) : 1;
  return N > 0 && N <= 20 ? N : 1;
}

bool IsLockError(int32_t Code) { return Code >= 300 && Code < 400; }

// How the statements of one shape answered.
struct TTally {
  int32_t Right = 0, Locked = 0, Missing = 0, Wrong = 0;
  // The first wrong answers, in full.
  std::vector<std::string> Seen;
};
using TTallies = std::map<std::string, TTally>;

void NoteWrong(TTally& T, const std::string& Text) {
  ++T.Wrong;
  if (T.Seen.size() < 3) T.Seen.push_back(Text);
}

// Notes the error of a statement of Shape.
void NoteError(const TShape& Shape, const EVXLException& E, TTally& T) {
  if (IsLockError(E.ErrorCode()))
    ++T.Locked;
  else if (Shape.MayMiss && E.ErrorCode() == 401)
    ++T.Missing;
  else
    NoteWrong(T, "error " + std::to_string(E.ErrorCode()) + " " + E.what());
}

// Runs St of Shape and notes its answer.
void RunAndCheck(TVXLStatementManager& St, const TShape& Shape, TTally& T) {
  std::string Got;
  try {
    std::unique_ptr<TVXLCursor> C(St.Execute());
    Got = C ? test::CursorText(*C) : "rows " + std::to_string(St.GetRowsAffected());
  } catch (const EVXLException& E) {
    NoteError(Shape, E, T);
    return;
  }
  if (Got == Shape.Want)
    ++T.Right;
  else
    NoteWrong(T, "answered\n" + Got);
}

std::string WithID(std::string SQL, int32_t ID) {
  const std::string Mark = "%ID%";
  for (size_t At = SQL.find(Mark); At != std::string::npos; At = SQL.find(Mark))
    SQL.replace(At, Mark.size(), std::to_string(ID));
  return SQL;
}

// The statements of one pass: every fresh shape, the kept statements of
// the pass before, the next write; at its end the kept shapes are prepared
// for the next pass. Pass P (from 0) has two switches: switch 2P lands
// beside its statements, switch 2P + 1 once its kept statements are
// prepared, so that they run after it; pass P + 1 waits for that one (the
// last pass for the end of the switcher).
// Reader: this reader's number (its rows of K); Most: the most passes.
void ReadBeside(TVXLDatabaseManager& D, TShared& Shared, int32_t Reader, const std::vector<TShape>& Shapes,
                int32_t Most, TTallies& Tallies) {
  const pid_t Parent = ::getppid();
  std::vector<std::pair<const TShape*, std::unique_ptr<TVXLStatementManager>>> Kept;
  std::vector<const TShape*> Writes;
  for (const TShape& S : Shapes)
    if (S.Form == TForm::Write) Writes.push_back(&S);
  size_t NextWrite = 0;
  int32_t Row = WriterBase + Reader * 1000;
  for (int32_t Pass = 0; Pass < Most; ++Pass) {
    // Waits for the switch after the kept statements were prepared, or the
    // end; kept statements go when the switcher cannot get in beside them.
    bool Last = Shared.Stop;
    for (int32_t Naps = 0; Naps < 30000 && Shared.Switches < 2 * Pass && !Last; ++Naps) {
      if (::getppid() != Parent) return;
      if (Shared.Starved && !Kept.empty()) Kept.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Last = Shared.Stop;
    }
    Shared.PassesStarted[Reader] = Pass + 1;
    for (auto& [Shape, St] : Kept) RunAndCheck(*St, *Shape, Tallies[Shape->Name]);
    Kept.clear();
    for (const TShape& S : Shapes) {
      if (S.Form != TForm::Fresh) continue;
      try {
        std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(S.SQL));
        RunAndCheck(*St, S, Tallies[S.Name]);
      } catch (const EVXLException& E) {
        NoteError(S, E, Tallies[S.Name]);
      }
    }
    if (!Writes.empty()) {
      const TShape& W = *Writes[NextWrite];
      TTally& T = Tallies[W.Name];
      const int32_t Before = T.Right + T.Wrong;
      try {
        std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(WithID(W.SQL, Row)));
        RunAndCheck(*St, W, T);
      } catch (const EVXLException& E) {
        NoteError(W, E, T);
      }
      // A write that did not answer is tried again; a wrong one is not.
      if (T.Right + T.Wrong > Before) {
        if (++NextWrite == Writes.size()) {
          NextWrite = 0;
          ++Row;
        }
      }
    }
    if (Last) break;
    for (const TShape& S : Shapes) {
      if (S.Form != TForm::Kept) continue;
      try {
        Kept.emplace_back(&S, D.PrepareStatement(S.SQL));
      } catch (const EVXLException& E) {
        NoteError(S, E, Tallies[S.Name]);
      }
    }
    Shared.KeptReady[Reader] = Pass + 1;
  }
}

// The tallies as lines "shape <name> <right> <locked> <missing> <wrong>"
// and "wrong <name> <text>", and back.
void WriteTallies(const TTallies& Tallies, std::ostream& Out) {
  for (const auto& [Name, T] : Tallies) {
    Out << "shape " << Name << " " << T.Right << " " << T.Locked << " " << T.Missing << " " << T.Wrong << "\n";
    for (const std::string& W : T.Seen) {
      std::string Flat = W;
      for (char& C : Flat)
        if (C == '\n') C = ';';
      Out << "wrong " << Name << " " << Flat << "\n";
    }
  }
}
// False for a line of neither form.
bool ReadTally(const std::string& Line, TTallies& Tallies) {
  std::istringstream In(Line);
  std::string Word, Name;
  In >> Word >> Name;
  if (Word == "shape") {
    TTally Read;
    if (!(In >> Read.Right >> Read.Locked >> Read.Missing >> Read.Wrong)) return false;
    TTally& T = Tallies[Name];
    T.Right += Read.Right;
    T.Locked += Read.Locked;
    T.Missing += Read.Missing;
    T.Wrong += Read.Wrong;
    return true;
  }
  if (Word == "wrong") {
    std::string Rest;
    std::getline(In, Rest);
    Tallies[Name].Seen.push_back(Rest);
    return true;
  }
  return false;
}

// Runs the switch cycle Rounds times on DB1 and DB2, two switches a pass
// of the readers (Readers of them, see ReadBeside): the first once every
// reader started the pass, the second once every reader prepared the
// pass's kept statements. A switch refused (the table or
// view in use) is tried again, a bounded number of times; refused twice in a
// row, it asks the readers to let go of their kept statements. Lines for
// anything but a lock error go to Out.
void Switch(TVXLDatabaseManager& DB1, TVXLDatabaseManager& DB2, TShared& Shared, int32_t Readers,
            std::ostream& Out) {
  const int32_t Total = Rounds() * static_cast<int32_t>(SwitchCycle.size());
  for (int32_t Done = 0; Done < Total; ++Done) {
    for (int32_t Naps = 0; Naps < 30000; ++Naps) {
      bool All = true;
      for (int32_t R = 0; R < Readers; ++R)
        All = All && (Done % 2 == 0 ? Shared.PassesStarted[R] : Shared.KeptReady[R]) > Done / 2;
      if (All) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto& [Database, SQL] = SwitchCycle[static_cast<size_t>(Done) % SwitchCycle.size()];
    bool Switched = false;
    for (int32_t Try = 0, Refused = 0; !Switched && Try < 400; ++Try) {
      try {
        test::RunSQL(Database == "DB1" ? DB1 : DB2, SQL);
        Switched = true;
      } catch (const EVXLException& E) {
        if (!IsLockError(E.ErrorCode())) {
          Out << "error " << E.ErrorCode() << " " << E.what() << " in " << SQL << "\n";
          return;
        }
        ++Shared.Refused;
        if (++Refused >= 2) Shared.Starved = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    Shared.Starved = false;
    if (!Switched) {
      Out << "never had the table for " << SQL << "\n";
      return;
    }
    ++Shared.Switches;
  }
}

enum class TSwitcher { OtherProcess, SameProcess, SameServer };

class ShapeSwitch : public Loopback {
 protected:
  static constexpr int32_t RemoteReaders = 2;
  // The local reader is reader 0, the remote ones follow.
  static constexpr int32_t Readers = 1 + RemoteReaders;

  void SetUp() override {
    Loopback::SetUp();
    Shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(Shared, MAP_FAILED);
    new (Shared) TShared();
    auto Local = AdminSession("Setup");
    test::sfs::create_directories(Folder.Path + "/db1");
    test::sfs::create_directories(Folder.Path + "/db2");
    AddDatabase(*Local, "DB1", Folder.Path + "/db1");
    AddDatabase(*Local, "DB2", Folder.Path + "/db2");
    TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
    for (const char* SQL : {"CREATE TABLE K (ID INTEGER PRIMARY KEY, A INTEGER, G INTEGER, Pad VARCHAR(40))",
                            "CREATE INDEX KG ON K (G)", "CREATE TABLE One (X INTEGER PRIMARY KEY)",
                            "INSERT INTO One VALUES (3)", "INSERT INTO One VALUES (5)",
                            "CREATE VIEW VG AS SELECT ID, G, A FROM K",
                            "CREATE VIEW VV AS SELECT ID, G FROM VG WHERE A > 0",
                            "CREATE VIEW VS AS SELECT ID, A FROM K WHERE G = 4"})
      test::RunSQL(*D, SQL);
    D->StartTransaction({});
    for (int32_t ID = 1; ID <= Rows; ++ID)
      test::RunSQL(*D, "INSERT INTO K VALUES (" + std::to_string(ID) + ", " + std::to_string(2 * ID) + ", " +
                           std::to_string(ID % Groups) + ", 'pad')");
    D->Commit(true, false);
    Local->CloseDatabase(D);
    D = Local->OpenDatabase("DB2", ltShared);
    test::RunSQL(*D, "CREATE TABLE KO (ID INTEGER PRIMARY KEY, B INTEGER)");
    for (int32_t ID = 1; ID <= OtherRows; ++ID)
      test::RunSQL(*D, "INSERT INTO KO VALUES (" + std::to_string(ID) + ", " + std::to_string(3 * ID) + ")");
    Local->CloseDatabase(D);
    Local->Disconnect();
  }
  void TearDown() override {
    if (Shared != MAP_FAILED && Shared != nullptr) ::munmap(Shared, sizeof(TShared));
    Loopback::TearDown();
  }

  std::string OutFile(const std::string& Name) const { return Folder.Path + "/" + Name + ".out"; }
  std::string ConfigPath() const { return Folder.Path + "/config"; }

  // A local session of its own engine's (or of Engine) on the server's
  // configuration folder.
  static std::unique_ptr<TVXLLocalSessionManager> LocalSession(TVXLEngineManager& Engine, const std::string& Config,
                                                               const std::string& Name) {
    auto S = std::make_unique<TVXLLocalSessionManager>(Engine);
    S->Settings().SetConfigPath(Config);
    S->Connect("child", Name, "");
    S->Login("Administrator", DefaultAdministratorPassword);
    return S;
  }

  // The switcher's lines into Out, on a session of its own.
  static void SwitchIn(TVXLSessionManager& S, TShared& Shared, std::ostream& Out) {
    TVXLDatabaseManager* DB1 = S.OpenDatabase("DB1", ltShared);
    TVXLDatabaseManager* DB2 = S.OpenDatabase("DB2", ltShared);
    Switch(*DB1, *DB2, Shared, Readers, Out);
    S.CloseDatabase(DB2);
    S.CloseDatabase(DB1);
  }

  void Run(TSwitcher Kind) {
    const std::vector<TShape> Shapes = SelectedShapes();
    const int32_t Most = Rounds() * static_cast<int32_t>(SwitchCycle.size()) / 2 + 2;
    TShared* S = Shared;
    const std::string Config = ConfigPath(), ReaderOut = OutFile("Local"), SwitcherOut = OutFile("Switcher");
    // The local reader; in the same-process run its process also runs the
    // switcher, on a session of its own of the same engine.
    TChild Local([=](TChild&) {
      std::ofstream Out(ReaderOut);
      try {
        TVXLEngineManager Own;
        Own.Settings().SetEncryptionPassword("loopback secret");
        std::thread Switcher;
        std::ofstream SwitchOut;
        if (Kind == TSwitcher::SameProcess) {
          SwitchOut.open(SwitcherOut);
          Switcher = std::thread([&] {
            try {
              auto Session = LocalSession(Own, Config, "Switcher");
              SwitchIn(*Session, *S, SwitchOut);
            } catch (const EVXLException& E) {
              SwitchOut << "session " << E.ErrorCode() << " " << E.what() << "\n";
            }
            S->Stop = true;
          });
        }
        TTallies Tallies;
        {
          auto Session = LocalSession(Own, Config, "Local");
          TVXLDatabaseManager* D = Session->OpenDatabase("DB1", ltShared);
          ReadBeside(*D, *S, 0, Shapes, Most, Tallies);
          Session->CloseDatabase(D);
        }
        if (Switcher.joinable()) Switcher.join();
        WriteTallies(Tallies, Out);
      } catch (const EVXLException& E) {
        Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
        return 2;
      }
      return 0;
    });
    ASSERT_TRUE(Local.Started());
    std::unique_ptr<TChild> OtherProcess;
    std::thread ServerSwitcher;
    std::ostringstream ServerSwitcherOut;
    if (Kind == TSwitcher::OtherProcess) {
      OtherProcess = std::make_unique<TChild>([=](TChild&) {
        std::ofstream Out(SwitcherOut);
        try {
          TVXLEngineManager Own;
          Own.Settings().SetEncryptionPassword("loopback secret");
          auto Session = LocalSession(Own, Config, "Switcher");
          SwitchIn(*Session, *S, Out);
        } catch (const EVXLException& E) {
          Out << "session " << E.ErrorCode() << " " << E.what() << "\n";
        }
        return 0;
      });
      ASSERT_TRUE(OtherProcess->Started());
    } else if (Kind == TSwitcher::SameServer) {
      ServerSwitcher = std::thread([&] {
        try {
          auto Client = AdminClient("Switcher");
          SwitchIn(*Client, *Shared, ServerSwitcherOut);
          Client->Logout();
        } catch (const EVXLException& E) {
          ServerSwitcherOut << "session " << E.ErrorCode() << " " << E.what() << "\n";
        }
      });
    }
    std::vector<TTallies> Remote(RemoteReaders);
    std::vector<std::thread> Threads;
    for (int32_t R = 0; R < RemoteReaders; ++R)
      Threads.emplace_back([&, R] {
        TTallies& T = Remote[static_cast<size_t>(R)];
        try {
          auto Client = AdminClient("Remote" + std::to_string(R));
          TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
          ReadBeside(*D, *Shared, 1 + R, Shapes, Most, T);
          Client->CloseDatabase(D);
          Client->Logout();
        } catch (const EVXLException& E) {
          NoteWrong(T["session"], std::to_string(E.ErrorCode()) + " " + E.what());
        }
      });
    // The switcher ends the readers' loops once it is done.
    if (OtherProcess) {
      EXPECT_EQ(OtherProcess->Wait(), 0) << "the switching process died";
      Shared->Stop = true;
    }
    if (ServerSwitcher.joinable()) {
      ServerSwitcher.join();
      Shared->Stop = true;
    }
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Local.Wait(), 0) << "the reading process died";
    Shared->Stop = true;

    const int32_t Planned = Rounds() * static_cast<int32_t>(SwitchCycle.size());
    EXPECT_EQ(Shared->Switches.load(), Planned);
    std::vector<std::string> SwitcherLines =
        Kind == TSwitcher::SameServer ? std::vector<std::string>{} : test::ReadLines(SwitcherOut);
    if (Kind == TSwitcher::SameServer) {
      std::istringstream In(ServerSwitcherOut.str());
      for (std::string Line; std::getline(In, Line);) SwitcherLines.push_back(Line);
    }
    for (const std::string& Line : SwitcherLines) ADD_FAILURE() << "switcher: " << Line;

    TTallies All;
    for (const std::string& Line : test::ReadLines(ReaderOut))
      if (!ReadTally(Line, All)) ADD_FAILURE() << "local reader: " << Line;
    for (const TTallies& T : Remote) {
      std::ostringstream Text;
      WriteTallies(T, Text);
      std::istringstream In(Text.str());
      for (std::string Line; std::getline(In, Line);) ReadTally(Line, All);
    }
    // Per shape, how its statements answered: figures for whoever reads the
    // log, and a failure for each shape with a wrong answer.
    int32_t Right = 0;
    std::cout << "switches " << Shared->Switches << ", refused " << Shared->Refused << "\n";
    for (const auto& [Name, T] : All) {
      std::cout << "  " << Name << ": right " << T.Right << ", lock errors " << T.Locked << ", missing " << T.Missing
                << ", wrong " << T.Wrong << "\n";
      Right += T.Right;
      if (T.Wrong > 0) {
        std::string First;
        for (const std::string& W : T.Seen) First += "\n  " + W;
        ADD_FAILURE() << Name << ": " << T.Wrong << " wrong answers, the first:" << First;
      }
    }
    EXPECT_GT(Right, 0);
    CheckAfter();
  }

  // Every table opens and checks clean, and every table and view answers
  // what it holds, locally and through the server.
  void CheckAfter() {
    auto Local = AdminSession("After");
    auto* D1 = dynamic_cast<TVXLLocalDatabaseManager*>(Local->OpenDatabase("DB1", ltShared));
    auto* D2 = dynamic_cast<TVXLLocalDatabaseManager*>(Local->OpenDatabase("DB2", ltShared));
    ASSERT_TRUE(D1 && D2);
    for (const auto& [D, Table] : std::vector<std::pair<TVXLLocalDatabaseManager*, std::string>>{
             {D1, "K"}, {D1, "One"}, {D2, "KO"}}) {
      TVXLTableManager& M = D->GetTableManager(D->FindTable(Table), false);
      EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{}) << Table;
      M.Close(false);
    }
    int32_t SumA = 0, SumB = 0;
    for (int32_t ID = 1; ID <= Rows; ++ID) SumA += 2 * ID;
    for (int32_t ID = 1; ID <= OtherRows; ++ID) SumB += 3 * ID;
    const std::vector<std::pair<std::string, std::string>> Checks = {
        {"SELECT COUNT(*), SUM(A) FROM K WHERE ID <= " + std::to_string(Rows),
         std::to_string(Rows) + "|" + std::to_string(SumA) + "\n"},
        {"SELECT COUNT(*) FROM VG WHERE ID <= " + std::to_string(Rows), std::to_string(Rows) + "\n"},
        {"SELECT COUNT(*) FROM VV WHERE ID <= " + std::to_string(Rows), std::to_string(Rows) + "\n"},
        {"SELECT ID, A FROM VS ORDER BY ID", GroupRows(4)},
        {"SELECT COUNT(*) FROM One", "2\n"},
        {"SELECT COUNT(*), SUM(B) FROM DB2.KO", std::to_string(OtherRows) + "|" + std::to_string(SumB) + "\n"},
    };
    for (const auto& [SQL, Want] : Checks) EXPECT_EQ(test::SQLRows(*D1, SQL), Want) << SQL;
    TVXLDatabaseManager* P = D2;
    Local->CloseDatabase(P);
    P = D1;
    Local->CloseDatabase(P);
    Local->Disconnect();

    auto Client = AdminClient("After");
    TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
    for (const auto& [SQL, Want] : Checks) EXPECT_EQ(test::SQLRows(*D, SQL), Want) << "remote " << SQL;
    Client->CloseDatabase(D);
    Client->Logout();
  }

  TShared* Shared = nullptr;
};

TEST_F(ShapeSwitch, SwitcherInAnotherProcess) { Run(TSwitcher::OtherProcess); }
TEST_F(ShapeSwitch, SwitcherInAnotherSessionOfTheReadingProcess) { Run(TSwitcher::SameProcess); }
TEST_F(ShapeSwitch, SwitcherInAnotherClientOfTheServer) { Run(TSwitcher::SameServer); }

}  // namespace
}  // namespace shapeswitch_test
}  // namespace vxl::loopback
