// The common base of the managers that run one SELECT, INSERT, UPDATE or
// DELETE statement, and the layout of their execution plan texts.
//
// An execution manager holds the session's evaluator, an evaluator context
// of its own (its database is the evaluator's current database when the
// manager is made), the statement's root token, the rows and time of the
// last execution and the plan text: a report that the statement builds line
// by line while it runs, when the client asked for one. Every plan line is
// wrapped at column 80 (at a blank or a comma; a line without either stays
// longer) with CR LF, and every plan ends with an empty line.
//
// Ownership: the manager owns its context and its plan; the evaluator, the
// statement tree and the databases belong to the caller. Used by the
// session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/vxlstrbuilder.h"
#include "local/execution/vxllocaleval.h"

namespace vxl {

class TVXLDmlManager;
class TVXLExprToken;
class TVXLLocalDatabaseManager;
class TVXLQueryManager;
class TVXLLocalSessionManager;

// The version and build texts of the plan banners.
inline constexpr const char* PlanVersionText = "2.02";
inline constexpr const char* PlanBuildText = "6";
inline constexpr int32_t PlanWrapColumn = 80;

class TVXLExecutionManager {
 public:
  // Context: a new context whose own and current database are the
  // evaluator's current database (nil when the evaluator has no context),
  // checking its tables against the definitions of the evaluator's
  // current compiled statement (TVXLEvaluatorContext::Compiled).
  TVXLExecutionManager(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Statement);
  TVXLExecutionManager(const TVXLExecutionManager&) = delete;
  TVXLExecutionManager& operator=(const TVXLExecutionManager&) = delete;
  virtual ~TVXLExecutionManager();

  virtual void Prepare() {}
  virtual void Unprepare() {}
  // Base: RowsAffected and ExecutionTime 0, Unprepare, False.
  virtual bool Execute();
  // The manager as a query's or an INSERT, UPDATE or DELETE's, else
  // nullptr: a prepared statement run for every row picks its path without
  // a walk of the class hierarchy.
  virtual TVXLQueryManager* AsQuery() { return nullptr; }
  virtual TVXLDmlManager* AsDml() { return nullptr; }

  TVXLLocalEvaluator& Evaluator() const { return Evaluator_; }
  TVXLEvaluatorContext& Context() const { return *Context_; }
  TVXLExprToken* Statement() const { return Statement_; }
  // The database of the context; nil when the manager was made without one.
  TVXLLocalDatabaseManager* Database() const { return OwnLocalDatabase(Context_.get()); }
  // The session of the context's database; nil without a database.
  TVXLLocalSessionManager* Session() const;

  int32_t RowsAffected = 0;
  int32_t ExecutionTime = 0;

  // ---- Plan text ----
  // CR LF first when the plan holds text; then Text, wrapped at column 80
  // with Wrap. An empty Text adds an empty line.
  void AddPlanLine(const std::string& Text, bool Wrap = true);
  void ClearPlan() { Plan_.SetLength(0); }
  std::string GetPlanText() const { return Plan_.ToString(); }
  void SetPlanText(const std::string& Text);
  bool PlanEmpty() const { return Plan_.Length() == 0; }

  // The banner of a fresh plan: 80 "=", "SQL <Kind> (Executed by ...)",
  // the note, 80 "=", an empty line, the statement's SQL with plan
  // annotations as one wrapped line, an empty line. Kind is "Query",
  // "Insert", "Update" or "Delete".
  void AddPlanHeader(const std::string& Kind);
  // A section title, its underline of "-" and an empty line.
  void AddPlanSection(const std::string& Title);
  // The footer: 80 "=", "<n> row(s) <Verb> in <s> secs" (or "The execution
  // was aborted, ..." when not Completed) with RowsAffected and
  // ExecutionTime, 80 "=", an empty line.
  void AddPlanFooter(const std::string& Verb, bool Completed);
  // Puts the cached-plan banner in front of the plan.
  void InsertCachedPlanBanner();

  // "Name (Alias): N rows" (no parentheses without an alias).
  static std::string PlanTableLine(const std::string& Name, const std::string& Alias, int32_t Rows);
  // "Name (Alias)" or "Name".
  static std::string PlanDisplayName(const std::string& Name, const std::string& Alias);
  // Seconds of Milliseconds as the footers show them ("1.5").
  static std::string PlanSeconds(int32_t Milliseconds);
  // The statement's SQL as the plan shows it: one line, with plan
  // annotations (and costs with WithCosts).
  std::string BuildPlanSQL(const TVXLExprToken* Token, bool WithCosts) const;

 protected:
  TVXLLocalEvaluator& Evaluator_;
  std::unique_ptr<TVXLEvaluatorContext> Context_;
  TVXLExprToken* Statement_;

 private:
  TVXLStringBuilder Plan_;
};

}  // namespace vxl
