// The SQL parser: a recursive-descent parser with one token of look-ahead
// (and a saved scanner state for peeking one further) that turns the SQL
// text of a compiled expression into a token tree.
//
// Keywords are not reserved: a word is a keyword only where the grammar
// asks for it, and only unquoted, so any identifier can name an object
// unless the grammar tests it as a keyword at that place first.
//
// Every production fills fixed argument positions of its token and leaves
// absent parts empty (nullptr), so later passes read parts by position.
//
// Use: one parser per engine configuration, not safe for concurrent use (its
// callers serialise). A compiled expression calls Init with itself and then
// exactly one entry point with its own flag word; the entry point returns a
// new tree that the caller owns, or raises the compile error (700) through
// the expression's ErrorAt. A failed parse frees every token it built. The
// parser keeps nothing between two parses but its scanner state.
//
// Nesting: every pass over a tree (the parser itself, the validater, the
// builder, the evaluator) recurses once per level of nesting, so the parser
// refuses a text nested deeper than MaxNestingDepth levels with the compile
// error "the maximum nesting depth of expressions (%s) exceeded" before any
// pass can run out of stack. One level is each operand nested in another
// (parentheses, function arguments, CASE parts), each procedural statement
// inside another; a query (sub-query, derived table, set operation term)
// counts QueryNestingLevels levels and a CASE CaseNestingLevels, since each
// of their levels takes that many more frames. A chain of operators (a + b +
// c, x OR y OR z) is flat and counts nothing for its length: the parser
// builds it in a loop and every pass walks its left spine in a loop (see
// vxltoken.h). IN lists, select lists and argument lists are flat too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sql/vxllexer.h"
#include "sql/vxltoken.h"

namespace vxl {

class TVXLCompiledExpr;

// The parse-flag word: switches constructs on and off. Each routine passes
// it on to the routines it calls, adding or removing bits where the grammar
// says so.
using TVXLParseFlags = uint32_t;

namespace ParseFlag {
inline constexpr TVXLParseFlags Aggregates = 0x1;             // aggregate functions allowed
inline constexpr TVXLParseFlags Wildcard = 0x2;               // '*' or table.* allowed
inline constexpr TVXLParseFlags DynamicParams = 0x4;          // '?' allowed
inline constexpr TVXLParseFlags Reserved10 = 0x10;            // set by some callers, tested nowhere
inline constexpr TVXLParseFlags Queries = 0x20;               // SELECT and TABLE where an expression stands
inline constexpr TVXLParseFlags Use = 0x40;                   // USE allowed
inline constexpr TVXLParseFlags ExceptionHandling = 0x80;     // RAISE without ERROR, ERRORCODE, ERRORMSG
inline constexpr TVXLParseFlags DatabaseQualifier = 0x100;    // in table names
inline constexpr TVXLParseFlags SchemaQualifier = 0x200;      // in table names
inline constexpr TVXLParseFlags TableQualifier = 0x400;       // in column references
inline constexpr TVXLParseFlags ResultCursors = 0x800;        // DECLARE ... CURSOR WITH RETURN
inline constexpr TVXLParseFlags Declare = 0x8000;             // DECLARE allowed
inline constexpr TVXLParseFlags TerminatorRequired = 0x10000; // after a statement
inline constexpr TVXLParseFlags Return = 0x20000;             // RETURN allowed
inline constexpr TVXLParseFlags NoUserFunctions = 0x40000;    // user-defined function calls forbidden
inline constexpr TVXLParseFlags NoOrderBy = 0x80000;          // set operation term, INSERT/CREATE TABLE query
inline constexpr TVXLParseFlags BeginRequired = 0x100000;     // a block must begin with BEGIN
inline constexpr TVXLParseFlags CollateToSortItem = 0x200000; // COLLATE after a reference left to the sort item
inline constexpr TVXLParseFlags Contains = 0x400000;          // CONTAINS and DOES NOT CONTAIN allowed
inline constexpr TVXLParseFlags BodyEndsText = 0x800000;      // a routine body must end the text
inline constexpr TVXLParseFlags Retry = 0x1000000;            // RETRY allowed
}  // namespace ParseFlag

// The flag words of the kinds of compiled expression.
namespace ParseFlags {
inline constexpr TVXLParseFlags CatalogExpression = 0x600;    // check constraints and the like
inline constexpr TVXLParseFlags ColumnDefault = 0x40000;      // column default or computed expression
inline constexpr TVXLParseFlags CursorFilter = 0x400000;
inline constexpr TVXLParseFlags CatalogStatement = 0x620;
inline constexpr TVXLParseFlags ClientStatement = 0x724;      // a client statement of a database
inline constexpr TVXLParseFlags ViewQuery = 0x620;
// Stored routine, job and trigger texts. Their bodies take what the body of
// a definition statement takes (sub-queries, schema and table qualifiers),
// and the definition statement reads its body with exactly these words (less
// BodyEndsText): a catalog never stores a body it cannot read back.
inline constexpr TVXLParseFlags StoredBody = 0x620;
inline constexpr TVXLParseFlags StoredFunction = 0x800000 | StoredBody;
inline constexpr TVXLParseFlags StoredProcedure = 0x800800 | StoredBody;
inline constexpr TVXLParseFlags Job = 0x800650 | StoredBody;
inline constexpr TVXLParseFlags Trigger = 0x800610 | StoredBody;
inline constexpr TVXLParseFlags ErrorTrigger = 0x1800690 | StoredBody;
inline constexpr TVXLParseFlags Script = 0xE40;
}  // namespace ParseFlags

class TVXLExprParser : public TVXLLexer {
 public:
  using TokenPtr = std::unique_ptr<TVXLExprToken>;

  // The nesting depth allowed by default: what the stack of the engine's
  // threads (the 8 MB of a default thread) holds through every pass with
  // room to spare, in the sanitizer build too, whose frames are several
  // times larger (there a level takes some 4 KB of the parser's stack).
  static constexpr int32_t DefaultMaxNestingDepth = 500;
  // The levels a query and a CASE count (see the file comment).
  static constexpr int32_t QueryNestingLevels = 4;
  static constexpr int32_t CaseNestingLevels = 3;

  TVXLExprParser() = default;

  // The nesting limit of later parses; a value below 1 is taken as 1.
  void SetMaxNestingDepth(int32_t Value) { MaxNestingDepth_ = Value < 1 ? 1 : Value; }
  int32_t GetMaxNestingDepth() const { return MaxNestingDepth_; }

  // Binds the parser to Expression (whose text it reads in place: the text
  // must not change until the parse ends), resets the scanner and reads the
  // first token.
  void Init(TVXLCompiledExpr& Expression);

  // ---- Entry points: each returns the root of a new tree ----

  // One expression (ParseOr), which must be the whole text ("end of
  // expression" otherwise).
  TokenPtr ParseExpression(TVXLParseFlags Flags);
  // One query (kind 36), which must be the whole text ("end of expression"
  // otherwise).
  TokenPtr ParseQuery(TVXLParseFlags Flags);
  // Defined with the statement and procedural grammar.
  TokenPtr ParseStatement(TVXLParseFlags Flags);
  TokenPtr ParseFunction(TVXLParseFlags Flags);
  TokenPtr ParseProcedure(TVXLParseFlags Flags);
  TokenPtr ParseScript(TVXLParseFlags Flags);
  TokenPtr ParseJob(TVXLParseFlags Flags);
  TokenPtr ParseTrigger(TVXLParseFlags Flags);

  // ---- Expression levels, for the grammar of statements and routines ----

  // A full expression or search condition.
  TokenPtr ParseOr(TVXLParseFlags Flags);
  // A value without comparisons or predicates (function arguments, lists).
  TokenPtr ParseAdditive(TVXLParseFlags Flags);
  // A single operand (sizes, ranges, option values).
  TokenPtr ParsePrimary(TVXLParseFlags Flags);
  // A query without the end-of-text check: SELECT ... or TABLE name.
  TokenPtr ParseQueryExpression(TVXLParseFlags Flags);
  // Fills the data-type token Token (kind 17) from a type word and its
  // arguments. With LengthRequired a VARCHAR or VARBYTE must have a length.
  // Answers false only when Optional is set and no type word is present
  // (nothing consumed then); otherwise raises "data type".
  bool ParseDataType(TVXLExprToken& Token, bool LengthRequired, bool Optional);
  // A routine call (kind 35) named by the current identifier, with an
  // optional argument list.
  TokenPtr ParseRoutineCall(TVXLParseFlags Flags);
  // A table name: identifier [ '.' identifier [ '.' identifier ] ], into
  // Token's Name, SchemaName and DatabaseName under the qualifier flags.
  void ParseTableName(TVXLExprToken& Token, TVXLParseFlags Flags);

  // ---- Shared routines of the grammar ----

  // The token tests (IsKind, IsIdentifier, IsKeyword, PeekKind,
  // PeekKeyword) and GetTokenText / GetTokenValue are the scanner's.

  // Consume the token and answer true when the test holds; else false.
  bool AcceptKind(TVXLLexKind Kind);
  bool AcceptKeyword(std::string_view Word);
  // Raise the expected-character / expected-words error unless the test
  // holds; nothing is consumed.
  void ExpectKind(TVXLLexKind Kind);
  void ExpectKeyword(std::string_view Word);
  // Expect, then consume.
  void SkipKind(TVXLLexKind Kind);
  void SkipKeyword(std::string_view Word);

  // Remembers the current token's start; GetMarkedText returns the source
  // text from there up to (not including) the current token, exactly as
  // written, comments and line breaks included.
  void MarkTextStart() { MarkedStart_ = TokenStart(); }
  std::string GetMarkedText() const;
  // Remembers the current line, which procedural statements (kind 13) take
  // as their line.
  void MarkLine() { MarkedLine_ = Line(); }
  // A new token of Kind and Code at the current token's column, on its line
  // (on the marked line for a procedural statement).
  TokenPtr NewToken(TVXLTokenKind Kind, uint8_t Code);
  // The expression's statement terminator.
  char GetTerminator() const;

  // The three error forms, at the current token; they never return.
  // "Expected %s but instead found %s" (the character, the token's raw text)
  // or, at the end of the text, "Missing %s".
  [[noreturn]] void RaiseExpectedChar(char C);
  // "Expected %s but instead found %s" (the words, the token's raw text) or,
  // at the end of the text, "Missing %s".
  [[noreturn]] void RaiseExpectedWords(std::string_view Words);
  // "Invalid expression %s found, %s" (the token's raw text, the detail).
  [[noreturn]] void RaiseInvalidExpression(std::string_view Detail);

 protected:
  // Reports through the expression's ErrorAt (error 700).
  void ReportError(const std::string& Msg, int32_t Line, int32_t Column) override;

 private:
  TVXLCompiledExpr* Expression_ = nullptr;
  int32_t MarkedStart_ = 1;
  int32_t MarkedLine_ = 1;
  int32_t MaxNestingDepth_ = DefaultMaxNestingDepth;
  // The levels entered and not yet left in the current parse.
  int32_t NestingDepth_ = 0;

  // Enters nesting levels for its own lifetime: Enter adds Levels and raises
  // the nesting error at the current token past the limit; the destructor
  // leaves every level it entered.
  class TNestingGuard {
   public:
    explicit TNestingGuard(TVXLExprParser& Parser) : Parser_(Parser) {}
    TNestingGuard(TVXLExprParser& Parser, int32_t Levels) : Parser_(Parser) { Enter(Levels); }
    ~TNestingGuard() { Parser_.NestingDepth_ -= Levels_; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;
    void Enter(int32_t Levels = 1);

   private:
    TVXLExprParser& Parser_;
    int32_t Levels_ = 0;
  };

  // Tree building: children get their Parent link as they are attached.
  static TVXLExprToken* AddChild(TVXLExprToken& Parent, TokenPtr Child);
  static TVXLExprToken* InsertChild(TVXLExprToken& Parent, int32_t Index, TokenPtr Child);
  static void SetOperands(TVXLExprToken& Operator, TokenPtr Left, TokenPtr Right);
  // A constant (kind 11) at the current token.
  TokenPtr NewConstant(int32_t DataType, std::string Text);
  // Word or ',' (one of them required, else the expected-words error
  // Error); the accepting form answers whether one was there.
  bool AcceptSeparator(std::string_view Word);
  void SkipSeparator(std::string_view Word, std::string_view Error);

  // Expression grammar.
  TokenPtr ParseAnd(TVXLParseFlags Flags);
  TokenPtr ParseNot(TVXLParseFlags Flags);
  TokenPtr ParsePredicate(TVXLParseFlags Flags);
  TokenPtr ParseMultiplicative(TVXLParseFlags Flags);
  TokenPtr ParseUnary(TVXLParseFlags Flags);
  TokenPtr ParseIdentifierPrimary(TVXLParseFlags Flags);
  TokenPtr ParseColumnReference(TVXLParseFlags Flags);
  TokenPtr ParseUserFunctionCall(TVXLParseFlags Flags);
  TokenPtr ParseAggregate(TVXLParseFlags Flags, uint8_t Code);
  // Answers nullptr when the current word is no built-in function.
  TokenPtr ParseBuiltInFunction(TVXLParseFlags Flags);
  TokenPtr ParseCase(TVXLParseFlags Flags);
  // '(' then a cursor name (kind 15) or statement reference (kind 44), ')'.
  void ParseNamedArgument(TVXLExprToken& Function, TVXLTokenKind Kind, std::string_view Missing);
  TokenPtr ParseCollation();
  // Adds a COLLATE clause to Token when "COLLATE" follows.
  void ParseCollateClause(TVXLExprToken& Token);
  // Reads an interval qualifier and answers its data type and subtype.
  void ParseIntervalQualifier(int32_t& DataType, int32_t& SubType);
  // Builds a binary operator of Code over Left and the next operand.
  TokenPtr MakeBinary(TVXLTokenKind Kind, uint8_t Code, TokenPtr Left, TokenPtr Right);
  // Raises when Token is a bare '*' column reference (an operator follows).
  void CheckNotWildcard(const TVXLExprToken& Token);

  // Query grammar.
  void ParseSelectColumn(TVXLExprToken& SelectList, TVXLParseFlags Flags);
  void ParseTableList(TVXLExprToken& Query, TVXLParseFlags Flags);
  TokenPtr ParseTableReference(TVXLParseFlags Flags);
  // The correlation name after a table reference, or empty; with Required,
  // its absence raises "table or query correlation name".
  std::string ParseCorrelationName(bool Required);
  TokenPtr ParseSortList(TVXLParseFlags Flags, bool OrderBy);
  void ParseSetOperation(TVXLExprToken& Query, TVXLParseFlags Flags);
  TokenPtr ParseTableQuery(TVXLParseFlags Flags);

  // ==== Definition clauses, statements and procedural grammar ====
  // (vxlparsedef.cpp, vxlparsestmt.cpp, vxlparseddl.cpp, vxlparseproc.cpp)
 public:
  // Option words of the definition-clause productions; they travel beside
  // (not inside) the parse-flag word.
  struct DefOption {
    static constexpr uint32_t OutputParams = 0x8;          // OUT and INOUT parameters allowed
    static constexpr uint32_t NoParamList = 0x10;          // no parameter list is read
    static constexpr uint32_t ColumnListRequired = 0x1000; // table constraints: list required, no bare REFERENCES
    static constexpr uint32_t NoColumnList = 0x2000;       // column constraints: no list
    static constexpr uint32_t SortDirection = 0x4000;      // sort options take ASC and DESC
  };

  // -- Definition clauses: each returns a new token, or nullptr where the
  // clause is optional and absent. --

  // One identifier (plain or quoted) as a token of Kind named by its value;
  // anything else raises the expected-words error Expected.
  TokenPtr ParseName(TVXLTokenKind Kind, std::string_view Expected);
  // A variable reference (kind 54) with an optional COLLATE clause.
  TokenPtr ParseVariableReference();
  // name or schema.name as a table-name token (kind 46) whose database
  // qualifier is DatabaseName; the schema form needs the schema flag.
  TokenPtr ParseObjectName(TVXLParseFlags Flags, const std::string& DatabaseName);
  // One privilege word (kind 33).
  TokenPtr ParsePrivilege();
  // COMPRESSION value (clause 0).
  TokenPtr ParseCompression();
  // DEFAULT expression (clause 139 with the expression's source text); with
  // KeywordRequired nothing unless DEFAULT follows, else the expression
  // comes at once.
  TokenPtr ParseDefault(bool KeywordRequired);
  TokenPtr ParseNotNull();
  // GENERATED ALWAYS AS IDENTITY / expression, GENERATED BY DEFAULT AS
  // IDENTITY, with the identity's START WITH and INCREMENT BY options.
  TokenPtr ParseGenerated();
  TokenPtr ParseComputed();
  // '(' column names ')' as a clause of kind-9 tokens, by the option word.
  TokenPtr ParseColumnNameList(uint32_t Options);
  // A constraint (kind 12) with its five positions: columns (or the CHECK
  // condition), referenced table, referenced columns, ON UPDATE, ON DELETE.
  TokenPtr ParseConstraint(uint32_t Options);
  // Appends the ON UPDATE and ON DELETE actions (either may be empty).
  void ParseReferentialActions(TVXLExprToken& Constraint);
  // COLLATE (unless the flag leaves it to the sort item) and, with the
  // SortDirection option bit in Flags, ASC / DESC, appended to Token.
  void ParseSortOptions(TVXLExprToken& Token, TVXLParseFlags Flags);
  // WHEN condition of a trigger (clause 0 with the source text).
  TokenPtr ParseTriggerWhen(TVXLParseFlags Flags);
  // The parameter list of a routine: a clause, empty when none is read.
  TokenPtr ParseRoutineParams(uint32_t Options);
  // After RETURNS: a clause holding the result parameter "Result" (158).
  TokenPtr ParseFunctionResult();
  // Schedule lists: seven weekday and twelve month positions; one weekday
  // as its number 1 (Mon) to 7 (Sun).
  TokenPtr ParseDayList();
  TokenPtr ParseMonthList();
  TokenPtr ParseSingleDay();
  // The table options as positions 3 to 13 of a CREATE or ALTER TABLE token.
  void ParseTableOptions(TVXLExprToken& Statement);

  // -- Procedural grammar --

  // A BEGIN ... END block without label.
  TokenPtr ParseRoutineBody(TVXLParseFlags Flags);
  // A BEGIN block named Label (with the BeginRequired flag) or a statement
  // list (without it): declarations, statements, RETURN, handlers.
  TokenPtr ParseBlock(TVXLParseFlags Flags, const std::string& Label);
  TokenPtr ParseProceduralStatement(TVXLParseFlags Flags, const std::string& Label);
  // An optional "label:" before BEGIN, LOOP, REPEAT, WHILE or FOR; empty
  // when the current word starts a statement.
  std::string ParseLabel();

  // -- Definition statements --

  // A CREATE, ALTER or DROP statement from its first word (the statement
  // grammar hands over here); the end of the statement is the caller's.
  TokenPtr ParseDefinitionStatement(TVXLParseFlags Flags);
  // The bodies shared by CREATE and ALTER.

  void ParseDatabaseBody(TVXLExprToken& Statement);
  void ParseUserBody(TVXLExprToken& Statement);
  void ParseJobBody(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseTriggerBody(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseIndexBody(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseTextIndexBody(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseViewBody(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseFunctionBody(TVXLExprToken& Statement, TVXLParseFlags Flags) {
    ParseRoutineDefinition(Statement, Flags, true);
  }
  void ParseProcedureBody(TVXLExprToken& Statement, TVXLParseFlags Flags) {
    ParseRoutineDefinition(Statement, Flags, false);
  }
  void ParseStoreBody(TVXLExprToken& Statement);

 private:
  // The lexical kind of the statement terminator.
  TVXLLexKind TerminatorKind() const { return static_cast<TVXLLexKind>(static_cast<unsigned char>(GetTerminator())); }
  // Source text from MarkTextStart to the current token, without the blanks
  // and line breaks before that token.
  std::string GetMarkedSource() const;
  // Assignment item: a clause with Target on the left and Value on the right.
  TokenPtr NewItem(TokenPtr Target, TokenPtr Value);
  // "(" values ")" after VALUES: the i-th value goes to the i-th item of
  // Items; values beyond the items get items without a target.
  void ParseItemValues(TVXLExprToken& Items, TVXLParseFlags Flags);
  // Word [Then] value, or nothing when Word does not follow (Then, when
  // given, must come next).
  TokenPtr ParseOptionalValue(std::string_view Word, std::string_view Then = {});
  // A column reference of INSERT and UPDATE (table qualifier allowed).
  TokenPtr ParseTargetColumn();

  // Definition clauses.
  void ParseIdentityOptions(TVXLExprToken& Clause);
  TokenPtr ParseReferentialAction();
  TokenPtr ParseRoutineParam(uint32_t Options);
  TokenPtr ParseNameList(std::span<const std::string_view> Names, std::string_view Duplicate, std::string_view None);

  // Procedural grammar.
  bool AtBlockEnd(bool StatementList);
  void ParseBlockStatements(TVXLExprToken& Part, TVXLParseFlags Flags, bool StatementList);
  void ParseEndLabel(const std::string& Label);
  TokenPtr ParseProcStatement(uint8_t Code);
  TokenPtr ParseValueList(TVXLParseFlags Flags);
  void ParseDeclare(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseBranches(TVXLExprToken& Statement, TVXLParseFlags Flags, bool IsCase);
  void ParseFetch(TVXLExprToken& Statement);
  void ParseCursorInsert(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseExternalOrBody(TVXLExprToken& Routine, TVXLParseFlags Flags);
  TokenPtr NewTriggerRows();

  // Definition statements.
  TokenPtr ParseCreateOrAlter(TVXLParseFlags Flags, bool Create);
  TokenPtr ParseDrop(TVXLParseFlags Flags);
  TokenPtr NewDdlStatement(uint8_t Code, TVXLObjectKind Kind);
  TokenPtr ParseDdlObjectName(TVXLParseFlags Flags);
  void ParseColumnDefinition(TVXLExprToken& Column, bool AlterAdd);
  TokenPtr ParseTableConstraint();
  TokenPtr NewAlteration(uint8_t Code, TokenPtr Subject);
  TokenPtr ParseLikeTable(TVXLParseFlags Flags);
  void ParseCreateTable(TVXLExprToken& Statement, TVXLParseFlags Flags, bool Temporary);
  TokenPtr ParseAlteration();
  void ParseAlterTable(TVXLExprToken& Statement, TVXLParseFlags Flags);
  void ParseRoutineDefinition(TVXLExprToken& Statement, TVXLParseFlags Flags, bool IsFunction);
  void ParseModuleObjectBody(TVXLExprToken& Statement, TVXLTokenKind NameKind, std::string_view Expected, bool Create);
  void ParseTextFilterBody(TVXLExprToken& Statement, bool Create);

  // Statements.
  TokenPtr NewStatement(uint8_t Code);
  TokenPtr ParseTablesClause(const std::string& DatabaseName);
  TokenPtr ParseMarker(std::string_view First, std::string_view Second, std::string_view Third = {});
  TokenPtr ParseInStore();
  TokenPtr NewDmlQuery(TokenPtr Items);
  TokenPtr ParseDmlTarget(TVXLParseFlags Flags, bool CorrelationName);
  TokenPtr ParseDmlWhere(TVXLParseFlags Flags);
  TokenPtr ParseInsert(TVXLParseFlags Flags);
  TokenPtr ParseUpdate(TVXLParseFlags Flags);
  TokenPtr ParseDelete(TVXLParseFlags Flags);
  TokenPtr ParseGrantOrRevoke(TVXLParseFlags Flags, bool Grant);
  TokenPtr ParseImportExport(TVXLParseFlags Flags, bool Import);
  TokenPtr ParseAdministration(TVXLParseFlags Flags);
};

}  // namespace vxl
