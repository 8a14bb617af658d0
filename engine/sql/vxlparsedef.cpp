// Definition clauses: the small productions that statements, definition
// statements and routines are built from (names, column and constraint
// parts, routine parameters, schedule lists, table options).
#include <array>
#include <string_view>

#include "foundation/vxlstring.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"

namespace vxl {

namespace {

// The order carries meaning: ParseDayList uses the index as argument position, Mon 0 to Sun 6, and
// ParseSingleDay gives the index plus one, Mon 1 to Sun 7.
constexpr std::array<std::string_view, 7> DayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The index is the argument position in a month list, so Jan is at 0 and Dec at 11.
constexpr std::array<std::string_view, 12> MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- Names ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseName(TVXLTokenKind Kind, std::string_view Expected) {
  // Expected is used only as the text of the error raised when the current token is no identifier.
  if (!IsIdentifier()) RaiseExpectedWords(Expected);
  TokenPtr Token = NewToken(Kind, 0);
  // The value belongs to the current token, so it has to be copied before NextToken moves on.
  Token->Name = GetTokenValue();
  NextToken();
  return Token;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseVariableReference() {
  TokenPtr Token = ParseName(TokenKind::VariableReference, "variable name");
  ParseCollateClause(*Token);
  return Token;
}

// Reads a table name with at most one qualifier. The database name does not come from the text
// here but from the caller; the definition statements pass an empty one.
TVXLExprParser::TokenPtr TVXLExprParser::ParseObjectName(TVXLParseFlags Flags, const std::string& DatabaseName) {
  if (!IsIdentifier()) RaiseExpectedWords("table name");
  TokenPtr Token = NewToken(TokenKind::TableName, 0);
  Token->SetDatabaseName(DatabaseName);
  Token->Name = GetTokenValue();
  NextToken();
  if (IsKind('.')) {
    // Checked as soon as the dot is seen, so a caller without SchemaQualifier gets this error and
    // not one about the name after it.
    if ((Flags & ParseFlag::SchemaQualifier) == 0) RaiseInvalidExpression("schema qualifier not allowed");
    NextToken();
    if (!IsIdentifier()) RaiseExpectedWords("table name");
    // The first identifier was stored as the table name before the dot was seen; now it turns out
    // to be the schema. For Sales.Orders, Sales moves to the schema and Orders takes its place as
    // the name.
    Token->SetSchemaName(std::move(Token->Name));
    Token->Name = GetTokenValue();
    NextToken();
  }
  return Token;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParsePrivilege() {
  static constexpr std::string_view Words[] = {"SELECT", "INSERT", "UPDATE", "DELETE",  "CREATE", "ALTER",
                                               "DROP",   "MAINTAIN", "BACKUP", "RESTORE", "EXECUTE"};
  // The privilege is kept as the word itself in Name and not as a code, so a new privilege needs
  // an entry both here and in the error text below.
  for (std::string_view Word : Words) {
    if (!IsKeyword(Word)) continue;
    TokenPtr Token = NewToken(TokenKind::Privilege, 0);
    Token->Name = GetTokenValue();
    NextToken();
    return Token;
  }
  RaiseExpectedWords("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
}

// ---- Column definition parts ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseCompression() {
  // Null stands for no COMPRESSION; ParseColumnDefinition stores it as the empty position 1.
  if (!IsKeyword("COMPRESSION")) return nullptr;
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Plain);
  NextToken();
  AddChild(*Clause, ParsePrimary(0));
  return Clause;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseDefault(bool KeywordRequired) {
  if (KeywordRequired && !AcceptKeyword("DEFAULT")) return nullptr;
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Default);
  // The mark is set after the word DEFAULT, so Text holds the expression alone. The expression is
  // read through ParseAdditive, while generated and computed columns go through ParseOr.
  MarkTextStart();
  AddChild(*Clause, ParseAdditive(0));
  Clause->Text = GetMarkedText();
  return Clause;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseNotNull() {
  if (!IsKeyword("NOT")) return nullptr;
  // The clause has no children: its presence alone means NOT NULL, and null means the column
  // accepts nulls.
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Plain);
  NextToken();
  SkipKeyword("NULL");
  return Clause;
}

void TVXLExprParser::ParseIdentityOptions(TVXLExprToken& Clause) {
  // Without parentheses both the start and the increment are null. An opened parenthesis must
  // contain START WITH; in (START WITH 10, INCREMENT BY 5) the children are 10 and 5.
  if (!AcceptKind('(')) {
    AddChild(Clause, nullptr);
    AddChild(Clause, nullptr);
    return;
  }
  SkipKeyword("START");
  SkipKeyword("WITH");
  AddChild(Clause, ParsePrimary(0));
  if (AcceptKind(',')) {
    SkipKeyword("INCREMENT");
    SkipKeyword("BY");
    AddChild(Clause, ParsePrimary(0));
  }
  SkipKind(')');
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseGenerated() {
  if (!IsKeyword("GENERATED")) return nullptr;
  // The code is set once the following words are known: ALWAYS AS IDENTITY, ALWAYS AS with an
  // expression, or BY DEFAULT AS IDENTITY. BY DEFAULT has no expression form.
  TokenPtr Clause = NewToken(TokenKind::Clause, 0);
  NextToken();
  if (AcceptKeyword("ALWAYS")) {
    SkipKeyword("AS");
    if (AcceptKeyword("IDENTITY")) {
      Clause->Code = ClauseCode::IdentityAlways;
      ParseIdentityOptions(*Clause);
    } else {
      Clause->Code = ClauseCode::GeneratedAlways;
      // Only the expression form keeps source text; for identity columns the start and increment
      // children say everything.
      MarkTextStart();
      AddChild(*Clause, ParseOr(0));
      Clause->Text = GetMarkedText();
    }
  } else if (AcceptKeyword("BY")) {
    SkipKeyword("DEFAULT");
    SkipKeyword("AS");
    SkipKeyword("IDENTITY");
    Clause->Code = ClauseCode::IdentityByDefault;
    ParseIdentityOptions(*Clause);
  } else {
    RaiseExpectedWords("ALWAYS, BY");
  }
  return Clause;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseComputed() {
  if (!IsKeyword("COMPUTED")) return nullptr;
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::ComputedAlways);
  NextToken();
  SkipKeyword("ALWAYS");
  SkipKeyword("AS");
  // The text starts after ALWAYS AS, so it can be parsed again as a plain expression.
  MarkTextStart();
  AddChild(*Clause, ParseOr(0));
  Clause->Text = GetMarkedText();
  return Clause;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseColumnNameList(uint32_t Options) {
  // The options give three modes. NoColumnList returns null without looking at the text,
  // ColumnListRequired insists on an opening parenthesis, and with neither the list is read only
  // if a parenthesis is there. A list that is read has at least one name.
  if ((Options & DefOption::NoColumnList) != 0) return nullptr;
  if ((Options & DefOption::ColumnListRequired) == 0 && !IsKind('(')) return nullptr;
  TokenPtr List = NewToken(TokenKind::Clause, ClauseCode::Plain);
  SkipKind('(');
  do {
    AddChild(*List, ParseName(TokenKind::ColumnDefinition, "column name"));
  } while (AcceptKind(','));
  SkipKind(')');
  return List;
}

// ---- Constraints ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseReferentialAction() {
  // Unlike the optional clauses, an action must be present here, because ON UPDATE or ON DELETE
  // has already been consumed.
  if (IsKeyword("CASCADE")) {
    TokenPtr Action = NewToken(TokenKind::Clause, ClauseCode::Cascade);
    NextToken();
    return Action;
  }
  if (IsKeyword("SET")) {
    TokenPtr Action = NewToken(TokenKind::Clause, 0);
    NextToken();
    if (AcceptKeyword("NULL"))
      Action->Code = ClauseCode::SetNull;
    else if (AcceptKeyword("DEFAULT"))
      Action->Code = ClauseCode::SetDefault;
    else
      RaiseExpectedWords("NULL, DEFAULT");
    return Action;
  }
  if (IsKeyword("RESTRICT")) {
    TokenPtr Action = NewToken(TokenKind::Clause, ClauseCode::Restrict);
    NextToken();
    return Action;
  }
  if (AcceptKeyword("NO")) {
    SkipKeyword("ACTION");
    // A caller cannot tell this null from a missing ON clause; both mean the same action.
    return nullptr;  // NO ACTION: the empty action
  }
  RaiseExpectedWords("CASCADE, SET, RESTRICT, NO");
}

void TVXLExprParser::ParseReferentialActions(TVXLExprToken& Constraint) {
  // Adds exactly two children, update then delete, whether or not they were written. If both are
  // given, ON UPDATE has to come first.
  TokenPtr OnUpdate;
  TokenPtr OnDelete;
  if (AcceptKeyword("ON")) {
    if (AcceptKeyword("UPDATE")) {
      OnUpdate = ParseReferentialAction();
      if (AcceptKeyword("ON")) {
        SkipKeyword("DELETE");
        OnDelete = ParseReferentialAction();
      }
    } else if (AcceptKeyword("DELETE")) {
      OnDelete = ParseReferentialAction();
    } else {
      RaiseExpectedWords("UPDATE, DELETE");
    }
  }
  AddChild(Constraint, std::move(OnUpdate));
  AddChild(Constraint, std::move(OnDelete));
}

// Each path that returns leaves five children: columns, referenced table, referenced columns,
// update action and delete action. CHECK puts its condition at 0 instead of columns.
// ParseTableConstraint relies on this count to place a description at index 5.
TVXLExprParser::TokenPtr TVXLExprParser::ParseConstraint(uint32_t Options) {
  TokenPtr Constraint = NewToken(TokenKind::ConstraintName, 0);
  if (AcceptKeyword("CONSTRAINT")) Constraint->Name = ParseName(TokenKind::ConstraintName, "constraint name")->Name;
  // The option that demands a column list also marks a table constraint, and thereby rules out the
  // short REFERENCES form.
  const bool ForTable = (Options & DefOption::ColumnListRequired) != 0;
  if (AcceptKeyword("PRIMARY")) {
    SkipKeyword("KEY");
    Constraint->Code = ClauseCode::PrimaryKey;
    AddChild(*Constraint, ParseColumnNameList(Options));
  } else if (AcceptKeyword("UNIQUE")) {
    Constraint->Code = ClauseCode::Unique;
    AddChild(*Constraint, ParseColumnNameList(Options));
  } else if (AcceptKeyword("FOREIGN")) {
    SkipKeyword("KEY");
    Constraint->Code = ClauseCode::ForeignKey;
    AddChild(*Constraint, ParseColumnNameList(Options));
    SkipKeyword("REFERENCES");
    // The flags 0 exclude SchemaQualifier, so the referenced table cannot be written with a
    // schema.
    AddChild(*Constraint, ParseObjectName(0, std::string()));
    AddChild(*Constraint, ParseColumnNameList(DefOption::ColumnListRequired));
    ParseReferentialActions(*Constraint);
    return Constraint;
  } else if (!ForTable && AcceptKeyword("REFERENCES")) {
    Constraint->Code = ClauseCode::ForeignKey;
    // The short form on a column names no columns of its own; the null keeps the referenced table
    // at position 1, as in the FOREIGN KEY form.
    AddChild(*Constraint, nullptr);
    AddChild(*Constraint, ParseObjectName(0, std::string()));
    AddChild(*Constraint, ParseColumnNameList(DefOption::ColumnListRequired));
    ParseReferentialActions(*Constraint);
    return Constraint;
  } else if (AcceptKeyword("CHECK")) {
    Constraint->Code = ClauseCode::Check;
    MarkTextStart();
    AddChild(*Constraint, ParseOr(0));
    Constraint->Text = GetMarkedText();
  } else {
    RaiseExpectedWords("PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
  // Pads PRIMARY KEY, UNIQUE and CHECK, which have one child so far, to five. The foreign key
  // paths have returned already with all five set.
  for (int I = 0; I < 4; ++I) AddChild(*Constraint, nullptr);
  return Constraint;
}

// ---- Sort options, trigger conditions ----

void TVXLExprParser::ParseSortOptions(TVXLExprToken& Token, TVXLParseFlags Flags) {
  // With CollateToSortItem set, COLLATE is left unread for the caller. Nothing is added for an
  // option not written, so the children of a column vary in number and must be recognised by their
  // Code: Collate, Asc or Desc.
  if ((Flags & ParseFlag::CollateToSortItem) == 0 && IsKeyword("COLLATE")) {
    TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Collate);
    NextToken();
    AddChild(*Clause, ParseName(TokenKind::Collation, "collation name"));
    AddChild(Token, std::move(Clause));
  }
  if ((Flags & DefOption::SortDirection) == 0) return;
  if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
    AddChild(Token, NewToken(TokenKind::Clause, ClauseCode::Asc));
    NextToken();
  } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
    AddChild(Token, NewToken(TokenKind::Clause, ClauseCode::Desc));
    NextToken();
  }
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseTriggerWhen(TVXLParseFlags Flags) {
  if (!AcceptKeyword("WHEN")) return nullptr;
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Plain);
  // The mark follows WHEN, so Text is the condition without that word.
  MarkTextStart();
  AddChild(*Clause, ParseOr(Flags));
  Clause->Text = GetMarkedText();
  return Clause;
}

// ---- Routine parameters ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseRoutineParam(uint32_t Options) {
  uint8_t Code = ParamCode::In;
  const bool Output = IsKeyword("OUT") || IsKeyword("INOUT");
  // Tested before the direction word is consumed, so the error arises at OUT or INOUT itself.
  // Without a direction word the parameter is IN.
  if (Output && (Options & DefOption::OutputParams) == 0) RaiseInvalidExpression("output parameters not allowed");
  if (AcceptKeyword("IN"))
    Code = ParamCode::In;
  else if (AcceptKeyword("OUT"))
    Code = ParamCode::Out;
  else if (AcceptKeyword("INOUT"))
    Code = ParamCode::InOut;
  TokenPtr Param = ParseName(TokenKind::RoutineParamDefinition, "parameter name");
  Param->Code = Code;
  TokenPtr Type = NewToken(TokenKind::DataType, 0);
  ParseDataType(*Type, false, false);
  AddChild(*Param, std::move(Type));
  // The description position is present even if empty, so a parameter has its type at 0 and its
  // description at 1.
  AddChild(*Param, AcceptKeyword("DESCRIPTION") ? ParsePrimary(0) : nullptr);
  return Param;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseRoutineParams(uint32_t Options) {
  TokenPtr List = NewToken(TokenKind::Clause, ClauseCode::Plain);
  // The result is an empty list, not null, if the routine has no parentheses, if they are empty,
  // or if NoParamList is set. In the last case the test stops before AcceptKind, so a following
  // parenthesis stays unread for the caller.
  if ((Options & DefOption::NoParamList) != 0 || !AcceptKind('(')) return List;
  if (!AcceptKind(')')) {
    do {
      AddChild(*List, ParseRoutineParam(Options));
    } while (AcceptKind(','));
    SkipKind(')');
  }
  return List;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseFunctionResult() {
  // The result is shaped like a parameter list with one entry named Result and marked by its code,
  // so it can be handled like a parameter. It has a type but no description child.
  TokenPtr List = NewToken(TokenKind::Clause, ClauseCode::Plain);
  TokenPtr Result = NewToken(TokenKind::RoutineParamDefinition, ParamCode::Result);
  Result->Name = "Result";
  TokenPtr Type = NewToken(TokenKind::DataType, 0);
  ParseDataType(*Type, false, false);
  AddChild(*Result, std::move(Type));
  AddChild(*List, std::move(Result));
  return List;
}

// ---- Job schedules ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseNameList(std::span<const std::string_view> Names,
                                                       std::string_view Duplicate, std::string_view None) {
  TokenPtr List = NewToken(TokenKind::Clause, ClauseCode::Plain);
  // One position per possible name, empty until chosen. Wed, Mon fills 2 and 0, so the written
  // order is lost and a null argument means the day or month was not chosen.
  List->SetArgCount(static_cast<int32_t>(Names.size()));
  do {
    int32_t Found = -1;
    for (size_t I = 0; I < Names.size() && Found < 0; ++I)
      if (IsKeyword(Names[I])) Found = static_cast<int32_t>(I);
    // Also reached after a trailing comma, since each comma must be followed by another name.
    if (Found < 0) RaiseInvalidExpression(None);
    if (List->Arg(Found) != nullptr) RaiseInvalidExpression(Duplicate);
    TokenPtr Name = NewToken(TokenKind::Constant, 0);
    // Takes the spelling from the table and not from the source text.
    Name->Text = std::string(Names[static_cast<size_t>(Found)]);
    Name->Parent = List.get();
    List->SetArg(Found, std::move(Name));
    NextToken();
  } while (AcceptKind(','));
  return List;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseDayList() {
  return ParseNameList(DayNames, "duplicate day specified", "at least one day must be specified");
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseMonthList() {
  return ParseNameList(MonthNames, "duplicate month specified", "at least one month must be specified");
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseSingleDay() {
  for (size_t I = 0; I < DayNames.size(); ++I) {
    if (!IsKeyword(DayNames[I])) continue;
    // Counts from 1, unlike the positions in a day list: Tue gives the constant 2 here but
    // argument 1 there.
    TokenPtr Day = NewConstant(DataTypeInteger, std::to_string(I + 1));
    NextToken();
    return Day;
  }
  RaiseInvalidExpression("a day must be specified");
}

// ---- Table options ----

void TVXLExprParser::ParseTableOptions(TVXLExprToken& Statement) {
  // Positions 3 to 13 of the statement, whatever it held before.
  Statement.SetArgCount(3);
  // Cutting back to three first and then growing leaves 3 to 13 empty, which the buffer loop below
  // needs, as it takes a null argument for an option not yet given.
  Statement.SetArgCount(14);
  auto Put = [&](int32_t Position, TokenPtr Value) {
    if (Value) Value->Parent = &Statement;
    Statement.SetArg(Position, std::move(Value));
  };
  // The options up to PUBLISH are tried once each in this order; one written out of order is left
  // unread. An option not written leaves its position null.
  if (AcceptKeyword("DESCRIPTION")) Put(3, ParsePrimary(0));
  if (AcceptKeyword("VERSION")) Put(4, ParsePrimary(0));
  if (IsKeyword("ENCRYPTED") || IsKeyword("UNENCRYPTED")) {
    // Three states result: TRUE, FALSE for an explicit UNENCRYPTED, and null if neither word was
    // written.
    Put(5, NewConstant(DataTypeBoolean, IsKeyword("ENCRYPTED") ? "TRUE" : "FALSE"));
    NextToken();
  }
  if (AcceptKeyword("INDEX")) {
    SkipKeyword("PAGE");
    SkipKeyword("SIZE");
    Put(6, ParsePrimary(0));
  }
  if (AcceptKeyword("BLOB")) {
    SkipKeyword("BLOCK");
    SkipKeyword("SIZE");
    Put(7, ParsePrimary(0));
  }
  if (AcceptKeyword("PUBLISH")) {
    // Block size and compression each repeat the word PUBLISH and may both appear, block size
    // first. PUBLISH COMPRESSION may also stand alone and then leaves position 8 null.
    if (AcceptKeyword("BLOCK")) {
      SkipKeyword("SIZE");
      Put(8, ParsePrimary(0));
      if (AcceptKeyword("PUBLISH")) {
        SkipKeyword("COMPRESSION");
        Put(9, ParsePrimary(0));
      }
    } else if (AcceptKeyword("COMPRESSION")) {
      Put(9, ParsePrimary(0));
    } else {
      RaiseExpectedWords("BLOCK, COMPRESSION");
    }
  }
  // The index of a word plus 10 is its position, so MAX BLOB BUFFER SIZE 64 puts 64 at position
  // 12. Unlike the options above, these may come in any order, each once.
  static constexpr std::string_view BufferWords[] = {"ROW", "INDEX", "BLOB", "PUBLISH"};
  auto FirstEmpty = [&]() -> int32_t {
    for (int32_t I = 0; I < 4; ++I)
      if (Statement.Arg(10 + I) == nullptr) return I;
    return -1;
  };
  while (IsKeyword("MAX") && FirstEmpty() >= 0) {
    NextToken();
    int32_t Found = -1;
    for (int32_t I = 0; I < 4 && Found < 0; ++I)
      if (IsKeyword(BufferWords[I]) && Statement.Arg(10 + I) == nullptr) Found = I;
    // A size already given does not count as found, so a repeated one raises too, naming the first
    // still open. The loop condition guarantees that one is open, so the index is valid.
    if (Found < 0) RaiseExpectedWords(BufferWords[FirstEmpty()]);
    NextToken();
    SkipKeyword("BUFFER");
    SkipKeyword("SIZE");
    Put(10 + Found, ParsePrimary(0));
  }
}

}  // namespace vxl
