// The dataset tests' fixture: a database component "Db" on the engine
// database Db of the test's folder, tables made through SQL.
#pragma once

#include <memory>
#include <string>

#include "components/vxlcomptest.h"
#include "components/vxlquerycomp.h"
#include "components/vxltablecomp.h"

namespace vxl::test {

class DataSetTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    AddDatabaseEntry("Db");
    Db.reset(new TVXLDatabase(nullptr));
    Db->SetDatabaseName("Db");
    Db->SetDatabase("Db");
  }
  void TearDown() override { Db.reset(); }

  int32_t Exec(const std::string& SQL) { return Db->Execute(SQL); }
  std::unique_ptr<TVXLQuery> NewQuery(const std::string& SQL) {
    auto Q = std::make_unique<TVXLQuery>(nullptr);
    Q->SetDatabaseName("Db");
    Q->SetSQL(SQL);
    return Q;
  }
  std::unique_ptr<TVXLTable> NewTable(const std::string& Name) {
    auto T = std::make_unique<TVXLTable>(nullptr);
    T->SetDatabaseName("Db");
    T->SetTableName(Name);
    return T;
  }

  std::unique_ptr<TVXLDatabase> Db;
};

}  // namespace vxl::test
