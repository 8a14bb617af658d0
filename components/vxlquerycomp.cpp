/*
 * Runs an SQL text as a dataset. An edit of SQL_ closes and unprepares the query and parses the
 * text into Text_ and Params_; preparing builds StatementManager_ from Text_; executing copies the
 * parameters in, takes the cursor and copies the parameters back. The dbfPrepared and dbfOpened
 * flags hold the database for the statement and for the run. With a master dataset, the data link
 * calls RefreshParams, which closes and reopens the query so that the parameters are read from the
 * master again.
 */
#include "components/vxlquerycomp.h"

#include <algorithm>

#include "components/vxlcompcalls.h"
#include "components/vxldatabasecomp.h"
#include "components/vxlengine.h"
#include "model/vxlsessionmgr.h"

namespace vxl {

using enum TVXLDataSetState;

// ---------------------------------------------------------------- data link

TVXLBaseDataSet* TVXLQueryDataLink::GetDetailDataSet() { return &Query_; }

void TVXLQueryDataLink::ActiveChanged() {
  if (Query_.Active()) Query_.RefreshParams();
}

// A null Field means that no single field is named; a change to one master field does not run the
// query again.
void TVXLQueryDataLink::RecordChanged(TVXLField* Field) {
  if (!Field && Query_.Active()) Query_.RefreshParams();
}

void TVXLQueryDataLink::CheckBrowseMode() {
  if (Query_.Active()) Query_.CheckBrowseMode();
}

// ---------------------------------------------------------------- query

TVXLQuery::TVXLQuery(TVXLComponent* Owner) : TVXLDBDataSet(Owner) {
  // Each edit of the list ends in QueryChanged, so adding a text line by line parses it once per
  // line, while SetSQL assigns it in one change.
  SQL_.OnChange = [this](TVXLTextList&) { QueryChanged(); };
  DataLink_ = std::make_unique<TVXLQueryDataLink>(*this);
}

TVXLQuery::~TVXLQuery() {
  BeginDestroy();
  // An exception that left the destructor would terminate the program.
  try {
    CloseDataSet();
  } catch (...) {
    // The statement is released below whatever the close reported.
  }
  StatementManager_.reset();
  DataLink_.reset();
}

std::string TVXLQuery::EngineVersion() const { return ComponentEngineVersion(); }

void TVXLQuery::Loaded() {
  TVXLDBDataSet::Loaded();
}

void TVXLQuery::SetSQL(const std::string& Text) {
  TVXLTextList New;
  New.SetText(Text);
  // An unchanged text keeps the query open and its statement prepared.
  if (New.Items() == SQL_.Items()) return;
  CloseDataSet();
  SQL_.Assign(New);
}

// Only values of parameters that already exist are taken over; other names in Source are ignored.
void TVXLQuery::SetParams(const TVXLParams& Source) { Params_.AssignValues(Source); }

void TVXLQuery::SetDataSource(TVXLDataSource* Value) {
  if (Value && IsLinkedTo(Value)) DatabaseError("Circular data links are not allowed");
  DataLink_->SetDataSource(Value);
}

void TVXLQuery::SetRequestSensitive(bool Value) {
  CheckInactive();
  UnPrepare();
  RequestSensitive_ = Value;
}

void TVXLQuery::SetReadOnly(bool Value) {
  CheckInactive();
  ReadOnly_ = Value;
}

bool TVXLQuery::GetCanModify() { return TVXLDBDataSet::GetCanModify() && !ReadOnly_; }

void TVXLQuery::QueryChanged() {
  // While loading, only Text_ is rebuilt; the parameter list is left alone.
  if (Loading()) {
    ParseSQL(false);
    return;
  }
  CloseDataSet();
  ParseSQL(ParamCheck);
  DataEvent(TVXLDataEvent::dePropertyChange, 0);
}

void TVXLQuery::ParseSQL(bool CreateParams) {
  const std::string Source = SQL_.Text();
  int32_t Position = 1;
  std::string Result;
  if (CreateParams) {
    TVXLParams New;
    PreprocessSQLText(
        Source, Position, nullptr,
        [&](const std::string& Name, int32_t Kind, TVXLParamValues*) { AddEngineParam(New, Name, Kind); }, false,
        false, false, Result);
    // Values move over by name before the old list is replaced. Going from :A, :B to :B, :C keeps
    // the value and type of B and drops A.
    New.AssignValues(Params_);
    Params_.Assign(New);
  } else {
    PreprocessSQLText(Source, Position, nullptr, nullptr, false, false, false, Result);
  }
  Text_ = std::move(Result);
}

// Close comes first because SetPrepared, reached through UnPrepare, requires an inactive dataset.
void TVXLQuery::CloseDataSet() {
  Close();
  UnPrepare();
}

void TVXLQuery::UnPrepare() {
  SetPrepared(false);
  // If this is the last flag, SetDBFlag calls SetPrepared(false) again, which returns early
  // because Prepared_ is already false.
  SetDBFlag(dbfPrepared, false);
}

bool TVXLQuery::SetDBFlag(int32_t Flag, bool Value) {
  // Releasing the last flag lets the database go: the statement goes
  // first.
  if (!Value && DBFlags() == (1u << Flag)) SetPrepared(false);
  return TVXLDBDataSet::SetDBFlag(Flag, Value);
}

void TVXLQuery::SetPrepared(bool Value) {
  CheckInactive();
  // CreateCursor relies on this return to reuse a prepared statement on each run.
  if (Value == Prepared_) return;
  if (!Value) {
    DoBeforeUnPrepare();
    StatementManager_.reset();
    Prepared_ = false;
    DoAfterUnPrepare();
    return;
  }
  if (Text_.empty()) DatabaseError("No SQL statement specified");
  DoBeforePrepare();
  PrepareStatement();
  // Set only after success, so a failed prepare leaves the query unprepared even though
  // BeforePrepare has already fired.
  Prepared_ = true;
  DoAfterPrepare();
}

void TVXLQuery::PrepareStatement() {
  // The database is held before it is asked for its manager.
  SetDBFlag(dbfPrepared, true);
  try {
    StatementManager_.reset(Database()->DatabaseManager()->PrepareStatement(Text_));
  } catch (...) {
    // Nothing prepared: the database is not held for it.
    SetDBFlag(dbfPrepared, false);
    throw;
  }
  TVXLParamValues& Values = StatementManager_->Params();
  // Matches by position up to the shorter list, and fills in only the types nobody has set.
  for (int32_t I = 0; I < Values.GetCount() && I < Params_.Count(); ++I)
    if (Params_.Item(I).DataType == TVXLFieldType::ftUnknown)
      if (TVXLValue* V = Values.GetValue(I)) SetParamDataType(Params_.Item(I), *V);
}

TVXLCursor* TVXLQuery::CreateHandle() { return CreateCursor(); }

// Null means either that the statement gave no cursor or that QuietComponentCall answered false;
// callers cannot tell the two apart.
TVXLCursor* TVXLQuery::CreateCursor() {
  TVXLCursor* Result = nullptr;
  const bool Done = QuietComponentCall([&] {
    if (SQL_.Count() == 0) DatabaseError("No SQL statement specified");
    SetPrepared(true);
    if (DataSource()) SetParamsFromMaster();
    Result = ExecuteStatement();
  });
  return Done ? Result : nullptr;
}

void TVXLQuery::SetParamsFromMaster() {
  TVXLBaseDataSet* Master = DataSource()->DataSet();
  if (!Master) return;
  Master->UpdateFieldDefs();
  for (int32_t I = 0; I < Params_.Count(); ++I) {
    TVXLParam& P = Params_.Item(I);
    if (!P.Bound) {
      TVXLField& F = Master->FieldByName(P.Name);
      // An inactive master supplies null values, while the field still supplies a missing type and
      // size.
      P.Value = Master->Active() ? F.AsVariant() : TVXLVariant::Null();
      if (P.DataType == TVXLFieldType::ftUnknown) {
        P.DataType = F.DataType;
        P.Size = F.Size;
      }
    }
    // A bound value counts for one run; the next run reads the master again unless Bound is set
    // anew.
    P.Bound = false;
  }
}

TVXLCursor* TVXLQuery::ExecuteStatement() {
  TVXLStatementManager& S = *StatementManager_;
  // What the previous execution reported goes before this one runs: a
  // failure leaves nothing of it behind.
  RowsAffected_ = 0;
  ExecutionTime_ = 0;
  Plan_.Clear();
  S.RequestSensitive = RequestSensitive_;
  S.Constrained = Constrained;
  S.RequestPlan = RequestPlan;
  S.HasProgressHandler = static_cast<bool>(OnProgress);
  S.HasStatusMessageHandler = static_cast<bool>(OnStatusMessage);
  S.HasLogMessageHandler = static_cast<bool>(OnLogMessage);
  // The callbacks sit on the session's manager, not on the statement, so an unassigned handler
  // sets its slot to null instead of leaving an earlier callback there.
  TVXLSessionManager& M = Database()->Session()->GetSessionManager();
  if (OnProgress)
    M.OnProgress = [this](int32_t Percent, bool& Continue) { DoProgress(Percent, Continue); };
  else
    M.OnProgress = nullptr;
  if (OnStatusMessage)
    M.OnStatusMessage = [this](const std::string& Msg) { DoStatusMessage(Msg); };
  else
    M.OnStatusMessage = nullptr;
  if (OnLogMessage)
    M.OnLogMessage = [this](const std::string& Msg) { DoLogMessage(Msg); };
  else
    M.OnLogMessage = nullptr;
  // The callbacks point at this query: they go on every path.
  struct TClearCallbacks {
    TVXLSessionManager& M;
    ~TClearCallbacks() {
      M.OnProgress = nullptr;
      M.OnStatusMessage = nullptr;
      M.OnLogMessage = nullptr;
    }
  } Clear{M};
  CopyParamsToValues(Params_, S.Params());
  // The unique_ptr frees the cursor if a step below throws; release then hands ownership to the
  // caller.
  std::unique_ptr<TVXLCursor> Cursor(S.Execute());
  CopyValuesToParams(Params_, S.Params());
  if (Cursor && Cursor->ReadOnly()) ReadOnly_ = true;
  Plan_.SetText(S.GetPlan());
  RowsAffected_ = S.GetRowsAffected();
  // The floating-point divisor keeps the fraction: 1250 becomes 1.25.
  ExecutionTime_ = S.GetExecutionTime() / 1000.0;
  return Cursor.release();
}

void TVXLQuery::ExecSQL() {
  CheckInactive();
  // A failed statement gives the database back, as a failed open does.
  RowsAffected_ = 0;
  ExecutionTime_ = 0;
  Plan_.Clear();
  // Holds the database during the run. Each path that ends without a cursor drops the flag again.
  SetDBFlag(dbfOpened, true);
  TVXLCursor* Cursor = nullptr;
  try {
    Cursor = CreateCursor();
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
  // While dbfPrepared is still set, dropping dbfOpened does not release the statement, so the next
  // call can reuse it.
  if (!Cursor) {
    SetDBFlag(dbfOpened, false);
    return;
  }
  // GivenHandle owns the cursor from here on and must be set before Open.
  GivenHandle.reset(Cursor);
  Open();
}

void TVXLQuery::GetDetailLinkFields(std::vector<TVXLField*>& MasterFields, std::vector<TVXLField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TVXLDataSource* S = DataSource();
  if (!S || !S->DataSet()) return;
  for (int32_t I = 0; I < Params_.Count(); ++I) {
    if (TVXLField* M = S->DataSet()->FindField(Params_.Item(I).Name)) {
      MasterFields.push_back(M);
      // A parameter that names a master field but no field of this query adds to MasterFields
      // alone, so the lists can differ in length.
      if (TVXLField* D = FindField(Params_.Item(I).Name)) DetailFields.push_back(D);
    }
  }
}

void TVXLQuery::RefreshParams() {
  // Controls stay disabled across the close and reopen, and both exits enable them again to keep
  // the calls paired.
  DisableControls();
  try {
    TVXLDataSource* S = DataSource();
    TVXLBaseDataSet* Master = S ? S->DataSet() : nullptr;
    if (Master && Master->Active() && Master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TVXLQuery::PSSetParams(const TVXLParams& Source) {
  // An empty Source keeps the current parameters. Only Close follows, so the statement stays
  // prepared for the next open.
  if (Source.Count() > 0) Params_.Assign(Source);
  Close();
}

void TVXLQuery::PSSetCommandText(const std::string& Text) {
  if (!Text.empty()) SetSQL(Text);
}

void TVXLQuery::DoProgress(int32_t PercentDone, bool& Continue) {
  // Tested again because the handler may have been unassigned since ExecuteStatement installed the
  // callback.
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TVXLQuery::DoStatusMessage(const std::string& Msg) {
  if (OnStatusMessage) OnStatusMessage(this, Msg);
}
void TVXLQuery::DoLogMessage(const std::string& Msg) {
  if (OnLogMessage) OnLogMessage(this, Msg);
}
void TVXLQuery::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(this);
}
void TVXLQuery::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(this);
}
// Runs while StatementManager_ still exists; AfterUnPrepare fires once it is gone.
void TVXLQuery::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(this);
}
void TVXLQuery::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(this);
}

}  // namespace vxl
