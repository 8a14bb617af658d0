// The handlers of the configuration statements for jobs, stores, store
// files, text filters, word generators and migrators, and of the statements
// that end server sessions. Each runs one step of the session of the current
// database inside the frames of vxlddlframes.h: every failure is logged
// under the statement's request code (ending sessions logs nothing) and
// passed on, after the Cancel step when a fill or an End step failed.
#include "local/execution/vxlddlhandlersstore.h"

#include <string>

#include "foundation/vxllogmgr.h"
#include "local/execution/vxlddlframes.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxljob.h"
#include "model/vxlmodulelib.h"
#include "model/vxlstore.h"
#include "model/vxltextfilter.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

using ddlframe::FilledOrCancelled;
using ddlframe::Logged;
using ddlframe::NameOf;

// CREATE, ALTER or DROP through the session's three steps; Fill fills the
// Begin step's object (the builder, or the handler's own settings).
template <typename T, typename BeginF, typename FillF, typename EndF, typename CancelF, typename DropF>
void RunDefinition(TVXLLocalSessionManager& Session, int32_t RequestCode, bool Drop, BeginF&& Begin, FillF&& Fill,
                   EndF&& End, CancelF&& Cancel, DropF&& DropStep) {
  // The frame surrounds all three operations, so errors from Begin, the fill, End and the drop
  // step are all logged under RequestCode.
  Logged(Session, RequestCode, [&] {
    // A drop has no object to fill or cancel, so it leaves before Begin. Begin, End and Cancel
    // need to handle just create and alter.
    if (Drop) {
      DropStep();
      return;
    }
    // Called before the cancel guard is entered: when Begin throws there is no Object, and Cancel
    // must not run.
    T* Object = Begin();
    FilledOrCancelled(
        [&] {
          // End runs only when the fill returned normally. The pointer from Begin is passed to End
          // and, on failure, to Cancel, so both act on the object that was begun.
          Fill(*Object);
          End(Object);
        },
        [&] { Cancel(Object); });
  });
}

// 0 create, 1 alter, 2 drop.
int32_t StepOf(int32_t Code) {
  // The tests run from the highest base down and rely on the bases rising from create to alter to
  // drop. AlterHandlerBase + ObjectKind::Store fails the first test, passes the second and gives
  // 1. A code below both limits gives 0 even if it is no definition at all, so callers must sort
  // such codes out themselves.
  if (Code >= DropHandlerBase + ObjectKind::First) return 2;
  if (Code >= AlterHandlerBase + ObjectKind::First) return 1;
  return 0;
}

// Begin, End and Cancel choose their variant from the same Step, so a job begun as a create is not
// ended or cancelled as an alter. DefineJob fills the job in both cases.
void ExecuteJob(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& S, int32_t Code, TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  const int32_t Step = StepOf(Code);
  RunDefinition<TVXLJob>(
      S, Step == 0 ? rcCreateJob : Step == 1 ? rcAlterJob : rcDropJob, Step == 2,
      [&] { return Step == 0 ? S.BeginCreateJob(Name) : S.BeginAlterJob(Name); },
      [&](TVXLJob& Job) { Eval.DefineJob(Job, Node); },
      [&](TVXLJob* Job) { Step == 0 ? S.EndCreateJob(Job) : S.EndAlterJob(Job); },
      [&](TVXLJob* Job) { Step == 0 ? S.CancelCreateJob(Job) : S.CancelAlterJob(Job); },
      [&] { S.DropJob(Name); });
}

void ExecuteStore(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& S, int32_t Code, TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  const int32_t Step = StepOf(Code);
  // Differs from a job in the drop step, which also passes on whether slot 1 is present. For
  // create and alter, DefineStore reads the slots from the same node.
  RunDefinition<TVXLStore>(
      S, Step == 0 ? rcCreateStore : Step == 1 ? rcAlterStore : rcDropStore, Step == 2,
      [&] { return Step == 0 ? S.BeginCreateStore(Name) : S.BeginAlterStore(Name); },
      [&](TVXLStore& Store) { Eval.DefineStore(Store, Node); },
      [&](TVXLStore* Store) { Step == 0 ? S.EndCreateStore(Store) : S.EndAlterStore(Store); },
      [&](TVXLStore* Store) { Step == 0 ? S.CancelCreateStore(Store) : S.CancelAlterStore(Store); },
      [&] { S.DropStore(Name, Node->Arg(1) != nullptr); });
}

// The fill of a module object: on CREATE the module named in ModuleSlot
// (401 when missing) must be of ModuleType; the description when its slot is
// present (on ALTER an absent description stays as it was).
void FillModuleObject(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& S, TVXLModuleUser& Object,
                      TVXLExprToken* Node, bool Create, int32_t ModuleSlot, TVXLModuleType ModuleType,
                      int32_t DescriptionSlot) {
  // An ALTER skips this block, so the object keeps its module, and ModuleSlot and ModuleType have
  // no effect.
  if (Create) {
    // The cast is not checked at run time and relies on the module collection holding TVXLModule
    // objects.
    auto* Module = static_cast<TVXLModule*>(S.Configuration().GetModules()->FindByName(NameOf(Node, ModuleSlot), true));
    Object.SetModule(Module);
    // The check runs on the object after its module is set. A module of the wrong type is
    // therefore already attached when the check throws, and the Cancel step of the surrounding
    // RunDefinition disposes of the attempt before End is reached.
    Object.GetModule()->CheckModuleType(ModuleType);
  }
  // Presence decides, not content: a description that evaluates to an empty text still replaces
  // the old one.
  if (TVXLExprToken* Description = Node->Arg(DescriptionSlot)) Object.SetDescription(Eval.EvaluateAsText(Description));
}

void ExecuteTextFilter(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& S, int32_t Code, TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  const int32_t Step = StepOf(Code);
  // The request code, the drop flag and the session steps all derive from Step. For step 1 this
  // gives rcAlterTextFilter, a false drop flag and BeginAlterTextFilter.
  RunDefinition<TVXLTextFilter>(
      S, Step == 0 ? rcCreateTextFilter : Step == 1 ? rcAlterTextFilter : rcDropTextFilter, Step == 2,
      [&] { return Step == 0 ? S.BeginCreateTextFilter(Name) : S.BeginAlterTextFilter(Name); },
      [&](TVXLTextFilter& Filter) {
        // The filter type is set on CREATE only; an ALTER leaves it as it was. Slot 1 is read
        // without a null test, so a CREATE has to carry it.
        if (Step == 0) Filter.SetFilterType(Eval.EvaluateAsText(Node->Arg(1)));
        // The filter type takes slot 1, which moves the module to slot 2 and the description to
        // slot 3, one further than for word generators and migrators.
        FillModuleObject(Eval, S, Filter, Node, Step == 0, 2, mtTextFilter, 3);
      },
      [&](TVXLTextFilter* Filter) { Step == 0 ? S.EndCreateTextFilter(Filter) : S.EndAlterTextFilter(Filter); },
      [&](TVXLTextFilter* Filter) {
        Step == 0 ? S.CancelCreateTextFilter(Filter) : S.CancelAlterTextFilter(Filter);
      },
      [&] { S.DropTextFilter(Name); });
}

void ExecuteWordGenerator(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& S, int32_t Code,
                          TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  const int32_t Step = StepOf(Code);
  // The whole fill is FillModuleObject, with the module in slot 1 and the description in slot 2.
  // An ALTER can thus change nothing but the description.
  RunDefinition<TVXLWordGenerator>(
      S, Step == 0 ? rcCreateWordGenerator : Step == 1 ? rcAlterWordGenerator : rcDropWordGenerator, Step == 2,
      [&] { return Step == 0 ? S.BeginCreateWordGenerator(Name) : S.BeginAlterWordGenerator(Name); },
      [&](TVXLWordGenerator& G) { FillModuleObject(Eval, S, G, Node, Step == 0, 1, mtWordGenerator, 2); },
      [&](TVXLWordGenerator* G) { Step == 0 ? S.EndCreateWordGenerator(G) : S.EndAlterWordGenerator(G); },
      [&](TVXLWordGenerator* G) { Step == 0 ? S.CancelCreateWordGenerator(G) : S.CancelAlterWordGenerator(G); },
      [&] { S.DropWordGenerator(Name); });
}

void ExecuteMigrator(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& S, int32_t Code, TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  const int32_t Step = StepOf(Code);
  // Same slots as a word generator, but the module must be of type mtMigrator. A module of another
  // type is refused during the fill, so EndCreateMigrator is not reached.
  RunDefinition<TVXLMigrator>(
      S, Step == 0 ? rcCreateMigrator : Step == 1 ? rcAlterMigrator : rcDropMigrator, Step == 2,
      [&] { return Step == 0 ? S.BeginCreateMigrator(Name) : S.BeginAlterMigrator(Name); },
      [&](TVXLMigrator& M) { FillModuleObject(Eval, S, M, Node, Step == 0, 1, mtMigrator, 2); },
      [&](TVXLMigrator* M) { Step == 0 ? S.EndCreateMigrator(M) : S.EndAlterMigrator(M); },
      [&](TVXLMigrator* M) { Step == 0 ? S.CancelCreateMigrator(M) : S.CancelAlterMigrator(M); },
      [&] { S.DropMigrator(Name); });
}

void ExecuteStoreStatement(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalSessionManager& S = Eval.DefinitionSession();
  // The codes with a fixed meaning are taken out first. They are not built from a handler base
  // plus a kind, so the subtraction further down would give a meaningless kind for them.
  switch (Code) {
    case StatementCode::SetBackupsStore:
      return Logged(S, rcSetBackupsStore, [&] { S.SetBackupsStore(NameOf(Node, 0)); });
    case StatementCode::SetUpdatesStore:
      return Logged(S, rcSetUpdatesStore, [&] { S.SetUpdatesStore(NameOf(Node, 0)); });
    case StatementCode::SetFilesStore:
      return Logged(S, rcSetFilesStore, [&] { S.SetFilesStore(NameOf(Node, 0)); });
    case StatementCode::CopyFile:
      // Slot 1 is passed before slot 0, here and in the rename and delete cases. All of these are
      // strings, so passing them in slot order would compile and act on the wrong names.
      return Logged(S, rcCopyFileInStore,
                    [&] { S.CopyFile(NameOf(Node, 1), NameOf(Node, 0), NameOf(Node, 2), NameOf(Node, 3)); });
    case StatementCode::RenameFile:
      return Logged(S, rcRenameFileInStore, [&] { S.RenameFile(NameOf(Node, 1), NameOf(Node, 0), NameOf(Node, 2)); });
    case StatementCode::DeleteFile:
      return Logged(S, rcDeleteFileInStore, [&] { S.DeleteFile(NameOf(Node, 1), NameOf(Node, 0)); });
    case StatementCode::DisconnectServerSession:
      // Slot 0 is an expression evaluated to an integer here, not a name. The call runs without a
      // frame, so an error passes directly to the caller of the handler.
      S.DisconnectSession(Eval.EvaluateAsInteger(Node->Arg(0)));
      return;
    case StatementCode::RemoveServerSession:
      S.RemoveSession(Eval.EvaluateAsInteger(Node->Arg(0)));
      return;
    default:
      break;
  }
  // Takes off the base that StepOf recognised, leaving the bare object kind. DropHandlerBase +
  // ObjectKind::Job is step 2, loses DropHandlerBase and becomes ObjectKind::Job. The full Code is
  // still passed on, because the functions below derive their step from it again.
  const int32_t Kind = Code - (StepOf(Code) == 2 ? DropHandlerBase : StepOf(Code) == 1 ? AlterHandlerBase
                                                                                       : CreateHandlerBase);
  switch (Kind) {
    case ObjectKind::Job:
      return ExecuteJob(Eval, S, Code, Node);
    case ObjectKind::Store:
      return ExecuteStore(Eval, S, Code, Node);
    case ObjectKind::TextFilter:
      return ExecuteTextFilter(Eval, S, Code, Node);
    case ObjectKind::WordGenerator:
      return ExecuteWordGenerator(Eval, S, Code, Node);
    case ObjectKind::Migrator:
      return ExecuteMigrator(Eval, S, Code, Node);
    default:
      // Catches kinds that have no function here, as well as other codes for which the subtraction
      // gave no known kind.
      TVXLLocalEvaluator::RaiseNotAvailable("statement " + StatementCodeText(Code));
  }
}

}  // namespace

// The registered lambdas keep a reference to Evaluator, so it must live as long as they can be
// called. Code is copied into each of them, since the parameter ends with the call to Register.
void RegisterStoreHandlers(TVXLLocalEvaluator& Evaluator) {
  auto Register = [&Evaluator](int32_t Code) {
    Evaluator.SetStatementHandler(Code, [&Evaluator, Code](TVXLExprToken* Node) -> TVXLExprToken* {
      ExecuteStoreStatement(Evaluator, Code, Node);
      return nullptr;
    });
  };
  for (int32_t Code : {StatementCode::SetBackupsStore, StatementCode::SetUpdatesStore, StatementCode::SetFilesStore,
                       StatementCode::CopyFile, StatementCode::RenameFile, StatementCode::DeleteFile,
                       StatementCode::DisconnectServerSession, StatementCode::RemoveServerSession})
    Register(Code);
  // Each kind is registered under three codes, so five kinds give 15 handlers besides the eight
  // above. A new kind needs an entry here and a case in ExecuteStoreStatement; with the entry
  // alone, its statements end in RaiseNotAvailable.
  for (TVXLObjectKind Kind : {ObjectKind::Job, ObjectKind::Store, ObjectKind::TextFilter, ObjectKind::WordGenerator,
                              ObjectKind::Migrator}) {
    Register(CreateHandlerBase + Kind);
    Register(AlterHandlerBase + Kind);
    Register(DropHandlerBase + Kind);
  }
}

}  // namespace vxl
