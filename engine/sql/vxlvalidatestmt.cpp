// Validation of SQL statements: INSERT, UPDATE and DELETE (target, column
// lists, values, WHERE), the routines of CREATE and ALTER FUNCTION,
// PROCEDURE, JOB and TRIGGER, the queries of views and of CREATE TABLE ...
// AS, and the clause values of definition and administration statements,
// which must be literals of a given type.
#include <string>

#include "foundation/vxlerror.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalidate.h"
#include "sql/vxlvalidateutil.h"

namespace vxl {

namespace {

constexpr const char* InsertCountMismatch = "the number of INSERT values does not match the number of columns";

// Puts a field back however the scope ends.
template <typename T>
class TRestore {
 public:
  TRestore(T& Field, T Value) : Field_(Field), Saved_(Field) { Field_ = Value; }
  ~TRestore() { Field_ = Saved_; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& Field_;
  T Saved_;
};

// Schedules of a job (the Aux of its schedule clause) that carry a number.
constexpr int32_t ScheduleMonthly = 3;
constexpr int32_t ScheduleEveryDays = 4;
constexpr int32_t ScheduleEveryWeeks = 5;
constexpr int32_t ScheduleEveryHours = 7;

// The select column at Index among the visible ones, or nullptr.
TVXLExprToken* VisibleSelectColumn(const TVXLExprToken* SelectList, int32_t Index) {
  if (!SelectList) return nullptr;
  for (const auto& SC : SelectList->Args()) {
    if (!SC || SC->Hidden()) continue;
    if (Index-- == 0) return SC.get();
  }
  return nullptr;
}

}  // namespace

// ---- Dispatch ----

void TVXLExprValidater::ValidateStatement(TVXLExprToken* Statement, TVXLExprToken* Parent) {
  Statement->Parent = Parent;
  auto Character = [this, Statement](int32_t Position) {
    CheckConstantValue(Statement->Arg(Position), &TVXLExprValidater::CheckCharacter);
  };
  auto Integer = [this, Statement](int32_t Position) {
    CheckConstantValue(Statement->Arg(Position), &TVXLExprValidater::CheckInteger);
  };
  switch (Statement->Code) {
    case StatementCode::Create:
    case StatementCode::Alter:
      ValidateDefinition(Statement);
      break;
    case StatementCode::BackupDatabase:
    case StatementCode::SaveUpdates:
      Character(4);  // DESCRIPTION
      Integer(5);    // COMPRESSION
      break;
    case StatementCode::DisconnectServerSession:
    case StatementCode::RemoveServerSession:
      Integer(0);  // the session number
      break;
    case StatementCode::ExportTable:
    case StatementCode::ImportTable:
      ValidateFormatOptions(Statement);
      break;
    case StatementCode::MigrateDatabase:
      // The migrator's parameters take literals of any type.
      if (TVXLExprToken* Using = Statement->Arg(1))
        for (const auto& Item : Using->Args())
          if (Item) CheckKind(Item->Right.get(), {TokenKind::Constant});
      break;
    case StatementCode::Delete:
      ValidateWhere(ValidateDmlTarget(Statement));
      break;
    case StatementCode::Insert:
      ValidateInsert(Statement);
      break;
    case StatementCode::Update:
      ValidateUpdate(Statement);
      break;
    default:  // DROP, GRANT, REVOKE, RESTORE, the file, store and update statements
      break;
  }
}

// ---- CREATE and ALTER ----

void TVXLExprValidater::ValidateDefinition(TVXLExprToken* Statement) {
  auto Constant = [this, Statement](int32_t Position, void (TVXLExprValidater::*Check)(TVXLExprToken*)) {
    CheckConstantValue(Statement->Arg(Position), Check);
  };
  const auto Character = &TVXLExprValidater::CheckCharacter;
  const auto Integer = &TVXLExprValidater::CheckInteger;
  switch (Statement->Aux()) {
    case ObjectKind::Database:
      Constant(1, Character);  // PATH
      Constant(3, Character);
      break;
    case ObjectKind::Function:
    case ObjectKind::Procedure:
      ValidateRoutine(Statement->Arg(0), Statement);
      Constant(1, Character);
      break;
    case ObjectKind::Index:
      Constant(3, Character);
      break;
    case ObjectKind::Job: {
      ValidateRoutine(Statement->Arg(0), Statement);
      Constant(2, &TVXLExprValidater::CheckDate);  // FROM
      Constant(3, &TVXLExprValidater::CheckDate);  // TO
      const TVXLExprToken* Schedule = Statement->Arg(4);
      const int32_t Kind = Schedule ? Schedule->Aux() : 0;
      if (Kind == ScheduleMonthly)
        Constant(7, Integer);  // ON DAY n
      else if (Kind == ScheduleEveryDays || Kind == ScheduleEveryWeeks || Kind == ScheduleEveryHours)
        Constant(5, Integer);  // EVERY n
      Constant(10, &TVXLExprValidater::CheckTime);  // BETWEEN
      Constant(11, &TVXLExprValidater::CheckTime);  // AND
      Constant(12, Character);                      // CATEGORY
      Constant(13, Character);
      break;
    }
    case ObjectKind::Store:
      // PATH, ADDRESS, HOST, SERVICE, PASSWORD, SIGNATURE, ENCRYPTED WITH
      // PASSWORD; the port, compression, timeout and ping are checked when
      // the store is used.
      for (int32_t Position : {1, 2, 3, 5, 7, 9, 10}) Constant(Position, Character);
      Constant(14, Character);
      break;
    case ObjectKind::Migrator:
    case ObjectKind::WordGenerator:
      Constant(2, Character);
      break;
    case ObjectKind::Role:
      Constant(1, Character);
      break;
    case ObjectKind::Table:
      ValidateTableDefinition(Statement);
      break;
    case ObjectKind::TextFilter:
      if (Statement->Code == StatementCode::Create) Constant(1, Character);  // TYPE
      Constant(3, Character);
      break;
    case ObjectKind::TextIndex:
      Constant(3, Character);
      Constant(4, Integer);  // INDEXED WORD LENGTH
      break;
    case ObjectKind::Trigger:
      if (TVXLExprToken* When = Statement->Arg(3)) {
        When->Parent = Statement;
        if (TVXLExprToken* Condition = When->Arg(0)) {
          ValidateToken(Condition, Statement);
          CheckBooleanOrInteger(Condition);
        }
      }
      ValidateRoutine(Statement->Arg(0), Statement);
      Constant(4, Character);
      break;
    case ObjectKind::User:
      Constant(1, Character);  // PASSWORD
      Constant(2, Character);
      break;
    case ObjectKind::View:
      // The view's query is an outermost query.
      if (Statement->Arg(1)) ValidateQuery(Statement->Arg(1), nullptr);
      Constant(3, Character);
      break;
    default:
      break;
  }
}

void TVXLExprValidater::ValidateTableDefinition(TVXLExprToken* Statement) {
  TVXLExprToken* AsForm = Statement->Arg(1);
  if (!AsForm) {
    ValidateColumnDefinitions(Statement);
    ValidateTableOptions(Statement);
    return;
  }
  // CREATE TABLE ... AS: the query alone decides the columns.
  AsForm->Parent = Statement;
  TVXLExprToken* Query = AsForm->Arg(0);
  if (!Query) return;
  ValidateQuery(Query, AsForm);
  const TVXLExprToken* Names = Statement->Arg(2);
  const TVXLExprToken* SelectList = Query->Arg(QueryArg::SelectList);
  if (Names && Names->ArgCount() > 0 && Names->ArgCount() != VisibleColumnCount(SelectList))
    RaiseInvalidExpression(SelectList ? SelectList->Arg(0) : Query,
                           "the number of query columns does not match the number of defined columns for the table");
}

void TVXLExprValidater::ValidateColumnDefinitions(TVXLExprToken* Statement) {
  TVXLExprToken* Items = Statement->Arg(2);
  if (!Items) return;
  Items->Parent = Statement;
  const auto Character = &TVXLExprValidater::CheckCharacter;
  const auto Integer = &TVXLExprValidater::CheckInteger;
  for (const auto& Item : Items->Args()) {
    if (!Item) continue;
    Item->Parent = Items;
    TVXLExprToken* Subject = Item->Arg(0);
    if (!Subject) continue;
    Subject->Parent = Item.get();
    const bool IsColumn = Subject->Kind == TokenKind::ColumnDefinition;
    const bool IsConstraint = Subject->Kind == TokenKind::ConstraintName;
    if (Item->Code == ClauseCode::Add || (Item->Code == ClauseCode::AlterItem && IsColumn && Subject->Code == 0)) {
      if (IsColumn)
        ValidateColumnDefinition(Subject);
      else if (IsConstraint)
        CheckConstantValue(Subject->Arg(5), Character);  // DESCRIPTION
      // LIKE: nothing.
    } else if (Item->Code == ClauseCode::AlterItem && IsColumn) {
      switch (Subject->Code) {
        case ClauseCode::MoveTo:
          CheckConstantValue(Subject->Arg(6), Integer);
          break;
        case ClauseCode::RestartWith:
          CheckConstantValue(Subject->Arg(7), Integer);
          break;
        case ClauseCode::Description:
          CheckConstantValue(Subject->Arg(5), Character);
          break;
        default:  // SET, DROP DEFAULT
          break;
      }
    } else if (Item->Code == ClauseCode::AlterItem && IsConstraint && Subject->Code == ClauseCode::Description) {
      CheckConstantValue(Subject->Arg(5), Character);
    }
    // ALTER CONSTRAINT ... AS and DROP items: nothing.
  }
}

// A full column definition. DEFAULT, GENERATED and COMPUTED expressions, NOT
// NULL and the column's constraints are the catalog's to validate on their
// own.
void TVXLExprValidater::ValidateColumnDefinition(TVXLExprToken* Column) {
  const auto Integer = &TVXLExprValidater::CheckInteger;
  TVXLExprToken* Type = Column->Arg(0);
  if (Type) {
    Type->Parent = Column;
    ResolveDataType(Type);
    Column->AssignTypeAttributes(*Type);
  }
  if (TVXLExprToken* Compression = Column->Arg(1)) CheckConstantValue(Compression->Arg(0), Integer);
  if (TVXLExprToken* Generated = Column->Arg(2))
    if (Generated->Code == ClauseCode::IdentityByDefault || Generated->Code == ClauseCode::IdentityAlways) {
      CheckInteger(Type);
      CheckConstantValue(Generated->Arg(0), Integer);  // START WITH
      CheckConstantValue(Generated->Arg(1), Integer);  // INCREMENT BY
    }
  CheckConstantValue(Column->Arg(6), Integer);  // AT (ALTER TABLE ADD)
  CheckConstantValue(Column->Arg(5), &TVXLExprValidater::CheckCharacter);
}

void TVXLExprValidater::ValidateTableOptions(TVXLExprToken* Statement) {
  CheckConstantValue(Statement->Arg(3), &TVXLExprValidater::CheckCharacter);  // DESCRIPTION
  CheckConstantValue(Statement->Arg(4), &TVXLExprValidater::CheckNumeric);    // VERSION
  // 5 ENCRYPTED is a keyword; 6 to 13 are page, block and buffer sizes.
  for (int32_t Position = 6; Position <= 13; ++Position)
    CheckConstantValue(Statement->Arg(Position), &TVXLExprValidater::CheckInteger);
}

// ---- IMPORT and EXPORT ----

void TVXLExprValidater::ValidateFormatOptions(TVXLExprToken* Statement) {
  auto Character = [this](TVXLExprToken* Value, const char* EmptyDetail) {
    if (!Value) return;
    CheckConstantValue(Value, &TVXLExprValidater::CheckCharacter);
    if (EmptyDetail && Value->Text.empty()) RaiseInvalidExpression(Value, EmptyDetail);
  };
  Character(Statement->Arg(4), "the delimiter character cannot be empty");
  Character(Statement->Arg(5), "the quote character cannot be empty");
  Character(Statement->Arg(6), nullptr);  // DATE FORMAT
  if (TVXLExprToken* TimeFormat = Statement->Arg(7)) {
    Character(TimeFormat, nullptr);
    Character(TimeFormat->Arg(0), nullptr);  // AM LITERAL
    Character(TimeFormat->Arg(1), nullptr);  // PM LITERAL
  }
  Character(Statement->Arg(8), "the decimal character cannot be empty");
  if (TVXLExprToken* Booleans = Statement->Arg(9)) {
    Character(Booleans->Arg(0), nullptr);
    Character(Booleans->Arg(1), nullptr);
  }
  if (TVXLExprToken* MaxRows = Statement->Arg(11)) {
    CheckKind(MaxRows, {TokenKind::Constant, TokenKind::UnaryOperator});
    CheckInteger(MaxRows);
  }
}

// ---- INSERT, UPDATE, DELETE ----

// Links the statement's query and its target table reference, opens the
// target's database and binds the target. Answers the query.
TVXLExprToken* TVXLExprValidater::ValidateDmlTarget(TVXLExprToken* Statement) {
  TVXLExprToken* Query = Statement->Arg(0);
  if (!Query) RaiseExpected(Statement, "query");
  Query->Parent = Statement;
  for (int32_t I = QueryArg::Clause; I <= QueryArg::SetOperation; ++I)
    if (Query->Arg(I)) Query->Arg(I)->Parent = Query;
  TVXLExprToken* From = Query->Arg(QueryArg::From);
  TVXLExprToken* Target = From ? From->Arg(0) : nullptr;
  if (!Target) RaiseExpected(From ? From : Query, "table name");
  From->Parent = Query;
  Target->Parent = From;
  for (int32_t K = TableRefArg::Conditions; K <= TableRefArg::Joins; ++K)
    if (Target->Arg(K)) Target->Arg(K)->Parent = Target;
  NumberFromTables(Query);
  OpenDatabaseOnce(Target);
  CheckObjectReference(Target, TokenKind::TableReference);
  return Query;
}

void TVXLExprValidater::ValidateUpdate(TVXLExprToken* Statement) {
  TVXLExprToken* Query = ValidateDmlTarget(Statement);
  if (TVXLExprToken* Items = Query->Arg(QueryArg::SelectList)) {
    Items->Parent = Query;
    for (const auto& Item : Items->Args()) {
      if (!Item) continue;
      Item->Parent = Items;
      TVXLExprToken* Column = Item->Left.get();
      TVXLExprToken* Value = Item->Right.get();
      ValidateToken(Column, Item.get());
      ValidateToken(Value, Item.get());
      if (IsDynamicParameter(Value)) TypeDynamicParameter(Value, Column);
      CheckAssignable(Value, Column);
    }
  }
  ValidateWhere(Query);
}

void TVXLExprValidater::ValidateInsert(TVXLExprToken* Statement) {
  TVXLExprToken* Query = ValidateDmlTarget(Statement);
  TVXLExprToken* Target = Query->Arg(QueryArg::From)->Arg(0);
  if (Query->ArgCount() <= QueryArg::SelectList) Query->SetArgCount(QueryArg::SelectList + 1);
  TVXLExprToken* Items = Query->Arg(QueryArg::SelectList);
  if (!Items) {
    Items = Query->SetArg(QueryArg::SelectList, NewToken(TokenKind::Clause, ClauseCode::Plain));
    Items->Line = Target->Line;
    Items->Column = Target->Column;
  }
  Items->Parent = Query;

  const bool HasColumnList = Items->ArgCount() > 0 && Items->Arg(0) && Items->Arg(0)->Left;
  if (HasColumnList) {
    for (const auto& Item : Items->Args()) {
      if (!Item) continue;
      Item->Parent = Items;
      if (!Item->Left) RaiseInvalidExpression(Item->Right ? Item->Right.get() : Item.get(), InsertCountMismatch);
      ValidateToken(Item->Left.get(), Item.get());
    }
  } else {
    // Every visible column of the table, in order, the values (if any)
    // staying with the items they are in.
    Expression->ExpandStatementColumns(Target, Items);
  }
  for (const auto& Item : Items->Args())
    if (Item) Item->Parent = Items;

  if (TVXLExprToken* Source = Query->Arg(QueryArg::InsertSource)) {
    ValidateQuery(Source, Query);
    const TVXLExprToken* SelectList = Source->Arg(QueryArg::SelectList);
    const int32_t Count = Items->ArgCount();
    for (int32_t I = 0; I < Count; ++I) {
      TVXLExprToken* Item = Items->Arg(I);
      if (!Item) continue;
      TVXLExprToken* SelectColumn = VisibleSelectColumn(SelectList, I);
      if (!SelectColumn) RaiseInvalidExpression(Item->Left ? Item->Left.get() : Item, InsertCountMismatch);
      CheckAssignable(SelectColumn, Item->Left.get());
    }
    // A select column that has no column to go to would be lost.
    if (TVXLExprToken* Extra = VisibleSelectColumn(SelectList, Count)) RaiseInvalidExpression(Extra, InsertCountMismatch);
    return;
  }

  // Every dynamic parameter of INSERT ... VALUES is defined INOUT.
  TRestore<uint8_t> Code(DefaultParamCode, ParamCode::InOut);
  for (const auto& Item : Items->Args()) {
    if (!Item) continue;
    TVXLExprToken* Column = Item->Left.get();
    TVXLExprToken* Value = Item->Right.get();
    if (!Column) RaiseInvalidExpression(Value ? Value : Item.get(), InsertCountMismatch);
    if (!Value) RaiseInvalidExpression(Column, InsertCountMismatch);
    ValidateToken(Value, Item.get());
    if (IsDynamicParameter(Value)) TypeDynamicParameter(Value, Column);
    CheckAssignable(Value, Column);
  }
}

}  // namespace vxl
