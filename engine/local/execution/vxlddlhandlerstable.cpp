// The table definitions of CREATE TABLE and ALTER TABLE: options, elements
// and alteration items applied to a new table or to the work copy of an
// altered one.
#include <memory>

#include "foundation/vxlerror.h"
#include "local/execution/vxllocaleval.h"
#include "model/vxlcatalog.h"
#include "sql/vxlcompiledexpr.h"
#include "model/vxltable.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {

// Compiles every SQL expression of the definition (they must all compile)
// and releases the compiled trees again, also when one fails.
void CheckExpressionsCompile(TVXLBaseTable& Table) {
  // The guard is built before Compile runs, so the trees are released when the function returns
  // and also when Compile throws halfway through the definition.
  struct TUncompile {
    TVXLBaseTable& Table;
    ~TUncompile() {
      // A destructor that lets an exception out ends the program, above all while the compile
      // error is already unwinding the stack, so whatever Uncompile throws stops here.
      try {
        Table.Uncompile();
      } catch (...) {
        // The compile error, if any, is the one to report.
      }
    }
  } Guard{Table};
  Table.Compile();
}

}  // namespace

// Applies only the option slots that are filled, so an option left out keeps the value the table
// already has. The result is true when encryption, index page size, blob block size, publish block
// size or publish compression was given; description, version and the four buffer sizes do not
// count. An ALTER that fills just slot 10 returns false and raises no structure change, while one
// that fills slots 6 and 10 returns true.
bool TVXLLocalEvaluator::DefineTableOptions(TVXLBaseTable& Table, TVXLExprToken* Node) {
  bool Structure = false;
  if (TVXLExprToken* Slot = Node->Arg(3)) Table.SetDescription(EvaluateAsText(Slot));
  if (TVXLExprToken* Slot = Node->Arg(4)) Table.SetVersion(EvaluateAsDecimal(Slot));
  if (TVXLExprToken* Slot = Node->Arg(5)) Table.SetEncrypted(EvaluateAsBoolean(Slot)), Structure = true;
  if (TVXLExprToken* Slot = Node->Arg(6)) Table.SetIndexPageSize(EvaluateAsInteger(Slot)), Structure = true;
  if (TVXLExprToken* Slot = Node->Arg(7)) Table.SetBlobBlockSize(EvaluateAsInteger(Slot)), Structure = true;
  if (TVXLExprToken* Slot = Node->Arg(8)) Table.SetPublishBlockSize(EvaluateAsInteger(Slot)), Structure = true;
  if (TVXLExprToken* Slot = Node->Arg(9)) Table.SetPublishCompression(EvaluateAsInteger(Slot)), Structure = true;
  if (TVXLExprToken* Slot = Node->Arg(10)) Table.SetMaxRowBufferSize(EvaluateAsInteger(Slot));
  if (TVXLExprToken* Slot = Node->Arg(11)) Table.SetMaxIndexBufferSize(EvaluateAsInteger(Slot));
  if (TVXLExprToken* Slot = Node->Arg(12)) Table.SetMaxBlobBufferSize(EvaluateAsInteger(Slot));
  if (TVXLExprToken* Slot = Node->Arg(13)) Table.SetMaxPublishBufferSize(EvaluateAsInteger(Slot));
  return Structure;
}

void TVXLLocalEvaluator::DefineTable(TVXLBaseTable& Table, TVXLExprToken* Node) {
  // The row identifier goes in before any declared column because it has to hold position 0;
  // AddColumnDefinition and the renaming in DefineTableFromQuery both count from 1 on that ground.
  Table.AddRowIDColumn();
  DefineTableOptions(Table, Node);
  // Foreign keys that point back at this table wait here until every element has been read. Their
  // candidate key may be declared further down the list, so linking them at once could look for a
  // key that does not exist yet.
  std::vector<std::pair<TVXLConstraint*, TVXLExprToken*>> SelfKeys;
  // SelfKeys_ points to a local vector. The scope object resets it on the way out, so an element
  // that throws does not leave the evaluator with a dangling pointer.
  struct TSelfKeysScope {
    std::vector<std::pair<TVXLConstraint*, TVXLExprToken*>>*& Slot;
    ~TSelfKeysScope() { Slot = nullptr; }
  } Scope{SelfKeys_};
  SelfKeys_ = &SelfKeys;
  if (TVXLExprToken* Items = Node->Arg(2)) {
    for (const auto& Item : Items->Args()) {
      // Items other than ADD, and items without a subject, have no meaning for a new table and are
      // passed over.
      if (!Item || Item->Code != ClauseCode::Add || !Item->Arg(0)) continue;
      TVXLExprToken* Subject = Item->Arg(0);
      switch (Subject->Kind) {
        case TokenKind::ColumnDefinition:
          AddColumnDefinition(Table, Subject);
          break;
        case TokenKind::ConstraintName:
          AddConstraintDefinition(Table, Subject);
          break;
        case TokenKind::TableName:
          CopyLikeColumns(Table, Subject);
          break;
        default:
          break;
      }
    }
  }
  // The queue must be closed before the loop below. DefineForeignKeyTarget adds to it as long as
  // the pointer is set, so it would grow the vector being walked instead of linking the keys.
  SelfKeys_ = nullptr;
  for (const auto& [Key, KeyNode] : SelfKeys) DefineForeignKeyTarget(Table, *Key, KeyNode);
  // Comes after all elements, so a default, check or generated expression can name a column that
  // stands later in the list.
  CheckExpressionsCompile(Table);
  if (Table.Catalog()) Table.Catalog()->AddResultPrimaryKey(&Table);
  Table.Validate();
}

void TVXLLocalEvaluator::DefineTableFromQuery(TVXLBaseTable& Table, TVXLExprToken* Node) {
  TVXLExprToken* AsForm = Node->Arg(1);
  TVXLExprToken* Query = AsForm ? AsForm->Arg(0) : nullptr;
  // Both are needed by the next line: the query gives the columns, and the catalog is what derives
  // them.
  if (!Query || !Table.Catalog()) RaiseNotAvailable("query of the table " + Table.Name());
  Table.Catalog()->DefineResultTable(Query, &Table, true, false);
  // The i-th name of the column list renames the i-th column after the
  // hidden row identifier.
  if (TVXLExprToken* Names = Node->Arg(2)) {
    // Starts at 1 to step over the row identifier. With that column and two query columns the
    // count is 3, so names one and two are applied at positions 1 and 2, and a third name finds
    // position 3 out of range and is ignored. An empty list item uses up no position.
    int32_t Position = 1;
    for (const auto& Item : Names->Args()) {
      const TVXLExprToken* Column = Item ? Item->Arg(0) : nullptr;
      if (!Column) continue;
      if (Position < Table.Columns().Count()) Table.Columns().GetItem(Position)->SetName(Column->Name);
      ++Position;
    }
  }
}

// Applies the items to the work copy in the order they are written, so each one sees the table as
// the items before it left it. No queue for self-references is opened here, unlike in DefineTable:
// a foreign key to the same table is linked as soon as it is met, so its candidate key must
// already be in place.
void TVXLLocalEvaluator::AlterTableDefinition(TVXLBaseTable& Work, TVXLExprToken* Node) {
  if (DefineTableOptions(Work, Node)) Work.SetStructureChanged(true);
  if (TVXLExprToken* Items = Node->Arg(2)) {
    for (const auto& Item : Items->Args()) {
      TVXLExprToken* Subject = Item ? Item->Arg(0) : nullptr;
      if (!Subject) continue;
      const bool IsColumn = Subject->Kind == TokenKind::ColumnDefinition;
      switch (Item->Code) {
        case ClauseCode::Add:
          if (IsColumn)
            AddColumnDefinition(Work, Subject);
          else
            AddConstraintDefinition(Work, Subject);
          Work.SetStructureChanged(true);
          break;
        case ClauseCode::DropItem:
          if (IsColumn)
            DropColumnDefinition(Work, Subject);
          else
            DropConstraintDefinition(Work, Subject);
          Work.SetStructureChanged(true);
          break;
        case ClauseCode::AlterItem:
          if (!IsColumn) {
            // The lookup is asked to raise for an unknown name, which is why the result is used
            // without a null test.
            auto* Constraint = static_cast<TVXLConstraint*>(Work.Constraints().FindByName(Subject->Name, true));
            Constraint->CheckNotSystem();
            // A change of description alone does not raise the structure flag.
            if (Subject->Code == ClauseCode::Description) {
              if (Subject->Arg(5)) Constraint->SetDescription(EvaluateAsText(Subject->Arg(5)));
            } else {
              // Adding and dropping set the structure flag outright, but here the called method
              // compares the old and new definitions and sets it only when they differ.
              AlterConstraintDefinition(Work, *Constraint, Subject);
            }
            break;
          }
          {
            auto* Column = static_cast<TVXLColumn*>(Work.Columns().FindByName(Subject->Name, true));
            Column->CheckNotSystem();
            switch (Subject->Code) {
              // No clause code means the item carries a complete new column definition, not a
              // single change to one property.
              case 0:
                AlterColumnDefinition(Work, *Column, Subject);
                break;
              case ClauseCode::SetDefault:
                Column->SetHasDefault(true);
                Column->DefaultExpr().SetText(Subject->Arg(2) ? Subject->Arg(2)->Text : std::string());
                Column->DefaultExpr().MarkTextDeclared();
                break;
              case ClauseCode::DropDefault:
                Column->SetHasDefault(false);
                Column->DefaultExpr().SetText(std::string());
                break;
              case ClauseCode::Description:
                if (Subject->Arg(5)) Column->SetDescription(EvaluateAsText(Subject->Arg(5)));
                break;
              case ClauseCode::RestartWith:
                // A restart without a value sets the seed to 0. The restart is recorded on the
                // column and on the table, apart from the structure flag.
                Column->SetIdentitySeed(Subject->Arg(7) ? EvaluateAsInteger(Subject->Arg(7)) : 0);
                Column->SetRestartIdentity(true);
                Work.SetIdentityChanged(true);
                break;
              case ClauseCode::MoveTo: {
                // A target below 1 would put the column before the hidden
                // row identifier (or at a negative place): it is taken as 1.
                const int32_t Count = Work.Columns().Count();
                // The range is 1 to Count, counted in the list as it is before the column leaves
                // it. With four columns, a target of 9 becomes 4 and a target of 0 becomes 1.
                int32_t Target = Subject->Arg(6) ? EvaluateAsInteger(Subject->Arg(6)) : 1;
                if (Target > Count) Target = Count;
                if (Target < 1) Target = 1;
                const int32_t Position = Column->Index();
                if (Position == Target) break;
                // Delete only takes the column out of the list; the object lives on and goes back
                // in below. Taking it out shifts later columns down by one, so a target behind the
                // old place is lowered by one: moving from 1 to 4 inserts at 3, the new end, while
                // moving from 3 to 1 inserts at 1.
                Work.Columns().Delete(Position);
                try {
                  Work.Columns().Insert(Position < Target ? Target - 1 : Target, Column);
                } catch (...) {
                  delete Column;  // out of the list: nobody else frees it
                  throw;
                }
                // Reached only when the column was really taken out and put back; a target equal
                // to the present position leaves the switch earlier.
                Work.SetStructureChanged(true);
                break;
              }
              default:
                break;
            }
          }
          break;
        default:
          break;
      }
    }
  }
  // The check waits until all items are applied, since the definition may not compile between two
  // of them, for instance when an expression names a column that a later item adds.
  CheckExpressionsCompile(Work);
  if (Work.Catalog()) Work.Catalog()->AddResultPrimaryKey(&Work);
}

}  // namespace vxl
