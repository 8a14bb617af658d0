// Definition statements: CREATE, ALTER and DROP of every object kind of the
// configuration and of a database catalog.
#include <string_view>

#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"

namespace vxl {

namespace {

// A name in double quotes with every double quote inside doubled, as the
// stored texts of routines carry it (the entry points read it back).
std::string QuotedName(const std::string& Name) {
  // The quotes around the name are part of the result, so a name a"b comes back as "a""b" and an
  // empty name as two double quotes with nothing between them.
  std::string S = "\"";
  for (char C : Name) {
    if (C == '"') S += '"';
    S += C;
  }
  return S + '"';
}

// Text without the blanks and line breaks that end it.
std::string TrimmedRight(std::string S) {
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.pop_back();
  // The cast to unsigned char above matters for non-ASCII text: with a signed char, bytes from
  // 0x80 up would be negative, compare below the blank and be cut off. Control characters at the
  // end go as well as blanks, and text made only of these becomes empty.
  return S;
}

// Words that end the constraints of a column definition.
constexpr std::string_view ColumnConstraintStops[] = {"DESCRIPTION", "VERSION", "ENCRYPTED", "INDEX",
                                                      "BLOB",        "PUBLISH", "MAX"};

// Only looks at the current token and consumes nothing, so ParseConstraint still finds the word.
// REFERENCES is left out because ParseConstraint takes it as an opening word only for a column
// constraint, not for a table constraint.
bool IsConstraintWord(TVXLExprParser& P) {
  return P.IsKeyword("CONSTRAINT") || P.IsKeyword("PRIMARY") || P.IsKeyword("UNIQUE") ||
         P.IsKeyword("FOREIGN") || P.IsKeyword("CHECK");
}

}  // namespace

// ---- Shared pieces ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseOptionalValue(std::string_view Word, std::string_view Then) {
  // Null means the clause was not written. Callers pass that null straight to AddChild, where it
  // holds the clause's position, so later children keep their fixed index. If Then is given, that
  // second word must follow before the value.
  if (!AcceptKeyword(Word)) return nullptr;
  if (!Then.empty()) SkipKeyword(Then);
  return ParsePrimary(0);
}

// Clearing SchemaQualifier makes ParseObjectName raise at a dot, so S.T is refused as the target
// of a definition statement whatever flags the caller had. The database name is left empty.
TVXLExprParser::TokenPtr TVXLExprParser::ParseDdlObjectName(TVXLParseFlags Flags) {
  return ParseObjectName(Flags & ~ParseFlag::SchemaQualifier, std::string());
}

// Reads the text collected since the last MarkTextStart, so it has to be called right after the
// part to be kept, before an optional DESCRIPTION or other trailing clause is parsed.
std::string TVXLExprParser::GetMarkedSource() const { return TrimmedRight(GetMarkedText()); }

// DDL statement token: kind 20 with the object kind in Aux.
TVXLExprParser::TokenPtr TVXLExprParser::NewDdlStatement(uint8_t Code, TVXLObjectKind Kind) {
  // ParseCreateOrAlter and ParseDrop pass 0 as the kind and set Aux once the object word has been
  // read, since the token is made before that word is known.
  TokenPtr Statement = NewToken(TokenKind::Statement, Code);
  Statement->SetAux(Kind);
  return Statement;
}

// ---- Column definitions ----

// The column token's positions 0 to 5 after its name: data type,
// COMPRESSION, DEFAULT / GENERATED / COMPUTED, NOT NULL, constraints,
// DESCRIPTION. AlterAdd: the constraint loop stops at AT and not at ')'.
void TVXLExprParser::ParseColumnDefinition(TVXLExprToken& Column, bool AlterAdd) {
  // Children are told apart by position alone, so each part adds a child even when absent. For A
  // INTEGER NOT NULL the type is at 0, the NOT NULL clause at 3, and 1, 2, 4 and 5 are null. The
  // parts must also be written in this order.
  TokenPtr Type = NewToken(TokenKind::DataType, 0);
  ParseDataType(*Type, true, false);
  AddChild(Column, std::move(Type));
  AddChild(Column, ParseCompression());
  // GENERATED, COMPUTED and DEFAULT exclude each other and share position 2; the Code of the
  // clause tells them apart. The words are only peeked at here because the called methods consume
  // them. ParseDefault(true) returns null when DEFAULT is missing, which covers a column with none
  // of the three.
  if (IsKeyword("GENERATED"))
    AddChild(Column, ParseGenerated());
  else if (IsKeyword("COMPUTED"))
    AddChild(Column, ParseComputed());
  else
    AddChild(Column, ParseDefault(true));
  AddChild(Column, ParseNotNull());

  // Looks for a token that may follow the constraints. Besides DESCRIPTION, the stop words open
  // table options: in ALTER TABLE no parenthesis closes the column, so without them an option such
  // as VERSION would be taken for a constraint and raise an error.
  auto AtConstraintEnd = [&]() {
    for (std::string_view Word : ColumnConstraintStops)
      if (IsKeyword(Word)) return true;
    // AT gives the position of an added column and is read by ParseAlteration after this method
    // returns, so it must not reach ParseConstraint.
    if (AlterAdd && IsKeyword("AT")) return true;
    return IsKind(',') || (!AlterAdd && IsKind(')')) || IsKind(TerminatorKind()) || IsKind(LexEnd);
  };
  // The clause is created with the first constraint, so a column without constraints has null at
  // position 4 and not an empty list.
  TokenPtr Constraints;
  // Constraints follow one another without commas, since a comma starts the next column or
  // alteration. A token that neither ends the list nor starts a constraint makes ParseConstraint
  // raise, so the loop cannot spin in place.
  while (!AtConstraintEnd()) {
    if (!Constraints) Constraints = NewToken(TokenKind::Clause, ClauseCode::Plain);
    // With NoColumnList the constraint gets null in place of its column names; it applies to the
    // column that holds it.
    AddChild(*Constraints, ParseConstraint(DefOption::NoColumnList));
  }
  AddChild(Column, std::move(Constraints));
  // A DESCRIPTION directly after a column belongs to the column, even in ALTER TABLE, where the
  // table's own DESCRIPTION option could also follow the last alteration.
  AddChild(Column, ParseOptionalValue("DESCRIPTION"));
}

// A table constraint with its DESCRIPTION as the sixth argument.
TVXLExprParser::TokenPtr TVXLExprParser::ParseTableConstraint() {
  // ParseConstraint leaves five children on each path it returns from, so the description lands at
  // index 5. ParseAlteration pads its description-only constraint to the same index; a change to
  // the count must be made in both places.
  TokenPtr Constraint = ParseConstraint(DefOption::ColumnListRequired);
  AddChild(*Constraint, ParseOptionalValue("DESCRIPTION"));
  return Constraint;
}

// An ALTER TABLE item (or a definition of CREATE TABLE, code ADD).
TVXLExprParser::TokenPtr TVXLExprParser::NewAlteration(uint8_t Code, TokenPtr Subject) {
  // The code tells what to do and the single child tells to what: a column, a constraint or a LIKE
  // table. CREATE TABLE wraps its definitions in the same items as ALTER TABLE, with the code Add.
  TokenPtr Item = NewToken(TokenKind::Clause, Code);
  AddChild(*Item, std::move(Subject));
  return Item;
}

// ---- CREATE TABLE and ALTER TABLE ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseLikeTable(TVXLParseFlags Flags) {
  // The index of a word here is also its argument position on the table token: IDENTITY 0,
  // DEFAULTS 1, GENERATED 2. LIKE T INCLUDING DEFAULTS EXCLUDING IDENTITY therefore sets a clause
  // at 1 and leaves 0 and 2 null.
  static constexpr std::string_view Words[] = {"IDENTITY", "DEFAULTS", "GENERATED"};
  TokenPtr Like = ParseObjectName(Flags, std::string());
  Like->SetArgCount(3);
  // Tracks the words already settled apart from the arguments, because an excluded word leaves its
  // argument null just like one that was not mentioned. Once all three are settled, the loop stops
  // looking for more.
  bool Decided[3] = {false, false, false};
  auto FirstEmpty = [&]() -> int32_t {
    for (int32_t I = 0; I < 3; ++I)
      if (!Decided[I]) return I;
    return -1;
  };
  while (FirstEmpty() >= 0 && (IsKeyword("INCLUDING") || IsKeyword("EXCLUDING"))) {
    const bool Including = IsKeyword("INCLUDING");
    NextToken();
    int32_t Found = -1;
    for (int32_t I = 0; I < 3 && Found < 0; ++I)
      if (IsKeyword(Words[I])) Found = I;
    // Raises for a word outside the list and for a second INCLUDING of the same word, naming the
    // first word still open. The loop condition has just shown that one is open, so FirstEmpty
    // cannot give -1 as an index here.
    if (Found < 0 || (Including && Like->Arg(Found) != nullptr)) RaiseExpectedWords(Words[FirstEmpty()]);
    Decided[Found] = true;
    if (Including) {
      TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Plain);
      // SetArg fills a given position where AddChild would append, so the parent is set by hand,
      // and before the move, after which Clause is empty.
      Clause->Parent = Like.get();
      Like->SetArg(Found, std::move(Clause));
    }
    NextToken();
  }
  return Like;
}

// The statement gets the name at 0, the AS form at 1, the definitions at 2 and the table options
// from 3 on. Three spellings are read: AS with a query, a list of bare column names followed by AS
// and a query, and a list of full definitions.
void TVXLExprParser::ParseCreateTable(TVXLExprToken& Statement, TVXLParseFlags Flags, bool Temporary) {
  TokenPtr Name = ParseDdlObjectName(Flags);
  if (Temporary) Name->SetAux(1);
  AddChild(Statement, std::move(Name));
  TokenPtr AsForm;
  TokenPtr Definitions = NewToken(TokenKind::Clause, ClauseCode::Plain);
  if (IsKeyword("AS")) {
    // A non-null AsForm also serves as the flag for the AS spelling in the rest of the method; it
    // receives the query as its first child further down.
    AsForm = NewToken(TokenKind::Clause, ClauseCode::Plain);
  } else {
    SkipKind('(');
    bool First = true;
    do {
      // Once the list is known to be bare names, constraint words and LIKE are no longer tested,
      // and each entry is read as a column name.
      if (!AsForm && IsConstraintWord(*this)) {
        AddChild(*Definitions, NewAlteration(ClauseCode::Add, ParseTableConstraint()));
      } else if (!AsForm && AcceptKeyword("LIKE")) {
        AddChild(*Definitions, NewAlteration(ClauseCode::Add, ParseLikeTable(Flags)));
      } else {
        TokenPtr Column = ParseName(TokenKind::ColumnDefinition, "column name");
        // A comma right after the first name means no data type follows, so (A, B) is a name list
        // for an AS query, while (A INTEGER, B DATE) is a list of definitions. The choice is made
        // at the first entry only and holds for the whole list.
        if (First && IsKind(',')) AsForm = NewToken(TokenKind::Clause, ClauseCode::Plain);
        if (!AsForm) ParseColumnDefinition(*Column, false);
        AddChild(*Definitions, NewAlteration(ClauseCode::Add, std::move(Column)));
      }
      First = false;
    } while (AcceptKind(','));
    SkipKind(')');
  }
  if (AsForm && AcceptKeyword("AS")) {
    // The query of the AS form is read with NoOrderBy added and DynamicParams removed, whatever
    // the statement's own flags allow.
    const TVXLParseFlags QueryFlags = (Flags | ParseFlag::NoOrderBy) & ~ParseFlag::DynamicParams;
    TokenPtr Query;
    if (AcceptKind('(')) {
      Query = ParseQueryExpression(QueryFlags);
      Query->Parenthesized = true;
      SkipKind(')');
    } else {
      Query = ParseQueryExpression(QueryFlags);
    }
    AddChild(*AsForm, std::move(Query));
    // WITH DATA or WITH NO DATA is required after the query. The second child of the AS form
    // records which: a clause for DATA, null for NO DATA.
    SkipKeyword("WITH");
    if (AcceptKeyword("NO")) {
      SkipKeyword("DATA");
      AddChild(*AsForm, nullptr);
    } else {
      SkipKeyword("DATA");
      AddChild(*AsForm, NewToken(TokenKind::Clause, ClauseCode::Plain));
    }
  }
  // The order of these two calls fixes the layout: the AS form, or null, at 1 and the definitions
  // at 2. ParseTableOptions keeps only the first three children, so it has to run after both.
  AddChild(Statement, std::move(AsForm));
  AddChild(Statement, std::move(Definitions));
  ParseTableOptions(Statement);
}

// Reads one comma-separated item of ALTER TABLE. The leading verb gives the item's code, then a
// constraint word or a column name decides the subject. Column subjects end up with eight
// positions: 0 to 5 as in ParseColumnDefinition, 6 for AT or MOVE TO, 7 for RESTART WITH.
TVXLExprParser::TokenPtr TVXLExprParser::ParseAlteration() {
  uint8_t Code = ClauseCode::Add;
  if (AcceptKeyword("ALTER"))
    Code = ClauseCode::AlterItem;
  else if (AcceptKeyword("DROP"))
    Code = ClauseCode::DropItem;
  else
    SkipKeyword("ADD");

  if (IsConstraintWord(*this)) {
    // ADD leaves the constraint word unread for ParseTableConstraint, which reads the optional
    // name itself. ALTER and DROP address an existing constraint, so they require the word
    // CONSTRAINT and a name.
    if (Code == ClauseCode::Add) return NewAlteration(Code, ParseTableConstraint());
    SkipKeyword("CONSTRAINT");
    TokenPtr Name = ParseName(TokenKind::ConstraintName, "constraint name");
    if (Code == ClauseCode::DropItem) return NewAlteration(Code, std::move(Name));
    TokenPtr Constraint;
    if (AcceptKeyword("AS")) {
      Constraint = ParseTableConstraint();
      // The name after ALTER CONSTRAINT wins: it replaces a name given inside the new definition,
      // and fills it in when the definition has none.
      Constraint->Name = Name->Name;
    } else if (AcceptKeyword("DESCRIPTION")) {
      // Only the description changes, so the name token itself becomes the constraint. Five empty
      // children stand for the definition and put the new text at index 5, where
      // ParseTableConstraint puts it.
      Constraint = std::move(Name);
      Constraint->Code = ClauseCode::Description;
      for (int I = 0; I < 5; ++I) AddChild(*Constraint, nullptr);
      AddChild(*Constraint, ParsePrimary(0));
    } else {
      RaiseExpectedWords("AS, DESCRIPTION");
    }
    return NewAlteration(Code, std::move(Constraint));
  }

  // The word COLUMN is optional, so the result is ignored: ADD COLUMN C and ADD C read the same.
  AcceptKeyword("COLUMN");
  TokenPtr Column = ParseName(TokenKind::ColumnDefinition, "column name");
  if (Code == ClauseCode::Add) {
    // The six parts of the definition are followed by the AT value at 6 and null at 7, giving the
    // eight positions used for all column items.
    ParseColumnDefinition(*Column, true);
    AddChild(*Column, ParseOptionalValue("AT"));
    AddChild(*Column, nullptr);
  } else if (Code == ClauseCode::DropItem) {
    // A dropped column needs only its name; the eight positions are still created, empty, so that
    // a reader can index them as for the other items.
    Column->SetArgCount(8);
  } else if (AcceptKeyword("AS")) {
    // The AS form restates the full definition and takes no AT, hence false and two empty
    // positions for 6 and 7.
    ParseColumnDefinition(*Column, false);
    AddChild(*Column, nullptr);
    AddChild(*Column, nullptr);
  } else {
    // The remaining forms change a single property. The column's Code names the change and its
    // value goes to the position that property has in a full definition; the other positions stay
    // null. MOVE TO 3, for instance, sets the code MoveTo and puts the 3 at position 6.
    Column->SetArgCount(8);
    auto Put = [&](int32_t Position, TokenPtr Value) {
      if (Value) Value->Parent = Column.get();
      Column->SetArg(Position, std::move(Value));
    };
    if (AcceptKeyword("MOVE")) {
      SkipKeyword("TO");
      Column->Code = ClauseCode::MoveTo;
      Put(6, ParsePrimary(0));
    } else if (AcceptKeyword("SET")) {
      Column->Code = ClauseCode::SetDefault;
      Put(2, ParseDefault(false));
    } else if (AcceptKeyword("DROP")) {
      SkipKeyword("DEFAULT");
      Column->Code = ClauseCode::DropDefault;
    } else if (AcceptKeyword("DESCRIPTION")) {
      Column->Code = ClauseCode::Description;
      Put(5, ParsePrimary(0));
    } else if (AcceptKeyword("RESTART")) {
      SkipKeyword("WITH");
      Column->Code = ClauseCode::RestartWith;
      Put(7, ParsePrimary(0));
    } else {
      RaiseExpectedWords("SET, DROP, MOVE, DESCRIPTION, RESTART");
    }
  }
  return NewAlteration(Code, std::move(Column));
}

void TVXLExprParser::ParseAlterTable(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  // The null at position 1 stands where CREATE TABLE keeps its AS form, so alterations sit at 2
  // and table options from 3 on in both statements.
  AddChild(Statement, ParseDdlObjectName(Flags));
  AddChild(Statement, nullptr);
  TokenPtr Alterations = NewToken(TokenKind::Clause, ClauseCode::Plain);
  // An ALTER TABLE may change table options only; the alterations clause is then present but
  // empty, not null.
  if (IsKeyword("ADD") || IsKeyword("ALTER") || IsKeyword("DROP")) {
    do {
      // After a comma another item must follow. The test is made here because ParseAlteration
      // treats a missing ALTER or DROP as ADD and would name only that word as expected.
      if (!IsKeyword("ADD") && !IsKeyword("ALTER") && !IsKeyword("DROP")) RaiseExpectedWords("ADD, ALTER, DROP");
      AddChild(*Alterations, ParseAlteration());
    } while (AcceptKind(','));
  }
  AddChild(Statement, std::move(Alterations));
  ParseTableOptions(Statement);
}

// ---- Bodies shared by CREATE and ALTER ----

void TVXLExprParser::ParseDatabaseBody(TVXLExprToken& Statement) {
  // Positions are name 0, path 1, encryption 2 and description 3. IN MEMORY leaves the path null,
  // which is the only mark of a database in memory.
  AddChild(Statement, ParseName(TokenKind::DatabaseName, "database name"));
  if (AcceptKeyword("PATH")) {
    AddChild(Statement, ParsePrimary(0));
  } else if (AcceptKeyword("IN")) {
    SkipKeyword("MEMORY");
    AddChild(Statement, nullptr);
  } else {
    RaiseExpectedWords("PATH, IN");
  }
  TokenPtr Encrypted;
  if (IsKeyword("ENCRYPTED")) {
    Encrypted = NewConstant(DataTypeBoolean, "TRUE");
    NextToken();
    SkipKeyword("CATALOG");
  }
  AddChild(Statement, std::move(Encrypted));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

void TVXLExprParser::ParseUserBody(TVXLExprToken& Statement) {
  // The password is required by ALTER as well as CREATE, because both share this body; changing
  // only a description still means giving the password.
  AddChild(Statement, ParseName(TokenKind::UserName, "user name"));
  SkipKeyword("PASSWORD");
  AddChild(Statement, ParsePrimary(0));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

// The body of a stored routine, trigger or job is kept as its source text
// and read back through its own entry with that entry's flag word; the
// definition statement reads the body with the same word (the body need not
// end the text there), so that it never accepts a body its catalog could not
// load again (a sub-query or USE where the stored text forbids them).
static TVXLParseFlags StoredBodyFlags(TVXLParseFlags EntryFlags) { return EntryFlags & ~ParseFlag::BodyEndsText; }

void TVXLExprParser::ParseJobBody(TVXLExprToken& Statement, TVXLParseFlags) {
  TokenPtr Job = ParseName(TokenKind::JobName, "job name");
  // The job token moves into the statement at once, and the returned pointer is kept to fill it
  // after the schedule has been read. The statement holds the name at 0, the user at 1, the FROM
  // and TO values at 2 and 3, the schedule at 4 to 9, the BETWEEN values at 10 and 11, the
  // category at 12 and the description at 13.
  TVXLExprToken* Routine = AddChild(Statement, std::move(Job));
  SkipKeyword("RUN");
  SkipKeyword("AS");
  AddChild(Statement, ParseName(TokenKind::UserName, "user name"));
  SkipKeyword("FROM");
  AddChild(Statement, ParsePrimary(0));
  SkipKeyword("TO");
  AddChild(Statement, ParsePrimary(0));

  // The schedule clause (4) and positions 5 to 9.
  TokenPtr Schedule = NewToken(TokenKind::Clause, ClauseCode::Plain);
  TokenPtr Slots[5];
  if (AcceptKeyword("ONCE")) {
    Schedule->SetAux(0);
  } else if (AcceptKeyword("HOURLY")) {
    Schedule->SetAux(6);
  } else if (AcceptKeyword("DAILY")) {
    Schedule->SetAux(1);
  } else if (AcceptKeyword("WEEKLY")) {
    Schedule->SetAux(2);
    SkipKeyword("ON");
    Slots[1] = ParseDayList();
  } else if (AcceptKeyword("MONTHLY")) {
    Schedule->SetAux(3);
    SkipKeyword("ON");
    if (AcceptKeyword("DAY")) {
      Slots[2] = ParsePrimary(0);
    } else {
      // The ordinal is stored as its number and the weekday hangs below it: THIRD Tue becomes the
      // constant 3 with the child 2, and LAST counts as 5. If no ordinal word is found, no token
      // is skipped and the weekday is read directly.
      static constexpr std::string_view Ordinals[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "LAST"};
      std::string Ordinal;
      for (int32_t I = 0; I < 5 && Ordinal.empty(); ++I)
        if (IsKeyword(Ordinals[I])) Ordinal = std::to_string(I + 1);
      Slots[3] = NewConstant(DataTypeInteger, Ordinal);
      if (!Ordinal.empty()) NextToken();
      AddChild(*Slots[3], ParseSingleDay());
    }
    SkipKeyword("OF");
    Slots[4] = ParseMonthList();
  } else if (AcceptKeyword("EVERY")) {
    Slots[0] = ParsePrimary(0);
    if (AcceptKeyword("HOURS")) {
      Schedule->SetAux(7);
    } else if (AcceptKeyword("DAYS")) {
      Schedule->SetAux(4);
    } else if (AcceptKeyword("WEEKS")) {
      Schedule->SetAux(5);
      SkipKeyword("ON");
      Slots[1] = ParseDayList();
    } else {
      RaiseExpectedWords("DAYS, WEEKS");
    }
  } else {
    RaiseExpectedWords("ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY");
  }
  AddChild(Statement, std::move(Schedule));
  // All five slots are added, null or not, so the values after them keep positions 10 to 13 for
  // each kind of schedule.
  for (TokenPtr& Slot : Slots) AddChild(Statement, std::move(Slot));

  SkipKeyword("BETWEEN");
  AddChild(Statement, ParsePrimary(0));
  SkipKeyword("AND");
  AddChild(Statement, ParsePrimary(0));
  AddChild(Statement, ParseOptionalValue("CATEGORY"));

  // Jobs, triggers and routines share one layout: parameters at 0, trigger rows at 1, the function
  // result at 2, an external module at 4 and the body at 5. A job has an empty parameter list and
  // no other parts, so four nulls lead up to the body.
  AddChild(*Routine, ParseRoutineParams(DefOption::NoParamList));
  for (int I = 0; I < 4; ++I) AddChild(*Routine, nullptr);
  // The mark is set directly before the body and the text is taken directly after it, so neither
  // the schedule nor the DESCRIPTION gets into the stored source. A job named Nightly is stored as
  // JOB "Nightly", a line break and the body.
  MarkTextStart();
  AddChild(*Routine, ParseRoutineBody(StoredBodyFlags(ParseFlags::Job)));
  Statement.Text = "JOB " + QuotedName(Routine->Name) + "\r\n" + GetMarkedSource();
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

void TVXLExprParser::ParseTriggerBody(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  // The statement holds the trigger at 0, the OF columns at 1, the table at 2, the WHEN clause at
  // 3 and the description at 4. The trigger token is completed through this pointer once the
  // header has been read.
  TVXLExprToken* Routine = AddChild(Statement, ParseName(TokenKind::TriggerName, "trigger name"));
  enum { Before, After, Error } Timing = Before;
  if (AcceptKeyword("BEFORE"))
    Timing = Before;
  else if (AcceptKeyword("AFTER"))
    Timing = After;
  else if (AcceptKeyword("ERROR"))
    Timing = Error;
  else
    RaiseExpectedWords("BEFORE, AFTER, ERROR");
  // Rows follow the order of the Timing enumerators and columns the values of Event, so AFTER
  // UPDATE picks Codes[1][1], AfterUpdate. Reordering the enum without the table would silently
  // swap triggers.
  static constexpr uint8_t Codes[3][3] = {
      {ClauseCode::BeforeInsert, ClauseCode::BeforeUpdate, ClauseCode::BeforeDelete},
      {ClauseCode::AfterInsert, ClauseCode::AfterUpdate, ClauseCode::AfterDelete},
      {ClauseCode::ErrorInsert, ClauseCode::ErrorUpdate, ClauseCode::ErrorDelete}};
  int32_t Event = 0;
  if (AcceptKeyword("INSERT"))
    Event = 0;
  else if (AcceptKeyword("UPDATE"))
    Event = 1;
  else if (AcceptKeyword("DELETE"))
    Event = 2;
  else
    RaiseExpectedWords("INSERT, UPDATE, DELETE");
  Routine->Code = Codes[Timing][Event];

  TokenPtr Columns;
  // OF is accepted only for BEFORE UPDATE and AFTER UPDATE. Elsewhere the word stays unread and
  // the ON expected next fails on it. Without a list, position 1 is null.
  if (Event == 1 && Timing != Error && AcceptKeyword("OF")) {
    Columns = NewToken(TokenKind::Clause, ClauseCode::Plain);
    do {
      AddChild(*Columns, ParseName(TokenKind::ColumnDefinition, "column name"));
    } while (AcceptKind(','));
  }
  AddChild(Statement, std::move(Columns));
  SkipKeyword("ON");
  AddChild(Statement, ParseDdlObjectName(Flags));
  // The condition of an error trigger is parsed with ExceptionHandling added, in line with the
  // separate ErrorTrigger flag word its body gets below.
  AddChild(Statement, ParseTriggerWhen(Timing == Error ? Flags | ParseFlag::ExceptionHandling : Flags));

  AddChild(*Routine, ParseRoutineParams(DefOption::NoParamList));
  // Triggers are the one kind here that uses position 1 of the routine layout; the result, the
  // following position and the module stay null ahead of the body at 5.
  AddChild(*Routine, NewTriggerRows());
  for (int I = 0; I < 3; ++I) AddChild(*Routine, nullptr);
  MarkTextStart();
  const TVXLParseFlags BodyFlags = StoredBodyFlags(Timing == Error ? ParseFlags::ErrorTrigger : ParseFlags::Trigger);
  AddChild(*Routine, ParseRoutineBody(BodyFlags));
  Statement.Text = "TRIGGER " + QuotedName(Routine->Name) + "\r\n" + GetMarkedSource();
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

void TVXLExprParser::ParseIndexBody(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  // Positions are name 0, table 1, columns 2 and description 3. ParseSortOptions appends what it
  // finds to each column, so a column may have a collation, a direction, both or no child at all.
  AddChild(Statement, ParseName(TokenKind::IndexName, "index name"));
  SkipKeyword("ON");
  AddChild(Statement, ParseDdlObjectName(Flags));
  TokenPtr Columns = NewToken(TokenKind::Clause, ClauseCode::Plain);
  SkipKind('(');
  do {
    TVXLExprToken* Column = AddChild(*Columns, ParseName(TokenKind::ColumnDefinition, "column name"));
    ParseSortOptions(*Column, DefOption::SortDirection);
  } while (AcceptKind(','));
  SkipKind(')');
  AddChild(Statement, std::move(Columns));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

void TVXLExprParser::ParseTextIndexBody(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  AddChild(Statement, ParseName(TokenKind::IndexName, "index name"));
  SkipKeyword("ON");
  AddChild(Statement, ParseDdlObjectName(Flags));
  TokenPtr Columns = NewToken(TokenKind::Clause, ClauseCode::Plain);
  SkipKind('(');
  // A text index takes exactly one column: there is no loop, so a comma fails at the closing
  // parenthesis. The option word 0 lets ParseSortOptions read a COLLATE but no ASC or DESC.
  TVXLExprToken* Column = AddChild(*Columns, ParseName(TokenKind::ColumnDefinition, "column name"));
  ParseSortOptions(*Column, 0);
  SkipKind(')');
  AddChild(Statement, std::move(Columns));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
  // The three trailing options take positions 4 to 6 and must be written in this order after
  // DESCRIPTION; one that is absent leaves null. The word length is a value, the other two are
  // names.
  TokenPtr WordLength;
  if (AcceptKeyword("INDEXED")) {
    SkipKeyword("WORD");
    SkipKeyword("LENGTH");
    WordLength = ParsePrimary(0);
  }
  AddChild(Statement, std::move(WordLength));
  TokenPtr FilterColumn;
  if (AcceptKeyword("FILTER")) {
    SkipKeyword("TYPE");
    SkipKeyword("COLUMN");
    FilterColumn = ParseName(TokenKind::ColumnDefinition, "column name");
  }
  AddChild(Statement, std::move(FilterColumn));
  TokenPtr Generator;
  if (AcceptKeyword("WORD")) {
    SkipKeyword("GENERATOR");
    Generator = ParseName(TokenKind::WordGeneratorName, "word generator name");
  }
  AddChild(Statement, std::move(Generator));
}

void TVXLExprParser::ParseViewBody(TVXLExprToken& Statement, TVXLParseFlags Flags) {
  AddChild(Statement, ParseName(TokenKind::ViewName, "view name"));
  SkipKeyword("AS");
  // The stored text of a view is the bare query, without the name or a leading word as the
  // routines have. It is taken before WITH CHECK OPTION and DESCRIPTION are read, so these survive
  // only as the children at 2 and 3.
  MarkTextStart();
  AddChild(Statement, ParseQueryExpression(Flags & ~ParseFlag::DatabaseQualifier));
  Statement.Text = GetMarkedSource();
  TokenPtr CheckOption;
  if (IsKeyword("WITH")) {
    CheckOption = NewToken(TokenKind::Clause, ClauseCode::Plain);
    NextToken();
    SkipKeyword("CHECK");
    SkipKeyword("OPTION");
  }
  AddChild(Statement, std::move(CheckOption));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

// Functions and procedures: the routine token, then the statement's text:
// the word, the quoted name and the source from the parameter list to the
// end of the definition.
void TVXLExprParser::ParseRoutineDefinition(TVXLExprToken& Statement, TVXLParseFlags, bool IsFunction) {
  // Fills the same six positions of the routine token as jobs and triggers, with the module at 4
  // and the body at 5; one of these two is null depending on EXTERNAL. The token stays outside the
  // statement until its text has been built.
  TokenPtr Routine = IsFunction ? ParseName(TokenKind::FunctionName, "function name")
                                : ParseName(TokenKind::ProcedureName, "procedure name");
  MarkTextStart();
  // A procedure may declare OUT and INOUT parameters; for a function ParseRoutineParam raises on
  // them.
  AddChild(*Routine, ParseRoutineParams(IsFunction ? 0 : DefOption::OutputParams));
  AddChild(*Routine, nullptr);
  if (IsFunction) {
    SkipKeyword("RETURNS");
    AddChild(*Routine, ParseFunctionResult());
  } else {
    AddChild(*Routine, nullptr);
  }
  AddChild(*Routine, nullptr);
  if (AcceptKeyword("EXTERNAL")) {
    SkipKeyword("NAME");
    AddChild(*Routine, ParseName(TokenKind::ModuleName, "module name"));
    AddChild(*Routine, nullptr);
  } else {
    AddChild(*Routine, nullptr);
    // A function body is read with Return added to the flag word of its stored form; a procedure
    // body uses its own word unchanged.
    AddChild(*Routine, ParseRoutineBody(IsFunction ? StoredBodyFlags(ParseFlags::StoredFunction) | ParseFlag::Return
                                                   : StoredBodyFlags(ParseFlags::StoredProcedure)));
  }
  // Must precede the move of Routine below, since it reads the name, and the DESCRIPTION, which is
  // no part of the stored text. A function F gives FUNCTION "F" and then the source from its
  // parameter list on, or from RETURNS if no list was written.
  Statement.Text =
      std::string(IsFunction ? "FUNCTION " : "PROCEDURE ") + QuotedName(Routine->Name) + " " + GetMarkedSource();
  AddChild(Statement, std::move(Routine));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

void TVXLExprParser::ParseStoreBody(TVXLExprToken& Statement) {
  AddChild(Statement, ParseName(TokenKind::StoreName, "store name"));
  SkipKeyword("AS");
  TokenPtr Slots[13];  // positions 1 to 13
  if (AcceptKeyword("LOCAL")) {
    SkipKeyword("PATH");
    Slots[0] = ParsePrimary(0);
  } else if (AcceptKeyword("REMOTE")) {
    // A remote store is given by exactly one of ADDRESS and HOST and exactly one of PORT and
    // SERVICE; the form not chosen stays null.
    if (AcceptKeyword("ADDRESS"))
      Slots[1] = ParsePrimary(0);
    else if (AcceptKeyword("HOST"))
      Slots[2] = ParsePrimary(0);
    else
      RaiseExpectedWords("ADDRESS, HOST");
    if (AcceptKeyword("PORT"))
      Slots[3] = ParsePrimary(0);
    else if (AcceptKeyword("SERVICE"))
      Slots[4] = ParsePrimary(0);
    else
      RaiseExpectedWords("PORT, SERVICE");
    SkipKeyword("USER");
    Slots[5] = ParseName(TokenKind::UserName, "user name");
    SkipKeyword("PASSWORD");
    Slots[6] = ParsePrimary(0);
    SkipKeyword("STORE");
    Slots[7] = ParseName(TokenKind::StoreName, "store name");
    // The optional parts are tried once each in this order, so one written too early, such as PING
    // before TIMEOUT, leaves the later word unread here.
    Slots[8] = ParseOptionalValue("SIGNATURE");
    if (AcceptKeyword("ENCRYPTED")) {
      SkipKeyword("WITH");
      SkipKeyword("PASSWORD");
      Slots[9] = ParsePrimary(0);
    }
    Slots[10] = ParseOptionalValue("COMPRESSION");
    Slots[11] = ParseOptionalValue("TIMEOUT");
    Slots[12] = ParseOptionalValue("PING");
  } else {
    RaiseExpectedWords("LOCAL, REMOTE");
  }
  for (TokenPtr& Slot : Slots) AddChild(Statement, std::move(Slot));
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

// ---- CREATE, ALTER, DROP ----

// WORD GENERATOR and MIGRATOR: name, MODULE (CREATE only), DESCRIPTION.
void TVXLExprParser::ParseModuleObjectBody(TVXLExprToken& Statement, TVXLTokenKind NameKind,
                                           std::string_view Expected, bool Create) {
  AddChild(Statement, ParseName(NameKind, Expected));
  if (Create) {
    SkipKeyword("MODULE");
    AddChild(Statement, ParseName(TokenKind::ModuleName, "module name"));
  } else {
    // Keeps DESCRIPTION at index 2 for ALTER too, where the module cannot be changed.
    AddChild(Statement, nullptr);
  }
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

// Type and module sit at 1 and 2 and the description at 3. ALTER can change only the description,
// so it leaves two nulls in their place.
void TVXLExprParser::ParseTextFilterBody(TVXLExprToken& Statement, bool Create) {
  AddChild(Statement, ParseName(TokenKind::TextFilterName, "text filter name"));
  if (Create) {
    SkipKeyword("TYPE");
    AddChild(Statement, ParsePrimary(0));
    SkipKeyword("MODULE");
    AddChild(Statement, ParseName(TokenKind::ModuleName, "module name"));
  } else {
    AddChild(Statement, nullptr);
    AddChild(Statement, nullptr);
  }
  AddChild(Statement, ParseOptionalValue("DESCRIPTION"));
}

// Consumes CREATE or ALTER, lets the object words choose the kind and hands the rest to the
// matching body. Most kinds read ALTER as a full restatement through the same body as CREATE; only
// tables have a parser of their own for ALTER, while text filters, word generators and migrators
// narrow their body by the Create argument.
TVXLExprParser::TokenPtr TVXLExprParser::ParseCreateOrAlter(TVXLParseFlags Flags, bool Create) {
  TokenPtr Statement = NewDdlStatement(Create ? StatementCode::Create : StatementCode::Alter, 0);
  NextToken();
  TVXLExprToken& S = *Statement;
  if (AcceptKeyword("DATABASE")) {
    S.SetAux(ObjectKind::Database);
    ParseDatabaseBody(S);
  } else if (AcceptKeyword("USER")) {
    S.SetAux(ObjectKind::User);
    ParseUserBody(S);
  } else if (AcceptKeyword("ROLE")) {
    S.SetAux(ObjectKind::Role);
    AddChild(S, ParseName(TokenKind::RoleName, "role name"));
    AddChild(S, ParseOptionalValue("DESCRIPTION"));
  } else if (AcceptKeyword("TEXT")) {
    if (AcceptKeyword("FILTER")) {
      S.SetAux(ObjectKind::TextFilter);
      ParseTextFilterBody(S, Create);
    } else if (AcceptKeyword("INDEX")) {
      S.SetAux(ObjectKind::TextIndex);
      ParseTextIndexBody(S, Flags);
    } else {
      RaiseExpectedWords("INDEX, FILTER");
    }
  } else if (AcceptKeyword("WORD")) {
    SkipKeyword("GENERATOR");
    S.SetAux(ObjectKind::WordGenerator);
    ParseModuleObjectBody(S, TokenKind::WordGeneratorName, "word generator name", Create);
  } else if (AcceptKeyword("MIGRATOR")) {
    S.SetAux(ObjectKind::Migrator);
    ParseModuleObjectBody(S, TokenKind::MigratorName, "migrator name", Create);
  } else if (AcceptKeyword("JOB")) {
    S.SetAux(ObjectKind::Job);
    ParseJobBody(S, Flags);
  } else if (AcceptKeyword("TABLE")) {
    S.SetAux(ObjectKind::Table);
    if (Create)
      ParseCreateTable(S, Flags, false);
    else
      ParseAlterTable(S, Flags);
  } else if (Create && AcceptKeyword("TEMPORARY")) {
    // TEMPORARY is tested only for CREATE, so ALTER TEMPORARY ends in the error below. The object
    // kind is still Table; the difference is kept in the Aux of the name token.
    SkipKeyword("TABLE");
    S.SetAux(ObjectKind::Table);
    ParseCreateTable(S, Flags, true);
  } else if (AcceptKeyword("VIEW")) {
    S.SetAux(ObjectKind::View);
    ParseViewBody(S, Flags);
  } else if (AcceptKeyword("INDEX")) {
    S.SetAux(ObjectKind::Index);
    ParseIndexBody(S, Flags);
  } else if (AcceptKeyword("TRIGGER")) {
    S.SetAux(ObjectKind::Trigger);
    ParseTriggerBody(S, Flags);
  } else if (AcceptKeyword("FUNCTION")) {
    S.SetAux(ObjectKind::Function);
    ParseRoutineDefinition(S, Flags, true);
  } else if (AcceptKeyword("PROCEDURE")) {
    S.SetAux(ObjectKind::Procedure);
    ParseRoutineDefinition(S, Flags, false);
  } else if (AcceptKeyword("STORE")) {
    S.SetAux(ObjectKind::Store);
    ParseStoreBody(S);
  } else if (Create) {
    RaiseExpectedWords(
        "DATABASE, USER, ROLE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, "
        "TRIGGER, FUNCTION, PROCEDURE, STORE");
  } else {
    RaiseExpectedWords(
        "DATABASE, USER, ROLE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
        "PROCEDURE, STORE");
  }
  return Statement;
}

// Puts the object's name at position 0 and, for objects that belong to a table, the table where
// their CREATE statement has it.
TVXLExprParser::TokenPtr TVXLExprParser::ParseDrop(TVXLParseFlags Flags) {
  TokenPtr Statement = NewDdlStatement(StatementCode::Drop, 0);
  NextToken();
  TVXLExprToken& S = *Statement;
  // Gives DROP DATABASE and DROP STORE a second child: a clause if KEEP CONTENTS was written, null
  // if not.
  auto KeepContents = [&]() -> TokenPtr {
    if (!IsKeyword("KEEP")) return nullptr;
    TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Plain);
    NextToken();
    SkipKeyword("CONTENTS");
    return Clause;
  };
  if (AcceptKeyword("DATABASE")) {
    S.SetAux(ObjectKind::Database);
    AddChild(S, ParseName(TokenKind::DatabaseName, "database name"));
    AddChild(S, KeepContents());
  } else if (AcceptKeyword("USER")) {
    S.SetAux(ObjectKind::User);
    AddChild(S, ParseName(TokenKind::UserName, "user name"));
  } else if (AcceptKeyword("ROLE")) {
    S.SetAux(ObjectKind::Role);
    AddChild(S, ParseName(TokenKind::RoleName, "role name"));
  } else if (AcceptKeyword("TEXT")) {
    SkipKeyword("FILTER");
    S.SetAux(ObjectKind::TextFilter);
    AddChild(S, ParseName(TokenKind::TextFilterName, "text filter name"));
  } else if (AcceptKeyword("WORD")) {
    SkipKeyword("GENERATOR");
    S.SetAux(ObjectKind::WordGenerator);
    AddChild(S, ParseName(TokenKind::WordGeneratorName, "word generator name"));
  } else if (AcceptKeyword("MIGRATOR")) {
    S.SetAux(ObjectKind::Migrator);
    AddChild(S, ParseName(TokenKind::MigratorName, "migrator name"));
  } else if (AcceptKeyword("JOB")) {
    S.SetAux(ObjectKind::Job);
    AddChild(S, ParseName(TokenKind::JobName, "job name"));
  } else if (AcceptKeyword("TABLE")) {
    S.SetAux(ObjectKind::Table);
    AddChild(S, ParseDdlObjectName(Flags));
  } else if (AcceptKeyword("VIEW")) {
    S.SetAux(ObjectKind::View);
    AddChild(S, ParseName(TokenKind::ViewName, "view name"));
  } else if (AcceptKeyword("INDEX")) {
    S.SetAux(ObjectKind::Index);
    AddChild(S, ParseName(TokenKind::IndexName, "index name"));
    SkipKeyword("FROM");
    AddChild(S, ParseDdlObjectName(Flags));
  } else if (AcceptKeyword("TRIGGER")) {
    S.SetAux(ObjectKind::Trigger);
    AddChild(S, ParseName(TokenKind::TriggerName, "trigger name"));
    // The empty position stands for the OF columns of CREATE TRIGGER, so the table is at index 2
    // in both statements. For an index, created without such a list, it is at 1.
    AddChild(S, nullptr);
    SkipKeyword("FROM");
    AddChild(S, ParseDdlObjectName(Flags));
  } else if (AcceptKeyword("FUNCTION")) {
    S.SetAux(ObjectKind::Function);
    AddChild(S, ParseName(TokenKind::FunctionName, "function name"));
  } else if (AcceptKeyword("PROCEDURE")) {
    S.SetAux(ObjectKind::Procedure);
    AddChild(S, ParseName(TokenKind::ProcedureName, "procedure name"));
  } else if (AcceptKeyword("STORE")) {
    S.SetAux(ObjectKind::Store);
    AddChild(S, ParseName(TokenKind::StoreName, "store name"));
    AddChild(S, KeepContents());
  } else {
    RaiseExpectedWords(
        "DATABASE, USER, ROLE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
        "PROCEDURE, STORE");
  }
  return Statement;
}

// Entry point for definition statements. It only peeks at the first word; the called method steps
// over it. Whether the statement is a CREATE has to be settled in the argument here, before that
// step.
TVXLExprParser::TokenPtr TVXLExprParser::ParseDefinitionStatement(TVXLParseFlags Flags) {
  if (IsKeyword("DROP")) return ParseDrop(Flags);
  if (IsKeyword("CREATE") || IsKeyword("ALTER")) return ParseCreateOrAlter(Flags, IsKeyword("CREATE"));
  RaiseExpectedWords("CREATE, ALTER, DROP");
}

}  // namespace vxl
