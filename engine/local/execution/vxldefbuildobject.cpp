// Definition builders of the other catalog objects: triggers, indexes and
// text indexes, views, functions and procedures.
#include <memory>

#include "foundation/vxlerror.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlview.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {

// An absent slot writes an empty description, so redefining an object without the clause removes
// the one it had.
void SetObjectDescriptionFrom(TVXLLocalEvaluator& Eval, TVXLConfigObject& Object, TVXLExprToken* Slot) {
  Object.SetDescription(Slot ? Eval.EvaluateAsText(Slot) : std::string());
}

// Uncompiles an object however the scope ends.
struct TUncompileGuard {
  // Held by reference: the object must outlive the guard.
  TVXLConfigObject& Object;
  ~TUncompileGuard() {
    try {
      Object.Uncompile();
    } catch (...) {
      // Releasing a compiled tree does not fail in practice; the error
      // that ends the scope is the one to report.
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Triggers

void TVXLLocalEvaluator::DefineTrigger(TVXLVirtualTable& Table, TVXLTrigger& Trigger, TVXLExprToken* Node) {
  // The single action code of the name node is split into a time and a type: BeforeInsert becomes
  // atBefore with taInsert, ErrorUpdate becomes atError with taUpdate.
  if (const TVXLExprToken* Name = Node->Arg(0)) {
    TVXLTriggerActionTime Time = 0;
    TVXLTriggerActionType Type = 0;
    switch (Name->Code) {
      case ClauseCode::AfterDelete:
        Time = atAfter, Type = taDelete;
        break;
      case ClauseCode::AfterInsert:
        Time = atAfter, Type = taInsert;
        break;
      case ClauseCode::AfterUpdate:
        Time = atAfter, Type = taUpdate;
        break;
      case ClauseCode::BeforeDelete:
        Time = atBefore, Type = taDelete;
        break;
      case ClauseCode::BeforeInsert:
        Time = atBefore, Type = taInsert;
        break;
      case ClauseCode::BeforeUpdate:
        Time = atBefore, Type = taUpdate;
        break;
      case ClauseCode::ErrorDelete:
        Time = atError, Type = taDelete;
        break;
      case ClauseCode::ErrorInsert:
        Time = atError, Type = taInsert;
        break;
      case ClauseCode::ErrorUpdate:
        Time = atError, Type = taUpdate;
        break;
      default:
        break;
    }
    // A time of 0 means that the node carried none of the codes above. The trigger then keeps the
    // action it had, as it does when slot 0 is empty.
    if (Time != 0) {
      Trigger.SetActionTime(Time);
      Trigger.SetActionType(Type);
    }
  }
  // Emptied first because AddTriggerColumn appends; without this a redefined trigger would keep
  // its old columns beside the new ones.
  Trigger.TriggerColumns().Clear();
  if (TVXLExprToken* Columns = Node->Arg(1))
    for (const auto& Name : Columns->Args())
      if (Name) AddTriggerColumn(Table, Trigger, Name.get());
  Trigger.Condition().SetText(Node->Arg(3) ? Node->Arg(3)->Text : std::string());
  Trigger.Body().SetText(Node->Text);
  // Runs once the action, columns, condition and body are all set, so the whole trigger is
  // compiled together. An error here leaves the description untouched.
  Trigger.Compile();
  SetObjectDescriptionFrom(*this, Trigger, Node->Arg(4));
}

void TVXLLocalEvaluator::AddTriggerColumn(TVXLVirtualTable& Table, TVXLTrigger& Trigger, TVXLExprToken* NameNode) {
  // The lookup raises for an unknown name before any part has been created.
  auto* Column = static_cast<TVXLColumn*>(Table.Columns().FindByName(NameNode->Name, true));
  std::unique_ptr<TVXLTriggerColumn> Part(static_cast<TVXLTriggerColumn*>(Trigger.TriggerColumns().CreateItem()));
  Part->SetColumn(Column);
  // Ownership passes to the collection here; until then the unique_ptr frees the part if a step
  // throws.
  Trigger.TriggerColumns().AddOwned(std::move(Part));
}

// ---------------------------------------------------------------------------
// Indexes

void TVXLLocalEvaluator::DefineIndex(TVXLBaseTable& Table, TVXLIndex& Index, TVXLExprToken* Node) {
  // Written on each definition and before the columns, in the same order as DefineTextIndex, since
  // the type bears on how the columns compare.
  Index.SetIndexType(itNormal);
  Index.Columns().Clear();
  if (TVXLExprToken* Columns = Node->Arg(2))
    for (const auto& Column : Columns->Args())
      if (Column) AddIndexColumn(Table, Index, Column.get());
  SetObjectDescriptionFrom(*this, Index, Node->Arg(3));
}

// Serves plain and text indexes alike. The clauses below a column may come in any order, and codes
// other than COLLATE and DESC are ignored; without DESC the new part keeps its initial direction.
void TVXLLocalEvaluator::AddIndexColumn(TVXLBaseTable& Table, TVXLIndex& Index, TVXLExprToken* ColumnNode) {
  auto* Column = static_cast<TVXLColumn*>(Table.Columns().FindByName(ColumnNode->Name, true));
  std::unique_ptr<TVXLIndexColumn> Part(static_cast<TVXLIndexColumn*>(Index.Columns().CreateItem()));
  Part->SetColumn(Column);
  for (const auto& Clause : ColumnNode->Args()) {
    if (!Clause) continue;
    if (Clause->Code == ClauseCode::Collate && Clause->Arg(0)) {
      // ResolveCollation returns nothing: it leaves its result in the name node, from where the
      // next line takes it.
      ResolveCollation(Clause->Arg(0));
      Part->SetCollation(Clause->Arg(0)->Collation);
    } else if (Clause->Code == ClauseCode::Desc) {
      Part->SetDescending(true);
    }
  }
  Index.Columns().AddOwned(std::move(Part));
}

void TVXLLocalEvaluator::DefineTextIndex(TVXLBaseTable& Table, TVXLIndex& Index, TVXLExprToken* Node) {
  // The type first: a text index's columns compare without case.
  Index.SetIndexType(itText);
  Index.Columns().Clear();
  if (TVXLExprToken* Columns = Node->Arg(2))
    for (const auto& Column : Columns->Args())
      if (Column) AddIndexColumn(Table, Index, Column.get());
  SetObjectDescriptionFrom(*this, Index, Node->Arg(3));
  // This and the two settings below are written even when their clauses are absent, so redefining
  // a text index without them goes back to the default length, no filter column and the default
  // word generator.
  Index.SetIndexedWordLength(Node->Arg(4) ? EvaluateAsInteger(Node->Arg(4)) : DefaultIndexedWordLength);
  Index.SetFilterTypeColumn(
      Node->Arg(5) ? static_cast<TVXLColumn*>(Table.Columns().FindByName(Node->Arg(5)->Name, true)) : nullptr);
  TVXLConfig& Config = DefinitionSession().Configuration();
  // Word generators belong to the configuration and not to the table, so a named one is looked up
  // through the session and an unknown name raises.
  Index.SetWordGenerator(Node->Arg(6) ? static_cast<TVXLWordGenerator*>(
                                            Config.WordGenerators().FindByName(Node->Arg(6)->Name, true))
                                      : Config.DefaultWordGenerator());
}

// ---------------------------------------------------------------------------
// Views

void TVXLLocalEvaluator::DefineView(TVXLView& View, TVXLExprToken* Node) {
  // Columns and indexes follow from the query, so those of an earlier definition are dropped
  // before the new text is compiled.
  View.Columns().Clear();
  View.Indexes().Clear();
  View.Definition().SetText(Node->Text);
  View.Compile();
  // The root of the query can be read only after the compile above.
  TVXLExprToken* Query = View.Definition().Root();
  TVXLCatalog* Catalog = View.Catalog();
  if (!Query || !Catalog) RaiseNotAvailable("query of the view " + View.Name());
  int32_t IndexNumber = -1;
  // An updateable query gets its columns as a derived table, any other as a plain result table.
  // The call demands IndexNumber as an argument, but its value is not used here.
  if (Catalog->IsUpdateableQuery(Query, IndexNumber)) {
    Catalog->DefineDerivedTableColumns(Query, &View);
    View.SetUpdateable(true);
  } else {
    Catalog->DefineResultTable(Query, &View, true, false);
    View.SetUpdateable(false);
  }
  // The compile above met no columns: the query's items are tied to the
  // new ones now (computed items of an updateable view numbered after the
  // base table's columns), as every later compile does.
  View.Definition().AfterPrepare();
  // The clause is a flag: the presence of its node alone turns the check on.
  View.SetWithCheck(Node->Arg(2) != nullptr);
  SetObjectDescriptionFrom(*this, View, Node->Arg(3));
}

// ---------------------------------------------------------------------------
// Functions and procedures

namespace {
void DefineRoutine(TVXLLocalEvaluator& Eval, TVXLRoutine& Routine, TVXLExprToken* Node) {
  Routine.Body().SetText(Node->Text);
  Routine.Compile();
  // Parameters, result and module binding are worked out while the body is compiled. The guard
  // releases the compiled form afterwards, also when one of these steps throws.
  TUncompileGuard Guard{Routine};
  Routine.BuildParams();
  Routine.BuildResult();
  Routine.BindModule();
  SetObjectDescriptionFrom(Eval, Routine, Node->Arg(1));
}
}  // namespace

// Functions and procedures go through the same steps, so a change in DefineRoutine affects both;
// BuildResult is called for a procedure too.
void TVXLLocalEvaluator::DefineFunction(TVXLRoutine& Routine, TVXLExprToken* Node) {
  DefineRoutine(*this, Routine, Node);
}

void TVXLLocalEvaluator::DefineProcedure(TVXLRoutine& Routine, TVXLExprToken* Node) {
  DefineRoutine(*this, Routine, Node);
}

}  // namespace vxl
