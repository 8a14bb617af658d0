// A writer process killed inside its commit, for the tests of readers that
// keep what they read beside other processes' writes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"
#include "local/vxlsqlrows.h"
#include "local/vxltablemgrtest.h"
#include "support/vxlfaultfilemgr.h"

namespace vxl::test {

// Runs Statements, one after the other ("START TRANSACTION" and "COMMIT"
// through the database's own calls), in a process of its own over the
// database in Folder, after Prepare (which warms the table), killed
// (SIGKILL) inside its Cut-th file operation after the first statement
// began: 0 when the statements ran whole (the cut came later), -1 when it
// was killed, another number on a failure.
inline int RunWriterKilledAt(const std::string& Folder, int64_t Cut, const std::vector<std::string>& Statements,
                             const std::function<void(TVXLLocalDatabaseManager&)>& Prepare) {
  TChild Writer([&](TChild&) {
    TVXLOSFileManager OS;
    TVXLFaultFileManager Faults(OS);
    TGrantedTestDatabase X(Faults, Folder);
    Prepare(X.DB);
    Faults.Mark();
    Faults.CutAt(TVXLFaultOp::Any, Cut, 0);
    Faults.OnCut = [] { ::raise(SIGKILL); };
    for (const std::string& Statement : Statements) try {
        if (Statement == "START TRANSACTION")
          X.DB.StartTransaction({});
        else if (Statement == "COMMIT")
          X.DB.Commit(true, false);
        else
          RunSQL(X.DB, Statement);
      } catch (const EVXLException& E) {
        // For the parent's log: the process then ends with the failure.
        std::fprintf(stderr, "%s: %s\n", Statement.c_str(), E.ErrorMessage().c_str());
        throw;
      }
    // Ends as a kill would end it: nothing closed.
    ::_exit(0);
    return 0;
  });
  return Writer.Wait();
}

// The same for one statement.
inline int RunWriterKilledAt(const std::string& Folder, int64_t Cut, const std::string& Statement,
                             const std::function<void(TVXLLocalDatabaseManager&)>& Prepare) {
  return RunWriterKilledAt(Folder, Cut, std::vector<std::string>{Statement}, Prepare);
}

}  // namespace vxl::test
