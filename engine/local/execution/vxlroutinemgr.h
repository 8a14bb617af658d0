// The run-time managers of stored functions and procedures.
//
// The database manager keeps one TVXLRoutineManager per routine in use, in
// its TVXLRoutineManagers. Opening a routine manager compiles the routine
// (as the System user, so that the body resolves whatever its definer could
// name) and binds an SQL body in the manager's evaluator context, or loads
// the external module; closing releases both. Routine managers are not kept
// open: the last Close closes them.
//
// Ownership: the routine managers own their managers; each manager refers to
// its routine, which belongs to the catalog. Session thread only.
#pragma once

#include <memory>

#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlroutine.h"

namespace vxl {

class TVXLRoutineManager : public TVXLSchemaObjectManager {
 public:
  TVXLRoutineManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers,
                     TVXLRoutine& Routine);
  void DoOpen() override;
  void DoUnprepare() override;
  void DoClose() override;

  TVXLRoutine& Routine;
  // The routine token of the compiled definition (nil for an external
  // routine or before DoOpen).
  TVXLExprToken* RoutineToken() const;
  // Runs of the routine's body in progress (procedure managers count them):
  // a call made while one is running is a recursion, and the body's tree
  // holds the outer run's values.
  int32_t ActiveCalls = 0;
};

class TVXLRoutineManagers : public TVXLSchemaObjectManagers {
 public:
  explicit TVXLRoutineManagers(TVXLLocalDatabaseManager& DatabaseManager);
  std::unique_ptr<TVXLSchemaObjectManager> CreateManager(TVXLPrivilegedSchemaObject& Object) override;
  int32_t GetInitialCapacity() const override { return 16; }
  int32_t GetCapacityStep() const override { return 16; }
};

}  // namespace vxl
