// Statements: the abstract statement manager that every engine implements
// (the local engine by running the SQL itself, the remote client by sending
// each operation to the server), and the text pass run over a query's SQL
// before it is prepared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/vxlcommon.h"
#include "sql/vxlparam.h"

namespace vxl {

class TVXLCursor;

// A prepared SQL statement with its parameter values.
//
// A database manager creates it, registers it and frees it (or the component
// that owns it does). Params lives as long as the manager. The six option
// flags are set by the query component before Execute and keep their values
// across executions; the local engine hands RequestSensitive, Constrained
// and RequestPlan to its query manager (RequestPlan alone to INSERT, UPDATE
// and DELETE), the remote client sends all six, in their declaration order,
// with the execute request.
//
// The abstract manager raises nothing itself.
class TVXLStatementManager : public TVXLSignedObject {
 public:
  // Params is the engine's own kind of parameter list (nil: an empty owning
  // TVXLParamValues). Given here because a constructor cannot ask a virtual.
  explicit TVXLStatementManager(std::unique_ptr<TVXLParamValues> Params = nullptr);
  ~TVXLStatementManager() override;

  TVXLParamValues& Params() const { return *Params_; }

  // A SELECT may answer with a sensitive (live) cursor. True after creation.
  bool RequestSensitive = true;
  // Rows inserted or updated through the result must satisfy the query's
  // condition.
  bool Constrained = false;
  // An execution plan text is produced.
  bool RequestPlan = false;
  // Whether the query component has progress, status-message and
  // log-message handlers; with the first, a remote execution is wrapped in
  // the session's progress reporting.
  bool HasProgressHandler = false;
  bool HasStatusMessageHandler = false;
  bool HasLogMessageHandler = false;

  // True when the last execution of a SELECT answered a live cursor.
  virtual bool IsSensitive() = 0;
  // The plan text of the last execution (empty unless RequestPlan was set).
  virtual std::string GetPlan() = 0;
  // Rows inserted, updated or deleted by the last execution.
  virtual int32_t GetRowsAffected() = 0;
  // Milliseconds taken by the last execution.
  virtual int32_t GetExecutionTime() = 0;
  // Runs the statement with the input values of Params, leaves the output
  // values in Params, and answers the result cursor of a query or nil. The
  // cursor is registered with the database manager, not owned by this
  // manager: its user frees it, or the database manager when it closes.
  virtual TVXLCursor* Execute() = 0;
  // Frees Cursor, a result this statement's Execute answered, once its user
  // is done with it (nil does nothing). The statement may keep it instead,
  // to answer a later execution with the same object made ready again, so a
  // look-up repeated many times builds no cursor each time. Freeing a result
  // directly stays right; CloseResult is only the cheaper way back.
  virtual void CloseResult(TVXLCursor* Cursor) noexcept;

 private:
  std::unique_ptr<TVXLParamValues> Params_;
};

// Told of each named parameter found: its name, the parameter kind (1,
// input) and the list the caller passed through.
using TVXLParamEvent = std::function<void(const std::string& Name, int32_t ParamType, TVXLParamValues* Params)>;

// Scans SQL from Position (1-based; left where the scan stopped) into
// Result:
// - blanks, control characters and comments ("--" to the line end, "/*" to
//   "*/" or the end) are copied; quoted texts ('...' and "...", a doubled
//   quote inside) are copied whole; line ends are copied unchanged;
// - ":" and a name (digits may start it; or any text between two characters
//   of code 4) is reported to OnParam (when assigned) and written as "?"; a
//   ":" without a name stays;
// - StopAtSemicolon: the first ";" outside quotes and comments is consumed
//   and ends the scan;
// - ProcessEscapes: braces are dropped and the escape words "escape", "ts",
//   "oj", "fn", "d" and "t" after "{" are skipped (the clause's value stays);
//   "{call P(...)}" keeps "call P" and drops the argument list;
// - FirstWordOnly: nothing but the first word (a run of identifier
//   characters) is copied, and the scan ends after it; parameter markers are
//   still written.
// Never fails: unclosed quotes and comments run to the end of the text.
void PreprocessSQLText(std::string_view SQL, int32_t& Position, TVXLParamValues* Params,
                       const TVXLParamEvent& OnParam, bool StopAtSemicolon, bool ProcessEscapes, bool FirstWordOnly,
                       std::string& Result);

}  // namespace vxl
