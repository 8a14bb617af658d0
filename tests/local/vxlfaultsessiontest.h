// Fixture of the tests whose session's database runs through the
// fault-injecting file manager: the database "Db" is made and filled by a
// plain open, then opened by session A through the fault manager over the
// disk, while other sessions and processes reach the same files plainly.
#pragma once

#include <functional>
#include <memory>

#include "foundation/vxlosfilemgr.h"
#include "local/vxlsessiontest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {

class FaultSessionTest : public SessionTest {
 protected:
  // Makes "Db", runs Fill on it (then closes it), and opens it as DB
  // through Faults.
  void OpenThroughFaults(const std::function<void(TVXLDatabaseManager&)>& Fill) {
    S = AdminSession("A");
    AddDatabase(*S, "Db", Folder.Path + "/db");
    {
      TVXLDatabaseManager* D = S->OpenDatabase("Db", ltShared);
      Fill(*D);
      S->CloseDatabase(D);
    }
    auto* Entry = static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("Db", true));
    Faults = std::make_unique<TVXLFaultFileManager>(Disk);
    DB = std::make_unique<TVXLLocalDatabaseManager>(*Entry, *Faults, *S);
    DB->Open(ltShared);
  }
  void TearDown() override {
    if (Faults) {
      Faults->SetDiskFullAt(0);
      Faults->ClearPlan();
    }
    DB.reset();
  }

  TVXLOSFileManager Disk;
  std::unique_ptr<TVXLFaultFileManager> Faults;
  std::unique_ptr<TVXLLocalSessionManager> S;
  std::unique_ptr<TVXLLocalDatabaseManager> DB;
};

}  // namespace vxl::test
