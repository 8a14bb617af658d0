// The query component: one SQL statement run on a database component.
//
// The SQL text is preprocessed once per change: its ":name" parameter
// markers become the Params list (values of parameters that keep their
// name survive a change) and "?" markers in Text, the text the engine
// prepares. Open and ExecSQL prepare the statement when needed, hand the
// parameter values over, execute, and show a result cursor as the dataset
// (Open refuses a statement without one: "Error creating table handle";
// ExecSQL leaves the query closed then).
//
// With a DataSource the query is the detail of that source's dataset: each
// parameter takes the value of the master's field of its name, and the
// query runs again whenever the master moves (not while the master edits
// its key buffer).
//
// The prepared statement belongs to the query and goes with UnPrepare (an
// SQL change, a change of RequestSensitive, DatabaseName or SessionName,
// the database disconnecting, the last database flag clearing, or the
// query's end).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "components/vxldataset.h"
#include "components/vxlframeworksql.h"
#include "components/vxlframeworkstrings.h"
#include "components/vxlsessioncomp.h"
#include "model/vxlstmtmgr.h"

namespace vxl {

class TVXLQuery;

class TVXLQueryDataLink : public TVXLDetailDataLink {
 public:
  explicit TVXLQueryDataLink(TVXLQuery& Query) : Query_(Query) {}
  TVXLBaseDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TVXLField* Field) override;
  void CheckBrowseMode() override;

 private:
  TVXLQuery& Query_;
};

class TVXLQuery : public TVXLDBDataSet {
 public:
  explicit TVXLQuery(TVXLComponent* Owner);
  ~TVXLQuery() override;

  std::string EngineVersion() const;

  // The SQL lines; a change closes and unprepares the query and parses
  // the text again.
  TVXLTextList& SQL() { return SQL_; }
  // Replaces the text when it differs (case-sensitive).
  void SetSQL(const std::string& Text);
  TVXLParams& Params() { return Params_; }
  // The values of same-named parameters of Source.
  void SetParams(const TVXLParams& Source);
  TVXLParam& ParamByName(const std::string& Name) { return Params_.ParamByName(Name); }
  bool ParamCheck = true;
  TVXLDataSource* DataSource() const { return DataLink_->DataSource(); }
  // "Circular data links are not allowed" for a source that leads back.
  void SetDataSource(TVXLDataSource* Value);
  bool RequestSensitive() const { return RequestSensitive_; }
  void SetRequestSensitive(bool Value);
  bool Constrained = false;
  bool ReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool Value);
  bool RequestPlan = false;

  bool Prepared() const { return Prepared_; }
  const TVXLTextList& Plan() const { return Plan_; }
  int32_t RowsAffected() const { return RowsAffected_; }
  // Seconds.
  double ExecutionTime() const { return ExecutionTime_; }
  // The text handed to the engine.
  const std::string& Text() const { return Text_; }

  // Runs the statement; a result cursor opens the query on it.
  void ExecSQL();
  void UnPrepare();
  void CloseDataSet() override;
  bool SetDBFlag(int32_t Flag, bool Value) override;
  TVXLDataSource* GetDataSource() override { return DataSource(); }
  // The master fields named by parameters, and the query's own fields of
  // those names.
  void GetDetailLinkFields(std::vector<TVXLField*>& MasterFields, std::vector<TVXLField*>& DetailFields);
  // Closes and opens again with the master's current values (the data
  // link's reaction to the master's moves).
  void RefreshParams();

  // Provider support.
  void PSExecute() { ExecSQL(); }
  TVXLParams& PSGetParams() { return Params_; }
  void PSSetParams(const TVXLParams& Source);
  void PSSetCommandText(const std::string& Text);
  // The one table the SQL text reads or changes; '' when it names more
  // than one (vxlframeworksql.h).
  std::string PSGetTableName() { return GetTableNameFromSQL(SQL_.Text()); }
  // An index definition of the SQL text's ORDER BY over the query's fields;
  // nil without one.
  std::unique_ptr<TVXLIndexDef> PSGetDefaultOrder() { return GetIndexForOrderBy(SQL_.Text(), *this); }

  TVXLComponentProgressEvent OnProgress;
  TVXLStatusMessageEvent OnStatusMessage;
  TVXLLogMessageEvent OnLogMessage;
  TVXLNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

 protected:
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::string& Msg);
  virtual void DoLogMessage(const std::string& Msg);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  TVXLCursor* CreateHandle() override;
  bool GetCanModify() override;
  void UnPrepareForChange() override { UnPrepare(); }
  void Loaded() override;

 private:
  void QueryChanged();
  void ParseSQL(bool CreateParams);
  void SetPrepared(bool Value);
  void PrepareStatement();
  TVXLCursor* CreateCursor();
  void SetParamsFromMaster();
  TVXLCursor* ExecuteStatement();

  std::unique_ptr<TVXLStatementManager> StatementManager_;
  TVXLTextList Plan_;
  TVXLTextList SQL_;
  bool Prepared_ = false;
  TVXLParams Params_;
  std::string Text_;
  std::unique_ptr<TVXLQueryDataLink> DataLink_;
  bool RequestSensitive_ = false;
  bool ReadOnly_ = false;
  int32_t RowsAffected_ = 0;
  double ExecutionTime_ = 0;
};

}  // namespace vxl
