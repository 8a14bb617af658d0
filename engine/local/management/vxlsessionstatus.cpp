// Status messages and log events of a local session.
#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxlcompiledexpr.h"

namespace vxl {

// ------------------------------------------------------------ execution

void TVXLLocalSessionManager::ReportExecutionStatus(int32_t Stage, const TVXLCompiledExpr& Expr, bool WithTime,
                                                    int32_t ExecutionTime, bool WithRows, int32_t RowsAffected) {
  // Tested before GetDescription, so the description is not built when nobody listens. The
  // overload below tests again because it can be called directly with a ready text.
  if (!OnStatusMessage) return;
  ReportExecutionStatus(Stage, Expr.GetDescription(), WithTime, ExecutionTime, WithRows, RowsAffected);
}

void TVXLLocalSessionManager::ReportExecutionStatus(int32_t Stage, const std::string& Description, bool WithTime,
                                                    int32_t ExecutionTime, bool WithRows, int32_t RowsAffected) {
  if (!OnStatusMessage) return;
  // ExecutionTime is in milliseconds: 1500 becomes 1.5 seconds. The division is done in double, as
  // an integer one would drop the fraction.
  const std::string Seconds = FloatToStrLocal(static_cast<double>(ExecutionTime) / 1000.0);
  const std::string Rows = std::to_string(RowsAffected);
  std::string Text;
  switch (Stage) {
    case ssStarting:
      Text = FormatVXLMessage("Executing the %s...", {Description});
      break;
    case ssFailed:
      // WithTime decides first, so WithRows has no effect without it: a row count alone is never
      // shown. With a time, the row count selects the longer of the two remaining texts.
      if (!WithTime)
        Text = FormatVXLMessage("The execution of the %s did not complete", {Description});
      else if (WithRows)
        Text = FormatVXLMessage("The execution of the %s did not complete, %s rows were affected in %s seconds",
                                {Description, Rows, Seconds});
      else
        Text = FormatVXLMessage("The execution of the %s did not complete and was stopped at %s seconds",
                                {Description, Seconds});
      break;
    case ssCompleted:
      // Same choice as for a failure. With both flags set, 3 rows and 250 milliseconds, the
      // message ends in "3 rows were affected in 0.25 seconds".
      if (!WithTime)
        Text = FormatVXLMessage("The %s was executed successfully", {Description});
      else if (WithRows)
        Text = FormatVXLMessage("The %s was executed successfully, %s rows were affected in %s seconds",
                                {Description, Rows, Seconds});
      else
        Text = FormatVXLMessage("The %s was executed successfully in %s seconds", {Description, Seconds});
      break;
    default:
      // An unknown stage leaves here, since the empty Text would otherwise be sent as a message.
      return;
  }
  StatusMessage(Text, false);
}

// ------------------------------------------------------------ objects

void TVXLLocalSessionManager::ReportObjectStatus(int32_t Stage, const TVXLConfigObject& Object, const char* Verb,
                                                 const char* Noun, const char* Participle) {
  // Each stage uses one of the three word forms. For the kind database, the name Sales and the
  // words of ReportBackupStatus, the texts are "Backing up the database Sales...", "The back up of
  // the database Sales did not complete" and "The database Sales was backed up successfully".
  const std::string Kind = Object.GetObjectTypeName();
  const std::string Name = Object.GetName();
  switch (Stage) {
    case ssStarting:
      StatusMessage(FormatVXLMessage("%s the %s %s...", {Verb, Kind, Name}), false);
      break;
    case ssFailed:
      StatusMessage(FormatVXLMessage("The %s of the %s %s did not complete", {Noun, Kind, Name}), false);
      break;
    case ssCompleted:
      StatusMessage(FormatVXLMessage("The %s %s was %s successfully", {Kind, Name, Participle}), false);
      break;
    // Any other stage is silently ignored, as in the other status reports.
    default:
      break;
  }
}

// Each use defines one whole member function, so the list below takes no semicolons. The three
// words go straight to ReportObjectStatus, and every function gets the same signature, which
// RunMaintenance needs in order to take them as member pointers.
#define VXL_OBJECT_STATUS(Operation, Verb, Noun, Participle)                                         \
  void TVXLLocalSessionManager::Operation(int32_t Stage, const TVXLConfigObject& Object) {          \
    ReportObjectStatus(Stage, Object, Verb, Noun, Participle);                                       \
  }

// The words have to fit fixed sentences: the verb stands before "the", the noun after "The" and
// before "of the", the participle after "was". So "Saving updates for" yields "Saving updates for
// the database Sales...", and "updates save" yields "The updates save of the database Sales did
// not complete". A method added here must also be declared in the class.
VXL_OBJECT_STATUS(ReportCreateStatus, "Creating", "creation", "created")
VXL_OBJECT_STATUS(ReportAlterStatus, "Altering", "alteration", "altered")
VXL_OBJECT_STATUS(ReportDropStatus, "Dropping", "drop", "dropped")
VXL_OBJECT_STATUS(ReportRepairStatus, "Repairing", "repair", "repaired")
VXL_OBJECT_STATUS(ReportOptimizeStatus, "Optimizing", "optimization", "optimized")
VXL_OBJECT_STATUS(ReportImportStatus, "Importing", "import", "imported")
VXL_OBJECT_STATUS(ReportExportStatus, "Exporting", "export", "exported")
VXL_OBJECT_STATUS(ReportBackupStatus, "Backing up", "back up", "backed up")
VXL_OBJECT_STATUS(ReportRestoreStatus, "Restoring", "restore", "restored")
VXL_OBJECT_STATUS(ReportMigrateStatus, "Migrating", "migrate", "migrated")
VXL_OBJECT_STATUS(ReportPublishStatus, "Publishing", "publish", "published")
VXL_OBJECT_STATUS(ReportUnpublishStatus, "Unpublishing", "unpublish", "unpublished")
VXL_OBJECT_STATUS(ReportSaveUpdatesStatus, "Saving updates for", "updates save", "saved")
VXL_OBJECT_STATUS(ReportLoadUpdatesStatus, "Loading updates for", "updates load", "loaded")

#undef VXL_OBJECT_STATUS

// ------------------------------------------------------------ files

void TVXLLocalSessionManager::ReportFileStatus(int32_t Stage, const TVXLConfigObject& Store,
                                               const std::string& FileName, const char* Verb, const char* Noun,
                                               const char* Participle) {
  // Works like ReportObjectStatus with the file as the subject and the store as its place. For the
  // kind store, the name Main and the file a.txt, a copy starts with "Copying the file a.txt in
  // the store Main...".
  const std::string Kind = Store.GetObjectTypeName();
  const std::string Name = Store.GetName();
  switch (Stage) {
    case ssStarting:
      StatusMessage(FormatVXLMessage("%s the file %s in the %s %s...", {Verb, FileName, Kind, Name}), false);
      break;
    case ssFailed:
      StatusMessage(
          FormatVXLMessage("The %s of the file %s in the %s %s did not complete", {Noun, FileName, Kind, Name}),
          false);
      break;
    case ssCompleted:
      // The participle comes last here, after the store, while the other two texts put their verb
      // or noun first; the argument list has to follow that order.
      StatusMessage(
          FormatVXLMessage("The file %s in the %s %s was %s successfully", {FileName, Kind, Name, Participle}),
          false);
      break;
    default:
      break;
  }
}

void TVXLLocalSessionManager::ReportCopyFileStatus(int32_t Stage, const TVXLConfigObject& Store,
                                                   const std::string& FileName) {
  // Only one file name is reported, so the message does not show the other name of the copy. The
  // same goes for a rename.
  ReportFileStatus(Stage, Store, FileName, "Copying", "copy", "copied");
}

void TVXLLocalSessionManager::ReportRenameFileStatus(int32_t Stage, const TVXLConfigObject& Store,
                                                     const std::string& FileName) {
  ReportFileStatus(Stage, Store, FileName, "Renaming", "rename", "renamed");
}

void TVXLLocalSessionManager::ReportDeleteFileStatus(int32_t Stage, const TVXLConfigObject& Store,
                                                     const std::string& FileName) {
  ReportFileStatus(Stage, Store, FileName, "Deleting", "deletion", "deleted");
}

// ------------------------------------------------------------ grants

namespace {

// Stage 0 "%s the %s %s on the %s %s...", 1 "The %s of the %s %s on the %s
// %s did not complete", 2 "The %s %s was %s successfully on the %s %s".
std::string GrantText(int32_t Stage, const char* Verb, const char* Noun, const char* Participle,
                      const std::string& WhatKind, const std::string& WhatName, const std::string& OnKind,
                      const std::string& OnName) {
  // Builds the text only and leaves the sending to the callers. What is granted comes before what
  // it is granted on, and both are passed as a kind and a name, so privileges and roles can share
  // these sentences.
  switch (Stage) {
    case ssStarting:
      return FormatVXLMessage("%s the %s %s on the %s %s...", {Verb, WhatKind, WhatName, OnKind, OnName});
    case ssFailed:
      return FormatVXLMessage("The %s of the %s %s on the %s %s did not complete",
                              {Noun, WhatKind, WhatName, OnKind, OnName});
    case ssCompleted:
      // The participle stands between the two pairs here, so the arguments are ordered differently
      // from the two cases above.
      return FormatVXLMessage("The %s %s was %s successfully on the %s %s",
                              {WhatKind, WhatName, Participle, OnKind, OnName});
    default:
      // An empty text means "no message"; each caller tests for it before sending.
      return std::string();
  }
}

}  // namespace

void TVXLLocalSessionManager::ReportGrantPrivilegeStatus(int32_t Stage, const TVXLConfigObject& Object,
                                                         const std::string& PrivilegeName) {
  // A privilege is given by name only, so its kind word is the literal "privilege". For SELECT on
  // a table named Orders the last stage reads "The privilege SELECT was granted successfully on
  // the table Orders".
  const std::string Text = GrantText(Stage, "Granting", "grant", "granted", "privilege", PrivilegeName,
                                     Object.GetObjectTypeName(), Object.GetName());
  if (!Text.empty()) StatusMessage(Text, false);
}

void TVXLLocalSessionManager::ReportRevokePrivilegeStatus(int32_t Stage, const TVXLConfigObject& Object,
                                                          const std::string& PrivilegeName) {
  // Differs from the grant only in its words; the sentence keeps "on" for a revoke as well.
  const std::string Text = GrantText(Stage, "Revoking", "revoke", "revoked", "privilege", PrivilegeName,
                                     Object.GetObjectTypeName(), Object.GetName());
  if (!Text.empty()) StatusMessage(Text, false);
}

void TVXLLocalSessionManager::ReportGrantRoleStatus(int32_t Stage, const TVXLConfigObject& User,
                                                    const TVXLConfigObject& Role) {
  // The role is the thing granted and the user is where it lands, so the arguments run in the
  // opposite order to the parameters. With the kinds role and user, granting Sales to ann gives
  // "The role Sales was granted successfully on the user ann".
  const std::string Text = GrantText(Stage, "Granting", "grant", "granted", Role.GetObjectTypeName(), Role.GetName(),
                                     User.GetObjectTypeName(), User.GetName());
  if (!Text.empty()) StatusMessage(Text, false);
}

void TVXLLocalSessionManager::ReportRevokeRoleStatus(int32_t Stage, const TVXLConfigObject& User,
                                                     const TVXLConfigObject& Role) {
  // Role before User, as in ReportGrantRoleStatus; swapping them would report the user as revoked
  // from the role.
  const std::string Text = GrantText(Stage, "Revoking", "revoke", "revoked", Role.GetObjectTypeName(),
                                     Role.GetName(), User.GetObjectTypeName(), User.GetName());
  if (!Text.empty()) StatusMessage(Text, false);
}

void TVXLLocalSessionManager::ReportSetStatus(const std::string& What) {
  // There is only a success text, so this belongs after the setting has been changed. If What is
  // "timeout", it reads "The timeout setting was set successfully".
  StatusMessage(FormatVXLMessage("The %s %s was %s successfully", {What, "setting", "set"}), false);
}

// ------------------------------------------------------------ log

void TVXLLocalSessionManager::PrepareLogEvent() {
  LogEvent_.Version = EngineManager_.Version();
  LogEvent_.Build = EngineManager_.Build();
  LogEvent_.ProductType = "VXLVCLSTD";
  // This is the bottom of the user stack, so an event logged while the system user is pushed still
  // carries the name of the user who was current before.
  LogEvent_.User = GetCurrentUserName();
  LogEvent_.Process = ClientIdent();
  // The event's field takes 32 bits, so a wider thread identifier is cut to fit.
  LogEvent_.ThreadID = static_cast<int32_t>(TVXLEnvironment::GetThreadId());
  LogEvent_.SessionID = SessionID();
  LogEvent_.SessionName = SessionName();
  LogEvent_.SessionDescription = SessionDescription();
}

void TVXLLocalSessionManager::LogEvent(int32_t Category, int32_t Function, int32_t ErrorCode,
                                       const std::string& Description) {
  // These two codes count as warnings whatever the caller passed. The change comes before the
  // filter, so the warning setting decides: an lcError event with code 1008 is dropped when only
  // errors are logged.
  if (ErrorCode == 1008 || ErrorCode == 1010) Category = lcWarning;
  if (!InSet(Settings_->GetLogCategories(), Category)) return;
  // LogEvent_ is one member reused for every event. The fields of this event are set here and
  // those of the session in PrepareLogEvent; a new field must be set in one of them, or it keeps
  // the value of the previous event.
  LogEvent_.Category = Category;
  LogEvent_.Function = Function;
  LogEvent_.ErrorCode = ErrorCode;
  LogEvent_.Description = Description;
  // Taken when the event happens, so one that waits in the pending list is later written with its
  // true time.
  LogEvent_.LogTimeStamp = CurrentTimeStamp(false);
  PrepareLogEvent();
  // The list receives a copy, so the next reuse of LogEvent_ does not alter what is waiting. The
  // category filter has already been applied and is not repeated when the list is written.
  if (!LogManager_ || !LogManager_->IsOpened()) {
    // Start-up events (modules) come before the log is open.
    PendingLogEvents_.push_back(LogEvent_);
    return;
  }
  // An error from here reaches the caller; Login, Logout and LogException each catch it so that
  // the log does not decide their outcome.
  LogManager_->WriteLogEvent(LogEvent_);
}

// LogManager_ is used without a null test, so it must exist when this is called. An event that
// cannot be written because the log is still closed is not queued again.
void TVXLLocalSessionManager::WritePendingLogEvents() {
  std::vector<TVXLLogEvent> Pending;
  // The swap empties the member before anything is written, so each event is tried once and an
  // event queued meanwhile cannot disturb the loop.
  Pending.swap(PendingLogEvents_);
  for (const TVXLLogEvent& Event : Pending) {
    // The try sits inside the loop, so one refused event does not hold back those after it.
    try {
      LogManager_->WriteLogEvent(Event);
    } catch (...) {
      // An event the log cannot take is lost, not the connection.
    }
  }
}

// Meant to be called from a handler: it swallows its own failures and cannot replace the exception
// being handled, which the callers here then rethrow.
void TVXLLocalSessionManager::LogException(const std::exception& E, int32_t Function) noexcept {
  try {
    // An engine exception supplies its own code and message; any other is logged under
    // GeneralErrorCode with its what() text. The category passed is lcError, but LogEvent still
    // turns codes 1008 and 1010 into warnings.
    if (const auto* Engine = dynamic_cast<const EVXLException*>(&E))
      LogEvent(lcError, Function, Engine->ErrorCode(), Engine->ErrorMessage());
    else
      LogEvent(lcError, Function, GeneralErrorCode, E.what());
  } catch (...) {
    // The error being logged matters more than the log.
  }
}

}  // namespace vxl
