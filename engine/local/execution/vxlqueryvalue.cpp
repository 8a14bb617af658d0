#include "local/execution/vxlqueryvalue.h"

#include "foundation/vxlerror.h"
#include "local/execution/vxlquerymgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "sql/vxlbuilder.h"
#include "sql/vxltokencodes.h"

namespace vxl {

TVXLQueryValue::TVXLQueryValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken)
    : Evaluator_(Evaluator), QueryToken_(QueryToken) {}

TVXLQueryValue::~TVXLQueryValue() {
  SetReferencedValue(nullptr);
  Row_.reset();
  Cursor_.reset();
  Manager_.reset();
}

void TVXLQueryValue::RaiseNotScalarError() {
  TVXLExprBuilder Builder;
  const std::string SQL = MaskStatementText(Builder.BuildText(QueryToken_, false, false, false));
  RaiseVXLError(1011, "An error occurred with the %s %s (%s)",
                {"query", SQL, "A scalar query can only return a single value"});
}

namespace {
// The operand of IN, NOT IN, EXISTS or a derived table may have many rows.
bool MayHaveRows(const TVXLExprToken* Query) {
  const TVXLExprToken* P = Query->Parent;
  if (!P) return true;
  if (P->Kind == TokenKind::Predicate && (P->Code == PredicateCode::In || P->Code == PredicateCode::NotIn))
    return true;
  if (P->Kind == TokenKind::Function && P->Code == FunctionCode::Exists) return true;
  return P->Kind == TokenKind::TableReference;
}
}  // namespace

void TVXLQueryValue::ExecuteQuery() {
  bool Generated = false;
  if (!Manager_) {
    Manager_ = std::make_unique<TVXLQueryManager>(Evaluator_, QueryToken_);
    Manager_->Prepare();
  }
  if (!Cursor_) {
    std::unique_ptr<TVXLCursor> Result;
    Manager_->Execute(true, QueryToken_->Name.empty() ? "Query" : QueryToken_->Name, true, Result, Generated, false);
    Cursor_ = std::move(Result);
    if (!Cursor_) {
      SetReferencedValue(nullptr);
      return;
    }
    Row_ = Cursor_->CreateRow();
    FirstColumn_ = -1;
    TVXLCursorColumns& Visible = Cursor_->CursorColumns();
    if (Visible.Count() > 0)
      if (TVXLColumn* C = Visible.GetColumn(0)->GetSourceColumn()) FirstColumn_ = C->Index();
    for (int32_t I = 0; FirstColumn_ < 0 && I < Cursor_->Columns().Count(); ++I) {
      auto* C = static_cast<TVXLColumn*>(Cursor_->Columns().Item(I));
      if (!C->Hidden() && C->GetName() != RowIDColumnName) FirstColumn_ = C->Index();
    }
    if (FirstColumn_ < 0) FirstColumn_ = 0;
  } else {
    std::unique_ptr<TVXLCursor> None;
    Manager_->Execute(false, std::string(), true, None, Generated, false);
    Cursor_->Refresh();
  }
  Cursor_->First();
  if (Cursor_->GetEof()) {
    Row_->Clear();
  } else {
    Cursor_->GetCurrentRow(*Row_, false);
    if (!MayHaveRows(QueryToken_) && Cursor_->GetRowCount() > 1) RaiseNotScalarError();
  }
  SetReferencedValue(Row_->RowValues().GetValue(FirstColumn_));
}

}  // namespace vxl
