// The expression grammar: precedence levels, predicates, literals,
// references, built-in functions, CASE, intervals and data types.
//
// The leftmost operand of an expression keeps the caller's flags; right
// operands, the operands of NOT and of a sign, parenthesised expressions and
// function arguments lose the wildcard permission. So '*' or t.* passes only
// where the caller allows it, and never under an operator.

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/vxlconvert.h"
#include "foundation/vxlstring.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

using ParseFlag::Wildcard;

// One text for the three places that refuse a wildcard: CheckNotWildcard, a leading '*' in
// ParsePrimary and t.* in ParseColumnReference.
constexpr std::string_view WildcardDetail = "columns wildcard (*) not allowed";
// Raised for both spellings when the caller did not pass ParseFlag::Contains.
constexpr std::string_view ContainsDetail = "CONTAINS and DOES NOT CONTAIN operators not allowed";

// How a built-in function reads what follows its word.
enum class TFunctionForm : uint8_t {
  Unary,           // '(' additive ')'
  Pair,            // '(' additive [Word|,] additive ')'
  CommaPair,       // '(' additive ',' additive ')'
  OptionalParens,  // optional '(' ')'
  CursorName,      // '(' cursor name ')'
  StatementName,   // '(' statement reference ')'
  Substring,       // '(' additive [FROM|,] additive [ [FOR|,] additive ] ')'
  Replace,         // '(' additive [WITH|,] additive [IN|,] additive ')'
  Cast,            // '(' or [AS|,] data type ')'
  Trim,            // '(' LEADING|TRAILING|BOTH primary [FROM|,] additive ')'
  BlankTrim,       // '(' additive ')' with a blank as the character to trim
  Extract,         // '(' unit [FROM|,] additive ')'
  RoundTo,         // '(' additive [ [TO|,] primary ] ')'
  Rand,            // optional '(' [ [RANGE] additive ] ')'
  IfThenElse,      // '(' or [THEN|,] or [ELSE|,] or ')'
  NullIf,          // '(' or ',' or ')'
  Exists,          // '(' primary ')'
  // No argument shape of its own: ParseBuiltInFunction hands this form to ParseCase before it
  // creates a token.
  Case,
  Coalesce,        // '(' or { ',' or } ')'
  ErrorInfo,       // optional '(' ')', exception handling only
  CurrentDateTime  // optional '(' [UTC] ')'
};

// One row ties a word to the function code, the argument shape and the result type. TRIM and
// EXTRACT rows hold a starting code that the argument words replace while parsing.
struct TBuiltInFunction {
  std::string_view Word;
  uint8_t Code;
  TFunctionForm Form;
  // DataTypeUnknown means the parser sets no type on the function token, as for CAST, ABS or
  // COALESCE.
  int32_t DataType;
  std::string_view Separator;  // of a Pair
  std::string_view Error;      // when the separator is missing
};

// Short names that keep the table rows on one line; ResultNone marks a function whose type the
// parser leaves unset.
constexpr int32_t ResultNone = DataTypeUnknown;
constexpr int32_t ResultChr = DataTypeCharacter;
constexpr int32_t ResultInt = DataTypeInteger;
constexpr int32_t ResultFlt = DataTypeFloat;
constexpr int32_t ResultBig = DataTypeBigInt;
constexpr int32_t ResultBool = DataTypeBoolean;

using TF = TFunctionForm;
namespace FC = FunctionCode;

// A listed word is reserved in expressions: unquoted, it is parsed as the function or raises, and
// does not fall through to a user function or a column. Words that ParseIdentifierPrimary tests
// earlier, such as DATE or SUM, would never be found from here. Rows may stand in any order unless
// a word is repeated.
constexpr std::array BuiltInFunctions = {
    TBuiltInFunction{"LOWER", FC::Lower, TF::Unary, ResultChr, {}, {}},
    TBuiltInFunction{"LCASE", FC::Lower, TF::Unary, ResultChr, {}, {}},
    TBuiltInFunction{"UPPER", FC::Upper, TF::Unary, ResultChr, {}, {}},
    TBuiltInFunction{"UCASE", FC::Upper, TF::Unary, ResultChr, {}, {}},
    TBuiltInFunction{"LEFT", FC::Left, TF::Pair, ResultChr, "FOR", "FOR or ,"},
    TBuiltInFunction{"RIGHT", FC::Right, TF::Pair, ResultChr, "FOR", "FOR or ,"},
    TBuiltInFunction{"REPEAT", FC::Repeat, TF::Pair, ResultChr, "FOR", "FOR or ,"},
    TBuiltInFunction{"CONCAT", FC::Concat, TF::Pair, ResultChr, "WITH", "WITH or ,"},
    TBuiltInFunction{"CHARACTER_LENGTH", FC::Length, TF::Unary, ResultInt, {}, {}},
    TBuiltInFunction{"CHAR_LENGTH", FC::Length, TF::Unary, ResultInt, {}, {}},
    TBuiltInFunction{"LENGTH", FC::Length, TF::Unary, ResultInt, {}, {}},
    TBuiltInFunction{"SUBSTRING", FC::Substring, TF::Substring, ResultChr, {}, {}},
    TBuiltInFunction{"SUBSTR", FC::Substring, TF::Substring, ResultChr, {}, {}},
    TBuiltInFunction{"REPLACE", FC::Replace, TF::Replace, ResultChr, {}, {}},
    TBuiltInFunction{"POS", FC::Pos, TF::Pair, ResultInt, "IN", "IN or ,"},
    TBuiltInFunction{"POSITION", FC::Pos, TF::Pair, ResultInt, "IN", "IN or ,"},
    TBuiltInFunction{"OCCURS", FC::Occurs, TF::Pair, ResultInt, "IN", "IN or ,"},
    TBuiltInFunction{"CAST", FC::Cast, TF::Cast, ResultNone, {}, {}},
    TBuiltInFunction{"TRIM", FC::TrimBoth, TF::Trim, ResultChr, {}, {}},
    TBuiltInFunction{"ALLTRIM", FC::TrimBoth, TF::BlankTrim, ResultChr, {}, {}},
    TBuiltInFunction{"LTRIM", FC::TrimLeading, TF::BlankTrim, ResultChr, {}, {}},
    TBuiltInFunction{"RTRIM", FC::TrimTrailing, TF::BlankTrim, ResultChr, {}, {}},
    TBuiltInFunction{"EXTRACT", FC::ExtractDay, TF::Extract, ResultInt, {}, {}},
    TBuiltInFunction{"ABS", FC::Abs, TF::Unary, ResultNone, {}, {}},
    TBuiltInFunction{"ROUND", FC::Round, TF::RoundTo, ResultNone, {}, {}},
    TBuiltInFunction{"ACOS", FC::ACos, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"ASIN", FC::ASin, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"ATAN", FC::ATan, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"ATAN2", FC::ATan2, TF::CommaPair, ResultFlt, {}, {}},
    TBuiltInFunction{"CEILING", FC::Ceiling, TF::Unary, ResultBig, {}, {}},
    TBuiltInFunction{"CEIL", FC::Ceiling, TF::Unary, ResultBig, {}, {}},
    TBuiltInFunction{"COS", FC::Cos, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"COT", FC::Cot, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"DEGREES", FC::Degrees, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"EXP", FC::Exp, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"FLOOR", FC::Floor, TF::Unary, ResultBig, {}, {}},
    TBuiltInFunction{"LOG", FC::Log, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"LOG10", FC::Log10, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"PI", FC::Pi, TF::OptionalParens, ResultFlt, {}, {}},
    TBuiltInFunction{"POWER", FC::Power, TF::Pair, ResultFlt, "TO", "TO or ,"},
    TBuiltInFunction{"RADIANS", FC::Radians, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"RAND", FC::Rand, TF::Rand, ResultFlt, {}, {}},
    TBuiltInFunction{"SIGN", FC::Sign, TF::Unary, ResultInt, {}, {}},
    TBuiltInFunction{"SIN", FC::Sin, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"SQRT", FC::Sqrt, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"TAN", FC::Tan, TF::Unary, ResultFlt, {}, {}},
    TBuiltInFunction{"TRUNCATE", FC::Truncate, TF::RoundTo, ResultNone, {}, {}},
    TBuiltInFunction{"TRUNC", FC::Truncate, TF::RoundTo, ResultNone, {}, {}},
    TBuiltInFunction{"IF", FC::If, TF::IfThenElse, ResultNone, {}, {}},
    TBuiltInFunction{"IFNULL", FC::IfNull, TF::IfThenElse, ResultNone, {}, {}},
    TBuiltInFunction{"NULLIF", FC::NullIf, TF::NullIf, ResultNone, {}, {}},
    TBuiltInFunction{"EXISTS", FC::Exists, TF::Exists, ResultBool, {}, {}},
    TBuiltInFunction{"CASE", FC::Case, TF::Case, ResultNone, {}, {}},
    TBuiltInFunction{"COALESCE", FC::Coalesce, TF::Coalesce, ResultNone, {}, {}},
    TBuiltInFunction{"ERRORCODE", FC::ErrorCode, TF::ErrorInfo, ResultInt, {}, {}},
    TBuiltInFunction{"ERRORMSG", FC::ErrorMsg, TF::ErrorInfo, ResultChr, {}, {}},
    TBuiltInFunction{"ABORTED", FC::Aborted, TF::OptionalParens, ResultBool, {}, {}},
    TBuiltInFunction{"LOADINGUPDATES", FC::LoadingUpdates, TF::OptionalParens, ResultBool, {}, {}},
    TBuiltInFunction{"BOF", FC::Bof, TF::CursorName, ResultBool, {}, {}},
    TBuiltInFunction{"EOF", FC::Eof, TF::CursorName, ResultBool, {}, {}},
    TBuiltInFunction{"ROWCOUNT", FC::RowCount, TF::CursorName, ResultInt, {}, {}},
    TBuiltInFunction{"SENSITIVE", FC::Sensitive, TF::CursorName, ResultBool, {}, {}},
    TBuiltInFunction{"ROWSAFFECTED", FC::RowsAffected, TF::StatementName, ResultInt, {}, {}},
    TBuiltInFunction{"CURRENT_DATABASE", FC::CurrentDatabase, TF::OptionalParens, ResultChr, {}, {}},
    TBuiltInFunction{"CURRENT_DATE", FC::CurrentDate, TF::CurrentDateTime, DataTypeDate, {}, {}},
    TBuiltInFunction{"CURRENT_TIME", FC::CurrentTime, TF::CurrentDateTime, DataTypeTime, {}, {}},
    TBuiltInFunction{"CURRENT_TIMESTAMP", FC::CurrentTimestamp, TF::CurrentDateTime, DataTypeTimestamp, {}, {}},
    TBuiltInFunction{"CURRENT_GUID", FC::CurrentGUID, TF::OptionalParens, ResultChr, {}, {}},
    TBuiltInFunction{"CURRENT_USER", FC::CurrentUser, TF::OptionalParens, ResultChr, {}, {}},
    TBuiltInFunction{"CURRENT_VERSION", FC::CurrentVersion, TF::OptionalParens, DataTypeDecimal, {}, {}},
};

// The built-in function whose word Word is (ignoring case, as IsKeyword
// compares): a binary search of the words in CompareText order instead of a
// test of each word in turn, which every identifier of an expression paid.
// Of words listed twice the first listed wins, as the scan in order found it.
const TBuiltInFunction* FindBuiltInFunction(std::string_view Word) {
  // Built once, on the first call. The pointers stay valid because the constexpr array they point
  // into lives as long as the program.
  static const std::vector<const TBuiltInFunction*> Sorted = [] {
    std::vector<const TBuiltInFunction*> V;
    for (const TBuiltInFunction& F : BuiltInFunctions) V.push_back(&F);
    // Equal words keep the order of the list (its entries lie in order).
    std::sort(V.begin(), V.end(), [](const TBuiltInFunction* A, const TBuiltInFunction* B) {
      const int32_t C = CompareText(A->Word, B->Word);
      // std::sort is not stable, so ties are broken by address; within one array a lower address
      // is an earlier row.
      return C != 0 ? C < 0 : A < B;
    });
    return V;
  }();
  // The search must compare with the same CompareText that sorted the pointers, or the binary
  // search could miss existing words.
  const auto It = std::lower_bound(Sorted.begin(), Sorted.end(), Word, [](const TBuiltInFunction* F, std::string_view W) {
    return CompareText(F->Word, W) < 0;
  });
  // lower_bound yields a place, not a match: for LEFTY it stops at LENGTH, the first word not
  // below it, and the size test then rejects it. A word past the last entry gives end(), which
  // must not be dereferenced.
  return It != Sorted.end() && (*It)->Word.size() == Word.size() && SameText((*It)->Word, Word) ? *It : nullptr;
}

// Aggregates are kept apart from the built-in functions because they need the Aggregates
// permission and are read by ParseAggregate.
struct TAggregate {
  std::string_view Word;
  uint8_t Code;
};

// ParseIdentifierPrimary tries these words before the built-in table, so an entry here hides one
// with the same word there.
constexpr std::array Aggregates = {
    TAggregate{"SUM", FC::Sum},     TAggregate{"RUNSUM", FC::RunSum}, TAggregate{"AVG", FC::Avg},
    TAggregate{"STDDEV", FC::StdDev}, TAggregate{"MIN", FC::Min},     TAggregate{"MAX", FC::Max},
    TAggregate{"COUNT", FC::Count}, TAggregate{"LIST", FC::List},
};

// The unit selects the function code itself: EXTRACT(MONTH FROM d) becomes a function token with
// the code ExtractMonth and d as its one argument.
struct TExtractUnit {
  std::string_view Word;
  uint8_t Code;
};

constexpr std::array ExtractUnitWords = {
    TExtractUnit{"DAY", FC::ExtractDay},         TExtractUnit{"DAYOFWEEK", FC::ExtractDayOfWeek},
    TExtractUnit{"DAYOFYEAR", FC::ExtractDayOfYear}, TExtractUnit{"HOUR", FC::ExtractHour},
    TExtractUnit{"MINUTE", FC::ExtractMinute},   TExtractUnit{"MONTH", FC::ExtractMonth},
    TExtractUnit{"MSECOND", FC::ExtractMSecond}, TExtractUnit{"SECOND", FC::ExtractSecond},
    TExtractUnit{"WEEK", FC::ExtractWeek},       TExtractUnit{"YEAR", FC::ExtractYear},
};

// The fields of a day-time qualifier, from the widest down; each is one bit
// of the subtype, and FIELD TO FIELD sets every bit between the two.
struct TDayTimeField {
  std::string_view Word;
  // ParseIntervalQualifier calculates with these values, so they must be single bits that halve
  // from one row to the next.
  int32_t Bit;
  std::string_view LaterFields;  // the words that may follow TO
};

// The order is part of the logic: a field may be followed by TO and a later row, never by an
// earlier one. If DAY, HOUR and MINUTE were 16, 8 and 4, DAY TO MINUTE would give 2 * 16 - 4 = 28,
// which is 16 + 8 + 4; a gap or another order of bits would break this.
constexpr std::array DayTimeFields = {
    TDayTimeField{"DAY", SubTypeDay, "HOUR, MINUTE, SECOND, MSECOND"},
    TDayTimeField{"HOUR", SubTypeHour, "MINUTE, SECOND, MSECOND"},
    TDayTimeField{"MINUTE", SubTypeMinute, "SECOND, MSECOND"},
    TDayTimeField{"SECOND", SubTypeSecond, "MSECOND"},
    TDayTimeField{"MSECOND", SubTypeMSecond, {}},
};

constexpr std::string_view IntervalFieldWords = "YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND";

// Covers both '*' and t.*, because the qualifier is held in the schema name and Name is "*" in
// both cases.
bool IsWildcardReference(const TVXLExprToken& Token) {
  return Token.Kind == TokenKind::ColumnReference && Token.Name == "*";
}

}  // namespace

// A leftmost operand is parsed while a wildcard may still be permitted; that it stands under an
// operator is known only once the operator is seen. The levels below therefore call this on the
// left operand before they move it into the new token.
void TVXLExprParser::CheckNotWildcard(const TVXLExprToken& Token) {
  if (IsWildcardReference(Token)) RaiseInvalidExpression(WildcardDetail);
}

// Takes over both operands and sets no data type, so a caller that needs one must set it on the
// result.
TVXLExprParser::TokenPtr TVXLExprParser::MakeBinary(TVXLTokenKind Kind, uint8_t Code, TokenPtr Left,
                                                    TokenPtr Right) {
  TokenPtr Token = NewToken(Kind, Code);
  SetOperands(*Token, std::move(Left), std::move(Right));
  return Token;
}

// ---- Precedence levels ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseOr(TVXLParseFlags Flags) {
  // The loosest level and the entry for a full expression. The loop makes the operator
  // left-associative: a OR b OR c becomes (a OR b) OR c. With no OR the operand is returned as it
  // is, so a permitted wildcard passes through.
  TokenPtr Left = ParseAnd(Flags);
  while (IsKeyword("OR")) {
    CheckNotWildcard(*Left);
    TokenPtr Operator = NewToken(TokenKind::BinaryOperator, OperatorCode::Or);
    NextToken();
    // Left is given up here and replaced by the new operator below, so it must not be read in
    // between.
    SetOperands(*Operator, std::move(Left), ParseAnd(Flags & ~Wildcard));
    Operator->SetDataType(DataTypeBoolean);
    Left = std::move(Operator);
  }
  return Left;
}

// Binds tighter than OR because ParseOr takes its operands from here: in a OR b AND c the right
// operand of OR is the whole of b AND c.
TVXLExprParser::TokenPtr TVXLExprParser::ParseAnd(TVXLParseFlags Flags) {
  TokenPtr Left = ParseNot(Flags);
  while (IsKeyword("AND")) {
    CheckNotWildcard(*Left);
    TokenPtr Operator = NewToken(TokenKind::BinaryOperator, OperatorCode::And);
    NextToken();
    SetOperands(*Operator, std::move(Left), ParseNot(Flags & ~Wildcard));
    Operator->SetDataType(DataTypeBoolean);
    Left = std::move(Operator);
  }
  return Left;
}

// NOT covers one whole predicate, so NOT a = b negates the comparison, while NOT a AND b is (NOT
// a) AND b. The NOT inside a NOT IN (...) comes after the tested value and belongs to
// ParsePredicate.
TVXLExprParser::TokenPtr TVXLExprParser::ParseNot(TVXLParseFlags Flags) {
  if (!IsKeyword("NOT")) return ParsePredicate(Flags);
  TokenPtr Operator = NewToken(TokenKind::UnaryOperator, OperatorCode::Not);
  NextToken();
  // A unary operator keeps its operand on the left; the right side is empty.
  SetOperands(*Operator, ParsePredicate(Flags & ~Wildcard), nullptr);
  Operator->SetDataType(DataTypeBoolean);
  return Operator;
}

// Reads an additive expression and at most one comparison or predicate after it. There is no loop,
// so in a < b < c the second '<' is left unread for the caller.
TVXLExprParser::TokenPtr TVXLExprParser::ParsePredicate(TVXLParseFlags Flags) {
  TokenPtr Left = ParseAdditive(Flags);
  const TVXLParseFlags Operand = Flags & ~Wildcard;
  // The lambdas below share this token by reference: Predicate creates it and adds the tested
  // value, and the Read functions add to it, so Predicate has to run first.
  TokenPtr Result;

  // Comparisons: the two characters of <=, >=, <> and >< are two tokens.
  uint8_t Comparison = 0;
  if (IsKind('=') || IsKind('<') || IsKind('>')) {
    CheckNotWildcard(*Left);
    // The code stays 0 until the one or two characters have been read.
    Result = NewToken(TokenKind::BinaryOperator, 0);
    if (AcceptKind('=')) {
      // '=' is complete by itself. In =< the '<' would be taken as the start of the right operand,
      // and ParsePrimary raises on it.
      Comparison = OperatorCode::Equal;
    } else if (AcceptKind('<')) {
      // The second character is optional: '<' then '>' is NotEqual, '<' then '=' is LessOrEqual,
      // and '<' followed by something else is Less.
      Comparison = AcceptKind('>')   ? OperatorCode::NotEqual
                   : AcceptKind('=') ? OperatorCode::LessOrEqual
                                     : OperatorCode::Less;
    } else {
      // Must be '>' here: the outer test admits three characters and the other two have been ruled
      // out.
      NextToken();  // '>'
      Comparison = AcceptKind('<')   ? OperatorCode::NotEqual
                   : AcceptKind('=') ? OperatorCode::GreaterOrEqual
                                     : OperatorCode::Greater;
    }
    Result->Code = Comparison;
    // The operands are additive, so comparisons bind looser than arithmetic: a + 1 < b * 2
    // compares two complete sums or products.
    SetOperands(*Result, std::move(Left), ParseAdditive(Operand));
    Result->SetDataType(DataTypeBoolean);
    return Result;
  }

  // Predicates: the tested value is the first argument.
  auto Predicate = [&](uint8_t Code) {
    // Has to come before the move below, which empties Left. After a call of this lambda the
    // method must return Result, not Left.
    CheckNotWildcard(*Left);
    Result = NewToken(TokenKind::Predicate, Code);
    Result->SetDataType(DataTypeBoolean);
    AddChild(*Result, std::move(Left));
  };
  auto ReadLike = [&] {
    // The pattern is the second argument. An ESCAPE character becomes a third one; without it the
    // predicate has two arguments, with no empty place.
    AddChild(*Result, ParseAdditive(Operand));
    if (AcceptKeyword("ESCAPE")) AddChild(*Result, ParsePrimary(Operand));
  };
  auto ReadBetween = [&] {
    // Both bounds are additive, so neither can swallow an AND. In a BETWEEN 1 AND 5 AND b the
    // first AND separates the bounds, and the second is left for ParseAnd.
    AddChild(*Result, ParseAdditive(Operand));
    SkipKeyword("AND");
    AddChild(*Result, ParseAdditive(Operand));
  };
  auto ReadInList = [&] {
    SkipKind('(');
    // The list needs at least one item, since ParsePrimary raises on a ')' in place of the first.
    // The items follow the tested value directly: x IN (1, 2) has three arguments.
    do {
      AddChild(*Result, ParseAdditive(Operand));
    } while (AcceptKind(','));
    SkipKind(')');
  };

  if (IsKeyword("NOT")) {
    // The code is filled in once the word after NOT is known; a word other than the three accepted
    // ones raises.
    Predicate(0);
    NextToken();
    if (AcceptKeyword("BETWEEN")) {
      Result->Code = PredicateCode::NotBetween;
      ReadBetween();
    } else if (AcceptKeyword("LIKE")) {
      Result->Code = PredicateCode::NotLike;
      ReadLike();
    } else if (AcceptKeyword("IN")) {
      Result->Code = PredicateCode::NotIn;
      ReadInList();
    } else {
      RaiseExpectedWords("BETWEEN, LIKE, IN");
    }
  } else if (IsKeyword("LIKE")) {
    Predicate(PredicateCode::Like);
    NextToken();
    ReadLike();
  } else if (IsKeyword("BETWEEN")) {
    Predicate(PredicateCode::Between);
    NextToken();
    ReadBetween();
  } else if (IsKeyword("IN")) {
    Predicate(PredicateCode::In);
    NextToken();
    ReadInList();
  } else if (IsKeyword("IS")) {
    // Code 0 stands in until NOT or NULL decides between the two forms.
    Predicate(0);
    NextToken();
    if (AcceptKeyword("NOT")) {
      Result->Code = PredicateCode::IsNotNull;
      // Checks for NULL without consuming it, as the IsKeyword branch does, so that both reach the
      // shared NextToken below with NULL as the current word.
      ExpectKeyword("NULL");
    } else if (IsKeyword("NULL")) {
      Result->Code = PredicateCode::IsNull;
    } else {
      RaiseExpectedWords("NULL, NOT");
    }
    // The NULL is stored as a second argument, which gives this predicate a right side like the
    // others.
    AddChild(*Result, NewConstant(DataTypeUnknown, "NULL"));
    NextToken();
  } else if (IsKeyword("CONTAINS")) {
    // The permission is tested before the predicate token is made and before the search operand is
    // read.
    if ((Flags & ParseFlag::Contains) == 0) RaiseInvalidExpression(ContainsDetail);
    Predicate(PredicateCode::Contains);
    NextToken();
    // The search operand is a primary, so a compound one needs parentheses.
    AddChild(*Result, ParsePrimary(Operand));
  } else if (IsKeyword("DOES")) {
    if ((Flags & ParseFlag::Contains) == 0) RaiseInvalidExpression(ContainsDetail);
    Predicate(PredicateCode::DoesNotContain);
    NextToken();
    // NOT and CONTAIN are both mandatory here: DOES after an operand commits the parser to this
    // predicate.
    SkipKeyword("NOT");
    SkipKeyword("CONTAIN");
    AddChild(*Result, ParsePrimary(Operand));
  } else {
    // The one path on which Left has not been moved away. It also lets a permitted wildcard
    // through to the caller.
    return Left;
  }
  return Result;
}

// Left-associative, which matters for subtraction: 10 - 4 - 3 becomes (10 - 4) - 3, giving 3, and
// not 10 - (4 - 3), giving 9.
TVXLExprParser::TokenPtr TVXLExprParser::ParseAdditive(TVXLParseFlags Flags) {
  TokenPtr Left = ParseMultiplicative(Flags);
  for (;;) {
    uint8_t Code;
    // Concatenation has no operator code of its own; 'a' || 'b' is stored as Add.
    if (IsKind('+') || IsKind('|'))
      Code = OperatorCode::Add;
    else if (IsKind('-'))
      Code = OperatorCode::Subtract;
    else
      return Left;
    CheckNotWildcard(*Left);
    TokenPtr Operator = NewToken(TokenKind::BinaryOperator, Code);
    // After the first bar is taken, the second one is checked and stays current. The NextToken
    // below then consumes it, just as it consumes a plain '+' or '-'.
    if (AcceptKind('|')) ExpectKind('|');  // concatenation is two bars
    NextToken();
    // Read before Left is moved into the operator. The result takes the type of the left operand
    // alone; the right one is not consulted at this point.
    const int32_t DataType = Left->DataType;
    SetOperands(*Operator, std::move(Left), ParseMultiplicative(Flags & ~Wildcard));
    Operator->SetDataType(DataType);
    Left = std::move(Operator);
  }
}

// A '*' seen here follows a complete operand and is therefore a multiplication; one at the start
// of an operand goes to ParsePrimary, where it is the wildcard. Being below ParseAdditive, this
// level makes a + b * c group as a + (b * c).
TVXLExprParser::TokenPtr TVXLExprParser::ParseMultiplicative(TVXLParseFlags Flags) {
  TokenPtr Left = ParseUnary(Flags);
  for (;;) {
    uint8_t Code;
    if (IsKind('*'))
      Code = OperatorCode::Multiply;
    else if (IsKind('/'))
      Code = OperatorCode::Divide;
    else if (IsKeyword("MOD"))
      Code = OperatorCode::Mod;
    else
      return Left;
    CheckNotWildcard(*Left);
    TokenPtr Operator = NewToken(TokenKind::BinaryOperator, Code);
    NextToken();
    // As in ParseAdditive, the type must be copied before the move empties Left.
    const int32_t DataType = Left->DataType;
    SetOperands(*Operator, std::move(Left), ParseUnary(Flags & ~Wildcard));
    Operator->SetDataType(DataType);
    Left = std::move(Operator);
  }
}

// The sign applies to one primary, so -a * b is (-a) * b. A second sign directly after the first
// raises in ParsePrimary, while -(-a) is accepted.
TVXLExprParser::TokenPtr TVXLExprParser::ParseUnary(TVXLParseFlags Flags) {
  // A plus sign leaves no token in the tree, but it still costs the operand its wildcard
  // permission.
  if (AcceptKind('+')) return ParsePrimary(Flags & ~Wildcard);
  if (!IsKind('-')) return ParsePrimary(Flags);
  // A negative number is a Negate operator over a positive constant; the sign is not part of the
  // constant's text.
  TokenPtr Operator = NewToken(TokenKind::UnaryOperator, OperatorCode::Negate);
  NextToken();
  TokenPtr Operand = ParsePrimary(Flags & ~Wildcard);
  const int32_t DataType = Operand->DataType;
  SetOperands(*Operator, std::move(Operand), nullptr);
  Operator->SetDataType(DataType);
  return Operator;
}

// ---- Primaries ----

TVXLExprParser::TokenPtr TVXLExprParser::ParsePrimary(TVXLParseFlags Flags) {
  // Parentheses, function arguments and nested queries are all reached through a primary, so
  // counting here covers each of these kinds of nesting. The level is held until the primary
  // returns.
  const TNestingGuard Nesting(*this, 1);
  TokenPtr Token;
  switch (TokenKind()) {
    case LexInteger: {
      const std::string_view Digits = TokenView();
      double Value;
      // The narrowest type that holds the digits wins: Integer, then BigInt, then Float. An
      // overlong whole number thus becomes a float constant and does not raise as long as it
      // converts.
      if (IsInteger(Digits, false))
        Token = NewConstant(DataTypeInteger, std::string(Digits));
      else if (IsInt64(Digits))
        Token = NewConstant(DataTypeBigInt, std::string(Digits));
      else if (StrToFloat(std::string(Digits), Value))
        Token = NewConstant(DataTypeFloat, std::string(Digits));
      else
        RaiseExpectedWords("numeric constant");
      NextToken();
      return Token;
    }
    case LexNumber: {
      double Value;
      // The conversion is a check only. Value is dropped and the constant keeps the text as
      // written.
      if (!StrToFloat(GetTokenText(), Value)) RaiseExpectedWords("numeric constant");
      Token = NewConstant(DataTypeFloat, GetTokenText());
      NextToken();
      return Token;
    }
    case LexString: {
      Token = NewConstant(DataTypeCharacter, GetTokenValue());
      // The size is the length of the token's value in bytes, not of its quoted form in the
      // source.
      Token->SetSize(static_cast<int32_t>(Token->Text.size()));
      NextToken();
      return Token;
    }
    // Skips the keyword tests, so a quoted name that spells DATE, SUM or LEFT is a column, even
    // when '(' follows it.
    case LexQuotedIdentifier:
      return ParseColumnReference(Flags);
    case LexCharCode: {
      uint8_t Code;
      // The form is checked before the conversion, and either failure raises. The constant holds
      // the single byte itself, not its notation.
      if (!IsCharCode(GetTokenText()) || !StrToCharCode(GetTokenText(), Code))
        RaiseExpectedWords("character constant");
      Token = NewConstant(DataTypeCharacter, std::string(1, static_cast<char>(Code)));
      Token->SetSize(1);
      NextToken();
      return Token;
    }
    case LexBytes: {
      Token = NewConstant(DataTypeBytes, GetTokenValue());
      // The text has two characters for each byte: six characters of text give a size of 3.
      Token->SetSize(static_cast<int32_t>(Token->Text.size() / 2));
      NextToken();
      return Token;
    }
    case '(': {
      NextToken();
      // Starts again at the loosest level, so any expression fits inside. All permissions except
      // the wildcard are kept.
      Token = ParseOr(Flags & ~Wildcard);
      SkipKind(')');
      // Parentheses add no token of their own; the inner expression is only marked. In ((a - b))
      // DAY the subtraction is therefore still on top and is recognised below.
      Token->Parenthesized = true;
      // (d1 - d2) followed by an interval qualifier is a date difference.
      if (Token->Kind == TokenKind::BinaryOperator && Token->Code == OperatorCode::Subtract) {
        // The words are only looked at first because ParseIntervalQualifier raises when none
        // follows, and here the qualifier is optional. Both Kind and Code are tested, and only the
        // top operator counts: (a - b + c) DAY is not a date difference, since its top operator is
        // Add.
        for (std::string_view Word : {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "MSECOND"}) {
          if (!IsKeyword(Word)) continue;
          int32_t DataType, SubType;
          ParseIntervalQualifier(DataType, SubType);
          // The subtraction is changed in place; its operands stay, and the interval type replaces
          // the one taken from the left operand.
          Token->Code = OperatorCode::DateDifference;
          Token->SetDataType(DataType);
          Token->SetSubType(SubType);
          break;
        }
      }
      return Token;
    }
    case '*':
      // A leading '*' that the caller did not allow is caught here, which includes every right
      // operand and function argument that lost the permission.
      if ((Flags & Wildcard) == 0) RaiseInvalidExpression(WildcardDetail);
      Token = NewToken(TokenKind::ColumnReference, 0);
      // This is the name that IsWildcardReference looks for.
      Token->Name = '*';
      NextToken();
      return Token;
    case '?':
      if ((Flags & ParseFlag::DynamicParams) == 0) RaiseInvalidExpression("dynamic parameter references not allowed");
      Token = NewToken(TokenKind::DynamicParamReference, 0);
      NextToken();
      return Token;
    case LexIdentifier:
      return ParseIdentifierPrimary(Flags);
    default:
      // There is no return after the switch, so this call must leave by raising.
      RaiseExpectedWords("expression");
  }
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseIdentifierPrimary(TVXLParseFlags Flags) {
  // IsKeyword against the words below, the token's text taken once.
  const std::string_view Word = TokenKind() == LexIdentifier ? TokenView() : std::string_view();
  // Compares the whole word without regard to case, and tests the lengths first as the cheaper
  // check. The tests below run in order, so an earlier word takes precedence over a later one.
  auto Is = [&Word](std::string_view Keyword) { return Word.size() == Keyword.size() && SameText(Word, Keyword); };
  // Queries are the only primaries that hand over the caller's flags unchanged to another
  // statement parser; inside parentheses the wildcard permission is already gone.
  if (Is("SELECT") || Is("TABLE")) {
    if ((Flags & ParseFlag::Queries) == 0) RaiseInvalidExpression("query expression not allowed");
    return ParseQueryExpression(Flags);
  }

  // Date and time literals: the next token, whatever it is, is the text.
  int32_t LiteralType = DataTypeUnknown;
  if (Is("DATE"))
    LiteralType = DataTypeDate;
  else if (Is("TIME"))
    LiteralType = DataTypeTime;
  else if (Is("TIMESTAMP"))
    LiteralType = DataTypeTimestamp;
  // Their size is the length of the text, written past the type rules
  // (which keep no size for these types) for the conversion that follows.
  if (LiteralType != DataTypeUnknown) {
    // Starts with empty text because the type word is still the current token; the text is filled
    // in after the step to the next one.
    TokenPtr Token = NewConstant(LiteralType, {});
    NextToken();
    Token->Text = GetTokenValue();
    Token->Size = static_cast<int32_t>(Token->Text.size());
    NextToken();
    return Token;
  }
  if (Is("INTERVAL")) {
    // The type is not known yet: the qualifier that gives it comes after the text. INTERVAL '3'
    // DAY ends with the text 3, a day-time type and the size 1.
    TokenPtr Token = NewToken(TokenKind::Constant, 0);
    NextToken();
    Token->Text = GetTokenValue();
    NextToken();
    int32_t DataType, SubType;
    ParseIntervalQualifier(DataType, SubType);
    Token->SetDataType(DataType);
    Token->SetSubType(SubType);
    // Assigned directly and after both setters, so that the text length is what remains in Size.
    Token->Size = static_cast<int32_t>(Token->Text.size());
    return Token;
  }

  for (const TAggregate& Aggregate : Aggregates)
    if (Is(Aggregate.Word)) return ParseAggregate(Flags, Aggregate.Code);

  // An empty result means the word is not in the table and no token was consumed. Errors inside a
  // function raise, so they cannot be mistaken for this case.
  if (TokenPtr Function = ParseBuiltInFunction(Flags)) return Function;

  // Nothing was consumed: Word is still the current token's.
  if (Is("TRUE") || Is("FALSE")) {
    TokenPtr Token = NewConstant(DataTypeBoolean, GetTokenText());
    NextToken();
    return Token;
  }
  if (Is("NULL")) {
    // NULL has no type of its own, hence DataTypeUnknown.
    TokenPtr Token = NewConstant(DataTypeUnknown, GetTokenText());
    NextToken();
    return Token;
  }

  // Looks one token ahead without consuming the name. A name followed by '(' is a call, and what
  // is left is a column.
  if (PeekKind('(')) return ParseUserFunctionCall(Flags);
  return ParseColumnReference(Flags);
}

// Accepts a name with at most one qualifier, so in a.b.c the second '.' is left unread. Whether
// the column exists is not checked here.
TVXLExprParser::TokenPtr TVXLExprParser::ParseColumnReference(TVXLParseFlags Flags) {
  TokenPtr Token = NewToken(TokenKind::ColumnReference, 0);
  Token->Name = GetTokenValue();
  NextToken();
  if (IsKind('.')) {
    if ((Flags & ParseFlag::TableQualifier) == 0) RaiseInvalidExpression("table qualifier not allowed");
    NextToken();
    // The first name turned out to be the qualifier. It is moved away before the column name is
    // stored: t.c first has the Name t, then the schema name t and the Name c.
    Token->SetSchemaName(std::move(Token->Name));
    if (IsIdentifier()) {
      Token->Name = GetTokenValue();
    } else if (IsKind('*')) {
      if ((Flags & Wildcard) == 0) RaiseInvalidExpression(WildcardDetail);
      Token->Name = '*';
    } else {
      RaiseExpectedWords("column name");
    }
    NextToken();
  }
  // With CollateToSortItem set, a COLLATE after the column stays unread, so the caller can attach
  // it elsewhere.
  if ((Flags & ParseFlag::CollateToSortItem) == 0) ParseCollateClause(*Token);
  return Token;
}

// Returns the collation unattached. ParseCollateClause puts it under a clause token, while
// ParseDataType adds it directly to the type.
TVXLExprParser::TokenPtr TVXLExprParser::ParseCollation() {
  if (!IsIdentifier()) RaiseExpectedWords("collation name");
  TokenPtr Collation = NewToken(TokenKind::Collation, 0);
  Collation->Name = GetTokenValue();
  NextToken();
  return Collation;
}

// Without the word COLLATE nothing is added, so a column without a collation has no clause child.
void TVXLExprParser::ParseCollateClause(TVXLExprToken& Token) {
  if (!IsKeyword("COLLATE")) return;
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Collate);
  NextToken();
  AddChild(*Clause, ParseCollation());
  AddChild(Token, std::move(Clause));
}

// The name is taken as written, with no check that such a function exists. Arguments are full
// expressions, unlike those of most built-in functions, because no separator word can clash with
// an operator.
TVXLExprParser::TokenPtr TVXLExprParser::ParseUserFunctionCall(TVXLParseFlags Flags) {
  if ((Flags & ParseFlag::NoUserFunctions) != 0)
    RaiseInvalidExpression("user-defined function references not allowed");
  TokenPtr Function = NewToken(TokenKind::Function, FunctionCode::UserDefined);
  Function->Name = GetTokenValue();
  NextToken();
  SkipKind('(');
  // An empty argument list is accepted and leaves the function without children.
  if (!AcceptKind(')')) {
    do {
      AddChild(*Function, ParseOr(Flags & ~Wildcard));
    } while (AcceptKind(','));
    SkipKind(')');
  }
  return Function;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseRoutineCall(TVXLParseFlags Flags) {
  TokenPtr Call = NewToken(TokenKind::RoutineCall, 0);
  Call->Name = GetTokenValue();
  NextToken();
  // The parentheses are optional. Both tests consume what they match, so p and p() each end with
  // no children, and the loop is entered only when '(' is followed by something other than ')'.
  if (AcceptKind('(') && !AcceptKind(')')) {
    do {
      AddChild(*Call, ParseOr(Flags & ~Wildcard));
    } while (AcceptKind(','));
    SkipKind(')');
  }
  return Call;
}

// Refuses the aggregate before consuming anything. It is a Function token like the built-in ones,
// told apart by its code.
TVXLExprParser::TokenPtr TVXLExprParser::ParseAggregate(TVXLParseFlags Flags, uint8_t Code) {
  if ((Flags & ParseFlag::Aggregates) == 0) RaiseInvalidExpression("aggregate functions not allowed");
  TokenPtr Function = NewToken(TokenKind::Function, Code);
  NextToken();
  SkipKind('(');
  // COUNT(*) takes the wildcard; the aggregate permission stays, so nesting
  // is left to the validater.
  AddChild(*Function, ParseAdditive(Code == FunctionCode::Count ? Flags | Wildcard : Flags & ~Wildcard));
  // Only LIST takes a second argument; after another aggregate a separator is left unread and the
  // closing ')' test raises.
  if (Code == FunctionCode::List && AcceptSeparator("USING"))
    AddChild(*Function, ParseAdditive(Flags & ~Wildcard));
  SkipKind(')');
  return Function;
}

// Reads a parenthesised name that is not an expression: in EOF(c) the c becomes a token of the
// given kind and not a column reference. Missing is the wording used when no identifier is found.
void TVXLExprParser::ParseNamedArgument(TVXLExprToken& Function, TVXLTokenKind Kind, std::string_view Missing) {
  SkipKind('(');
  if (!IsIdentifier()) RaiseExpectedWords(Missing);
  TokenPtr Name = NewToken(Kind, 0);
  Name->Name = GetTokenValue();
  NextToken();
  AddChild(Function, std::move(Name));
  SkipKind(')');
}

// Returns null, with nothing consumed, only if the current word is not in the table. Once a row
// has matched, the method returns a token or raises.
TVXLExprParser::TokenPtr TVXLExprParser::ParseBuiltInFunction(TVXLParseFlags Flags) {
  const TBuiltInFunction* Entry = TokenKind() == LexIdentifier ? FindBuiltInFunction(TokenView()) : nullptr;
  if (Entry == nullptr) return nullptr;
  // Has to precede the NextToken below, since ParseCase expects CASE to be the current word and
  // consumes it itself.
  if (Entry->Form == TF::Case) return ParseCase(Flags);
  if (Entry->Form == TF::ErrorInfo && (Flags & ParseFlag::ExceptionHandling) == 0)
    RaiseInvalidExpression("exception handling statements and functions not allowed");

  TokenPtr Function = NewToken(TokenKind::Function, Entry->Code);
  if (Entry->DataType != DataTypeUnknown) Function->SetDataType(Entry->DataType);
  if (Entry->Code == FunctionCode::CurrentGUID) Function->SetSubType(SubTypeGUID);
  if (Entry->Code == FunctionCode::CurrentVersion) Function->SetScale(2);
  NextToken();

  const TVXLParseFlags Operand = Flags & ~Wildcard;
  auto Additive = [&] { AddChild(*Function, ParseAdditive(Operand)); };
  // Takes the flags as a parameter because IF passes on the caller's own, while the other forms
  // use Operand.
  auto Or = [&](TVXLParseFlags F) { AddChild(*Function, ParseOr(F)); };

  // Forms that end in break leave their ')' to the shared SkipKind after the switch. Forms that
  // return have already dealt with their own parentheses, which may be optional.
  switch (Entry->Form) {
    case TF::Unary:
      SkipKind('(');
      Additive();
      break;
    case TF::Pair:
      SkipKind('(');
      Additive();
      // The arguments are additive so that a separator word is not read as an operator. In POS('a'
      // IN x) a full expression would take IN as the list predicate.
      SkipSeparator(Entry->Separator, Entry->Error);
      Additive();
      break;
    case TF::CommaPair:
      SkipKind('(');
      Additive();
      SkipKind(',');
      Additive();
      break;
    case TF::OptionalParens:
    case TF::ErrorInfo:
      // PI and PI() give the same token, without children.
      if (AcceptKind('(')) SkipKind(')');
      return Function;
    case TF::CurrentDateTime:
      if (AcceptKind('(')) {
        if (IsKeyword("UTC")) {
          // UTC is recorded as a constant child; without it the function has no children.
          AddChild(*Function, NewConstant(DataTypeUnknown, "UTC"));
          NextToken();
        }
        SkipKind(')');
      }
      return Function;
    case TF::CursorName:
      ParseNamedArgument(*Function, TokenKind::CursorName, "cursor name");
      return Function;
    case TF::StatementName:
      ParseNamedArgument(*Function, TokenKind::StatementReference, "statement name");
      return Function;
    case TF::Substring:
      SkipKind('(');
      Additive();
      SkipSeparator("FROM", "FROM or ,");
      Additive();
      // The length is optional, and nothing stands in for it: SUBSTRING has two or three
      // arguments.
      if (AcceptSeparator("FOR")) Additive();
      break;
    case TF::Replace:
      SkipKind('(');
      Additive();
      SkipSeparator("WITH", "WITH or ,");
      Additive();
      SkipSeparator("IN", "IN or ,");
      Additive();
      break;
    case TF::Cast: {
      SkipKind('(');
      // A full expression is possible here because AS is not an operator word.
      Or(Operand);
      SkipSeparator("AS", "AS or ,");
      TokenPtr DataType = NewToken(TokenKind::DataType, 0);
      // A type must be given, but its length may be left out, so CAST(x AS VARCHAR) is accepted
      // with an empty size.
      ParseDataType(*DataType, false, false);
      AddChild(*Function, std::move(DataType));
      break;
    }
    case TF::Trim:
      SkipKind('(');
      if (AcceptKeyword("LEADING"))
        Function->Code = FunctionCode::TrimLeading;
      else if (AcceptKeyword("TRAILING"))
        Function->Code = FunctionCode::TrimTrailing;
      else if (AcceptKeyword("BOTH"))
        Function->Code = FunctionCode::TrimBoth;
      else
        RaiseExpectedWords("LEADING, TRAILING, BOTH");
      // The character to trim comes first and the trimmed value second. It is a primary, so a
      // compound one needs parentheses.
      AddChild(*Function, ParsePrimary(Operand));
      SkipSeparator("FROM", "FROM or ,");
      Additive();
      break;
    case TF::BlankTrim: {
      SkipKind('(');
      // Supplies the missing first argument, so that LTRIM(x) yields the same tree as TRIM(LEADING
      // ' ' FROM x).
      TokenPtr Blank = NewConstant(DataTypeCharacter, " ");
      Blank->SetSize(1);
      AddChild(*Function, std::move(Blank));
      Additive();
      break;
    }
    case TF::Extract: {
      SkipKind('(');
      const TExtractUnit* Unit = nullptr;
      for (const TExtractUnit& U : ExtractUnitWords) {
        if (IsKeyword(U.Word)) {
          Unit = &U;
          break;
        }
      }
      if (Unit == nullptr)
        RaiseExpectedWords("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
      // Replaces the starting code of the EXTRACT row; the unit is not stored as an argument.
      Function->Code = Unit->Code;
      NextToken();
      SkipSeparator("FROM", "FROM or ,");
      Additive();
      break;
    }
    case TF::RoundTo:
      SkipKind('(');
      Additive();
      // The digit count is optional; without it the function has one argument.
      if (AcceptSeparator("TO")) AddChild(*Function, ParsePrimary(Operand));
      break;
    case TF::Rand:
      // Four forms are accepted: RAND, RAND(), RAND(n) and RAND(RANGE n). The last two give the
      // same tree, since the word RANGE leaves no trace.
      if (!AcceptKind('(')) return Function;
      if (!IsKind(')')) {
        AcceptKeyword("RANGE");
        Additive();
      }
      break;
    case TF::IfThenElse: {
      // IF keeps the caller's flags for its three operands.
      const TVXLParseFlags F = Entry->Code == FunctionCode::If ? Flags : Operand;
      // IFNULL shares this shape, with THEN and ELSE or commas between three operands, but its
      // operands lose the wildcard permission.
      SkipKind('(');
      Or(F);
      SkipSeparator("THEN", "THEN or ,");
      Or(F);
      SkipSeparator("ELSE", "ELSE or ,");
      Or(F);
      break;
    }
    case TF::NullIf:
      SkipKind('(');
      Or(Operand);
      SkipKind(',');
      Or(Operand);
      break;
    case TF::Exists:
      SkipKind('(');
      // A query gets here through the SELECT or TABLE test in ParseIdentifierPrimary, so EXISTS
      // also depends on the caller's Queries permission.
      AddChild(*Function, ParsePrimary(Operand));
      break;
    case TF::Coalesce:
      SkipKind('(');
      do {
        Or(Operand);
      } while (AcceptKind(','));
      break;
    case TF::Case:
      break;  // handled above
  }
  SkipKind(')');
  return Function;
}

// Builds a function with two parallel lists: condition i belongs to result i, and a final default
// pair is added in every case. CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END gives the conditions x =
// 1, x = 2, TRUE and the results 'a', 'b', NULL. Code that changes one list must keep the other
// the same length.
TVXLExprParser::TokenPtr TVXLExprParser::ParseCase(TVXLParseFlags Flags) {
  // The operand level of the CASE is its primary's.
  const TNestingGuard Nesting(*this, CaseNestingLevels - 1);
  const TVXLParseFlags Operand = Flags & ~Wildcard;
  TokenPtr Case = NewToken(TokenKind::Function, FunctionCode::Case);
  NextToken();
  // Both lists are Function tokens whose codes come from ClauseCode.
  TokenPtr Conditions = NewToken(TokenKind::Function, ClauseCode::CaseWhen);
  TokenPtr Results = NewToken(TokenKind::Function, ClauseCode::CaseThen);

  // A simple CASE compares a copy of its operand with each WHEN value; the
  // operand itself is freed when the CASE is complete.
  TokenPtr CaseOperand;
  // A word other than WHEN after CASE starts the operand of a simple CASE. If it stays empty, the
  // WHEN parts are conditions in their own right.
  if (!IsKeyword("WHEN")) CaseOperand = ParseOr(Operand);
  SkipKeyword("WHEN");
  do {
    if (CaseOperand) {
      TokenPtr Equal = NewToken(TokenKind::BinaryOperator, OperatorCode::Equal);
      Equal->SetDataType(DataTypeBoolean);
      // Each comparison owns its operands, so one shared operand would not do: the tree is cloned
      // again for every WHEN.
      SetOperands(*Equal, CloneTree(CaseOperand.get()), ParseOr(Operand));
      AddChild(*Conditions, std::move(Equal));
    } else {
      AddChild(*Conditions, ParseOr(Operand));
    }
    SkipKeyword("THEN");
    AddChild(*Results, ParseOr(Operand));
  } while (AcceptKeyword("WHEN"));

  TokenPtr Otherwise = NewConstant(DataTypeBoolean, "TRUE");
  // Sets this TRUE apart from one that the statement itself wrote as a condition.
  Otherwise->Code = ClauseCode::Default;
  AddChild(*Conditions, std::move(Otherwise));
  if (AcceptKeyword("ELSE"))
    AddChild(*Results, ParseOr(Operand));
  else
    AddChild(*Results, NewConstant(DataTypeUnknown, "NULL"));
  SkipKeyword("END");

  AddChild(*Case, std::move(Conditions));
  AddChild(*Case, std::move(Results));
  return Case;
}

// ---- Intervals and data types ----

void TVXLExprParser::ParseIntervalQualifier(int32_t& DataType, int32_t& SubType) {
  // Both outputs are set on every path that returns; otherwise the method raises. YEAR may be
  // followed only by TO MONTH, so once TO is taken another word raises.
  if (AcceptKeyword("YEAR")) {
    DataType = DataTypeYearMonthInterval;
    SubType = SubTypeYear;
    if (AcceptKeyword("TO")) {
      SkipKeyword("MONTH");
      SubType = SubTypeYearToMonth;
    }
    return;
  }
  // MONTH is the narrowest field of its kind, so no TO is looked for after it.
  if (AcceptKeyword("MONTH")) {
    DataType = DataTypeYearMonthInterval;
    SubType = SubTypeMonth;
    return;
  }
  for (size_t I = 0; I < DayTimeFields.size(); ++I) {
    if (!AcceptKeyword(DayTimeFields[I].Word)) continue;
    DataType = DataTypeDayTimeInterval;
    // A single field sets its one bit; TO widens this below.
    SubType = DayTimeFields[I].Bit;
    // The bound keeps MSECOND, the last row, from taking a TO.
    if (I + 1 < DayTimeFields.size() && AcceptKeyword("TO")) {
      // The search starts one row further down, so DAY TO DAY and HOUR TO DAY find nothing and
      // raise with the words that would have been allowed.
      size_t Last = I + 1;
      while (Last < DayTimeFields.size() && !IsKeyword(DayTimeFields[Last].Word)) ++Last;
      if (Last == DayTimeFields.size()) RaiseExpectedWords(DayTimeFields[I].LaterFields);
      // The search only looked at the word, so it still has to be consumed.
      NextToken();
      // Every field bit from the first field down to the last one.
      SubType = 2 * DayTimeFields[I].Bit - DayTimeFields[Last].Bit;
    }
    return;
  }
  RaiseExpectedWords(IntervalFieldWords);
}

// Fills in the caller's token and returns false only if Optional is set and no type word follows;
// then nothing has been consumed or changed. The children are positional, with null for what was
// left out: size, or precision and scale, then the collation for character types. LengthRequired
// affects only the varying types.
bool TVXLExprParser::ParseDataType(TVXLExprToken& Token, bool LengthRequired, bool Optional) {
  // How the arguments after the type words look: none; precision and scale
  // (DECIMAL always has both positions, FLOAT only with '('); a size that
  // defaults to 1 (fixed) or is empty (varying); an empty size position.
  enum class TArgs { None, Precision, FloatPrecision, FixedSize, VaryingSize, EmptySize };
  int32_t DataType = DataTypeUnknown;
  int32_t SubType = 0;
  TArgs Args = TArgs::None;
  bool Collate = false;

  // Each branch consumes all the words of its type.
  if (AcceptKeyword("BOOLEAN") || AcceptKeyword("BOOL")) {
    DataType = DataTypeBoolean;
  } else if (AcceptKeyword("SMALLINT")) {
    DataType = DataTypeSmallInt;
  } else if (AcceptKeyword("INTEGER") || AcceptKeyword("INT")) {
    DataType = DataTypeInteger;
  } else if (AcceptKeyword("BIGINT")) {
    DataType = DataTypeBigInt;
  } else if (AcceptKeyword("DECIMAL") || AcceptKeyword("NUMERIC")) {
    DataType = DataTypeDecimal, Args = TArgs::Precision;
  } else if (AcceptKeyword("FLOAT")) {
    DataType = DataTypeFloat, Args = TArgs::FloatPrecision;
  } else if (AcceptKeyword("DOUBLE")) {
    // PRECISION is mandatory after DOUBLE. The type equals FLOAT, but no arguments in parentheses
    // are read.
    SkipKeyword("PRECISION");
    DataType = DataTypeFloat;
  } else if (AcceptKeyword("CHARACTER")) {
    Collate = true;
    if (AcceptKeyword("VARYING")) {
      DataType = DataTypeCharacter, SubType = SubTypeVarChar, Args = TArgs::VaryingSize;
    } else if (AcceptKeyword("LARGE")) {
      // The long spelling ends with the same type, subtype and positions as CLOB.
      SkipKeyword("OBJECT");
      DataType = DataTypeLargeObject, SubType = SubTypeCLOB, Args = TArgs::EmptySize;
    } else {
      DataType = DataTypeCharacter, SubType = SubTypeChar, Args = TArgs::FixedSize;
    }
  } else if (AcceptKeyword("CHAR")) {
    Collate = true;
    if (AcceptKeyword("VARYING"))
      DataType = DataTypeCharacter, SubType = SubTypeVarChar, Args = TArgs::VaryingSize;
    else
      DataType = DataTypeCharacter, SubType = SubTypeChar, Args = TArgs::FixedSize;
  } else if (AcceptKeyword("VARCHAR")) {
    DataType = DataTypeCharacter, SubType = SubTypeVarChar, Args = TArgs::VaryingSize, Collate = true;
  } else if (AcceptKeyword("GUID")) {
    // A GUID takes no length. Its size position is present but empty, which keeps the collation in
    // second place as for CHAR.
    DataType = DataTypeCharacter, SubType = SubTypeGUID, Args = TArgs::EmptySize, Collate = true;
  } else if (AcceptKeyword("BYTE")) {
    if (AcceptKeyword("VARYING"))
      DataType = DataTypeBytes, SubType = SubTypeVarByte, Args = TArgs::VaryingSize;
    else
      DataType = DataTypeBytes, SubType = SubTypeByte, Args = TArgs::FixedSize;
  } else if (AcceptKeyword("VARBYTE")) {
    DataType = DataTypeBytes, SubType = SubTypeVarByte, Args = TArgs::VaryingSize;
  } else if (AcceptKeyword("BINARY")) {
    SkipKeyword("LARGE");
    SkipKeyword("OBJECT");
    // Args stays None and Collate false, so a BLOB has no children, while a CLOB has two
    // positions.
    DataType = DataTypeLargeObject, SubType = SubTypeBLOB;
  } else if (AcceptKeyword("BLOB")) {
    DataType = DataTypeLargeObject, SubType = SubTypeBLOB;
  } else if (AcceptKeyword("CLOB")) {
    DataType = DataTypeLargeObject, SubType = SubTypeCLOB, Args = TArgs::EmptySize, Collate = true;
  } else if (AcceptKeyword("DATE")) {
    DataType = DataTypeDate;
  } else if (AcceptKeyword("TIME")) {
    DataType = DataTypeTime;
  } else if (AcceptKeyword("TIMESTAMP")) {
    DataType = DataTypeTimestamp;
  } else if (AcceptKeyword("INTERVAL")) {
    ParseIntervalQualifier(DataType, SubType);
  } else {
    // Reached only after every type word has been refused, so the token is untouched and the
    // caller can go on with the same word.
    if (Optional) return false;
    RaiseExpectedWords("data type");
  }
  Token.SetDataType(DataType);
  Token.SetSubType(SubType);

  switch (Args) {
    case TArgs::None:
      break;
    case TArgs::Precision:
    case TArgs::FloatPrecision:
      if (AcceptKind('(')) {
        // Records that the arguments were written out, which tells CHAR(1) from a plain CHAR
        // although both have the size 1.
        Token.Parenthesized = true;
        AddChild(Token, ParsePrimary(0));
        // DECIMAL(10, 2) has the children 10 and 2, and DECIMAL(10) has 10 and null. The flags of
        // 0 refuse queries, dynamic parameters, aggregates and the wildcard in these places.
        AddChild(Token, AcceptKind(',') ? ParsePrimary(0) : nullptr);
        SkipKind(')');
      } else if (Args == TArgs::Precision) {
        // A plain DECIMAL still gets both positions, empty; a plain FLOAT gets no children at all.
        AddChild(Token, nullptr);
        AddChild(Token, nullptr);
      }
      break;
    case TArgs::EmptySize:
      AddChild(Token, nullptr);
      break;
    case TArgs::FixedSize:
    case TArgs::VaryingSize:
      if (AcceptKind('(')) {
        Token.Parenthesized = true;
        AddChild(Token, ParsePrimary(0));
        SkipKind(')');
      } else if (Args == TArgs::FixedSize) {
        // CHAR and BYTE without a length mean a length of 1, which is stored like a written one.
        AddChild(Token, NewConstant(DataTypeInteger, "1"));
      } else if (LengthRequired) {
        // VARCHAR and VARBYTE have no default length, so a caller that needs one makes '('
        // mandatory.
        RaiseExpectedChar('(');
      } else {
        AddChild(Token, nullptr);
      }
      break;
  }
  // Comes last because the collation follows the size position. It is null when absent: CHAR(10)
  // has the children 10 and null. Byte types have no such position.
  if (Collate) {
    if (AcceptKeyword("COLLATE"))
      AddChild(Token, ParseCollation());
    else
      AddChild(Token, nullptr);
  }
  return true;
}

}  // namespace vxl
