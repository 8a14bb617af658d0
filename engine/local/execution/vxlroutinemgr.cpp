#include "local/execution/vxlroutinemgr.h"

#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlcatalogexpr.h"

namespace vxl {

TVXLRoutineManager::TVXLRoutineManager(TVXLLocalDatabaseManager& DatabaseManager, TVXLSchemaObjectManagers* Managers,
                                       TVXLRoutine& ARoutine)
    : TVXLSchemaObjectManager(DatabaseManager, Managers, ARoutine), Routine(ARoutine) {}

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
    Routine.CloseModule();
    return;
  }
  DoUnprepare();
  Routine.Uncompile();
}

TVXLRoutineManagers::TVXLRoutineManagers(TVXLLocalDatabaseManager& DatabaseManager)
    : TVXLSchemaObjectManagers(DatabaseManager) {
  Init();
}

std::unique_ptr<TVXLSchemaObjectManager> TVXLRoutineManagers::CreateManager(TVXLPrivilegedSchemaObject& Object) {
  return std::make_unique<TVXLRoutineManager>(static_cast<TVXLLocalDatabaseManager&>(DatabaseManager_), this,
                                              static_cast<TVXLRoutine&>(Object));
}

}  // namespace vxl
