/*
 * Opens and closes routines for execution and tracks the procedure managers tied to each one.
 * Opening compiles the routine, then either loads its external module or prepares the declarations
 * of its SQL body. Closing undoes this in reverse, cutting the ties to procedure managers before
 * the module or compiled body goes. The Calls list also serves as a graph, which WouldReach
 * searches to find rings of opens.
 */
#include "local/execution/vxlroutinemgr.h"

#include <algorithm>
#include <utility>

#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlcatalogexpr.h"

namespace vxl {

TVXLRoutineManager::TVXLRoutineManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers,
                                       TVXLRoutine& ARoutine)
    : TVXLSchemaObjectManager(DatabaseManager, Managers, ARoutine), Routine(ARoutine) {}

TVXLRoutineManager::~TVXLRoutineManager() { LetGoOfCallers(); }

// Each list is emptied before its managers are told, so a manager that takes itself off the list
// meanwhile cannot disturb the loop. A second call, as from the destructor after DoClose, finds
// nothing left to do.
void TVXLRoutineManager::LetGoOfCallers() noexcept {
  for (TVXLLocalProcedureManager* P : std::exchange(Borrowers, {})) P->LoseRoutine();
  for (TVXLLocalProcedureManager* P : std::exchange(Calls, {})) P->LoseHolder();
}

bool TVXLRoutineManager::WouldReach(const TVXLRoutineManager& Caller) const {
  if (ActiveCalls > 0) return true;
  std::vector<const TVXLRoutineManager*> Todo{this};
  std::vector<const TVXLRoutineManager*> Seen;
  while (!Todo.empty()) {
    const TVXLRoutineManager* R = Todo.back();
    Todo.pop_back();
    if (R == &Caller) return true;
    // Routines can be reached by several paths or in a circle; skipping those already seen makes
    // the search end.
    if (std::find(Seen.begin(), Seen.end(), R) != Seen.end()) continue;
    Seen.push_back(R);
    // A borrowed call holds no open, so it cannot be a link in a ring.
    for (const TVXLLocalProcedureManager* P : R->Calls)
      if (!P->Borrowed() && P->RoutineManager()) Todo.push_back(P->RoutineManager());
  }
  return false;
}

TVXLExprToken* TVXLRoutineManager::RoutineToken() const {
  return Routine.Implementation() == riSQL && Routine.Body().Prepared() ? Routine.Body().Root() : nullptr;
}

void TVXLRoutineManager::DoOpen() {
  TVXLSystemUserScope System(static_cast<TVXLLocalSessionManager&>(GetSession()));
  Routine.Compile();
  if (Routine.Implementation() == riExternal) {
    Routine.OpenModule();
    return;
  }
  // The parameter, variable and result declarations get their values in
  // this manager's context; each call pushes its own on top.
  if (TVXLExprToken* Root = RoutineToken()) {
    TVXLContextSwap Swap(Evaluator, EvaluatorContext);
    if (TVXLExprToken* Params = Root->Arg(0))
      for (const auto& P : Params->Args())
        if (P) Evaluator.PrepareResult(P.get());
    if (TVXLExprToken* Result = Root->Arg(2))
      for (const auto& P : Result->Args())
        if (P) Evaluator.PrepareResult(P.get());
  }
}

void TVXLRoutineManager::DoUnprepare() {
  if (TVXLExprToken* Root = RoutineToken()) Evaluator.FreeTree(Root);
}

void TVXLRoutineManager::DoClose() {
  if (Routine.Implementation() == riExternal) {
    LetGoOfCallers();
    Routine.CloseModule();
    return;
  }
  // Freeing the tree frees the calls made in it.
  DoUnprepare();
  // The tree must be freed first: RoutineToken finds it only while the body is prepared.
  LetGoOfCallers();
  Routine.Uncompile();
}

TVXLRoutineManagers::TVXLRoutineManagers(TVXLLocalDatabaseManager& DatabaseManager)
    : TVXLSchemaObjectManagers(DatabaseManager) {
  // Run from this constructor, where virtual calls already reach this class's overrides.
  Init();
}

std::unique_ptr<TVXLSchemaObjectManager> TVXLRoutineManagers::CreateManager(TVXLPrivilegedSchemaObject& Object) {
  return std::make_unique<TVXLRoutineManager>(static_cast<TVXLLocalDatabaseManager&>(DatabaseManager_), this,
                                              static_cast<TVXLRoutine&>(Object));
}

}  // namespace vxl
