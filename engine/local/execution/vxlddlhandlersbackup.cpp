// The handlers of the database maintenance statements with a log event:
// BACKUP DATABASE, RESTORE DATABASE, PUBLISH and UNPUBLISH DATABASE, SAVE
// UPDATES and LOAD UPDATES. Each reads its slots, calls the session's step
// and writes one log event with the statement's arguments: an information
// event when the step completed, the same text as a warning when it was
// stopped through the progress callback. A failure is logged as an error
// by the logging frame instead.
#include <string>
#include <vector>

#include "foundation/vxllogmgr.h"
#include "local/execution/vxlddlframes.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

// Registration ties six statement codes to one dispatcher, which takes the database name from slot
// 0 and runs the branch of the statement inside ddlframe::Logged. Within a branch the order is
// fixed: the slots are first turned into names, lists and numbers, the session's step runs on
// them, and its bool result then picks the severity of the event. The names in the event are those
// handed to the step. An absent optional slot has a meaning of its own, such as all tables,
// compression 6 or no catalog.
std::string SlotName(const TVXLExprToken* Node, int32_t Slot) {
  // An absent slot becomes an empty name, so the session's step is still called and receives an
  // empty string.
  const TVXLExprToken* Arg = Node->Arg(Slot);
  return Arg ? Arg->Name : std::string();
}

// The Tables array and its text: the item names joined by ", ", or empty
// and "All Tables" when the slot is absent.
struct TTableList {
  std::vector<std::string> Names;
  std::string Text = "All Tables";
};

// Builds the list for the step and the text for the log in one pass, so both keep the same names
// in the same order. Items A, null, B give Names {A, B} and Text "A, B".
TTableList TablesOf(const TVXLExprToken* Node, int32_t Slot) {
  TTableList List;
  const TVXLExprToken* Arg = Node->Arg(Slot);
  if (!Arg) return List;
  // The default has to go before names are appended, or the text would read "All TablesA, B". A
  // list token that is present but holds no items leaves both Names and Text empty.
  List.Text.clear();
  for (int32_t I = 0; I < Arg->ArgCount(); ++I) {
    const TVXLExprToken* Item = Arg->Arg(I);
    if (!Item) continue;
    // The separator depends on the names collected so far and not on I, so a null item at the
    // front leaves no leading comma.
    if (!List.Names.empty()) List.Text += ", ";
    List.Names.push_back(Item->Name);
    List.Text += Item->Name;
  }
  return List;
}

// Runs after the step has returned; a step that throws skips this call, which keeps an outcome
// event from being written for a failure.
void LogOutcome(TVXLLocalSessionManager& Session, int32_t Code, bool Completed, const std::string& Text) {
  Session.LogEvent(Completed ? lcInformation : lcWarning, Code, 0, Text);
}

}  // namespace

void TVXLLocalEvaluator::RegisterMaintenanceHandlers() {
  // Code is captured by value because it changes with each pass of the loop. The lambdas also hold
  // this, so they must not be called after the evaluator is gone.
  for (int32_t Code : {StatementCode::BackupDatabase, StatementCode::RestoreDatabase, StatementCode::PublishDatabase,
                       StatementCode::UnpublishDatabase, StatementCode::SaveUpdates, StatementCode::LoadUpdates})
    SetStatementHandler(Code, [this, Code](TVXLExprToken* Node) -> TVXLExprToken* {
      ExecuteMaintenanceStatement(Code, Node);
      return nullptr;
    });
}

void TVXLLocalEvaluator::ExecuteMaintenanceStatement(int32_t Code, TVXLExprToken* Node) {
  TVXLLocalSessionManager& Session = DefinitionSession();
  const std::string Database = SlotName(Node, 0);
  switch (Code) {
    case StatementCode::BackupDatabase:
      // The slots are read inside the frame, so an error raised while evaluating the description
      // or the compression is logged under the same request code as a failed backup.
      ddlframe::Logged(Session, rcBackupDatabase, [&] {
        const std::string BackupName = SlotName(Node, 1), Store = SlotName(Node, 2);
        const TTableList Tables = TablesOf(Node, 3);
        const std::string Description = Node->Arg(4) ? EvaluateAsText(Node->Arg(4)) : std::string();
        // The default 6 stands twice, as the number for the step and as the text for the log.
        // Change both together, or the event will report a compression that was not used.
        const int32_t Compression = Node->Arg(5) ? EvaluateAsInteger(Node->Arg(5)) : 6;
        const std::string CompressionText = Node->Arg(5) ? EvaluateAsText(Node->Arg(5)) : std::string("6");
        // Only the presence of slot 6 counts; its token is not evaluated.
        const bool Catalog = Node->Arg(6) != nullptr;
        const bool Done =
            Session.BackupDatabase(Database, BackupName, Store, Tables.Names, Description, Compression, Catalog);
        // The placeholders are filled by position: seven of them, seven values. A field added to
        // the text needs its value at the same place in the list.
        LogOutcome(Session, rcBackupDatabase, Done,
                   FormatVXLMessage("Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s "
                                    "Compression: %s Catalog Included: %s",
                                    {Database, BackupName, Store, Tables.Text, Description, CompressionText,
                                     Catalog ? "Yes" : "No"}));
      });
      break;
    case StatementCode::RestoreDatabase:
      ddlframe::Logged(Session, rcRestoreDatabase, [&] {
        const std::string BackupName = SlotName(Node, 1), Store = SlotName(Node, 2);
        const TTableList Tables = TablesOf(Node, 3);
        // RESTORE has no description or compression slots, so its catalog flag sits in slot 4,
        // where BACKUP keeps the description.
        const bool Catalog = Node->Arg(4) != nullptr;
        const bool Done = Session.RestoreDatabase(Database, BackupName, Store, Tables.Names, Catalog);
        LogOutcome(Session, rcRestoreDatabase, Done,
                   FormatVXLMessage("Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s",
                                    {Database, BackupName, Store, Tables.Text, Catalog ? "Yes" : "No"}));
      });
      break;
    case StatementCode::PublishDatabase:
    case StatementCode::UnpublishDatabase: {
      // Both statements have the same slots, with the tables in slot 1, and differ just in the
      // step and the request code. Request serves the frame and the event alike, so a failure and
      // an outcome carry the same code.
      const bool Publishing = Code == StatementCode::PublishDatabase;
      const int32_t Request = Publishing ? rcPublishDatabase : rcUnpublishDatabase;
      ddlframe::Logged(Session, Request, [&] {
        const TTableList Tables = TablesOf(Node, 1);
        const bool Done = Publishing ? Session.PublishDatabase(Database, Tables.Names)
                                     : Session.UnpublishDatabase(Database, Tables.Names);
        LogOutcome(Session, Request, Done, FormatVXLMessage("Database: %s Tables: %s", {Database, Tables.Text}));
      });
      break;
    }
    case StatementCode::SaveUpdates:
      ddlframe::Logged(Session, rcSaveDatabaseUpdates, [&] {
        const std::string UpdatesName = SlotName(Node, 1), Store = SlotName(Node, 2);
        const TTableList Tables = TablesOf(Node, 3);
        const std::string Description = Node->Arg(4) ? EvaluateAsText(Node->Arg(4)) : std::string();
        const int32_t Compression = Node->Arg(5) ? EvaluateAsInteger(Node->Arg(5)) : 6;
        const std::string CompressionText = Node->Arg(5) ? EvaluateAsText(Node->Arg(5)) : std::string("6");
        const bool Done = Session.SaveUpdates(Database, UpdatesName, Store, Tables.Names, Description, Compression);
        LogOutcome(Session, rcSaveDatabaseUpdates, Done,
                   FormatVXLMessage("Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s "
                                    "Compression: %s",
                                    {Database, UpdatesName, Store, Tables.Text, Description, CompressionText}));
      });
      break;
    case StatementCode::LoadUpdates:
      ddlframe::Logged(Session, rcLoadDatabaseUpdates, [&] {
        const std::string UpdatesName = SlotName(Node, 1), Store = SlotName(Node, 2);
        const TTableList Tables = TablesOf(Node, 3);
        // The presence of slot 4 goes to the step as its last argument and is not part of the
        // event text.
        const bool Done = Session.LoadUpdates(Database, UpdatesName, Store, Tables.Names, Node->Arg(4) != nullptr);
        LogOutcome(Session, rcLoadDatabaseUpdates, Done,
                   FormatVXLMessage("Database: %s Updates Name: %s Destination: %s Tables: %s",
                                    {Database, UpdatesName, Store, Tables.Text}));
      });
      break;
    // Reached by a code that has no branch above. A statement added to the registration loop needs
    // its case here too.
    default:
      RaiseNotAvailable("statement " + StatementCodeText(Code));
  }
}

}  // namespace vxl
