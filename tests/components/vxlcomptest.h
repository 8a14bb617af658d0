// Fixtures of the component tests: the components' globals made and freed
// around each test by the guard, a configuration folder of the test's own
// for the engine, and helpers that make database entries, tables and rows
// through the local managers under the components.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "components/vxlcomperror.h"
#include "components/vxldatabasecomp.h"
#include "components/vxlengine.h"
#include "components/vxlsessioncomp.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlcursor.h"
#include "local/vxlsessiontest.h"

namespace vxl::test {

// The local tests' helpers that build configuration and catalog objects.
struct LocalModel : SessionTest {
  using SessionTest::AddDatabase;
  using SessionTest::AddTable;
  using SessionTest::LogEvents;
};

// The database error Action raises: its message, empty when none.
inline std::string DatabaseErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVXLDatabaseError& E) {
    return E.Message();
  }
  return "";
}

// The EVXLError Action raises; code 0 when none.
inline int32_t ComponentErrorCodeOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVXLError& E) {
    return E.ErrorCode();
  }
  return 0;
}

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Engine, nullptr);
    ASSERT_NE(Session, nullptr);
    Engine->SetConfigPath(ConfigPath());
    LogIn(*Session);
  }

  std::string ConfigPath() const { return Folder.Path + "/config"; }
  static void LogIn(TVXLSession& S) {
    S.SetLoginUser("Administrator");
    S.SetLoginPassword(DefaultAdministratorPassword);
  }
  // A session component named Name (owned by Owner), ready to log in.
  static TVXLSession* NewSession(TVXLComponent* Owner, const std::string& Name) {
    auto* S = new TVXLSession(Owner);
    S->SetSessionName(Name);
    LogIn(*S);
    return S;
  }
  static TVXLLocalSessionManager& LocalManager(TVXLSession& S) {
    return static_cast<TVXLLocalSessionManager&>(S.GetSessionManager());
  }
  static TVXLLocalDatabaseManager& LocalDatabase(TVXLDatabase& D) {
    return *static_cast<TVXLLocalDatabaseManager*>(D.DatabaseManager());
  }
  // A database entry Name in the configuration, its folder under the
  // fixture's.
  void AddDatabaseEntry(const std::string& Name) {
    LocalModel::AddDatabase(LocalManager(*Session), Name, Folder.Path + "/" + Name);
  }

  // Rows written and read through the database manager's table cursor.
  static std::unique_ptr<TVXLCursor> OpenTable(TVXLDatabase& D, const std::string& Table) {
    return std::unique_ptr<TVXLCursor>(D.DatabaseManager()->OpenTable("", Table, false, false));
  }
  static int32_t RowCount(TVXLDatabase& D, const std::string& Table) {
    std::unique_ptr<TVXLCursor> C = OpenTable(D, Table);
    int32_t N = 0;
    for (C->First(); !C->Eof(); C->Next()) ++N;
    return N;
  }
  static void InsertRow(TVXLDatabase& D, const std::string& Table, int32_t A) {
    std::unique_ptr<TVXLCursor> C = OpenTable(D, Table);
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    C->InitializeRow(*Row);
    Row->RowValues().GetValue(1)->SetAsInteger(A);
    C->InsertRow(*Row);
  }

  SessionFolder Folder;
  TVXLComponentsGuard Guard;
};

}  // namespace vxl::test
