// The handlers of the maintenance statements: REPAIR TABLE, OPTIMIZE TABLE,
// MIGRATE DATABASE, IMPORT TABLE and EXPORT TABLE (with the defaults of
// their options).
// Each runs one step of the current database inside the logging frame of
// vxlddlframes.h.
#include <string>
#include <vector>

#include "foundation/vxllogmgr.h"
#include "local/execution/vxlddlframes.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxlparam.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

using ddlframe::Logged;
using ddlframe::NameOf;

// The first character of the slot's text; 0 for an empty text (refused by
// the step before any file is touched).
char FirstChar(TVXLLocalEvaluator& Eval, TVXLExprToken* Slot) {
  const std::string Text = Eval.EvaluateAsText(Slot);
  return Text.empty() ? '\0' : Text[0];
}

// The options of IMPORT TABLE and EXPORT TABLE: slots 4 to 11, each read
// only when present.
TVXLTextFileOptions ReadTextOptions(TVXLLocalEvaluator& Eval, TVXLExprToken* Node) {
  TVXLTextFileOptions O;
  if (TVXLExprToken* Slot = Node->Arg(4)) O.Delimiter = FirstChar(Eval, Slot);
  if (TVXLExprToken* Slot = Node->Arg(5)) O.QuoteChar = FirstChar(Eval, Slot);
  if (TVXLExprToken* Slot = Node->Arg(6)) O.DateFormat = Eval.EvaluateAsText(Slot);
  if (TVXLExprToken* Slot = Node->Arg(7)) {
    O.TimeFormat = Eval.EvaluateAsText(Slot);
    if (TVXLExprToken* AM = Slot->Arg(0)) O.AMString = Eval.EvaluateAsText(AM);
    if (TVXLExprToken* PM = Slot->Arg(1)) O.PMString = Eval.EvaluateAsText(PM);
  }
  if (TVXLExprToken* Slot = Node->Arg(8)) O.DecimalChar = FirstChar(Eval, Slot);
  if (TVXLExprToken* Slot = Node->Arg(9)) {
    if (TVXLExprToken* T = Slot->Arg(0)) O.TrueString = Eval.EvaluateAsText(T);
    if (TVXLExprToken* F = Slot->Arg(1)) O.FalseString = Eval.EvaluateAsText(F);
  }
  O.Headers = Node->Arg(10) != nullptr;
  if (TVXLExprToken* Slot = Node->Arg(11)) O.MaxRows = Eval.EvaluateAsInteger(Slot);
  return O;
}

std::vector<std::string> ItemNames(const TVXLExprToken* List) {
  std::vector<std::string> Names;
  if (!List) return Names;
  for (const auto& Item : List->Args())
    if (Item) Names.push_back(Item->Name);
  return Names;
}

void ExecuteTransfer(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  const bool Import = Code == StatementCode::ImportTable;
  Logged(Database.GetSession(), Import ? rcImportTableFromFile : rcExportTableToFile, [&] {
    const TVXLTextFileOptions Options = ReadTextOptions(Eval, Node);
    const std::vector<std::string> Columns = ItemNames(Node->Arg(3));
    if (Import)
      Database.ImportTable("", NameOf(Node, 0), NameOf(Node, 1), NameOf(Node, 2), Columns, Options);
    else
      Database.ExportTable("", NameOf(Node, 0), NameOf(Node, 1), NameOf(Node, 2), Columns, Options);
  });
}

void ExecuteRebuild(TVXLLocalEvaluator& Eval, int32_t Code, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  if (Code == StatementCode::RepairTable)
    Logged(Database.GetSession(), rcRepairTable, [&] { Database.RepairTable(NameOf(Node, 0)); });
  else
    Logged(Database.GetSession(), rcOptimizeTable, [&] { Database.OptimizeTable(NameOf(Node, 0), NameOf(Node, 1)); });
}

// MIGRATE DATABASE FROM name [USING param = value, ...] [WITH DATA]: each
// assignment's value, evaluated here, goes into the module's parameter of
// that name (401 when it has none).
void ExecuteMigrate(TVXLLocalEvaluator& Eval, TVXLExprToken* Node) {
  TVXLLocalDatabaseManager& Database = Eval.DefinitionDatabase();
  Logged(Database.GetSession(), rcMigrateDatabase, [&] {
    TVXLExprToken* Assignments = Node->Arg(1);
    const auto SetParams = [&](TVXLParamValues& Params) {
      if (!Assignments) return;
      for (const auto& Item : Assignments->Args()) {
        if (!Item || !Item->Arg(0) || !Item->Arg(1)) continue;
        TVXLParamValue* Param = Params.ParamByName(Item->Arg(0)->Name);
        TVXLExprToken* Value = Item->Arg(1);
        Eval.Evaluate(Value);
        if (Param && Value->ResultValue) Param->Assign(*Value->ResultValue);
      }
    };
    Database.Migrate(NameOf(Node, 0), SetParams, Node->Arg(2) != nullptr);
  });
}

}  // namespace

void TVXLLocalEvaluator::RegisterRepairHandlers() {
  SetStatementHandler(StatementCode::MigrateDatabase, [this](TVXLExprToken* Node) -> TVXLExprToken* {
    ExecuteMigrate(*this, Node);
    return nullptr;
  });
  for (int32_t Code : {StatementCode::RepairTable, StatementCode::OptimizeTable})
    SetStatementHandler(Code, [this, Code](TVXLExprToken* Node) -> TVXLExprToken* {
      ExecuteRebuild(*this, Code, Node);
      return nullptr;
    });
  for (int32_t Code : {StatementCode::ImportTable, StatementCode::ExportTable})
    SetStatementHandler(Code, [this, Code](TVXLExprToken* Node) -> TVXLExprToken* {
      ExecuteTransfer(*this, Code, Node);
      return nullptr;
    });
}

}  // namespace vxl
