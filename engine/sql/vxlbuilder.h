// The SQL text builder: writes a token tree back as SQL text.
//
// It serves the display text of expressions and statements (the compiled
// expression's BuildText: error texts, column names, client display), the
// SQL of query plans (conditions followed by their scan annotations and, on
// request, estimated costs) and the re-generated SQL of a plan header. It
// prints queries, INSERT, UPDATE and DELETE statements and every expression
// token; other statements print nothing.
//
// The output is normalised SQL: keywords in upper case, names in double
// quotes (a double quote or a single quote inside a name doubled, as the
// lexer collapses both inside a quoted name), literals in their SQL forms,
// one blank between items; aggregates other than LIST print their first
// argument only (not the helpers the validater appends), an alias after a
// column wildcard prints without AS, and a right outer join the parser
// stored beside another join of its table prints as RIGHT OUTER JOIN; a
// line break is CR LF plus three blanks per indentation level when MultiLine
// is on, else one blank. Every clause of a query and of INSERT, UPDATE and
// DELETE starts with a line break, so single-line text begins with a blank.
// Printing a tree the parser built and parsing the text again gives an equal
// tree (TreesEqual).
//
// One builder serves one configuration; it is not safe for concurrent use.
// Caller protocol: set IndentLevel (-1), MultiLine (off) and the three
// switches, build, GetText, Clear; or use BuildText, which does all of it.
// MultiLine stays as the last nested query left it (a nested query switches
// it off), so callers set the switches before every build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/vxlstrbuilder.h"

namespace vxl {

class TVXLExprToken;

// The word the builder prints for a function code ("SUBSTRING", "EXTRACT",
// ...); the empty text for the user-defined function (95) and any code that
// is not a function's.
const char* FunctionCodeWord(uint8_t Code);

class TVXLExprBuilder {
 public:
  TVXLExprBuilder() = default;
  virtual ~TVXLExprBuilder() = default;
  TVXLExprBuilder(const TVXLExprBuilder&) = delete;
  TVXLExprBuilder& operator=(const TVXLExprBuilder&) = delete;

  // Dynamic parameters print their current values instead of '?'.
  bool WithValues = false;
  // Conditions are followed by their scan annotation.
  bool WithPlan = false;
  // Scan annotations include rows or keys and the estimated cost.
  bool WithCosts = false;
  // Indentation depth of a line break; -1 = none.
  int32_t IndentLevel = -1;
  // A line break is CR LF plus indentation; when off, one blank.
  bool MultiLine = false;
  // When set, a column reference (kind 10) prints as the name this answers
  // for it, quoted and without qualifiers or table, instead of its own:
  // a tree is written for another column list without being copied and
  // renamed. Must answer for every column reference of what is built.
  std::function<const std::string&(const TVXLExprToken*)> ColumnName;
  // When set, a comparison of a text's leading characters (a partial
  // length, the form a LIKE of a prefix and "%" takes) prints as that LIKE
  // or NOT LIKE, in parentheses, instead of the comparison and its
  // annotation: for a text that is compiled again, where the comparison
  // alone would compare whole texts and the annotation does not parse.
  bool PartialAsPattern = false;

  // Nothing for nullptr; INSERT, UPDATE and DELETE statement tokens print as
  // statements, other statement tokens print nothing, any other token prints
  // through BuildExpression.
  void BuildStatement(const TVXLExprToken* Token);
  // A query token; Nested switches multi-line output off for the rest of the
  // build (as does a correlated or uncorrelated subquery).
  void BuildQuery(const TVXLExprToken* Query, bool Nested);
  // A whole subtree; nothing for nullptr.
  void BuildExpression(const TVXLExprToken* Token);
  // A single token without its operands (a name, an operator word, a
  // constant, a function's word, ...); nothing for nullptr.
  void BuildToken(const TVXLExprToken* Token);
  // A literal of the given type in its SQL form ('text', X'hex',
  // DATE 'text', INTERVAL 'text' qualifier, numbers and words unchanged).
  void BuildConstant(const std::string& Text, int32_t DataType, int32_t SubType);
  // The scan annotation of a condition ("[Row scan (...)]", "[Index scan
  // (...)]"), only when its subtree references a column and its level is 0
  // or 2; no leading blank.
  void BuildPlanAnnotation(const TVXLExprToken* Token);

  // The text built so far.
  std::string GetText() const { return Text_.ToString(); }
  void GetText(std::string& Text) const { Text = Text_.ToString(); }
  void Clear() { Text_.Clear(); }

  // The whole caller protocol in one call: IndentLevel -1, MultiLine off,
  // the three switches set, BuildStatement(Token), and the text returned;
  // the builder is left empty. The configuration's BuildText uses it.
  std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues);

 private:
  void Append(const std::string& S) { Text_.Append(S); }
  void Append(const char* S);
  void AppendChar(char C) { Text_.AppendChar(C); }
  // CR LF plus indentation when MultiLine, else one blank.
  void LineBreak();
  // A name in double quotes with every double and single quote inside
  // doubled.
  void AppendQuotedName(const std::string& Name);
  // A name printed as a bare word when it reads back as one identifier, else
  // quoted as above.
  void AppendBareName(const std::string& Name);
  // Text in single quotes with every single quote inside doubled.
  void AppendQuotedText(const std::string& Text);
  // Database, schema and name, each present part quoted, joined by '.'.
  void AppendQualifiedName(const TVXLExprToken* Token);
  // " COLLATE " and the collation found under the token's first argument.
  void AppendCollateOf(const TVXLExprToken* Token);
  // A data type token (CAST target) with its size arguments and collation.
  void AppendDataType(const TVXLExprToken* Token);

  // An operand of an operator or predicate, in parentheses when its own
  // operator binds less tightly than MinLevel requires (trees built in code
  // carry no parenthesised marks).
  void BuildOperand(const TVXLExprToken* Token, int32_t MinLevel);
  void BuildBinary(const TVXLExprToken* Token);
  // The LIKE a comparison of a partial length stands for (PartialAsPattern);
  // False, nothing printed, when it is no such comparison of a text constant.
  bool BuildPartialAsPattern(const TVXLExprToken* Token);
  // A packed chain of operators, printed as its tree would be.
  void BuildOperatorChain(const TVXLExprToken* Token);
  void BuildPredicate(const TVXLExprToken* Token);
  void BuildFunction(const TVXLExprToken* Token);
  void BuildCase(const TVXLExprToken* Token);

  // Query parts.
  struct TFromState;
  void BuildFromList(const TVXLExprToken* From);
  // Words, a blank, Table, " ON" and the join's conditions.
  void BuildJoin(const char* Words, const TVXLExprToken* Table, const TVXLExprToken* Join);
  // TableRef has entered the text: the tables right-joined to it follow.
  void Introduce(const TVXLExprToken* TableRef, TFromState& State);
  void BuildJoins(const TVXLExprToken* TableRef, bool TablePrinted, TFromState& State);
  // A FROM list holding the outer join of a whole item, printed item by
  // item: each item's root with everything joined below it, an item that
  // a RIGHT OUTER JOIN ends printed before that join.
  void BuildFromItems(const TVXLExprToken* From);
  void BuildItem(const TVXLExprToken* Root, int32_t Depth);
  void BuildJoinsBelow(const TVXLExprToken* TableRef, size_t Skip, int32_t Depth);
  // WHERE: the conditions attached to the FROM tables, then those of the
  // WHERE clause; nothing when there are none.
  void BuildWhere(const TVXLExprToken* From, const TVXLExprToken* Where);
  void BuildSortList(const char* Words, const TVXLExprToken* List);
  void BuildInsert(const TVXLExprToken* Statement);
  void BuildUpdate(const TVXLExprToken* Statement);
  void BuildDelete(const TVXLExprToken* Statement);

  TVXLStringBuilder Text_;
};

}  // namespace vxl
