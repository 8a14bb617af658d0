// The handlers of the definition statements of the configuration: CREATE,
// ALTER and DROP of databases, users and roles, GRANT and REVOKE of roles and
// of privileges on databases and stores. They run the steps of the session
// of the current database, in the frames of vxlddlframes.h.
#include <string>

#include "foundation/vxllogmgr.h"
#include "local/execution/vxlddlframes.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

using ddlframe::FilledOrCancelled;
using ddlframe::Logged;
using ddlframe::NameOf;

// Control enters through ExecuteConfigurationDefinition, which picks out role grants by statement
// code and routes the rest by the object kind in the node's Aux. The function for a kind compares
// the code with the create and alter bases plus that kind and treats anything else as a drop.
// Create and alter follow one sequence: Begin yields the object, the evaluator's Define method
// fills it from the token tree, and End completes it, with Cancel as the way out on failure.
// GrantOnConfigurationObject stands apart and calls the session directly, without a logging frame.
void ExecuteDatabaseDefinition(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& Session, int32_t Code,
                               TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  if (Code == CreateHandlerBase + ObjectKind::Database) {
    Logged(Session, rcCreateDatabase, [&] {
      // Begin stays outside FilledOrCancelled: if it throws, there is no definition to cancel, and
      // just the logging frame sees the error.
      TVXLDatabaseContainer* Definition = Session.BeginCreateDatabase(Name);
      FilledOrCancelled(
          [&] {
            Eval.DefineDatabase(*Definition, Node);
            Session.EndCreateDatabase(Definition);
          },
          [&] { Session.CancelCreateDatabase(Definition); });
    });
  } else if (Code == AlterHandlerBase + ObjectKind::Database) {
    Logged(Session, rcAlterDatabase, [&] {
      TVXLDatabaseContainer* Definition = Session.BeginAlterDatabase(Name);
      // Declared outside both lambdas so that the cancel step can see it. It is still null if
      // creating the copy fails, so CancelAlterDatabase can be called with a null second argument.
      TVXLDatabaseContainer* Edited = nullptr;
      FilledOrCancelled(
          [&] {
            // The definition is edited on a copy that is neither stored nor
            // locked; the End step decides what moving it means.
            Edited = static_cast<TVXLDatabaseContainer*>(
                Session.Configuration().Databases().CreatePrivilegedItem(Session.GetCurrentUser()));
            // The copy starts from the current definition, so settings the statement does not
            // mention keep their values. The temporary flag is set after Assign so that it holds
            // whatever Assign copies.
            Edited->Assign(*Definition);
            Edited->SetTemporary(true);
            Eval.DefineDatabase(*Edited, Node);
            // End needs both objects, the one from Begin and the edited copy, to compare or move
            // them. If it throws, Cancel gets the same pair.
            Session.EndAlterDatabase(Definition, Edited);
          },
          [&] { Session.CancelAlterDatabase(Definition, Edited); });
    });
  } else {
    // The second argument tells whether slot 1 is present; the token itself is not evaluated.
    Logged(Session, rcDropDatabase, [&] { Session.DropDatabase(Name, Node->Arg(1) != nullptr); });
  }
}

// Unlike a database, a user is filled directly on the object that Begin returned, with no separate
// copy made here. A failed ALTER therefore relies on CancelAlterUser to deal with a half-filled
// object.
void ExecuteUserDefinition(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& Session, int32_t Code,
                           TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  if (Code == CreateHandlerBase + ObjectKind::User) {
    Logged(Session, rcCreateUser, [&] {
      TVXLUser* User = Session.BeginCreateUser(Name);
      FilledOrCancelled(
          [&] {
            Eval.DefineUser(*User, Node);
            Session.EndCreateUser(User);
          },
          [&] { Session.CancelCreateUser(User); });
    });
  } else if (Code == AlterHandlerBase + ObjectKind::User) {
    Logged(Session, rcAlterUser, [&] {
      TVXLUser* User = Session.BeginAlterUser(Name);
      FilledOrCancelled(
          [&] {
            Eval.DefineUser(*User, Node);
            Session.EndAlterUser(User);
          },
          [&] { Session.CancelAlterUser(User); });
    });
  } else {
    Logged(Session, rcDropUser, [&] { Session.DropUser(Name); });
  }
}

// Works as for users: DefineRole serves both create and alter, and a code that matches neither is
// taken as a drop. The caller must therefore pass only codes that belong to roles.
void ExecuteRoleDefinition(TVXLLocalEvaluator& Eval, TVXLLocalSessionManager& Session, int32_t Code,
                           TVXLExprToken* Node) {
  const std::string Name = NameOf(Node, 0);
  if (Code == CreateHandlerBase + ObjectKind::Role) {
    Logged(Session, rcCreateRole, [&] {
      TVXLRole* Role = Session.BeginCreateRole(Name);
      FilledOrCancelled(
          [&] {
            Eval.DefineRole(*Role, Node);
            Session.EndCreateRole(Role);
          },
          [&] { Session.CancelCreateRole(Role); });
    });
  } else if (Code == AlterHandlerBase + ObjectKind::Role) {
    Logged(Session, rcAlterRole, [&] {
      TVXLRole* Role = Session.BeginAlterRole(Name);
      FilledOrCancelled(
          [&] {
            Eval.DefineRole(*Role, Node);
            Session.EndAlterRole(Role);
          },
          [&] { Session.CancelAlterRole(Role); });
    });
  } else {
    Logged(Session, rcDropRole, [&] { Session.DropRole(Name); });
  }
}

// Every role to every user, role-major.
void ExecuteRoleGrants(TVXLLocalSessionManager& Session, TVXLExprToken* Node, bool Grant) {
  // One frame covers all pairs. Roles R1, R2 and users U1, U2 run as R1/U1, R1/U2, R2/U1, R2/U2;
  // if the third throws, the fourth is not tried and nothing here takes back the first two.
  Logged(Session, Grant ? rcGrantRoles : rcRevokeRoles, [&] {
    const TVXLExprToken* Roles = Node->Arg(0);
    const TVXLExprToken* Users = Node->Arg(1);
    // A missing list makes the statement end normally without calling the session.
    if (!Roles || !Users) return;
    for (const auto& Role : Roles->Args()) {
      if (!Role) continue;
      for (const auto& User : Users->Args()) {
        if (!User) continue;
        // The session takes the user first and the role second, the reverse of the loop order.
        // Both are strings, so swapping them would still compile.
        if (Grant)
          Session.GrantRoles(User->Name, Role->Name);
        else
          Session.RevokeRoles(User->Name, Role->Name);
      }
    }
  });
}

}  // namespace

void TVXLLocalEvaluator::ExecuteConfigurationDefinition(int32_t Code, TVXLExprToken* Node) {
  TVXLLocalSessionManager& Session = DefinitionSession();
  // Role grants are recognised by their code alone, before Aux is read, because they name lists of
  // roles and users instead of one object of a kind.
  switch (Code) {
    case StatementCode::GrantRoles:
      return ExecuteRoleGrants(Session, Node, true);
    case StatementCode::RevokeRoles:
      return ExecuteRoleGrants(Session, Node, false);
    default:
      break;
  }
  // Aux selects the function and Code the operation within it, so the two must agree on the kind.
  // With Aux User and the code for CREATE ROLE, the user function would match neither create nor
  // alter and would drop a user.
  switch (Node->Aux()) {
    case ObjectKind::Database:
      return ExecuteDatabaseDefinition(*this, Session, Code, Node);
    case ObjectKind::User:
      return ExecuteUserDefinition(*this, Session, Code, Node);
    case ObjectKind::Role:
      return ExecuteRoleDefinition(*this, Session, Code, Node);
    default:
      RaiseNotAvailable("statement " + StatementCodeText(Code));
  }
}

// Nothing is logged or caught here, so an error from the session goes straight to the caller. The
// object kind travels with the name, which alone does not tell a database from a store.
void TVXLLocalEvaluator::GrantOnConfigurationObject(bool Grant, const std::string& Grantee,
                                                    const std::string& ObjectName, uint8_t ObjectKind,
                                                    int32_t Privilege) {
  TVXLLocalSessionManager& Session = DefinitionSession();
  if (Grant)
    Session.GrantPrivileges(Grantee, ObjectName, ObjectKind, Privilege);
  else
    Session.RevokePrivileges(Grantee, ObjectName, ObjectKind, Privilege);
}

}  // namespace vxl
