// Procedural grammar: blocks, labels, procedural statements and the entry
// points that read stored function, procedure, script, job and trigger texts.
#include <string_view>

#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// Words that start a statement and so are never read as a label.
constexpr std::string_view StatementWords[] = {
    "BEGIN",  "DECLARE", "RAISE", "RETRY",  "SET",     "ABORT",   "IF",        "CASE",   "ITERATE", "LEAVE",
    "LOOP",   "REPEAT",  "WHILE", "FOR",    "USE",     "START",   "ROLLBACK",  "COMMIT", "OPEN",    "CLOSE",
    "REFRESH", "FETCH",  "CALL",  "PREPARE", "EXECUTE", "UNPREPARE", "INSERT", "UPDATE", "DELETE"};

// Shared by the RAISE and RETRY checks, so both refusals give the same text.
constexpr std::string_view NotAllowedHandling = "exception handling statements and functions not allowed";

}  // namespace

// ---- Blocks ----

bool TVXLExprParser::AtBlockEnd(bool StatementList) {
  // The end of the text ends either kind of list. Otherwise ParseBlockStatements would go on
  // asking for statements after the last token.
  if (IsKind(LexEnd)) return true;
  // RETURN counts as an end because it is not an ordinary statement here: ParseBlock reads it
  // once, after the statement list, so only EXCEPTION or the closing words can follow it.
  if (IsKeyword("END") || IsKeyword("EXCEPTION") || IsKeyword("RETURN")) return true;
  // These words belong to the IF, CASE or REPEAT around a plain list. Directly inside BEGIN ...
  // END they do not end the list.
  return StatementList &&
         (IsKeyword("ELSEIF") || IsKeyword("ELSE") || IsKeyword("WHEN") || IsKeyword("UNTIL"));
}

// Leaves the word that stopped the list unread, so the caller can tell how it ended. If that word
// comes first, Part stays without children.
void TVXLExprParser::ParseBlockStatements(TVXLExprToken& Part, TVXLParseFlags Flags, bool StatementList) {
  while (!AtBlockEnd(StatementList)) {
    // The label stands before the word that selects the statement, so it has to be read first.
    // BEGIN is dispatched here because ParseProceduralStatement has no branch for it.
    const std::string Label = ParseLabel();
    if (IsKeyword("BEGIN"))
      AddChild(Part, ParseBlock(Flags | ParseFlag::BeginRequired, Label));
    else
      AddChild(Part, ParseProceduralStatement(Flags, Label));
  }
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseRoutineBody(TVXLParseFlags Flags) {
  return ParseBlock(Flags | ParseFlag::BeginRequired, std::string());
}

// Builds a node with four fixed slots: declarations, statements, RETURN, exception handlers. A
// missing part is added as null so the others keep their index. With BeginRequired it reads BEGIN
// ... END; without it, the plain list inside an IF, CASE or loop, whose declarations slot is
// always null.
TVXLExprParser::TokenPtr TVXLExprParser::ParseBlock(TVXLParseFlags Flags, const std::string& Label) {
  const bool IsBlock = (Flags & ParseFlag::BeginRequired) != 0;
  TokenPtr Block = NewToken(TokenKind::Block, IsBlock ? ClauseCode::BeginEnd : ClauseCode::Plain);
  if (IsBlock) {
    SkipKeyword("BEGIN");
    Block->Name = Label;
    // Declarations are taken only at the top of a BEGIN block. After the first other statement the
    // Declare flag is gone, so a later DECLARE raises an error. Each declaration needs its own
    // terminator, whatever the caller asked for the block itself.
    TokenPtr Declarations = NewToken(TokenKind::BlockPart, 0);
    while (IsKeyword("DECLARE"))
      AddChild(*Declarations, ParseProceduralStatement(Flags | ParseFlag::Declare | ParseFlag::TerminatorRequired,
                                                       std::string()));
    AddChild(*Block, std::move(Declarations));
  } else {
    AddChild(*Block, nullptr);
  }

  // Flags for the inner statements: each must end with a terminator. BeginRequired is removed so
  // that the bodies of IF and loops are read as plain lists; ParseBlockStatements puts it back for
  // a nested BEGIN.
  TVXLParseFlags StatementFlags =
      (Flags | ParseFlag::TerminatorRequired) & ~(ParseFlag::BeginRequired | ParseFlag::Declare);
  // A plain list loses the Return flag, and everything nested in it inherits the loss. RETURN is
  // thus accepted in a BEGIN block directly inside a function body, but not in a BEGIN block
  // inside an IF branch.
  if (!IsBlock) StatementFlags &= ~ParseFlag::Return;
  TokenPtr Statements = NewToken(TokenKind::BlockPart, 0);
  ParseBlockStatements(*Statements, StatementFlags, !IsBlock);
  AddChild(*Block, std::move(Statements));

  MarkLine();
  if (IsKeyword("RETURN")) {
    // AtBlockEnd stops at RETURN whether or not it is permitted, so the refusal has to be made
    // here.
    if ((Flags & ParseFlag::Return) == 0) RaiseInvalidExpression("RETURN statement not allowed");
    TokenPtr Return = NewToken(TokenKind::ProceduralStatement, ProcedureCode::Return);
    NextToken();
    AddChild(*Return, ParseOr(StatementFlags));
    // The terminator after RETURN is required whatever the flags say.
    SkipKind(TerminatorKind());
    AddChild(*Block, std::move(Return));
  } else {
    AddChild(*Block, nullptr);
  }

  if (AcceptKeyword("EXCEPTION")) {
    TokenPtr Handlers = NewToken(TokenKind::BlockPart, 0);
    // Only the handler statements get ExceptionHandling, which permits a RAISE without ERROR. The
    // flag passes on to blocks nested in the handlers. RETRY depends on a separate flag that is
    // not set here.
    ParseBlockStatements(*Handlers, StatementFlags | ParseFlag::ExceptionHandling, true);
    AddChild(*Block, std::move(Handlers));
  } else {
    AddChild(*Block, nullptr);
  }

  // Only a BEGIN block reads its own END. A plain list leaves END, ELSE, UNTIL and the like for
  // ParseBranches or the loop that called it.
  if (IsBlock) {
    SkipKeyword("END");
    // The terminator test comes first because nested blocks inherit BodyEndsText from the routine.
    // They always carry TerminatorRequired as well, so the end of the text is demanded only after
    // an outermost body read without that flag.
    if ((Flags & ParseFlag::TerminatorRequired) != 0)
      SkipKind(TerminatorKind());
    else if ((Flags & ParseFlag::BodyEndsText) != 0 && !IsKind(LexEnd))
      RaiseExpectedWords("end of expression");
  }
  return Block;
}

// Returns an empty string and reads nothing when a statement starts here. Otherwise it reads the
// name and the colon: for "Outer: WHILE" it returns Outer and leaves WHILE as the current token.
std::string TVXLExprParser::ParseLabel() {
  // A statement word missing from this table would be taken for a label. This is also what happens
  // to a misspelled one: SETT X = 1 is read as a label SETT and stops at the missing colon.
  for (std::string_view Word : StatementWords)
    if (IsKeyword(Word)) return std::string();
  if (!IsIdentifier()) RaiseExpectedWords("label name");
  std::string Label = GetTokenValue();
  NextToken();
  SkipKind(':');
  // The word is only tested, not read, because the caller dispatches on it. A label before IF,
  // CASE or a simple statement is refused here.
  if (!IsKeyword("BEGIN") && !IsKeyword("LOOP") && !IsKeyword("REPEAT") && !IsKeyword("WHILE") &&
      !IsKeyword("FOR"))
    RaiseExpectedWords("BEGIN, LOOP, REPEAT, WHILE, FOR");
  return Label;
}

// After END LOOP, END REPEAT and END WHILE: the loop's own label, unless the
// terminator follows.
void TVXLExprParser::ParseEndLabel(const std::string& Label) {
  // The terminator is only looked at. ParseProceduralStatement reads it at its end, so reading it
  // here would make that step fail.
  if (IsKind(TerminatorKind())) return;
  // A loop without a label accepts nothing but the terminator. For a labelled loop the closing
  // name is optional, but if present it must be the loop's own.
  if (Label.empty() || !IsKeyword(Label)) RaiseExpectedWords(Label);
  NextToken();
}

// ---- Procedural statements ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseProcStatement(uint8_t Code) {
  // Expects the statement's first keyword as the current token and steps past it, so callers must
  // finish every test on that keyword before the call.
  TokenPtr Statement = NewToken(TokenKind::ProceduralStatement, Code);
  NextToken();
  return Statement;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseValueList(TVXLParseFlags Flags) {
  TokenPtr List = NewToken(TokenKind::Clause, ClauseCode::Plain);
  do {
    AddChild(*List, ParseOr(Flags));
  } while (AcceptKind(','));
  return List;
}

// An assignment item: a clause (code 0) with the target on the left and the
// value on the right; either may be empty.
TVXLExprParser::TokenPtr TVXLExprParser::NewItem(TokenPtr Target, TokenPtr Value) {
  TokenPtr Item = NewToken(TokenKind::Clause, ClauseCode::Plain);
  SetOperands(*Item, std::move(Target), std::move(Value));
  return Item;
}

// Fills existing items in place and appends new ones when values outnumber them. With columns A, B
// and values 1, 2, 3 the result is A with 1, B with 2 and a third item without target. With fewer
// values than columns, the remaining items keep an empty right side.
void TVXLExprParser::ParseItemValues(TVXLExprToken& Items, TVXLParseFlags Flags) {
  SkipKind('(');
  int32_t Index = 0;
  do {
    TokenPtr Value = ParseOr(Flags);
    // Appending keeps the count in step with Index. Without columns, 0 < 0 fails and the first
    // item is appended; then Index and the count are both 1, so the next value is appended too.
    if (Index < Items.ArgCount()) {
      TVXLExprToken* Item = Items.Arg(Index);
      // Right is assigned directly rather than through SetOperands, so the link to the parent must
      // be set by hand.
      Value->Parent = Item;
      Item->Right = std::move(Value);
    } else {
      AddChild(Items, NewItem(nullptr, std::move(Value)));
    }
    ++Index;
  } while (AcceptKind(','));
  SkipKind(')');
}

// Reads one of three forms. Cursor and statement declarations add just the name list to the
// statement; a variable declaration adds the names, the data type and the default, which is null
// when absent.
void TVXLExprParser::ParseDeclare(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  TokenPtr Names = NewToken(TokenKind::Clause, ClauseCode::Plain);
  // The form is known only from the words after the name, so the first name starts as a variable
  // and its kind is changed later if needed.
  TVXLExprToken* First = AddChild(*Names, ParseName(TokenKind::VariableDeclaration, "variable name"));
  if (IsKeyword("SENSITIVE") || IsKeyword("INSENSITIVE") || IsKeyword("ASENSITIVE") || IsKeyword("CURSOR")) {
    First->Kind = TokenKind::CursorDeclaration;
    // A plain CURSOR counts as sensitive, the same as an explicit SENSITIVE.
    First->SetAux(CursorSensitivity::Sensitive);
    if (AcceptKeyword("INSENSITIVE"))
      First->SetAux(CursorSensitivity::Insensitive);
    else if (AcceptKeyword("ASENSITIVE"))
      First->SetAux(CursorSensitivity::Asensitive);
    else
      AcceptKeyword("SENSITIVE");
    SkipKeyword("CURSOR");
    // An empty clause marks WITH RETURN. WITHOUT RETURN and no wording at all both leave null, so
    // the tree does not tell them apart.
    TokenPtr WithReturn;
    if (IsKeyword("WITH")) {
      if ((Flags & ParseFlag::ResultCursors) == 0) RaiseInvalidExpression("result cursor declarations not allowed");
      WithReturn = NewToken(TokenKind::Clause, ClauseCode::Plain);
      NextToken();
      SkipKeyword("RETURN");
    } else if (AcceptKeyword("WITHOUT")) {
      SkipKeyword("RETURN");
    }
    AddChild(*First, std::move(WithReturn));
    SkipKeyword("FOR");
    // A cursor is declared for a statement name, not for query text written in place.
    AddChild(*First, ParseName(TokenKind::StatementName, "statement name"));
    AddChild(Statement, std::move(Names));
    return;
  }
  while (AcceptKind(',')) AddChild(*Names, ParseName(TokenKind::VariableDeclaration, "variable name"));
  // STATEMENT follows the whole list, so every name already collected has to change its kind.
  if (AcceptKeyword("STATEMENT")) {
    for (const auto& Name : Names->Args()) Name->Kind = TokenKind::StatementName;
    AddChild(Statement, std::move(Names));
    return;
  }
  AddChild(Statement, std::move(Names));
  TokenPtr Type = NewToken(TokenKind::DataType, 0);
  ParseDataType(*Type, false, false);
  AddChild(Statement, std::move(Type));
  // One type and one DEFAULT expression serve all names of the list.
  AddChild(Statement, AcceptKeyword("DEFAULT") ? ParseOr(Flags) : nullptr);
}

// IF and CASE: conditions and statement lists in matching order; ELSE adds
// an empty condition. For CASE with an operand each condition compares a
// copy of the operand with the WHEN expression.
void TVXLExprParser::ParseBranches(TVXLExprToken& Statement, TVXLParseFlags Flags, bool IsCase) {
  // The two clauses are matched by index. CASE X WHEN 1 ... WHEN 2 ... ELSE ... gives the
  // conditions X = 1, X = 2 and null, with three lists beside them. Anything added to one must be
  // added to the other.
  TokenPtr Conditions = NewToken(TokenKind::Clause, IsCase ? ClauseCode::CaseWhen : ClauseCode::IfConditions);
  TokenPtr Lists = NewToken(TokenKind::Clause, IsCase ? ClauseCode::CaseThen : ClauseCode::IfBlocks);
  const TVXLParseFlags ListFlags = Flags & ~ParseFlag::BeginRequired;
  TokenPtr Operand;
  if (IsCase) {
    // WHEN directly after CASE means there is no operand, and each condition then stands as
    // written.
    if (!IsKeyword("WHEN")) Operand = ParseOr(Flags);
    SkipKeyword("WHEN");
  }
  do {
    TokenPtr Condition = ParseOr(Flags);
    if (Operand) {
      TokenPtr Equal = NewToken(TokenKind::BinaryOperator, OperatorCode::Equal);
      Equal->SetDataType(DataTypeBoolean);
      // Each comparison owns its left side, so the operand is cloned for each WHEN. The original
      // serves only as a pattern and is not part of the finished tree.
      SetOperands(*Equal, CloneTree(Operand.get()), std::move(Condition));
      Condition = std::move(Equal);
    }
    AddChild(*Conditions, std::move(Condition));
    SkipKeyword("THEN");
    // The list stops at WHEN, ELSEIF, ELSE or END without reading it, which is what the loop
    // condition and the ELSE test below rely on.
    AddChild(*Lists, ParseBlock(ListFlags, std::string()));
  } while (AcceptKeyword(IsCase ? "WHEN" : "ELSEIF"));
  if (AcceptKeyword("ELSE")) {
    AddChild(*Conditions, nullptr);
    AddChild(*Lists, ParseBlock(ListFlags, std::string()));
  }
  SkipKeyword("END");
  SkipKeyword(IsCase ? "CASE" : "IF");
  AddChild(Statement, std::move(Conditions));
  AddChild(Statement, std::move(Lists));
}

// Adds three children: the orientation, the cursor name and the items, the last being null when
// neither columns nor INTO follow.
void TVXLExprParser::ParseFetch(TVXLExprToken& Statement) {
  // The order matters: the position plus one is stored as the orientation, from 1 for NEXT to 6
  // for RELATIVE, and the last two entries are those that take a count.
  static constexpr std::string_view Orientations[] = {"NEXT", "PRIOR", "FIRST", "LAST", "ABSOLUTE", "RELATIVE"};
  TokenPtr Orientation = NewToken(TokenKind::Clause, ClauseCode::Plain);
  for (int32_t I = 0; I < 6; ++I) {
    if (!AcceptKeyword(Orientations[I])) continue;
    Orientation->SetAux(I + 1);
    if (I >= 4) {
      // RELATIVE moves backwards by a negative count: the sign belongs to
      // the constant.
      const bool Negative = AcceptKind('-');
      TokenPtr Count = ParsePrimary(0);
      if (Negative) {
        // A sign can only be put in front of the text of a constant that has none yet. FETCH
        // RELATIVE -2 stores orientation 6 and a constant with the text -2.
        if (Count->Kind != TokenKind::Constant || Count->Text.empty() || Count->Text[0] == '-')
          RaiseExpectedWords("integer constant");
        Count->Text = "-" + Count->Text;
      }
      AddChild(*Orientation, std::move(Count));
    }
    break;
  }
  AddChild(Statement, std::move(Orientation));
  SkipKeyword("FROM");
  AddChild(Statement, ParseName(TokenKind::CursorName, "cursor name"));
  // Once a column list is given, INTO is no longer optional.
  if (!IsKind('(') && !IsKeyword("INTO")) {
    AddChild(Statement, nullptr);
    return;
  }
  TokenPtr Items = NewToken(TokenKind::Clause, ClauseCode::Plain);
  if (AcceptKind('(')) {
    do {
      AddChild(*Items, NewItem(ParseName(TokenKind::ColumnDefinition, "column name"), nullptr));
    } while (AcceptKind(','));
    SkipKind(')');
  }
  SkipKeyword("INTO");
  // Pairs variables with columns by position, as ParseItemValues does with values. (A, B) INTO X,
  // Y gives A with X and B with Y; without a column list each item has only its variable.
  int32_t Index = 0;
  do {
    TokenPtr Variable = ParseVariableReference();
    if (Index < Items->ArgCount()) {
      TVXLExprToken* Item = Items->Arg(Index);
      Variable->Parent = Item;
      Item->Right = std::move(Variable);
    } else {
      AddChild(*Items, NewItem(nullptr, std::move(Variable)));
    }
    ++Index;
  } while (AcceptKind(','));
  AddChild(Statement, std::move(Items));
}

// INSERT INTO cursor [ (columns) ] VALUES (values): items pair the i-th
// column with the i-th value; values beyond the columns get items without one.
void TVXLExprParser::ParseCursorInsert(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  SkipKeyword("INTO");
  AddChild(Statement, ParseName(TokenKind::CursorName, "cursor name"));
  TokenPtr Items = NewToken(TokenKind::Clause, ClauseCode::Plain);
  if (AcceptKind('(')) {
    do {
      AddChild(*Items, NewItem(ParseName(TokenKind::ColumnDefinition, "column name"), nullptr));
    } while (AcceptKind(','));
    SkipKind(')');
  }
  SkipKeyword("VALUES");
  // The column items must exist by now, since the values are placed into them by position.
  ParseItemValues(*Items, Flags);
  AddChild(Statement, std::move(Items));
}

// Selects the branch by the current word, and each branch reads its statement up to but not
// including the terminator. Label is used only by LOOP, REPEAT and WHILE.
TVXLExprParser::TokenPtr TVXLExprParser::ParseProceduralStatement(TVXLParseFlags Flags, const std::string& Label) {
  // Held until the method returns, because the bodies of IF, CASE and loops come back here through
  // ParseBlock and ParseBlockStatements.
  const TNestingGuard Nesting(*this, 1);
  MarkLine();
  TokenPtr Statement;
  if (IsKeyword("DECLARE")) {
    if ((Flags & ParseFlag::Declare) == 0) RaiseInvalidExpression("declarations not allowed");
    Statement = ParseProcStatement(ProcedureCode::Declare);
    ParseDeclare(*Statement, Flags);
  } else if (IsKeyword("RAISE")) {
    // RAISE ERROR may stand anywhere, while a bare RAISE needs a surrounding handler. The next
    // word is peeked at because RAISE itself has not been read yet. The bare form leaves both
    // children null.
    if ((Flags & ParseFlag::ExceptionHandling) == 0 && !PeekKeyword("ERROR"))
      RaiseInvalidExpression(NotAllowedHandling);
    Statement = ParseProcStatement(ProcedureCode::Raise);
    TokenPtr ErrorCode;
    TokenPtr Message;
    if (AcceptKeyword("ERROR")) {
      SkipKeyword("CODE");
      ErrorCode = ParsePredicate(Flags);
      SkipKeyword("MESSAGE");
      Message = ParsePredicate(Flags);
    }
    AddChild(*Statement, std::move(ErrorCode));
    AddChild(*Statement, std::move(Message));
  } else if (IsKeyword("SET")) {
    Statement = ParseProcStatement(ProcedureCode::Set);
    // The message and progress forms are recognised by their second word, so
    // that variables named PROGRESS or STATUS can still be assigned.
    if (IsKeyword("LOG") && PeekKeyword("MESSAGE"))
      Statement->Code = ProcedureCode::SetLogMessage;
    else if (IsKeyword("STATUS") && PeekKeyword("MESSAGE"))
      Statement->Code = ProcedureCode::SetStatusMessage;
    else if (IsKeyword("PROGRESS") && PeekKeyword("TO"))
      Statement->Code = ProcedureCode::SetProgress;
    // SET PROGRESS TO 50 takes this path, while SET PROGRESS = 50 is an assignment to a variable.
    // PROGRESS has no MESSAGE word to skip.
    if (Statement->Code != ProcedureCode::Set) {
      NextToken();
      if (Statement->Code != ProcedureCode::SetProgress) SkipKeyword("MESSAGE");
      SkipKeyword("TO");
      AddChild(*Statement, ParsePredicate(Flags));
    } else {
      do {
        // The target is read as a primary, since a full expression would take the equals sign as a
        // comparison and leave nothing to assign.
        TokenPtr Target = ParsePrimary(ParseFlag::TableQualifier);
        SkipKind('=');
        TokenPtr Value = ParseOr(Flags);
        AddChild(*Statement, NewItem(std::move(Target), std::move(Value)));
      } while (AcceptKind(','));
    }
  } else if (IsKeyword("ABORT")) {
    Statement = ParseProcStatement(ProcedureCode::Abort);
  } else if (IsKeyword("IF")) {
    Statement = ParseProcStatement(ProcedureCode::If);
    ParseBranches(*Statement, Flags, false);
  } else if (IsKeyword("CASE")) {
    Statement = ParseProcStatement(ProcedureCode::Case);
    ParseBranches(*Statement, Flags, true);
  } else if (IsKeyword("LOOP")) {
    Statement = ParseProcStatement(ProcedureCode::Loop);
    Statement->Name = Label;
    AddChild(*Statement, ParseBlock(Flags & ~ParseFlag::BeginRequired, std::string()));
    SkipKeyword("END");
    SkipKeyword("LOOP");
    ParseEndLabel(Label);
  } else if (IsKeyword("REPEAT")) {
    Statement = ParseProcStatement(ProcedureCode::Repeat);
    Statement->Name = Label;
    // The children follow the order of the text: REPEAT has the body first and then the condition,
    // WHILE the condition first. The body list stops by itself at UNTIL.
    AddChild(*Statement, ParseBlock(Flags & ~ParseFlag::BeginRequired, std::string()));
    SkipKeyword("UNTIL");
    AddChild(*Statement, ParseOr(Flags));
    SkipKeyword("END");
    SkipKeyword("REPEAT");
    ParseEndLabel(Label);
  } else if (IsKeyword("WHILE")) {
    Statement = ParseProcStatement(ProcedureCode::While);
    Statement->Name = Label;
    AddChild(*Statement, ParseOr(Flags));
    SkipKeyword("DO");
    AddChild(*Statement, ParseBlock(Flags & ~ParseFlag::BeginRequired, std::string()));
    SkipKeyword("END");
    SkipKeyword("WHILE");
    ParseEndLabel(Label);
  } else if (IsKeyword("ITERATE") || IsKeyword("LEAVE")) {
    // The keyword is tested in the argument, which is evaluated before ParseProcStatement moves
    // past it. CLOSE and REFRESH below rely on the same order.
    Statement = ParseProcStatement(IsKeyword("ITERATE") ? ProcedureCode::Iterate : ProcedureCode::Leave);
    // The label is optional and is only stored; whether an enclosing loop bears it is not checked
    // here.
    if (IsIdentifier()) {
      Statement->Name = GetTokenValue();
      NextToken();
    }
  } else if (IsKeyword("RETRY")) {
    if ((Flags & ParseFlag::Retry) == 0) RaiseInvalidExpression(NotAllowedHandling);
    Statement = ParseProcStatement(ProcedureCode::Retry);
  } else if (IsKeyword("CALL")) {
    Statement = ParseProcStatement(ProcedureCode::Call);
    AddChild(*Statement, ParseRoutineCall(Flags));
  } else if (IsKeyword("USE")) {
    if ((Flags & ParseFlag::Use) == 0) RaiseInvalidExpression("database operations not allowed");
    Statement = ParseProcStatement(ProcedureCode::Use);
    // USE without a name is valid and leaves a null child.
    AddChild(*Statement, IsKind(TerminatorKind())
                             ? nullptr
                             : ParseName(TokenKind::DatabaseName, "database name"));
  } else if (IsKeyword("START")) {
    Statement = ParseProcStatement(ProcedureCode::StartTransaction);
    SkipKeyword("TRANSACTION");
    // Stays null without ON TABLES, so a plain START TRANSACTION differs from one with a table
    // list, which has at least one entry.
    TokenPtr Tables;
    if (AcceptKeyword("ON")) {
      SkipKeyword("TABLES");
      Tables = NewToken(TokenKind::Clause, ClauseCode::Plain);
      do {
        AddChild(*Tables, ParseObjectName(0, std::string()));
      } while (AcceptKind(','));
    }
    AddChild(*Statement, std::move(Tables));
  } else if (IsKeyword("COMMIT")) {
    Statement = ParseProcStatement(ProcedureCode::Commit);
    AcceptKeyword("WORK");
    // The clause carries no content; its presence alone means NO FLUSH.
    TokenPtr NoFlush;
    if (IsKeyword("NO")) {
      NoFlush = NewToken(TokenKind::Clause, ClauseCode::Plain);
      NextToken();
      SkipKeyword("FLUSH");
    }
    AddChild(*Statement, std::move(NoFlush));
  } else if (IsKeyword("ROLLBACK")) {
    Statement = ParseProcStatement(ProcedureCode::Rollback);
    AcceptKeyword("WORK");
  } else if (IsKeyword("EXECUTE")) {
    Statement = ParseProcStatement(ProcedureCode::Execute);
    // The immediate form has one child, the expression for the statement text. The named form has
    // two, the statement name and the parameter values.
    if (AcceptKeyword("IMMEDIATE")) {
      Statement->Code = ProcedureCode::ExecuteImmediate;
      AddChild(*Statement, ParseAdditive(ParseFlag::TableQualifier));
    } else {
      AddChild(*Statement, ParseName(TokenKind::StatementReference, "statement name"));
      // Without USING the list is an empty clause rather than null, so this child always exists.
      // OPEN does the same.
      AddChild(*Statement, AcceptKeyword("USING") ? ParseValueList(ParseFlag::TableQualifier)
                                                  : NewToken(TokenKind::Clause, ClauseCode::Plain));
    }
  } else if (IsKeyword("PREPARE")) {
    Statement = ParseProcStatement(ProcedureCode::Prepare);
    AddChild(*Statement, ParseName(TokenKind::StatementReference, "statement name"));
    SkipKeyword("FROM");
    AddChild(*Statement, ParseAdditive(ParseFlag::TableQualifier));
  } else if (IsKeyword("UNPREPARE")) {
    Statement = ParseProcStatement(ProcedureCode::Unprepare);
    AddChild(*Statement, ParseName(TokenKind::StatementReference, "statement name"));
  } else if (IsKeyword("OPEN")) {
    Statement = ParseProcStatement(ProcedureCode::Open);
    AddChild(*Statement, ParseName(TokenKind::CursorName, "cursor name"));
    AddChild(*Statement, AcceptKeyword("USING") ? ParseValueList(ParseFlag::TableQualifier)
                                                : NewToken(TokenKind::Clause, ClauseCode::Plain));
  } else if (IsKeyword("CLOSE") || IsKeyword("REFRESH")) {
    Statement = ParseProcStatement(IsKeyword("CLOSE") ? ProcedureCode::Close : ProcedureCode::Refresh);
    AddChild(*Statement, ParseName(TokenKind::CursorName, "cursor name"));
  } else if (IsKeyword("FETCH")) {
    Statement = ParseProcStatement(ProcedureCode::Fetch);
    ParseFetch(*Statement);
  } else if (IsKeyword("INSERT")) {
    Statement = ParseProcStatement(ProcedureCode::Insert);
    ParseCursorInsert(*Statement, Flags);
  } else if (IsKeyword("UPDATE")) {
    Statement = ParseProcStatement(ProcedureCode::Update);
    AddChild(*Statement, ParseName(TokenKind::CursorName, "cursor name"));
    SkipKeyword("SET");
    TokenPtr Items = NewToken(TokenKind::Clause, ClauseCode::Plain);
    do {
      TokenPtr Column = ParseName(TokenKind::ColumnDefinition, "column name");
      SkipKind('=');
      TokenPtr Value = ParseOr(Flags);
      // Unlike INSERT, the column and its value stand together in the text, so each item is
      // complete at once and no pairing by position is needed.
      AddChild(*Items, NewItem(std::move(Column), std::move(Value)));
    } while (AcceptKind(','));
    AddChild(*Statement, std::move(Items));
  } else if (IsKeyword("DELETE")) {
    Statement = ParseProcStatement(ProcedureCode::Delete);
    SkipKeyword("FROM");
    AddChild(*Statement, ParseName(TokenKind::CursorName, "cursor name"));
  } else if ((Flags & ParseFlag::ExceptionHandling) != 0) {
    RaiseExpectedWords(
        "BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
        "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE");
  } else {
    RaiseExpectedWords(
        "BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
        "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE");
  }
  // Reads the terminator for all branches in one place. Statements inside a block always have the
  // flag set by ParseBlock.
  if ((Flags & ParseFlag::TerminatorRequired) != 0) SkipKind(TerminatorKind());
  return Statement;
}

// ---- Entry points for stored routine texts ----

void TVXLExprParser::ParseExternalOrBody(TVXLExprToken& Routine, TVXLParseFlags Flags) {
  // Adds exactly two children in either case, module name and body, one of them null. All routine
  // nodes thus share six slots: 0 parameters, 1 trigger rows, 2 function result, 3 always null, 4
  // module name, 5 body. The null children added by the methods below keep these positions.
  if (AcceptKeyword("EXTERNAL")) {
    SkipKeyword("NAME");
    AddChild(Routine, ParseName(TokenKind::ModuleName, "module name"));
    AddChild(Routine, nullptr);
    // An external routine has no block, so the test that ParseBlock makes after END has to be
    // repeated here.
    if ((Flags & ParseFlag::BodyEndsText) != 0 && !IsKind(LexEnd)) RaiseExpectedWords("end of expression");
    return;
  }
  AddChild(Routine, nullptr);
  AddChild(Routine, ParseRoutineBody(Flags));
}

// Creates the row names that a trigger body can refer to. The stored number equals the child
// index: 0 for the old row, 1 for the new one.
TVXLExprParser::TokenPtr TVXLExprParser::NewTriggerRows() {
  TokenPtr Rows = NewToken(TokenKind::Clause, ClauseCode::Plain);
  TokenPtr OldRow = NewToken(TokenKind::TriggerPart, 0);
  OldRow->Name = "OldRow";
  OldRow->SetAux(0);
  TokenPtr NewRow = NewToken(TokenKind::TriggerPart, 0);
  NewRow->Name = "NewRow";
  NewRow->SetAux(1);
  AddChild(*Rows, std::move(OldRow));
  AddChild(*Rows, std::move(NewRow));
  return Rows;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseFunction(TVXLParseFlags Flags) {
  SkipKeyword("FUNCTION");
  TokenPtr Routine = ParseName(TokenKind::FunctionName, "function name");
  AddChild(*Routine, ParseRoutineParams(0));
  AddChild(*Routine, nullptr);
  SkipKeyword("RETURNS");
  AddChild(*Routine, ParseFunctionResult());
  AddChild(*Routine, nullptr);
  // Of the routine kinds here, only functions add the Return flag; the others pass on what the
  // caller gave.
  ParseExternalOrBody(*Routine, Flags | ParseFlag::Return);
  return Routine;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseProcedure(TVXLParseFlags Flags) {
  SkipKeyword("PROCEDURE");
  TokenPtr Routine = ParseName(TokenKind::ProcedureName, "procedure name");
  AddChild(*Routine, ParseRoutineParams(DefOption::OutputParams));
  // Fills slots 1 to 3; ParseExternalOrBody adds 4 and 5.
  for (int I = 0; I < 3; ++I) AddChild(*Routine, nullptr);
  ParseExternalOrBody(*Routine, Flags);
  return Routine;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseScript(TVXLParseFlags Flags) {
  SkipKeyword("SCRIPT");
  // A script has no name of its own, so the node is created directly instead of by ParseName.
  TokenPtr Script = NewToken(TokenKind::Script, 0);
  AddChild(*Script, ParseRoutineParams(DefOption::OutputParams));
  // Fills slots 1 to 4. A script cannot be external, so the module slot is null and the body still
  // lands in slot 5.
  for (int I = 0; I < 4; ++I) AddChild(*Script, nullptr);
  AddChild(*Script, ParseRoutineBody(Flags));
  return Script;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseJob(TVXLParseFlags Flags) {
  SkipKeyword("JOB");
  TokenPtr Routine = ParseName(TokenKind::JobName, "job name");
  // The call is made even for a routine kind without a parameter list, so that slot 0 is filled
  // and the body keeps its index.
  AddChild(*Routine, ParseRoutineParams(DefOption::NoParamList));
  for (int I = 0; I < 4; ++I) AddChild(*Routine, nullptr);
  AddChild(*Routine, ParseRoutineBody(Flags));
  return Routine;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseTrigger(TVXLParseFlags Flags) {
  SkipKeyword("TRIGGER");
  TokenPtr Routine = ParseName(TokenKind::TriggerName, "trigger name");
  AddChild(*Routine, ParseRoutineParams(DefOption::NoParamList));
  // Takes slot 1, which is null in the other routine kinds; three nulls then lead up to the body
  // in slot 5.
  AddChild(*Routine, NewTriggerRows());
  for (int I = 0; I < 3; ++I) AddChild(*Routine, nullptr);
  AddChild(*Routine, ParseRoutineBody(Flags));
  return Routine;
}

}  // namespace vxl
