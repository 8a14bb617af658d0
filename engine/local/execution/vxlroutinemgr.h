// The run-time managers of stored functions and procedures.
//
// The database manager keeps one TVXLRoutineManager per routine in use, in
// its TVXLRoutineManagers. Opening a routine manager compiles the routine
// (as the System user, so that the body resolves whatever its definer could
// name) and binds an SQL body in the manager's evaluator context, or loads
// the external module; closing releases both. Routine managers are not kept
// open: the last Close closes them.
//
// A call inside a routine's body holds an open of the routine it calls, so
// that the callee stays compiled while the caller is. A call back into a
// routine that is running, or whose body reaches the calling routine through
// such opens, would make a ring of opens that never all close (the routine
// stays locked until the process ends): that call borrows its routine
// instead, holding no open, and is dropped when the routine closes (its call
// prepares again when it next runs).
//
// Ownership: the routine managers own their managers; each manager refers to
// its routine, which belongs to the catalog. The lists of calls and
// borrowers refer to procedure managers, which leave them when they are
// freed. Session thread only.
#pragma once

#include <memory>
#include <vector>

#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlroutine.h"

namespace vxl {

class TVXLLocalProcedureManager;

class TVXLRoutineManager : public TVXLSchemaObjectManager {
 public:
  TVXLRoutineManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers,
                     TVXLRoutine& Routine);
  ~TVXLRoutineManager() override;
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
  // The procedure managers prepared by runs of this routine's body (its
  // calls of routines), and those that call this routine without an open
  // of it (see above).
  std::vector<TVXLLocalProcedureManager*> Calls;
  std::vector<TVXLLocalProcedureManager*> Borrowers;
  // Whether a call of this routine prepared by a run of Caller closes a ring
  // of opens: this is Caller, or is running, or its calls reach Caller.
  bool WouldReach(const TVXLRoutineManager& Caller) const;

 private:
  // The borrowers lose this routine, the calls left (made elsewhere than
  // in this body) their holder.
  void LetGoOfCallers() noexcept;
};

class TVXLRoutineManagers : public TVXLSchemaObjectManagers {
 public:
  explicit TVXLRoutineManagers(TVXLLocalDatabaseManager& DatabaseManager);
  std::unique_ptr<TVXLSchemaObjectManager> CreateManager(TVXLPrivilegedSchemaObject& Object) override;
  int32_t GetInitialCapacity() const override { return 16; }
  int32_t GetCapacityStep() const override { return 16; }
};

}  // namespace vxl
