// A writer process killed inside its commit, for the tests of readers that
// keep what they read beside other processes' writes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/child_process.h"
#include "foundation/vxlosfilemgr.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {

// Runs Statement in a process of its own over the database in Folder, after
// Prepare (which warms the table), killed (SIGKILL) inside its Cut-th file
// operation after the statement began: 0 when the statement ran whole (the
// cut came later), -1 when it was killed, another number on a failure.
inline int RunWriterKilledAt(const std::string& Folder, int64_t Cut, const std::string& Statement,
                             const std::function<void(TVXLLocalDatabaseManager&)>& Prepare) {
  TChild Writer([&](TChild&) {
    TVXLOSFileManager OS;
    TVXLFaultFileManager Faults(OS);
    TGrantedTestDatabase X(Faults, Folder);
    Prepare(X.DB);
    Faults.Mark();
    Faults.CutAt(TVXLFaultOp::Any, Cut, 0);
    Faults.OnCut = [] { ::raise(SIGKILL); };
    RunSQL(X.DB, Statement);
    // Ends as a kill would end it: nothing closed.
    ::_exit(0);
    return 0;
  });
  return Writer.Wait();
}

}  // namespace vxl::test
