// Fixtures of the session and database tests: a fresh configuration folder,
// an engine, connected and logged-in sessions, and small helpers that make
// users, databases and tables through the configuration and catalog model
// inside the managers' update brackets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcursor.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "model/vxlschema.h"
#include "model/vxlstmtmgr.h"
#include "model/vxlstore.h"
#include "model/vxltable.h"
#include "model/vxluser.h"

namespace vxl::test {

namespace sfs = std::filesystem;

class SessionFolder {
 public:
  SessionFolder() {
    const char* Base = std::getenv("VXL_TEST_TMP");
    const std::string Root = Base != nullptr && *Base != '\0' ? Base : sfs::temp_directory_path().string();
    sfs::create_directories(Root);
    std::string Template = Root + "/vxlsession-XXXXXX";
    if (::mkdtemp(Template.data()) != nullptr) Path = Template;
    sfs::create_directories(Path + "/config");
  }
  ~SessionFolder() {
    std::error_code Ignored;
    if (!Path.empty()) sfs::remove_all(Path, Ignored);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;
  std::string Path;
};

// The engine error Action raises; code 0 when none.
inline EVXLException SessionErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVXLException& E) {
    return E;
  }
  return EVXLException(0, "");
}

class SessionTest : public ::testing::Test {
 protected:
  // A disconnected session on the fixture's configuration folder.
  std::unique_ptr<TVXLLocalSessionManager> NewSession() {
    auto S = std::make_unique<TVXLLocalSessionManager>(Engine);
    S->Settings().SetConfigPath(Folder.Path + "/config");
    return S;
  }
  // Connected and logged in as Administrator.
  std::unique_ptr<TVXLLocalSessionManager> AdminSession(const std::string& Name = "S") {
    auto S = NewSession();
    S->Connect("host:1", Name, "");
    S->Login("Administrator", DefaultAdministratorPassword);
    return S;
  }

  // A database entry named Name with its folder under the fixture's.
  static void AddDatabase(TVXLLocalSessionManager& S, const std::string& Name, const std::string& Path) {
    TVXLConfig& C = S.Configuration();
    S.ConfigManager().BeginUpdate();
    auto* D = static_cast<TVXLDatabaseContainer*>(C.Databases().CreatePrivilegedItem(C.GetSystemUser()));
    D->SetName(Name);
    D->SetPath(Path);
    C.Databases().Add(D);
    D->GrantDefaultPrivileges();
    S.ConfigManager().EndUpdate();
  }
  // A local store entry named Name over the folder Path (not made here).
  static TVXLStore* AddStore(TVXLLocalSessionManager& S, const std::string& Name, const std::string& Path) {
    TVXLConfig& C = S.Configuration();
    S.ConfigManager().BeginUpdate();
    auto* St = static_cast<TVXLStore*>(C.Stores().CreatePrivilegedItem(C.GetSystemUser()));
    St->SetName(Name);
    St->SetStoreType(srLocal);
    St->SetPath(Path);
    St->SetStoreNumber(C.Stores().NextStoreNumber());
    C.Stores().Add(St);
    St->GrantDefaultPrivileges();
    S.ConfigManager().EndUpdate();
    return St;
  }
  static TVXLUser* AddUser(TVXLLocalSessionManager& S, const std::string& Name, const std::string& Password) {
    TVXLConfig& C = S.Configuration();
    S.ConfigManager().BeginUpdate();
    auto* U = static_cast<TVXLUser*>(C.GetUsers()->CreateItem());
    U->SetName(Name);
    U->SetPassword(Password);
    U->SetUserNumber(C.NextUserNumber());
    C.GetUsers()->Add(U);
    S.ConfigManager().EndUpdate();
    return U;
  }
  // A table with the hidden row id and one Integer column "A" (plus "B").
  static TVXLBaseTable* AddTable(TVXLLocalDatabaseManager& D, const std::string& Name) {
    TVXLCatalog& Cat = D.Catalog();
    D.CatalogManager().BeginUpdate();
    TVXLSchema& Schema = *Cat.DefaultSchema();
    auto* T = static_cast<TVXLBaseTable*>(
        Schema.BaseTables().CreatePrivilegedItem(D.Session().Configuration().GetSystemUser()));
    T->SetName(Name);
    T->SetTableNumber(Cat.NextTableNumber());
    T->AddRowIDColumn();
    for (const char* ColumnName : {"A", "B"}) {
      auto* Col = static_cast<TVXLColumn*>(T->Columns().CreateItem());
      Col->SetName(ColumnName);
      Col->SetDataType(6);
      T->Columns().Add(Col);
    }
    T->AddPrimaryKeyOnRowID();
    Schema.BaseTables().Add(T);
    T->GrantDefaultPrivileges();
    D.CatalogManager().EndUpdate();
    return T;
  }

  // Runs Body on the database Database in a forked process with an
  // administrator's session of its own named Name: Body's answer is the
  // process's exit code (3 when Body or the session throws). True when the
  // process exits with 0.
  bool InChildProcess(const std::string& Name, const std::function<int(TVXLDatabaseManager&)>& Body,
                      const std::string& Database = "Db") {
    const pid_t Child = fork();
    if (Child == 0) {
      int Code = 0;
      try {
        TVXLEngineManager OwnEngine;
        TVXLLocalSessionManager Own(OwnEngine);
        Own.Settings().SetConfigPath(Folder.Path + "/config");
        Own.Connect("child", Name, "");
        Own.Login("Administrator", DefaultAdministratorPassword);
        TVXLDatabaseManager* Db = Own.OpenDatabase(Database, ltShared);
        Code = Body(*Db);
        Own.CloseDatabase(Db);
      } catch (...) {
        Code = 3;
      }
      _exit(Code);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }
  // Runs the statements on the database Database in a forked process with a
  // session of its own; True when they all succeeded there.
  bool CommitElsewhere(const std::vector<std::string>& Statements, const std::string& Database = "Db") {
    return InChildProcess("Writer", [&](TVXLDatabaseManager& Db) {
      for (const std::string& SQL : Statements) ExecuteIn(Db, SQL);
      return 0;
    }, Database);
  }
  // Runs the statements in a second session of this process. Its locks
  // belong to its own open files, so to this session it is another process
  // all the same. True when they all succeeded.
  bool CommitInSecondSession(const std::vector<std::string>& Statements, const std::string& Database = "Db") {
    try {
      std::unique_ptr<TVXLLocalSessionManager> Other = AdminSession("B");
      TVXLDatabaseManager* Db = Other->OpenDatabase(Database, ltShared);
      for (const std::string& SQL : Statements) ExecuteIn(*Db, SQL);
      Other->CloseDatabase(Db);
      return true;
    } catch (...) {
      return false;
    }
  }
  // The two ways a change reaches a session from elsewhere: another
  // process, or a second session of this one (its locks are as foreign).
  struct TSide {
    const char* Name;
    std::function<bool(const std::vector<std::string>&)> Commit;
  };
  std::vector<TSide> Sides() {
    return {{"another process", [this](const std::vector<std::string>& SQL) { return CommitElsewhere(SQL); }},
            {"a second session", [this](const std::vector<std::string>& SQL) { return CommitInSecondSession(SQL); }}};
  }
  // Prepares and runs one statement, its result dropped.
  static void ExecuteIn(TVXLDatabaseManager& Db, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(Db.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(St->Execute());
  }

  // Runs St and answers the first column of its first row as an integer
  // (-1 without rows), the result closed again.
  static int32_t FirstInteger(TVXLStatementManager& St) {
    std::unique_ptr<TVXLCursor> R(St.Execute());
    int32_t Value = -1;
    if (!R->GetEof()) {
      auto Row = R->CreateRow();
      R->GetCurrentRow(*Row, false);
      Value = Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger();
    }
    St.CloseResult(R.release());
    return Value;
  }
  // The manager of table Name while D has it open (throws when it has not).
  static TVXLTableManager& OpenTableManager(TVXLLocalDatabaseManager& D, const std::string& Name) {
    TVXLTableManagers& All = D.GetTableManagers();
    for (int32_t I = 0; I < All.Count(); ++I)
      if (All.TableItem(I)->BaseTable.GetName() == Name) return *All.TableItem(I);
    throw std::runtime_error(Name + " is not open");
  }
  // The header reads of a table's files so far.
  static int64_t HeaderReadsOf(TVXLTableManager& M) {
    int64_t N = 0;
    for (TVXLTableFileManager* F : M.GetFiles())
      if (F) N += F->HeaderReads;
    return N;
  }

  // The log's events, oldest first.
  static std::vector<TVXLLogEvent> LogEvents(TVXLLocalSessionManager& S) {
    std::vector<TVXLLogEvent> Events;
    TVXLLogManager& L = S.LogManager();
    L.BeginRead();
    TVXLLogEvent E;
    for (bool Ok = L.FindFirstLogEvent(E); Ok; Ok = L.FindNextLogEvent(E)) Events.push_back(E);
    L.EndRead();
    return Events;
  }

  SessionFolder Folder;
  TVXLEngineManager Engine;
};

// An administrator's session S with the database "Db" (a folder under the
// fixture's) open shared as DB, closed again at the end. A fixture that
// adds to SetUp calls this one first and stops on its failure; one that
// adds to TearDown closes what it opened, then calls this one.
class DatabaseTest : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    ASSERT_NE(DB, nullptr);
  }
  void TearDown() override {
    TVXLDatabaseManager* D = DB;
    if (D) S->CloseDatabase(D);
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

}  // namespace vxl::test
