// Text builder: single tokens, literals and expressions. Queries and the
// INSERT, UPDATE and DELETE statements are in vxlbuildquery.cpp.
#include "sql/vxlbuilder.h"

#include "foundation/vxlcharclass.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "sql/vxldatatype.h"
#include "sql/vxloperatorchain.h"
#include "sql/vxltoken.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

// How tightly a token's printed form binds, by the grammar's levels: an
// operand printed where a tighter level is wanted goes in parentheses.
enum : int32_t {
  // The values are compared with < and stepped with Level + 1, so neighbouring levels must keep
  // consecutive numbers: the right operand of an OR asks for LevelAnd that way.
  LevelOr = 1,
  LevelAnd = 2,
  LevelNot = 3,
  LevelPredicate = 4,
  LevelAdditive = 5,
  LevelMultiplicative = 6,
  LevelUnary = 7,
  LevelPrimary = 9,
};

// The level of a packed chain's operators, which are all of one level.
int32_t ChainLevel(const TVXLOperatorChain& Chain) {
  // The first code stands for the whole chain, which must therefore have at least one operator.
  const uint8_t Code = Chain.Codes.front();
  return Code == OperatorCode::Add || Code == OperatorCode::Subtract ? LevelAdditive : LevelMultiplicative;
}

// A token marked Parenthesized counts as primary because BuildExpression prints its parentheses
// itself; any other level here could make BuildOperand add a second pair. Nil counts as primary
// too, so an absent operand does not leave an empty pair behind.
int32_t LevelOf(const TVXLExprToken* Token) {
  if (Token == nullptr || Token->Parenthesized) return LevelPrimary;
  switch (Token->Kind) {
    case TokenKind::BinaryOperator:
      switch (Token->Code) {
        case OperatorCode::Or: return LevelOr;
        case OperatorCode::And: return LevelAnd;
        case OperatorCode::Add:
        case OperatorCode::Subtract: return LevelAdditive;
        case OperatorCode::Multiply:
        case OperatorCode::Divide:
        case OperatorCode::Mod: return LevelMultiplicative;
        case OperatorCode::DateDifference: return LevelPrimary;  // always in parentheses
        default: return IsComparisonCode(Token->Code) ? LevelPredicate : LevelPrimary;
      }
    case TokenKind::Predicate: return LevelPredicate;
    case TokenKind::UnaryOperator: return Token->Code == OperatorCode::Not ? LevelNot : LevelUnary;
    // A packed chain has the kind of a function but prints as a row of operators, so it takes
    // their level instead of that of a call.
    case TokenKind::Function: return IsOperatorChain(Token) ? ChainLevel(*Token->OperatorChain()) : LevelPrimary;
    default: return LevelPrimary;
  }
}

// True when Name reads back as one unquoted identifier.
bool IsBareName(const std::string& Name) {
  // An empty name is not bare: it has to print as a pair of quotes to be visible at all.
  if (Name.empty() || !IsIdentifierStartChar(Name[0])) return false;
  for (char C : Name)
    if (!IsIdentifierStartOrDigitChar(C)) return false;
  return true;
}

// A date difference shares the minus sign with subtraction; the qualifier that tells them apart is
// added after the closing parenthesis by BuildExpression. An unknown code gives an empty text.
const char* BinaryOperatorText(uint8_t Code) {
  switch (Code) {
    case OperatorCode::Add: return "+";
    case OperatorCode::And: return "AND";
    case OperatorCode::Divide: return "/";
    case OperatorCode::Equal: return "=";
    case OperatorCode::GreaterOrEqual: return ">=";
    case OperatorCode::Greater: return ">";
    case OperatorCode::LessOrEqual: return "<=";
    case OperatorCode::Less: return "<";
    case OperatorCode::Mod: return "MOD";
    case OperatorCode::Multiply: return "*";
    case OperatorCode::NotEqual: return "<>";
    case OperatorCode::Or: return "OR";
    case OperatorCode::Subtract:
    case OperatorCode::DateDifference: return "-";
    default: return "";
  }
}

const char* PredicateText(uint8_t Code) {
  switch (Code) {
    case PredicateCode::Between: return "BETWEEN";
    case PredicateCode::Contains: return "CONTAINS";
    case PredicateCode::In: return "IN";
    case PredicateCode::IsNotNull: return "IS NOT NULL";
    case PredicateCode::IsNull: return "IS NULL";
    case PredicateCode::Like: return "LIKE";
    case PredicateCode::NotBetween: return "NOT BETWEEN";
    case PredicateCode::DoesNotContain: return "DOES NOT CONTAIN";
    case PredicateCode::NotIn: return "NOT IN";
    case PredicateCode::NotLike: return "NOT LIKE";
    default: return "";
  }
}

// The word of each function code from 17 (ABORTED) to 96 (UPPER); 95, the
// user-defined function, prints its own name.
constexpr const char* FunctionWords[] = {
    "ABORTED", "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "AVG", "BOF", "CAST", "CEILING",
    "COALESCE", "CONCAT", "COS", "COT", "COUNT", "CURRENT_DATABASE", "CURRENT_DATE",
    "CURRENT_GUID", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURRENT_VERSION",
    "DEGREES", "EOF", "ERRORCODE", "ERRORMSG", "EXISTS", "EXP",
    "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT", "EXTRACT",
    "EXTRACT", "EXTRACT", "FLOOR", "CASE", "IFNULL", "IF", "LEFT", "LENGTH", "LIST",
    "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "MAX", "MIN", "NULLIF", "OCCURS", "PI", "POS",
    "POWER", "RADIANS", "RAND", "REPEAT", "REPLACE", "RIGHT", "ROUND", "ROWCOUNT",
    "ROWSAFFECTED", "RUNSUM", "SENSITIVE", "SIGN", "SIN", "SQRT", "STDDEV", "SUBSTRING", "SUM",
    "SUMSQUARE", "TAN", "TRIM", "TRIM", "TRIM", "TRUNCATE", "", "UPPER"};
// The table is indexed by code minus First, so a new code needs its word at the matching position.
// This check catches a wrong count but not a wrong order.
static_assert(sizeof(FunctionWords) / sizeof(FunctionWords[0]) ==
              FunctionCode::Last - FunctionCode::First + 1);

const char* FunctionWord(uint8_t Code) {
  // Codes outside the table give an empty word instead of reading past its ends.
  if (Code < FunctionCode::First || Code > FunctionCode::Last) return "";
  return FunctionWords[Code - FunctionCode::First];
}

}  // namespace

const char* FunctionCodeWord(uint8_t Code) { return FunctionWord(Code); }

namespace {

// The field words of EXTRACT, codes 45 to 54.
constexpr const char* ExtractUnits[] = {"DAY",     "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                                        "MONTH",   "MSECOND",   "SECOND",    "WEEK", "YEAR"};

bool IsExtractCode(uint8_t Code) {
  // The range test relies on the EXTRACT codes being consecutive, as does the index into
  // ExtractUnits.
  return Code >= FunctionCode::ExtractDay && Code <= FunctionCode::ExtractYear;
}

// Functions whose arguments the grammar reads as full conditions; every
// other function reads additive expressions (or primaries) as arguments.
bool TakesConditions(uint8_t Code) {
  switch (Code) {
    case FunctionCode::If:
    case FunctionCode::IfNull:
    case FunctionCode::NullIf:
    case FunctionCode::Coalesce:
    case FunctionCode::UserDefined: return true;
    default: return false;
  }
}

}  // namespace

// ---- Plumbing ----

void TVXLExprBuilder::Append(const char* S) { Text_.Append(std::string(S)); }

void TVXLExprBuilder::LineBreak() {
  // On a single line a break becomes one blank, so that the words on both sides stay apart.
  if (!MultiLine) {
    AppendChar(' ');
    return;
  }
  Append("\r\n");
  // The loop starts at 0, so level -1 gives no indent, level 0 three blanks and level 1 six.
  for (int32_t Level = 0; Level <= IndentLevel; ++Level) Append("   ");
}

void TVXLExprBuilder::AppendQuotedName(const std::string& Name) {
  // Inside double quotes the lexer collapses a doubled single quote as well
  // as a doubled double quote, so both are doubled here.
  AppendChar('"');
  // The name a"b prints as "a""b", and O'Neil as "O''Neil".
  for (char C : Name) {
    if (C == '"' || C == '\'') AppendChar(C);
    AppendChar(C);
  }
  AppendChar('"');
}

void TVXLExprBuilder::AppendBareName(const std::string& Name) {
  if (IsBareName(Name))
    Append(Name);
  else
    AppendQuotedName(Name);
}

void TVXLExprBuilder::AppendQuotedText(const std::string& Text) {
  AppendChar('\'');
  // Doubling keeps a quote inside the text from ending the literal: it's prints as 'it''s'.
  for (char C : Text) {
    if (C == '\'') AppendChar('\'');
    AppendChar(C);
  }
  AppendChar('\'');
}

void TVXLExprBuilder::AppendQualifiedName(const TVXLExprToken* Token) {
  bool First = true;
  const std::string* Name = &Token->Name.str();
  for (const std::string* Part : {&Token->DatabaseName().str(), &Token->SchemaName().str(), Name}) {
    // An empty database or schema drops out together with its dot: table T in schema S without a
    // database prints as "S"."T".
    if (Part != Name && Part->empty()) continue;
    if (!First) AppendChar('.');
    // The parser reads the column wildcard (* or t.*) as a column named "*":
    // it prints bare, so that it reads back as the wildcard.
    if (Part == Name && *Part == "*" && Token->Kind == TokenKind::ColumnReference)
      AppendChar('*');
    else
      AppendQuotedName(*Part);
    First = false;
  }
}

void TVXLExprBuilder::AppendCollateOf(const TVXLExprToken* Token) {
  const TVXLExprToken* Collation = Token->Arg(0);
  // The first argument is the COLLATE clause holding the collation token, or
  // the collation token itself.
  if (Collation != nullptr && Collation->Kind != TokenKind::Collation) Collation = Collation->Arg(0);
  // Without a collation nothing is printed, not even the word COLLATE, so callers may pass a token
  // whose arguments hold none.
  if (Collation == nullptr) return;
  Append(" COLLATE ");
  BuildToken(Collation);
}

void TVXLExprBuilder::AppendDataType(const TVXLExprToken* Token) {
  const int32_t DataType = Token->DataType;
  const int32_t SubType = Token->SubType;
  // The second argument has two meanings: the scale for these two types, the collation for text
  // types. This test and the IsTextType test at the end keep a collation out of the parentheses
  // and a scale out of the COLLATE clause.
  const bool Numeric = DataType == DataTypeDecimal || DataType == DataTypeFloat;
  if (Token->ArgCount() == 0 && !Token->Parenthesized) {
    // A type set in code (or by the validater): its attributes say it all.
    Append(DataTypeSQL(DataType, SubType, Token->Size, Token->Scale));
  } else {
    // The parser's form: the size, or precision and scale, are arguments.
    Append(DataTypeSQL(DataType, SubType, 0, 0));
    // Size and scale were passed as 0 above because they are printed here from the arguments: a
    // decimal with the arguments 10 and 2 gets (10, 2) after its type name.
    if (Token->Parenthesized && Token->Arg(0) != nullptr) {
      AppendChar('(');
      BuildOperand(Token->Arg(0), LevelPrimary);
      if (Numeric && Token->Arg(1) != nullptr) {
        Append(", ");
        BuildOperand(Token->Arg(1), LevelPrimary);
      }
      AppendChar(')');
    }
  }
  if ((IsTextType(DataType, SubType)) && Token->Arg(1) != nullptr) {
    Append(" COLLATE ");
    BuildToken(Token->Arg(1));
  }
}

std::string TVXLExprBuilder::BuildText(const TVXLExprToken* Token, bool Plan, bool Costs, bool Values) {
  // Level -1 and no MultiLine give a text on one line. The builder's own buffer is used, so text
  // gathered in it before the call is lost, and the result is copied out before the buffer is
  // emptied again.
  IndentLevel = -1;
  MultiLine = false;
  WithPlan = Plan;
  WithCosts = Costs;
  WithValues = Values;
  Clear();
  BuildStatement(Token);
  std::string Result = GetText();
  Clear();
  return Result;
}

// ---- Literals ----

void TVXLExprBuilder::BuildConstant(const std::string& Text, int32_t DataType, int32_t SubType) {
  // Text is expected in the form the literal needs, without quotes or prefix. Numbers and the
  // other types that fall to the default print unquoted, exactly as the text stands.
  switch (DataType) {
    case DataTypeCharacter: AppendQuotedText(Text); return;
    case DataTypeBytes: AppendChar('X'); AppendQuotedText(Text); return;
    case DataTypeLargeObject:
      // A CLOB holds characters and prints as a plain string; the other large objects take the X
      // prefix of binary literals.
      if (SubType != SubTypeCLOB) AppendChar('X');
      AppendQuotedText(Text);
      return;
    case DataTypeDate: Append("DATE "); AppendQuotedText(Text); return;
    case DataTypeTime: Append("TIME "); AppendQuotedText(Text); return;
    case DataTypeTimestamp: Append("TIMESTAMP "); AppendQuotedText(Text); return;
    case DataTypeYearMonthInterval:
    case DataTypeDayTimeInterval: {
      Append("INTERVAL ");
      AppendQuotedText(Text);
      const std::string Qualifier = IntervalName(DataType, SubType);
      // An interval type without a name for its subtype prints no qualifier and no trailing blank.
      if (!Qualifier.empty()) {
        AppendChar(' ');
        Append(Qualifier);
      }
      return;
    }
    default: Append(Text); return;
  }
}

// ---- Single tokens ----

void TVXLExprBuilder::BuildToken(const TVXLExprToken* Token) {
  // Prints the token by itself: for an operator or predicate just its sign or word, for a function
  // just its name. The operands, arguments and parentheses around it are the work of
  // BuildExpression and the methods it calls, which use this one for the part in the middle. A
  // kind that is not listed prints nothing.
  if (Token == nullptr) return;
  switch (Token->Kind) {
    case TokenKind::None:
    case TokenKind::ColumnReference:
    case TokenKind::OuterColumnReference:
    case TokenKind::RowColumnReference:
    case TokenKind::TableReference:
      if (Token->Kind == TokenKind::TableReference && Token->Code == ClauseCode::DerivedTable) {
        AppendChar('(');
        // The nested query is built from level -1, the level BuildText starts a statement with.
        // The outer level is put back afterwards, so that later line breaks of the enclosing query
        // keep their indentation.
        const int32_t Indent = IndentLevel;
        IndentLevel = -1;
        BuildQuery(Token->Arg(TableRefArg::DerivedQuery), true);
        IndentLevel = Indent;
        AppendChar(')');
      } else if (ColumnName && Token->Kind == TokenKind::ColumnReference) {
        // When ColumnName is set, the name it returns replaces the whole qualified name, database
        // and schema parts included. Outer and row column references do not go through it.
        AppendQuotedName(ColumnName(Token));
      } else {
        AppendQualifiedName(Token);
      }
      if (Token->Kind == TokenKind::TableReference) {
        if (!Token->Alias().empty()) {
          Append(" AS ");
          AppendQuotedName(Token->Alias());
        }
      } else if (Token->Kind == TokenKind::ColumnReference && Token->ArgCount() > 0) {
        // A column reference has arguments when a COLLATE clause follows it; one without any skips
        // the look-up.
        AppendCollateOf(Token);
      }
      return;

    case TokenKind::AuthorizationName:
    case TokenKind::BackupName:
    case TokenKind::Unused7:
    case TokenKind::Collation:
    case TokenKind::ColumnDefinition:
    case TokenKind::ConstraintName:
    case TokenKind::DatabaseName:
    case TokenKind::FunctionName:
    case TokenKind::IndexName:
    case TokenKind::JobName:
    case TokenKind::MigratorName:
    case TokenKind::ModuleName:
    case TokenKind::ProcedureName:
    case TokenKind::RoleName:
    case TokenKind::TableName:
    case TokenKind::TextFilterName:
    case TokenKind::UserName:
    // These names print in quotes even when they would read back without them, unlike the cursor,
    // statement, parameter and variable names below, which are quoted just where needed.
    case TokenKind::WordGeneratorName: AppendQuotedName(Token->Name); return;

    case TokenKind::BinaryOperator: Append(BinaryOperatorText(Token->Code)); return;
    case TokenKind::Constant: BuildConstant(Token->Text, Token->DataType, Token->SubType); return;

    case TokenKind::CursorDeclaration:
    case TokenKind::CursorName:
    case TokenKind::RoutineCall:
    case TokenKind::StatementName:
    case TokenKind::StatementReference: AppendBareName(Token->Name); return;

    case TokenKind::DynamicParamReference: {
      TVXLValue* Value = Token->ResultValue;
      // A parameter stays a question mark unless values are wanted and one is attached. With
      // WithValues, a character parameter holding abc prints as 'abc' and a null one as NULL.
      if (!WithValues || Value == nullptr) {
        AppendChar('?');
      } else if (Value->GetIsNull()) {
        Append("NULL");
      } else {
        BuildConstant(Value->GetAsString(), Value->GetDataType(), Value->GetSubType());
      }
      return;
    }

    case TokenKind::Predicate: Append(PredicateText(Token->Code)); return;
    case TokenKind::Function:
      if (Token->Code == FunctionCode::UserDefined)
        AppendBareName(Token->Name);
      else
        Append(FunctionWord(Token->Code));
      return;

    case TokenKind::RoutineParamDefinition:
    case TokenKind::ParamReference:
    case TokenKind::VariableDeclaration:
    case TokenKind::VariableReference:
      AppendBareName(Token->Name);
      if (Token->ArgCount() > 0) AppendCollateOf(Token);
      return;

    case TokenKind::Query: {
      // As a single token a query stands for its first select column, not for its full text, which
      // BuildExpression prints. The column's own text is preferred when it has one; otherwise its
      // expression is built anew. A query without select columns prints nothing.
      const TVXLExprToken* List = Token->Arg(QueryArg::SelectList);
      const TVXLExprToken* First = List != nullptr ? List->Arg(0) : nullptr;
      if (First == nullptr) return;
      if (!First->Text.empty())
        Append(First->Text);
      else
        BuildExpression(First->Arg(0));
      return;
    }

    case TokenKind::SelectColumn: AppendQuotedName(Token->Alias()); return;
    case TokenKind::SortColumn: {
      // A sort column that is linked to another column prints that column's expression; one
      // without a link prints its own first argument.
      const TVXLExprToken* Column = Token->TableRef();
      BuildExpression(Column != nullptr ? Column->Arg(0) : Token->Arg(0));
      return;
    }
    case TokenKind::UnaryOperator:
      if (Token->Code == OperatorCode::Negate)
        AppendChar('-');
      else if (Token->Code == OperatorCode::Not)
        Append("NOT");
      return;
    default: return;
  }
}

// ---- Scan annotations ----

void TVXLExprBuilder::BuildPlanAnnotation(const TVXLExprToken* Token) {
  // An expression that references no column has no scan to tell of. Nothing is printed for it, nor
  // for an OptLevel other than 0 and 2; the callers notice that by the unchanged length and take
  // back the blank they put in front.
  if (Token == nullptr || !ReferencesColumn(Token)) return;
  if (Token->OptLevel() == 0) {
    // KeyCount is shown as a number of rows here and as a number of keys for an index scan.
    if (WithCosts)
      Append(FormatVXLMessage("[Row scan (%s): %s rows, %s bytes estimated cost]",
                              {Token->ScanName(), IntToStr(Token->KeyCount()), Int64ToStr(Token->Cost())}));
    else
      Append(FormatVXLMessage("[Row scan (%s)]", {Token->ScanName()}));
  } else if (Token->OptLevel() == 2) {
    if (WithCosts)
      Append(FormatVXLMessage("[Index scan (%s):, %s keys, %s bytes estimated cost]",
                              {Token->ScanName(), IntToStr(Token->KeyCount()), Int64ToStr(Token->Cost())}));
    else
      Append(FormatVXLMessage("[Index scan (%s)]", {Token->ScanName()}));
  }
}

// ---- Expressions ----

void TVXLExprBuilder::BuildOperand(const TVXLExprToken* Token, int32_t MinLevel) {
  // Parentheses are needed just when the operand binds looser than its place allows; an equal
  // level prints bare. An OR (level 1) under an AND, which asks for 2, prints as (a OR b) AND c,
  // while a product (6) in a sum (5) stays bare.
  if (Token != nullptr && LevelOf(Token) < MinLevel) {
    AppendChar('(');
    BuildExpression(Token);
    AppendChar(')');
  } else {
    BuildExpression(Token);
  }
}

void TVXLExprBuilder::BuildExpression(const TVXLExprToken* Token) {
  if (Token == nullptr) return;
  // A query goes to BuildQuery whole and returns before the parentheses below are considered, so
  // its Parenthesized mark plays no part here. The indent level is saved and restored as for a
  // derived table.
  if (Token->Kind == TokenKind::Query) {
    const int32_t Indent = IndentLevel;
    IndentLevel = -1;
    BuildQuery(Token, true);
    IndentLevel = Indent;
    return;
  }
  // The parser makes a date difference only of a subtraction in parentheses
  // followed by its qualifier, so it always prints that way.
  const bool DateDifference =
      Token->Kind == TokenKind::BinaryOperator && Token->Code == OperatorCode::DateDifference;
  // One flag covers both reasons, so a date difference that is also marked Parenthesized still
  // gets a single pair.
  const bool Parenthesized = Token->Parenthesized || DateDifference;
  if (Parenthesized) AppendChar('(');
  switch (Token->Kind) {
    case TokenKind::UnaryOperator:
      BuildToken(Token);
      // The blank matters after a minus sign too: the negation of the constant -5 prints as - -5,
      // where two adjoining signs would start an SQL comment.
      AppendChar(' ');
      // NOT takes a whole comparison bare, as in NOT a = 1, but a nested NOT, AND or OR in
      // parentheses. A minus sign takes a primary, so the negation of a sum prints as - (a + b).
      BuildOperand(Token->Left.get(), Token->Code == OperatorCode::Not ? LevelPredicate : LevelPrimary);
      break;
    case TokenKind::BinaryOperator: BuildBinary(Token); break;
    case TokenKind::Predicate: BuildPredicate(Token); break;
    case TokenKind::Function:
      if (IsOperatorChain(Token))
        BuildOperatorChain(Token);
      else
        BuildFunction(Token);
      break;
    default: BuildToken(Token); break;
  }
  if (Parenthesized) AppendChar(')');
  // The qualifier belongs after the closing parenthesis, as in (a - b) DAY, so it cannot be
  // printed with the operator.
  if (DateDifference) {
    const std::string Qualifier = IntervalName(Token->DataType, Token->SubType);
    if (!Qualifier.empty()) {
      AppendChar(' ');
      Append(Qualifier);
    }
  }
}

namespace {

// The levels at which a binary operator's operands are read: the next
// tighter level on the right (the levels are left-associative), the same
// level on the left; comparisons take additive operands on both sides.
void OperandLevels(const TVXLExprToken* Token, int32_t& LeftLevel, int32_t& RightLevel) {
  int32_t Level = LevelOf(Token);
  if (Level == LevelPrimary) Level = LevelAdditive;  // a date difference subtracts
  LeftLevel = Level == LevelPredicate ? LevelAdditive : Level;
  // The tighter level on the right keeps the grouping of the tree: a - (b - c) keeps its
  // parentheses because the inner subtraction is looser than LevelMultiplicative, while (a - b) -
  // c may print as a - b - c.
  RightLevel = Level == LevelPredicate            ? LevelAdditive
               : Level == LevelAnd                ? LevelNot
               : Level == LevelMultiplicative     ? LevelUnary
                                                  : Level + 1;
}

// Whether the left operand of Above prints without parentheses around it as
// a binary operator of its own: the next link of a chain that BuildBinary
// prints in a loop.
bool PrintsAsLink(const TVXLExprToken* Above) {
  const TVXLExprToken* L = Above->Left.get();
  // The loop in BuildBinary writes neither parentheses nor a qualifier between links, so an
  // operand that needs either ends the chain and is printed through BuildOperand.
  if (L == nullptr || L->Kind != TokenKind::BinaryOperator || L->Parenthesized ||
      L->Code == OperatorCode::DateDifference)
    return false;
  int32_t LeftLevel = 0;
  int32_t RightLevel = 0;
  OperandLevels(Above, LeftLevel, RightLevel);
  // A link may bind tighter than the one above it: in a * b + c the product is a link of the sum.
  return LevelOf(L) >= LeftLevel;
}

}  // namespace

void TVXLExprBuilder::BuildOperatorChain(const TVXLExprToken* Token) {
  // As BuildBinary prints a chain of one level: the links' left operands
  // print bare, each right operand at the next tighter level.
  const TVXLOperatorChain& Chain = *Token->OperatorChain();
  const int32_t Level = ChainLevel(Chain);
  const int32_t RightLevel = Level == LevelMultiplicative ? LevelUnary : Level + 1;
  // Operands holds positions in the token's argument list, not the operands themselves, so each
  // one is fetched through Arg.
  BuildOperand(Token->Arg(static_cast<int32_t>(Chain.Operands[0])), Level);
  for (size_t I = 0; I < Chain.Links(); ++I) {
    AppendChar(' ');
    Append(BinaryOperatorText(Chain.Codes[I]));
    AppendChar(' ');
    BuildOperand(Token->Arg(static_cast<int32_t>(Chain.Operands[I + 1])), RightLevel);
  }
}

bool TVXLExprBuilder::BuildPartialAsPattern(const TVXLExprToken* Token) {
  const TVXLExprToken* Prefix = Token->Right.get();
  // Every refusal comes before anything is appended, so the caller can go on to print the
  // comparison in its ordinary form.
  if (!PartialAsPattern || Token->PartialLength() <= 0 || Token->Left == nullptr || Prefix == nullptr ||
      Prefix->Kind != TokenKind::Constant || Prefix->DataType != DataTypeCharacter ||
      (Token->Code != OperatorCode::Equal && Token->Code != OperatorCode::NotEqual))
    return false;
  // The prefix's own wildcards and escape characters are escaped.
  std::string Pattern;
  bool Escaped = false;
  // The prefix 50% becomes the pattern 50\%%: the first percent sign is matched literally, the
  // last one stands for the rest of the value.
  for (char C : Prefix->Text) {
    if (C == '%' || C == '_' || C == '\\') {
      Pattern += '\\';
      Escaped = true;
    }
    Pattern += C;
  }
  Pattern += '%';
  AppendChar('(');
  BuildExpression(Token->Left.get());
  Append(Token->Code == OperatorCode::Equal ? " LIKE " : " NOT LIKE ");
  AppendQuotedText(Pattern);
  // The clause is added just when an escape character was written, so a prefix such as abc gives a
  // plain LIKE 'abc%'.
  if (Escaped) Append(" ESCAPE '\\'");
  AppendChar(')');
  return true;
}

void TVXLExprBuilder::BuildBinary(const TVXLExprToken* Token) {
  if (BuildPartialAsPattern(Token)) return;
  // A chain prints in a loop: the links whose left operand prints bare are
  // gathered first, then the first operand, then each link's operator and
  // right operand from the bottom up.
  std::vector<const TVXLExprToken*> Links{Token};
  while (PrintsAsLink(Links.back())) Links.push_back(Links.back()->Left.get());
  // One annotation covers both operands of an AND or OR when they share
  // their scan: the left operand of such a link prints without any. Plan[I]
  // is WithPlan while link I prints.
  const bool Plan = WithPlan;
  std::vector<bool> Plans(Links.size());
  bool P = Plan;
  // Receives the plan setting as an argument because the member does not yet hold the value for
  // the link being examined. Operands share a scan when their OptLevel is equal and SameText finds
  // their scan names equal.
  auto Shared = [this](const TVXLExprToken* T, bool WithPlanNow) {
    const TVXLExprToken* L = T->Left.get();
    const TVXLExprToken* R = T->Right.get();
    const bool Logical = T->Code == OperatorCode::And || T->Code == OperatorCode::Or;
    return WithPlanNow && Logical && L != nullptr && R != nullptr && L->OptLevel() == R->OptLevel() &&
           SameText(L->ScanName(), R->ScanName());
  };
  // Walks from the top link down. Once a link shares its scan, every link below it prints without
  // an annotation, while the right operand of that link still follows its own entry. For two
  // comparisons joined by AND on one scan, just the second shows it.
  for (size_t I = 0; I < Links.size(); ++I) {
    Plans[I] = P;
    if (Shared(Links[I], P)) P = false;
  }
  // For a + b - c the links are the subtraction and then the addition. The bottom link's left
  // operand is a; the loop below then runs backwards and adds + b and - c.
  const TVXLExprToken* Bottom = Links.back();
  int32_t LeftLevel = 0;
  int32_t RightLevel = 0;
  OperandLevels(Bottom, LeftLevel, RightLevel);
  WithPlan = P;
  BuildOperand(Bottom->Left.get(), LeftLevel);
  for (size_t I = Links.size(); I-- > 0;) {
    const TVXLExprToken* T = Links[I];
    // Nested calls read the member, so it must be set for this link before its right operand is
    // built.
    WithPlan = Plans[I];
    OperandLevels(T, LeftLevel, RightLevel);
    AppendChar(' ');
    BuildToken(T);
    AppendChar(' ');
    BuildOperand(T->Right.get(), RightLevel);
    if (IsComparisonCode(T->Code)) {
      // The note on a partial match does not depend on WithPlan; it also appears in a text built
      // without the plan.
      if (T->PartialLength() > 0) {
        AppendChar(' ');
        Append(FormatVXLMessage("[Partial length match on %s char(s)]", {IntToStr(T->PartialLength())}));
      }
      if (WithPlan) {
        // The blank is written before it is known whether an annotation follows. If the length has
        // grown by that one character alone, it is cut off again.
        const int32_t Start = Text_.Length();
        AppendChar(' ');
        BuildPlanAnnotation(T);
        if (Text_.Length() == Start + 1) Text_.SetLength(Start);  // no annotation: no blank
      }
    }
  }
  // The caller's setting comes back here; without this an enclosing expression could lose the
  // annotations of its remaining parts.
  WithPlan = Plan;
}

void TVXLExprBuilder::BuildPredicate(const TVXLExprToken* Token) {
  // Argument 0 is the tested value for every predicate. IS NULL and IS NOT NULL need no more than
  // that and their words, so they fall to the default below.
  BuildOperand(Token->Arg(0), LevelAdditive);
  AppendChar(' ');
  BuildToken(Token);
  switch (Token->Code) {
    case PredicateCode::Between:
    case PredicateCode::NotBetween:
      AppendChar(' ');
      BuildOperand(Token->Arg(1), LevelAdditive);
      for (int32_t I = 2; I < Token->ArgCount(); ++I) {
        Append(" AND ");
        BuildOperand(Token->Arg(I), LevelAdditive);
      }
      break;
    case PredicateCode::Like:
    case PredicateCode::NotLike:
      AppendChar(' ');
      BuildOperand(Token->Arg(1), LevelAdditive);
      // The third argument of LIKE is the escape character and may be absent.
      if (Token->Arg(2) != nullptr) {
        Append(" ESCAPE ");
        BuildOperand(Token->Arg(2), LevelPrimary);
      }
      break;
    case PredicateCode::In:
    case PredicateCode::NotIn:
      Append(" (");
      // Starts at 1, past the tested value. A subquery in the list comes as an argument of its own
      // and prints between the parentheses written here.
      for (int32_t I = 1; I < Token->ArgCount(); ++I) {
        if (I > 1) Append(", ");
        BuildOperand(Token->Arg(I), LevelAdditive);
      }
      AppendChar(')');
      break;
    case PredicateCode::Contains:
    case PredicateCode::DoesNotContain:
      AppendChar(' ');
      BuildOperand(Token->Arg(1), LevelPrimary);
      break;
    default: break;
  }
  if (WithPlan) {
    const int32_t Start = Text_.Length();
    AppendChar(' ');
    BuildPlanAnnotation(Token);
    if (Text_.Length() == Start + 1) Text_.SetLength(Start);
  }
}

void TVXLExprBuilder::BuildCase(const TVXLExprToken* Token) {
  // The conditions and the results are two parallel lists paired by position; the word CASE has
  // already been printed by BuildFunction.
  const TVXLExprToken* Conditions = Token->Arg(0);
  const TVXLExprToken* Results = Token->Arg(1);
  LineBreak();
  const int32_t Count = Conditions != nullptr ? Conditions->ArgCount() : 0;
  for (int32_t I = 0; I < Count; ++I) {
    const TVXLExprToken* Condition = Conditions->Arg(I);
    const TVXLExprToken* Result = Results != nullptr ? Results->Arg(I) : nullptr;
    // The parser closes the list with a TRUE constant marked DEFAULT: ELSE.
    if (Condition != nullptr && Condition->Kind == TokenKind::Constant &&
        Condition->Code == ClauseCode::Default) {
      // The marked constant itself is not printed. Conditions x = 1 and DEFAULT with results 'a'
      // and 'b' give WHEN x = 1 THEN 'a', then ELSE 'b', then END.
      Append("ELSE ");
    } else {
      Append("WHEN ");
      BuildExpression(Condition);
      Append(" THEN ");
    }
    BuildExpression(Result);
    LineBreak();
  }
  Append("END");
}

void TVXLExprBuilder::BuildFunction(const TVXLExprToken* Token) {
  const uint8_t Code = Token->Code;
  BuildToken(Token);
  // CASE has no parenthesized argument list, so it leaves before the opening parenthesis is
  // written.
  if (Code == FunctionCode::Case) {
    AppendChar(' ');
    BuildCase(Token);
    return;
  }
  if (Code == FunctionCode::Exists) AppendChar(' ');
  AppendChar('(');
  if (Code == FunctionCode::Cast) {
    BuildExpression(Token->Arg(0));
    Append(", ");
    if (Token->Arg(1) != nullptr) AppendDataType(Token->Arg(1));
  } else if (Code >= FunctionCode::TrimBoth && Code <= FunctionCode::TrimTrailing) {
    // The three TRIM codes share one word in the table, so the side to trim has to be told by this
    // keyword.
    Append(Code == FunctionCode::TrimBoth ? "BOTH " : Code == FunctionCode::TrimLeading ? "LEADING " : "TRAILING ");
    BuildOperand(Token->Arg(0), LevelPrimary);
    Append(", ");
    BuildOperand(Token->Arg(1), LevelAdditive);
  } else if (IsExtractCode(Code)) {
    // ExtractUnits must stay in the order of the codes, beginning with ExtractDay: the word is
    // picked by the distance from it.
    Append(ExtractUnits[Code - FunctionCode::ExtractDay]);
    Append(", ");
    BuildOperand(Token->Arg(0), LevelAdditive);
  } else if (IsAggregateCode(Code) && Code != FunctionCode::List) {
    // The first argument only: the validater appends hidden helper
    // aggregates (AVG's SUM and COUNT) that the grammar does not take.
    BuildOperand(Token->Arg(0), LevelAdditive);
  } else {
    // Every argument (LIST keeps its separator).
    const bool SecondIsPrimary = Code == FunctionCode::Round || Code == FunctionCode::Truncate;
    // LevelOr is the loosest level, so arguments of these functions never need added parentheses.
    // Elsewhere a comparison is looser than LevelAdditive and gets them, since the grammar would
    // not read it bare there.
    const int32_t MinLevel = TakesConditions(Code) ? LevelOr : LevelAdditive;
    // A function without arguments skips the loop and still prints its empty pair of parentheses,
    // as in PI().
    for (int32_t I = 0; I < Token->ArgCount(); ++I) {
      if (I > 0) Append(", ");
      // The second argument of ROUND and TRUNCATE must be a primary: a sum such as n + 1 prints
      // there as (n + 1), while the first argument takes it bare.
      BuildOperand(Token->Arg(I), I == 1 && SecondIsPrimary ? LevelPrimary : MinLevel);
    }
  }
  AppendChar(')');
}

}  // namespace vxl
