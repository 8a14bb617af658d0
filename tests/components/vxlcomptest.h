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
#include "local/storage/vxltablemgr.h"
#include "local/vxlsessiontest.h"

namespace vxl::test {

// The local tests' helpers that build configuration and catalog objects.
struct LocalModel : SessionTest {
  using SessionTest::AddDatabase;
  using SessionTest::AddTable;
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

  // Rows of the table through its table manager, in key order.
  static int32_t RowCount(TVXLDatabase& D, TVXLBaseTable& Table) {
    TVXLTableManager& M = LocalDatabase(D).GetTableManager(Table, false);
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    int32_t N = 0;
    for (bool Ok = M.ReadRowByIndexFirst(0, *Row); Ok; Ok = M.ReadRowByIndexNext(0, *Row)) ++N;
    LocalDatabase(D).ReleaseTableManager(M);
    return N;
  }
  static void InsertRow(TVXLDatabase& D, TVXLBaseTable& Table, int32_t A) {
    TVXLTableManager& M = LocalDatabase(D).GetTableManager(Table, false);
    std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
    Row->GetValue(1)->SetAsInteger(A);
    int32_t RowNo = 0, Stamp = 0, Version = 0;
    M.InsertRow(*Row, RowNo, Stamp, Version, false);
    LocalDatabase(D).ReleaseTableManager(M);
  }

  SessionFolder Folder;
  TVXLComponentsGuard Guard;
};

}  // namespace vxl::test
