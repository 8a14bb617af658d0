// Runs one SQL test file in the sqllogictest format against the local
// engine, or through a server:
//
//   vxl_sqlfile_runner [--remote] <file> <configuration folder>
//
// The configuration folder is emptied first. The runner connects a session
// "main" as Administrator, makes the database entry "Test" (its folder
// inside the configuration folder) and runs every record of the file in it.
// With --remote, the runner makes the entry through a local session, starts
// a database server of its own process over the configuration folder and
// makes every session of the file a remote session of that server: the
// file's expectations are then what a remote caller is told.
//
// Records (separated by blank lines; "#" starts a comment line):
//   statement ok | statement error [<code>] | statement count <n>
//       [kept=<name>]
//     <SQL, one or more lines>   (with error, a query's rows are read too;
//                    with kept=<name>, as for a query below)
//   prepare <name>
//     <SQL>          prepares the statement kept as <name> for the current
//                    session without running it (later records run it
//                    with kept=<name>), as a client prepares a statement
//                    it runs later
//   query <types> [nosort|rowsort|valuesort] [<label>|kept=<name>]
//     <SQL>          with kept=<name>: the query prepared by the first
//                    record of the session that names it, executed again
//                    by the later ones (their SQL is not read again), as a
//                    client re-runs a prepared statement
//   ----
//     <results: one value per line, or one row per line with the values
//      separated by blanks, or "<n> values hashing to <md5>">
//   hash-threshold <n>      results of more values compare by their hash
//   skipif <engine> / onlyif <engine>   before a record; this engine is
//                           "vexalon", and with --remote also "remote"
//                           (for what a server's session does otherwise
//                           by design, such as naming server sessions)
//   session <name> [<user> <password>]  switches to a session of this process
//                           (connected and logged in on first use, as
//                           Administrator without a user)
//   work-table-memory <bytes>  the current session's WorkTableMemory setting
//                           (the memory its query work tables may hold
//                           before they move to the temporary folder)
//   halt                    ends the file
//
// "${FOLDER}" in SQL and results stands for the test's folder. Each
// session's temporary tables go to the folder "temp" inside it.
//
// Values print as the format wants them: NULL, "(empty)" for an empty text,
// integers for I, reals with three decimals for R, text for T (characters
// outside the printable range as "@"). The hash is the MD5 of every value
// followed by a newline, in result order after sorting. START TRANSACTION,
// COMMIT and ROLLBACK are the client's calls of the database (as a client
// program makes them), not statements. A failure names the file, the line,
// the SQL, what was expected and what came; the run goes on, and the exit
// code is 1 when anything failed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxldigest.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "support/vxlvisiblecolumns.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"
#include "sql/vxldatatype.h"

namespace vxl::sqlfile {
namespace {

constexpr const char* EngineName = "vexalon";
constexpr const char* RemoteEngineName = "remote";

struct TRecord {
  int32_t Line = 0;
  std::vector<std::string> Header;  // the words of the first line
  std::string SQL;
  std::vector<std::string> Results;  // after "----"
};

std::vector<std::string> Words(const std::string& Line) {
  std::istringstream In(Line);
  std::vector<std::string> Out;
  for (std::string W; In >> W;) Out.push_back(W);
  return Out;
}

std::string Trimmed(std::string S) {
  while (!S.empty() && (S.back() == '\r' || S.back() == ' ' || S.back() == '\t')) S.pop_back();
  return S;
}

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

class TRunner {
 public:
  TRunner(std::string File, std::string Folder, bool Remote)
      : File_(std::move(File)), Folder_(std::move(Folder)), Remote_(Remote) {}

  // "${FOLDER}" stands for the test's own folder (files and stores of a
  // test live under it).
  std::string WithFolder(std::string Line) const {
    for (size_t At = Line.find("${FOLDER}"); At != std::string::npos; At = Line.find("${FOLDER}", At)) {
      Line.replace(At, 9, Folder_);
      At += Folder_.size();
    }
    return Line;
  }

  int Run() {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder_, Ignored);
    std::filesystem::create_directories(Folder_ + "/config");
    std::ifstream In(File_);
    if (!In) {
      std::cerr << File_ << ": cannot be read\n";
      return 2;
    }
    std::vector<std::string> Lines;
    for (std::string L; std::getline(In, L);) Lines.push_back(Trimmed(L));
    try {
      if (Remote_) {
        std::unique_ptr<TVXLLocalSessionManager> Setup = NewLocalSession("setup");
        Setup->Login("Administrator", DefaultAdministratorPassword);
        MakeDatabaseEntry(*Setup);
        Setup->Logout();
        Setup->Disconnect();
        StartServer();
        Switch(TRecord{0, {"session", "main"}, {}, {}});
      } else {
        Switch(TRecord{0, {"session", "main"}, {}, {}});
        MakeDatabaseEntry(static_cast<TVXLLocalSessionManager&>(*Current_->Session));
      }
      DatabaseMade_ = true;
      OpenDatabase(*Current_);
    } catch (const std::exception& E) {
      std::cerr << File_ << ": the session could not start: " << E.what() << "\n";
      return 2;
    }
    size_t I = 0;
    while (I < Lines.size()) {
      if (Lines[I].empty() || Lines[I][0] == '#') {
        ++I;
        continue;
      }
      TRecord R;
      R.Line = static_cast<int32_t>(I + 1);
      R.Header = Words(Lines[I++]);
      bool Skip = false;
      while (!R.Header.empty() && (R.Header[0] == "skipif" || R.Header[0] == "onlyif")) {
        const bool Named =
            R.Header.size() > 1 && (R.Header[1] == EngineName || (Remote_ && R.Header[1] == RemoteEngineName));
        if ((R.Header[0] == "skipif") == Named) Skip = true;
        if (I >= Lines.size()) break;
        R.Line = static_cast<int32_t>(I + 1);
        R.Header = Words(Lines[I++]);
      }
      const std::string Kind = R.Header.empty() ? std::string() : R.Header[0];
      if (Kind == "statement" || Kind == "query" || Kind == "prepare") {
        bool InResults = false;
        for (; I < Lines.size() && !Lines[I].empty(); ++I) {
          if (Kind == "query" && !InResults && Lines[I] == "----") {
            InResults = true;
            continue;
          }
          if (InResults) {
            R.Results.push_back(WithFolder(Lines[I]));
          } else {
            if (!R.SQL.empty()) R.SQL += "\n";
            R.SQL += WithFolder(Lines[I]);
          }
        }
      }
      if (Skip) continue;
      if (Kind == "halt") break;
      try {
        if (Kind == "statement")
          RunStatement(R);
        else if (Kind == "query")
          RunQuery(R);
        else if (Kind == "prepare" && R.Header.size() > 1)
          KeptStatement(R.Header[1], R.SQL);
        else if (Kind == "hash-threshold" && R.Header.size() > 1)
          HashThreshold_ = std::stoi(R.Header[1]);
        else if (Kind == "session")
          Switch(R);
        else if (Kind == "work-table-memory" && R.Header.size() > 1)
          SessionSettings().SetWorkTableMemory(std::stoll(R.Header[1]));
        else
          Fail(R, "a known record", Lines[R.Line - 1]);
      } catch (const std::exception& E) {
        Fail(R, "no error", ErrorText(E));
      }
    }
    Sessions_.clear();
    if (Server_) Server_->Close();
    std::cout << File_ << ": " << Records_ << " records, " << Failures_ << " failed\n";
    return Failures_ == 0 ? 0 : 1;
  }

 private:
  struct TSession {
    std::unique_ptr<TVXLSessionManager> Session;
    TVXLDatabaseManager* Database = nullptr;
    // The queries named kept=<name>, freed before the database closes.
    std::map<std::string, std::unique_ptr<TVXLStatementManager>> Kept;
    ~TSession() {
      Kept.clear();
      if (!Session) return;
      if (Database) {
        TVXLDatabaseManager* D = Database;
        try {
          Session->CloseDatabase(D);
        } catch (...) {
        }
      }
      try {
        Session->Logout();
      } catch (...) {
      }
      try {
        Session->Disconnect();
      } catch (...) {
      }
    }
  };

  static std::string ErrorText(const std::exception& E) {
    if (const auto* V = dynamic_cast<const EVXLException*>(&E))
      return "error " + std::to_string(V->ErrorCode()) + ": " + V->ErrorMessage();
    return std::string("error: ") + E.what();
  }

  void Fail(const TRecord& R, const std::string& Expected, const std::string& Actual) {
    ++Failures_;
    std::cerr << File_ << ":" << R.Line << ": failed\n  SQL: " << R.SQL << "\n  expected: " << Expected
              << "\n  actual: " << Actual << "\n";
  }

  std::unique_ptr<TVXLLocalSessionManager> NewLocalSession(const std::string& Name) {
    auto S = std::make_unique<TVXLLocalSessionManager>(Engine_);
    S->Settings().SetConfigPath(Folder_ + "/config");
    S->Settings().SetTempTablesPath(Folder_ + "/temp");
    S->SetProgressTimeInterval(0);
    S->Connect("sqlfiles", Name, "");
    return S;
  }

  // Each end waits for the other as long as the slowest statement of a
  // loaded machine may take; the server keeps no session a client left.
  static constexpr int32_t RemoteWaitSeconds = 600;

  std::unique_ptr<TVXLRemoteSessionManager> NewRemoteSession(const std::string& Name) {
    auto S = std::make_unique<TVXLRemoteSessionManager>(Engine_);
    S->RemotePort = Server_->ListeningPort();
    S->SetRemotePing(false);
    S->SetRemoteTimeout(RemoteWaitSeconds);
    S->SetProgressTimeInterval(0);
    S->Connect("sqlfiles", Name, "");
    return S;
  }

  void StartServer() {
    Server_ = std::make_unique<TVXLServerEngineManager>();
    Server_->Settings().SetConfigPath(Folder_ + "/config");
    Server_->Settings().SetTempTablesPath(Folder_ + "/temp");
    Server_->ServerPort = 0;
    Server_->ServerAuthorizedAddresses.Add("*");
    Server_->ServerSessionTimeout = RemoteWaitSeconds;
    Server_->Open();
  }

  // The settings the current session's statements run under: a remote
  // session's are those of its session on the server.
  TVXLLocalSessionEngineManagerSettings& SessionSettings() {
    if (auto* Remote = dynamic_cast<TVXLRemoteSessionManager*>(Current_->Session.get())) {
      std::shared_ptr<TVXLServerSessionManager> OnServer = Server_->FindServerSession(Remote->ServerSessionID());
      if (!OnServer) throw std::runtime_error("the session is not on the server");
      return OnServer->Settings();
    }
    return static_cast<TVXLLocalSessionManager&>(*Current_->Session).Settings();
  }

  void Switch(const TRecord& R) {
    const std::string Name = R.Header.size() > 1 ? R.Header[1] : "main";
    auto It = Sessions_.find(Name);
    if (It == Sessions_.end()) {
      auto S = std::make_unique<TSession>();
      if (Remote_)
        S->Session = NewRemoteSession(Name);
      else
        S->Session = NewLocalSession(Name);
      if (R.Header.size() > 3)
        S->Session->Login(R.Header[2], R.Header[3]);
      else
        S->Session->Login("Administrator", DefaultAdministratorPassword);
      if (DatabaseMade_) OpenDatabase(*S);
      It = Sessions_.emplace(Name, std::move(S)).first;
    }
    Current_ = It->second.get();
  }

  void OpenDatabase(TSession& S) { S.Database = S.Session->OpenDatabase("Test", ltShared); }

  // The database entry "Test", saved in the configuration for every session.
  void MakeDatabaseEntry(TVXLLocalSessionManager& S) {
    TVXLConfig& C = S.Configuration();
    S.ConfigManager().BeginUpdate();
    try {
      auto* D = static_cast<TVXLDatabaseContainer*>(C.Databases().CreatePrivilegedItem(C.GetSystemUser()));
      D->SetName("Test");
      D->SetPath(Folder_ + "/test");
      C.Databases().Add(D);
      D->GrantDefaultPrivileges();
    } catch (...) {
      S.ConfigManager().EndUpdate();
      throw;
    }
    S.ConfigManager().EndUpdate();
  }

  TVXLDatabaseManager& Database() {
    if (!Current_->Database) throw std::runtime_error("the session has no database open");
    return *Current_->Database;
  }

  // The client's transaction calls; false for any other statement.
  bool RunTransactionCall(const std::string& SQL) {
    std::vector<std::string> W = Words(Upper(SQL));
    if (!W.empty() && W.back().ends_with(";")) {
      W.back().pop_back();
      if (W.back().empty()) W.pop_back();
    }
    if (W.size() >= 2 && W[0] == "START" && W[1] == "TRANSACTION") {
      Database().StartTransaction({});
      return true;
    }
    if (!W.empty() && (W[0] == "COMMIT" || W[0] == "ROLLBACK") && W.size() <= 2) {
      if (W[0] == "COMMIT")
        Database().Commit(true, false);
      else
        Database().Rollback();
      return true;
    }
    return false;
  }

  // The statement kept as Name for the current session, prepared from SQL
  // when the session has none of that name yet.
  TVXLStatementManager& KeptStatement(const std::string& Name, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager>& Kept = Current_->Kept[Name];
    if (!Kept) Kept.reset(Database().PrepareStatement(SQL));
    return *Kept;
  }

  // The statement a record runs: the one kept as KeptName, or (no name) one
  // prepared from SQL for this record alone and owned by Own.
  TVXLStatementManager* StatementFor(const std::string& KeptName, const std::string& SQL,
                                     std::unique_ptr<TVXLStatementManager>& Own) {
    if (!KeptName.empty()) return &KeptStatement(KeptName, SQL);
    Own.reset(Database().PrepareStatement(SQL));
    return Own.get();
  }

  void RunStatement(const TRecord& Given) {
    ++Records_;
    TRecord R = Given;
    std::string KeptName;
    if (R.Header.size() > 1 && R.Header.back().starts_with("kept=")) {
      KeptName = R.Header.back().substr(5);
      R.Header.pop_back();
    }
    const std::string Mode = R.Header.size() > 1 ? R.Header[1] : "ok";
    int32_t Rows = 0;
    try {
      if (!KeptName.empty() || !RunTransactionCall(R.SQL)) {
        std::unique_ptr<TVXLStatementManager> Own;
        TVXLStatementManager* Statement = StatementFor(KeptName, R.SQL, Own);
        std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
        Rows = Statement->GetRowsAffected();
        // An error expected of a query may come as its values are read (a
        // live result computes its items then).
        if (Cursor && Mode == "error") {
          const std::vector<int32_t> Columns = test::VisibleColumnIndexes(*Cursor);
          std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
          for (Cursor->First(); !Cursor->GetEof(); Cursor->Next()) {
            Cursor->GetCurrentRow(*Row, false);
            for (int32_t Column : Columns) Row->RowValues().GetValue(Column)->GetAsString();
          }
        }
      }
    } catch (const EVXLException& E) {
      if (Mode != "error") return Fail(R, Mode == "count" ? "count " + R.Header[2] : "ok", ErrorText(E));
      if (R.Header.size() > 2 && std::to_string(E.ErrorCode()) != R.Header[2])
        return Fail(R, "error " + R.Header[2], ErrorText(E));
      return;
    }
    if (Mode == "error") return Fail(R, "error" + (R.Header.size() > 2 ? " " + R.Header[2] : ""), "ok");
    if (Mode == "count" && (R.Header.size() < 3 || std::to_string(Rows) != R.Header[2]))
      Fail(R, "count " + (R.Header.size() > 2 ? R.Header[2] : std::string("?")), "count " + std::to_string(Rows));
  }

  static std::string FormatValue(TVXLValue& V, char Type) {
    if (V.GetIsNull()) return "NULL";
    const int32_t DataType = V.GetDataType();
    const bool Numeric = DataType == DataTypeSmallInt || DataType == DataTypeInteger ||
                         DataType == DataTypeBigInt || DataType == DataTypeFloat ||
                         DataType == DataTypeDecimal || DataType == DataTypeBoolean;
    char Buffer[64];
    switch (Type) {
      case 'I':
        if (Numeric) {
          if (DataType == DataTypeFloat || DataType == DataTypeDecimal)
            std::snprintf(Buffer, sizeof Buffer, "%lld", static_cast<long long>(V.GetAsFloat()));
          else
            std::snprintf(Buffer, sizeof Buffer, "%lld", static_cast<long long>(V.GetAsLargeInt()));
          return Buffer;
        }
        return std::to_string(std::atoll(V.GetAsString().c_str()));
      case 'R':
        std::snprintf(Buffer, sizeof Buffer, "%.3f", Numeric ? V.GetAsFloat() : std::atof(V.GetAsString().c_str()));
        return Buffer;
      default: {
        std::string S = V.GetAsString();
        if (S.empty()) return "(empty)";
        for (char& C : S)
          if (static_cast<unsigned char>(C) < ' ' || static_cast<unsigned char>(C) > '~') C = '@';
        return S;
      }
    }
  }

  void RunQuery(const TRecord& R) {
    ++Records_;
    const std::string Types = R.Header.size() > 1 ? R.Header[1] : "";
    const std::string Sort = R.Header.size() > 2 ? R.Header[2] : "nosort";
    const std::string KeptName = R.Header.size() > 3 && R.Header[3].starts_with("kept=") ? R.Header[3].substr(5) : "";
    std::unique_ptr<TVXLStatementManager> Own;
    TVXLStatementManager* Statement = StatementFor(KeptName, R.SQL, Own);
    std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
    std::vector<std::vector<std::string>> Rows;
    if (Cursor) {
      const std::vector<int32_t> Columns = test::VisibleColumnIndexes(*Cursor);
      std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
      for (Cursor->First(); !Cursor->GetEof(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        std::vector<std::string> Values;
        for (size_t I = 0; I < Columns.size(); ++I)
          Values.push_back(FormatValue(*Row->RowValues().GetValue(Columns[I]),
                                       I < Types.size() ? static_cast<char>(std::toupper(Types[I])) : 'T'));
        Rows.push_back(std::move(Values));
      }
    }
    if (Sort == "rowsort") std::sort(Rows.begin(), Rows.end());
    std::vector<std::string> Values;
    for (const auto& Row : Rows) Values.insert(Values.end(), Row.begin(), Row.end());
    if (Sort == "valuesort") std::sort(Values.begin(), Values.end());

    const bool ExpectHash = R.Results.size() == 1 && R.Results[0].find(" values hashing to ") != std::string::npos;
    if (ExpectHash || (HashThreshold_ > 0 && static_cast<int32_t>(Values.size()) > HashThreshold_)) {
      TVXLDigest Digest;
      std::string All;
      for (const std::string& V : Values) All += V + "\n";
      Digest.DigestString(All);
      std::string Hex;
      for (uint8_t B : Digest.Digest()) {
        char H[3];
        std::snprintf(H, sizeof H, "%02x", B);
        Hex += H;
      }
      const std::string Actual = std::to_string(Values.size()) + " values hashing to " + Hex;
      const std::string Expected = R.Results.empty() ? std::string() : R.Results[0];
      if (Actual != Expected) Fail(R, Expected, Actual);
      return;
    }
    if (Values == R.Results) return;
    // One row per line, the values separated by blanks.
    if (R.Results.size() == Rows.size()) {
      bool Same = true;
      for (size_t I = 0; I < Rows.size() && Same; ++I) Same = Words(R.Results[I]) == Rows[I];
      if (Same) return;
    }
    std::string Expected, Actual;
    for (const std::string& V : R.Results) Expected += "\n    " + V;
    for (const auto& Row : Rows) {
      Actual += "\n   ";
      for (const std::string& V : Row) Actual += " " + V;
    }
    Fail(R, Expected, Actual);
  }

  std::string File_;
  std::string Folder_;
  bool Remote_ = false;
  TVXLEngineManager Engine_;
  // The server of a remote run; closed after the sessions, freed last.
  std::unique_ptr<TVXLServerEngineManager> Server_;
  std::map<std::string, std::unique_ptr<TSession>> Sessions_;
  TSession* Current_ = nullptr;
  bool DatabaseMade_ = false;
  int32_t HashThreshold_ = 0;
  int32_t Records_ = 0;
  int32_t Failures_ = 0;
};

}  // namespace
}  // namespace vxl::sqlfile

int main(int argc, char** argv) {
  const bool Remote = argc == 4 && std::string(argv[1]) == "--remote";
  if (argc != 3 && !Remote) {
    std::cerr << "usage: vxl_sqlfile_runner [--remote] <file> <configuration folder>\n";
    return 2;
  }
  vxl::sqlfile::TRunner Runner(argv[argc - 2], argv[argc - 1], Remote);
  return Runner.Run();
}
