// The handlers of the definition statements: CREATE, ALTER and DROP of
// databases, functions, indexes and text indexes, procedures, roles, tables,
// triggers, users and views, and GRANT and REVOKE of privileges and roles.
//
// A handler reads the statement node, fills the object a Begin step hands
// out through the definition builders and calls the End step; the steps of
// the current database (or of its session) do the checking, locking, status
// messages and saving. Two frames surround every handler: every failure is
// written to the session's log under the handler's request code and passed
// on unchanged, and when the fill or the End step fails the Cancel step runs
// with the End step's arguments before the error leaves, so the catalog or
// configuration update is undone.
#include <exception>
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "foundation/vxllogmgr.h"
#include "local/execution/vxlddlframes.h"
#include "local/execution/vxldmlmgr.h"
#include "local/execution/vxllocaleval.h"
#include "local/execution/vxlquerymgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlconfig.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlview.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {


using ddlframe::FilledOrCancelled;
using ddlframe::Logged;
using ddlframe::NameOf;

}  // namespace

// Gives the handlers the current local database of the evaluator's context as a reference, so none
// of them has to test for null. RaiseNotAvailable must not return here, because DB is dereferenced
// right after it. The handlers call this before entering Logged, since the session that frame
// writes to is taken from the database.
TVXLLocalDatabaseManager& TVXLLocalEvaluator::DefinitionDatabase() {
  TVXLLocalDatabaseManager* DB = CurrentLocalDatabase(Context_);
  if (!DB) RaiseNotAvailable("definition of an object");
  return *DB;
}

namespace {

// ---------------------------------------------------------------------------
// Tables

// The rows of CREATE TABLE ... AS ... WITH DATA: the query runs and each
// of its rows goes into the new table, the query's columns into the
// table's by position, as INSERT ... SELECT does. The query manager, its
// result cursor and the table's cursor end on every path; an error passes
// on (the caller's Cancel step then drops the table).
void FillTableFromQuery(TVXLLocalEvaluator& Eval, TVXLLocalDatabaseManager& Database, TVXLBaseTable& Table,
                        TVXLExprToken* QueryToken) {
  // A missing query is refused before anything is started, so neither the progress bracket nor a
  // cursor has to be undone on this path.
  if (!QueryToken) TVXLLocalEvaluator::RaiseNotAvailable("query of CREATE TABLE ... AS");
  TVXLLocalSessionManager& Session = Database.GetSession();
  // The values the run left on the query's nodes (those of its sub-queries)
  // go after the manager, while the nodes are still whole.
  struct TFreeValues {
    TVXLLocalEvaluator& E;
    TVXLExprToken* Token;
    // Runs during unwinding too, when the query or the insertion has thrown. A second exception
    // leaving a destructor would end the program, so errors of the clean-up are dropped and the
    // first one goes on.
    ~TFreeValues() {
      try {
        E.FreeTree(Token);
      } catch (...) {
      }
    }
  } FreeValues{Eval, QueryToken};
  TVXLQueryManager Query(Eval, QueryToken);
  Query.Prepare();
  // The query and the insertion form one progress bracket of the session.
  Session.BeginProgress();
  // Built after BeginProgress has returned, so a BeginProgress that throws is not answered by an
  // EndProgress. Locals die in reverse order of declaration: Target, Source, this bracket, Query,
  // then FreeValues. Moving one of these declarations changes the order in which cursors, bracket,
  // manager and node values are ended.
  struct TEndProgress {
    TVXLLocalSessionManager& S;
    ~TEndProgress() {
      try {
        S.EndProgress();
      } catch (...) {
      }
    }
  } EndProgress{Session};
  // Declared after Query and the bracket so that the result cursor is gone before either of them
  // ends.
  std::unique_ptr<TVXLCursor> Source;
  bool Generated = false;
  // A run that reports false or hands out no cursor is no error here: the function returns
  // normally, no Cancel step follows and the new table stays without rows.
  if (!Query.Execute(true, "Query", true, Source, Generated, false) || !Source) return;
  // The manager is fetched here just to build the target cursor. Both the failing and the normal
  // path give it back exactly once, and the failing path does so before the error goes on to the
  // caller's Cancel step.
  TVXLTableManager& Manager = Database.GetTableManager(Table, false);
  std::unique_ptr<TVXLLocalCursor> Target;
  try {
    Target = std::make_unique<TVXLLocalCursor>(Manager, Table.Name(), false, false);
  } catch (...) {
    Database.ReleaseTableManager(Manager);
    throw;
  }
  Database.ReleaseTableManager(Manager);
  // Handed to InsertCursorRows because it asks for a count; the value is not read afterwards.
  int32_t Rows = 0;
  InsertCursorRows(*Source, *Target, {}, &Session, Rows);
}

// Code is a handler base plus ObjectKind::Table, as ExecuteDefinitionStatement routes no other
// kind here. That is why the default branch can stand for DROP. The lambdas capture the locals by
// reference, which holds because the frames call them before returning.
void ExecuteTableDefinition(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  TVXLLocalSessionManager& Session = Database.GetSession();
  const std::string Name = NameOf(Node, 0);
  switch (Code) {
    case CreateHandlerBase + ObjectKind::Table:
      Logged(Session, rcCreateTable, [&] {
        // Slot 0 serves twice: NameOf reads the table's name from it, and an Aux value of 1 on the
        // same node marks the table as temporary. NameOf accepts an empty slot, so the node is
        // tested here before Aux is read.
        const bool Temporary = Node->Arg(0) && Node->Arg(0)->Aux() == 1;
        TVXLExprToken* AsForm = Node->Arg(1);
        // The Begin step stands inside Logged but outside FilledOrCancelled, here and in the other
        // handlers. When it fails, the error is logged but no Cancel step runs, as there is no
        // object yet that could be cancelled.
        TVXLBaseTable* Table =
            Temporary ? Database.BeginCreateTemporaryTable(Name, true) : Database.BeginCreateTable(Name);
        FilledOrCancelled(
            [&] {
              // Slot 1 is filled for the AS form. Its own slot 0 holds the query and its slot 1 is
              // set when the rows are wanted too, so CREATE TABLE ... AS without data stops after
              // the End step.
              if (AsForm)
                Eval.DefineTableFromQuery(*Table, Node);
              else
                Eval.DefineTable(*Table, Node);
              // The End step must be of the same family as the Begin step, chosen by the same
              // Temporary flag. Table is used again after it, by the row fill and, if that fails,
              // by the Cancel step.
              if (Temporary)
                Database.EndCreateTemporaryTable(Table);
              else
                Database.EndCreateTable(Table);
              // The rows of WITH DATA go into the table once it exists;
              // when they fail, the Cancel step drops it again.
              if (AsForm && AsForm->Arg(1)) FillTableFromQuery(Eval, Database, *Table, AsForm->Arg(0));
            },
            [&] {
              // May run either before the End step has been reached or after it has succeeded,
              // since the row fill comes last in the same frame.
              if (Temporary)
                Database.CancelCreateTemporaryTable(Table);
              else
                Database.CancelCreateTable(Table);
            });
      });
      break;
    case AlterHandlerBase + ObjectKind::Table:
      Logged(Session, rcAlterTable, [&] {
        TVXLBaseTable* Table = Database.BeginAlterTable(Name);
        // Stays null until the copy exists. If CreateTemporaryCopy itself fails, CancelAlterTable
        // is therefore called with a null Work.
        TVXLBaseTable* Work = nullptr;
        FilledOrCancelled(
            [&] {
              // The changes are applied to a working copy, so Table itself is not handed to
              // AlterTableDefinition. The End step receives both, the table as it was and the
              // altered copy.
              Work = Database.CreateTemporaryCopy(*Table, false);
              // Both marks are cleared between copying and altering, so what they say at the End
              // step stems from this statement's changes and not from making the copy. Clearing
              // them after AlterTableDefinition would lose that information.
              Work->SetStructureChanged(false);
              Work->SetIdentityChanged(false);
              Eval.AlterTableDefinition(*Work, Node);
              Database.EndAlterTable(Table, Work);
            },
            [&] { Database.CancelAlterTable(Table, Work); });
      });
      break;
    default:
      // DROP has no object to fill and no End step, so it needs the logging frame but not the
      // cancelling one.
      Logged(Session, rcDropTable, [&] { Database.DropTable(Name); });
      break;
  }
}

// ---------------------------------------------------------------------------
// Indexes, text indexes and triggers

void ExecuteIndexDefinition(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  TVXLLocalSessionManager& Session = Database.GetSession();
  const std::string IndexName = NameOf(Node, 0);
  const std::string TableName = NameOf(Node, 1);
  // Plain and text indexes share the Begin, End and Cancel steps and the request codes. The two
  // kinds differ in a single point, the definition method that Fill picks by Text.
  const bool Create = Code == CreateHandlerBase + ObjectKind::Index || Code == CreateHandlerBase + ObjectKind::TextIndex;
  const bool Alter = Code == AlterHandlerBase + ObjectKind::Index || Code == AlterHandlerBase + ObjectKind::TextIndex;
  const bool Text = Code == CreateHandlerBase + ObjectKind::TextIndex || Code == AlterHandlerBase + ObjectKind::TextIndex;
  auto Fill = [&](TVXLBaseTable& Table, TVXLIndex& Index) {
    if (Text)
      Eval.DefineTextIndex(Table, Index, Node);
    else
      Eval.DefineIndex(Table, Index, Node);
  };
  if (Create) {
    Logged(Session, rcCreateIndex, [&] {
      TVXLBaseTable* Table = nullptr;
      // The statement names both index and table. Begin returns the index and sets Table to its
      // owner, and both pointers are then needed by the fill, the End step and the Cancel step.
      TVXLIndex* Index = Database.BeginCreateIndex(TableName, Table, IndexName);
      FilledOrCancelled(
          [&] {
            Fill(*Table, *Index);
            Database.EndCreateIndex(Table, Index);
          },
          [&] { Database.CancelCreateIndex(Table, Index); });
    });
  } else if (Alter) {
    Logged(Session, rcAlterIndex, [&] {
      TVXLBaseTable* Table = nullptr;
      TVXLIndex* Index = Database.BeginAlterIndex(TableName, Table, IndexName);
      FilledOrCancelled(
          [&] {
            Fill(*Table, *Index);
            Database.EndAlterIndex(Table, Index);
          },
          [&] { Database.CancelAlterIndex(Table, Index); });
    });
  } else {
    // Reached with the drop code of ObjectKind::Index. RegisterDDLHandlers registers no drop code
    // for text indexes, so both sorts come through here.
    Logged(Session, rcDropIndex, [&] { Database.DropIndex(TableName, IndexName); });
  }
}

void ExecuteTriggerDefinition(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  TVXLLocalSessionManager& Session = Database.GetSession();
  const std::string TriggerName = NameOf(Node, 0);
  // The table's name sits in slot 2 here, while ExecuteIndexDefinition reads it from slot 1.
  const std::string TableName = NameOf(Node, 2);
  switch (Code) {
    case CreateHandlerBase + ObjectKind::Trigger:
      Logged(Session, rcCreateTrigger, [&] {
        TVXLVirtualTable* Table = nullptr;
        TVXLTrigger* Trigger = Database.BeginCreateTrigger(TableName, Table, TriggerName);
        FilledOrCancelled(
            [&] {
              Eval.DefineTrigger(*Table, *Trigger, Node);
              Database.EndCreateTrigger(Table, Trigger);
            },
            [&] { Database.CancelCreateTrigger(Table, Trigger); });
      });
      break;
    case AlterHandlerBase + ObjectKind::Trigger:
      Logged(Session, rcAlterTrigger, [&] {
        TVXLVirtualTable* Table = nullptr;
        TVXLTrigger* Trigger = Database.BeginAlterTrigger(TableName, Table, TriggerName);
        FilledOrCancelled(
            [&] {
              Eval.DefineTrigger(*Table, *Trigger, Node);
              Database.EndAlterTrigger(Table, Trigger);
            },
            [&] { Database.CancelAlterTrigger(Table, Trigger); });
      });
      break;
    default:
      Logged(Session, rcDropTrigger, [&] { Database.DropTrigger(TableName, TriggerName); });
      break;
  }
}

// ---------------------------------------------------------------------------
// Views, functions and procedures

void ExecuteViewDefinition(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  TVXLLocalSessionManager& Session = Database.GetSession();
  const std::string Name = NameOf(Node, 0);
  switch (Code) {
    case CreateHandlerBase + ObjectKind::View:
      Logged(Session, rcCreateView, [&] {
        TVXLView* View = Database.BeginCreateView(Name);
        FilledOrCancelled(
            [&] {
              Eval.DefineView(*View, Node);
              Database.EndCreateView(View);
            },
            [&] { Database.CancelCreateView(View); });
      });
      break;
    case AlterHandlerBase + ObjectKind::View:
      Logged(Session, rcAlterView, [&] {
        // Unlike ALTER TABLE, no working copy is made here: DefineView writes into the object that
        // Begin hands out, by the same call as for CREATE. The End or the Cancel step must
        // therefore follow on each path.
        TVXLView* View = Database.BeginAlterView(Name);
        FilledOrCancelled(
            [&] {
              Eval.DefineView(*View, Node);
              Database.EndAlterView(View);
            },
            [&] { Database.CancelAlterView(View); });
      });
      break;
    default:
      Logged(Session, rcDropView, [&] { Database.DropView(Name); });
      break;
  }
}

// Serves two kinds, so the default branch covers just one drop. DROP FUNCTION needs its own case,
// otherwise it would end in DropProcedure; the same would happen to a further kind routed here
// without its cases.
void ExecuteRoutineDefinition(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  TVXLLocalSessionManager& Session = Database.GetSession();
  const std::string Name = NameOf(Node, 0);
  switch (Code) {
    case CreateHandlerBase + ObjectKind::Function:
      Logged(Session, rcCreateFunction, [&] {
        TVXLFunction* Function = Database.BeginCreateFunction(Name);
        FilledOrCancelled(
            [&] {
              Eval.DefineFunction(*Function, Node);
              Database.EndCreateFunction(Function);
            },
            [&] { Database.CancelCreateFunction(Function); });
      });
      break;
    case AlterHandlerBase + ObjectKind::Function:
      Logged(Session, rcAlterFunction, [&] {
        TVXLFunction* Function = Database.BeginAlterFunction(Name);
        FilledOrCancelled(
            [&] {
              Eval.DefineFunction(*Function, Node);
              Database.EndAlterFunction(Function);
            },
            [&] { Database.CancelAlterFunction(Function); });
      });
      break;
    case DropHandlerBase + ObjectKind::Function:
      Logged(Session, rcDropFunction, [&] { Database.DropFunction(Name); });
      break;
    case CreateHandlerBase + ObjectKind::Procedure:
      Logged(Session, rcCreateProcedure, [&] {
        TVXLProcedure* Procedure = Database.BeginCreateProcedure(Name);
        FilledOrCancelled(
            [&] {
              Eval.DefineProcedure(*Procedure, Node);
              Database.EndCreateProcedure(Procedure);
            },
            [&] { Database.CancelCreateProcedure(Procedure); });
      });
      break;
    case AlterHandlerBase + ObjectKind::Procedure:
      Logged(Session, rcAlterProcedure, [&] {
        TVXLProcedure* Procedure = Database.BeginAlterProcedure(Name);
        FilledOrCancelled(
            [&] {
              Eval.DefineProcedure(*Procedure, Node);
              Database.EndAlterProcedure(Procedure);
            },
            [&] { Database.CancelAlterProcedure(Procedure); });
      });
      break;
    default:
      Logged(Session, rcDropProcedure, [&] { Database.DropProcedure(Name); });
      break;
  }
}

// ---------------------------------------------------------------------------
// GRANT and REVOKE

void ExecuteGrantPrivileges(TVXLLocalEvaluator& Eval, TVXLExprToken* Node, bool Grant) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  TVXLLocalSessionManager& Session = Database.GetSession();
  Logged(Session, Grant ? rcGrantPrivileges : rcRevokePrivileges, [&] {
    const TVXLExprToken* Privileges = Node->Arg(0);
    const TVXLExprToken* Object = Node->Arg(1);
    const TVXLExprToken* Grantees = Node->Arg(2);
    // With the privileges, the object or the grantees missing there is nothing to combine, and the
    // statement ends without effect and without an error.
    if (!Privileges || !Object || !Grantees) return;
    // Privilege-major: every grantee gets the first privilege first.
    for (const auto& Privilege : Privileges->Args()) {
      if (!Privilege) continue;
      // Translated once per privilege and reused for all grantees. Two privileges and three
      // grantees make six calls: the first privilege for grantees one, two and three, then the
      // second in the same order. Each pair is a call of its own, run under the logging frame
      // alone.
      const int32_t Kind = PrivilegeFromName(Privilege->Name);
      for (const auto& Grantee : Grantees->Args()) {
        if (!Grantee) continue;
        // The parameter ObjectKind is a plain number here: it carries one of the database
        // manager's ok constants, not the ObjectKind values from which the statement codes are
        // built.
        auto OnDatabase = [&](uint8_t ObjectKind) {
          if (Grant)
            Database.GrantPrivileges(Grantee->Name, Object->Name, ObjectKind, Kind);
          else
            Database.RevokePrivileges(Grantee->Name, Object->Name, ObjectKind, Kind);
        };
        // Databases and stores are not objects of the current database, so their privileges go
        // through the evaluator's configuration path. The number tells the two apart, 0 for a
        // database and 1 for a store.
        auto OnSession = [&](uint8_t ObjectKind) {
          Eval.GrantOnConfigurationObject(Grant, Grantee->Name, Object->Name, ObjectKind, Kind);
        };
        switch (Object->Kind) {
          case TokenKind::TableName:
            OnDatabase(TVXLLocalDatabaseManager::okTable);
            break;
          case TokenKind::ViewName:
            OnDatabase(TVXLLocalDatabaseManager::okView);
            break;
          case TokenKind::ProcedureName:
            OnDatabase(TVXLLocalDatabaseManager::okProcedure);
            break;
          case TokenKind::FunctionName:
            OnDatabase(TVXLLocalDatabaseManager::okFunction);
            break;
          case TokenKind::DatabaseName:
            OnSession(0);
            break;
          case TokenKind::StoreName:
            OnSession(1);
            break;
          // An object node of another kind is passed over silently, for each pair of privilege and
          // grantee.
          default:
            break;
        }
      }
    }
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void TVXLLocalEvaluator::RegisterDDLHandlers() {
  // Code is captured by value because the handler runs long after the loops below have ended. The
  // handler returns null, as a definition statement leaves no result token, and passes its own
  // code on so that one dispatcher can serve all registrations.
  auto Register = [this](int32_t Code) {
    SetStatementHandler(Code, [this, Code](TVXLExprToken* Node) -> TVXLExprToken* {
      ExecuteDefinitionStatement(Code, Node);
      return nullptr;
    });
  };
  for (int32_t Code : {StatementCode::GrantPrivileges, StatementCode::RevokePrivileges, StatementCode::GrantRoles,
                       StatementCode::RevokeRoles})
    Register(Code);
  // Ten kinds give ten create codes, ten alter codes and nine drop codes; with the four above that
  // makes 33 registrations. A kind added here also needs a case in ExecuteDefinitionStatement,
  // otherwise its statements end in RaiseNotAvailable.
  for (TVXLObjectKind Kind : {ObjectKind::Database, ObjectKind::Function, ObjectKind::Index, ObjectKind::Procedure,
                              ObjectKind::Role, ObjectKind::Table, ObjectKind::TextIndex, ObjectKind::Trigger,
                              ObjectKind::User, ObjectKind::View}) {
    Register(CreateHandlerBase + Kind);
    Register(AlterHandlerBase + Kind);
    // A text index is dropped by DROP INDEX.
    if (Kind != ObjectKind::TextIndex) Register(DropHandlerBase + Kind);
  }
}

void TVXLLocalEvaluator::ExecuteDefinitionStatement(int32_t Code, TVXLExprToken* Node) {
  switch (Code) {
    case StatementCode::GrantPrivileges:
      return ExecuteGrantPrivileges(*this, Node, true);
    case StatementCode::RevokePrivileges:
      return ExecuteGrantPrivileges(*this, Node, false);
    case StatementCode::GrantRoles:
    case StatementCode::RevokeRoles:
      return ExecuteConfigurationDefinition(Code, Node);
    default:
      break;
  }
  // Recovers the object kind by subtracting the highest base below Code. This relies on the bases
  // rising from create over alter to drop, on gaps wider than the largest kind, and on kinds
  // starting above zero. For AlterHandlerBase + ObjectKind::View the drop test fails, the alter
  // test holds and ObjectKind::View is left. A code not above CreateHandlerBase leaves 0.
  int32_t Kind = 0;
  if (Code > DropHandlerBase)
    Kind = Code - DropHandlerBase;
  else if (Code > AlterHandlerBase)
    Kind = Code - AlterHandlerBase;
  else if (Code > CreateHandlerBase)
    Kind = Code - CreateHandlerBase;
  // Kind selects the handler alone; the full Code goes along because each handler tells create,
  // alter and drop apart by it.
  switch (Kind) {
    case ObjectKind::Function:
    case ObjectKind::Procedure:
      return ExecuteRoutineDefinition(*this, Code, Node);
    case ObjectKind::Index:
    case ObjectKind::TextIndex:
      return ExecuteIndexDefinition(*this, Code, Node);
    case ObjectKind::Table:
      return ExecuteTableDefinition(*this, Code, Node);
    case ObjectKind::Trigger:
      return ExecuteTriggerDefinition(*this, Code, Node);
    case ObjectKind::View:
      return ExecuteViewDefinition(*this, Code, Node);
    case ObjectKind::Database:
    case ObjectKind::Role:
    case ObjectKind::User:
      return ExecuteConfigurationDefinition(Code, Node);
    default:
      // Catches the codes for which no kind above matches, so an unhandled statement is reported
      // with its code's text instead of seeming to succeed.
      RaiseNotAvailable("statement " + StatementCodeText(Code));
  }
}

}  // namespace vxl
