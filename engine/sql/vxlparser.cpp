/*
 * Gives the grammar routines their common ground: binding to an expression, consuming tokens,
 * building the tree and raising errors. Init has to come first, since it supplies the text and the
 * expression that errors are reported through. Productions then test and consume the current
 * token, create nodes stamped with its position, and hand them to their parent by unique_ptr, so
 * an exception frees a half-built tree. ParseExpression and ParseQuery add the check that nothing
 * is left over.
 */
#include "sql/vxlparser.h"

#include "foundation/vxlerror.h"
#include "sql/vxlcompiledexpr.h"

namespace vxl {

void TVXLExprParser::Init(TVXLCompiledExpr& Expression) {
  Expression_ = &Expression;
  MarkedStart_ = 1;
  MarkedLine_ = 1;
  // A guard that raises inside its constructor never runs its destructor, so its levels stay
  // counted until this reset.
  NestingDepth_ = 0;
  // Comes last because it reads the first token, and an error there already needs Expression_.
  Start(std::string_view(Expression.SQLText()).substr(0, static_cast<size_t>(Expression.SQLLength())));
}

void TVXLExprParser::ReportError(const std::string& Msg, int32_t Line, int32_t Column) {
  if (Expression_ != nullptr) Expression_->RaiseErrorAt(Msg, Line, Column);
  TVXLLexer::ReportError(Msg, Line, Column);
}

char TVXLExprParser::GetTerminator() const { return Expression_ != nullptr ? Expression_->Terminator : ';'; }

// The levels are added before the test, so reaching the limit exactly is allowed. Counting queries
// alone at 4 levels each, a limit of 500 admits 125 nested ones; the next makes 504 and raises.
void TVXLExprParser::TNestingGuard::Enter(int32_t Levels) {
  Levels_ += Levels;
  Parser_.NestingDepth_ += Levels;
  if (Parser_.NestingDepth_ > Parser_.MaxNestingDepth_)
    Parser_.RaiseInvalidExpression(FormatVXLMessage("the maximum nesting depth of expressions (%s) exceeded",
                                                    {std::to_string(Parser_.MaxNestingDepth_)}));
}

// ---- Consuming forms ----

bool TVXLExprParser::AcceptKind(TVXLLexKind Kind) {
  if (!IsKind(Kind)) return false;
  NextToken();
  return true;
}

bool TVXLExprParser::AcceptKeyword(std::string_view Word) {
  if (!IsKeyword(Word)) return false;
  NextToken();
  return true;
}

// Kind must be a character's own code, because the error prints it as that character.
void TVXLExprParser::ExpectKind(TVXLLexKind Kind) {
  if (!IsKind(Kind)) RaiseExpectedChar(static_cast<char>(Kind));
}

void TVXLExprParser::ExpectKeyword(std::string_view Word) {
  if (!IsKeyword(Word)) RaiseExpectedWords(Word);
}

void TVXLExprParser::SkipKind(TVXLLexKind Kind) {
  ExpectKind(Kind);
  NextToken();
}

void TVXLExprParser::SkipKeyword(std::string_view Word) {
  ExpectKeyword(Word);
  NextToken();
}

// ---- Text capture and tokens ----

std::string TVXLExprParser::GetMarkedText() const {
  // Positions count from 1. At the end of the text the clamp to length + 1 keeps the last
  // character; with the mark at 4 and the token at 8, characters 4 to 7 are returned.
  const int32_t End = TokenStart() > TextLength() ? TextLength() + 1 : TokenStart();
  if (MarkedStart_ < 1 || End <= MarkedStart_) return {};
  return std::string(Text().substr(static_cast<size_t>(MarkedStart_ - 1), static_cast<size_t>(End - MarkedStart_)));
}

TVXLExprParser::TokenPtr TVXLExprParser::NewToken(TVXLTokenKind Kind, uint8_t Code) {
  auto Token = std::make_unique<TVXLExprToken>();
  Token->Kind = Kind;
  Token->Code = Code;
  Token->Line = Kind == TokenKind::ProceduralStatement ? MarkedLine_ : TokenLine();
  Token->Column = TokenColumn();
  return Token;
}

// A null Child is still appended, which keeps later arguments at their fixed positions.
TVXLExprToken* TVXLExprParser::AddChild(TVXLExprToken& Parent, TokenPtr Child) {
  if (Child) Child->Parent = &Parent;
  return Parent.AddArg(std::move(Child));
}

TVXLExprToken* TVXLExprParser::InsertChild(TVXLExprToken& Parent, int32_t Index, TokenPtr Child) {
  if (Child) Child->Parent = &Parent;
  return Parent.InsertArg(Index, std::move(Child));
}

void TVXLExprParser::SetOperands(TVXLExprToken& Operator, TokenPtr Left, TokenPtr Right) {
  if (Left) Left->Parent = &Operator;
  if (Right) Right->Parent = &Operator;
  Operator.Left = std::move(Left);
  Operator.Right = std::move(Right);
}

TVXLExprParser::TokenPtr TVXLExprParser::NewConstant(int32_t DataType, std::string Text) {
  TokenPtr Token = NewToken(TokenKind::Constant, 0);
  Token->SetDataType(DataType);
  Token->Text = std::move(Text);
  return Token;
}

bool TVXLExprParser::AcceptSeparator(std::string_view Word) { return AcceptKeyword(Word) || AcceptKind(','); }

void TVXLExprParser::SkipSeparator(std::string_view Word, std::string_view Error) {
  if (!AcceptSeparator(Word)) RaiseExpectedWords(Error);
}

// ---- Errors ----

void TVXLExprParser::RaiseExpectedChar(char C) {
  const std::string_view Expected(&C, 1);
  // The length test must stay first, as it guards the indexing. A token starting at a line break
  // is reported as missing.
  const bool TokenThere = TokenStart() <= TextLength() && Text()[static_cast<size_t>(TokenStart() - 1)] != '\r' &&
                          Text()[static_cast<size_t>(TokenStart() - 1)] != '\n';
  if (TokenThere)
    RaiseError(FormatVXLMessage("Expected %s but instead found %s", {Expected, TokenView()}), TokenLine(),
               TokenColumn());
  RaiseMissing(Expected);
}

void TVXLExprParser::RaiseExpectedWords(std::string_view Words) {
  if (TokenStart() <= TextLength())
    RaiseError(FormatVXLMessage("Expected %s but instead found %s", {Words, TokenView()}), TokenLine(),
               TokenColumn());
  RaiseMissing(Words);
}

void TVXLExprParser::RaiseInvalidExpression(std::string_view Detail) {
  RaiseError(FormatVXLMessage("Invalid expression %s found, %s", {TokenView(), Detail}), TokenLine(),
             TokenColumn());
}

// ---- Entry points of expressions and queries ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseExpression(TVXLParseFlags Flags) {
  TokenPtr Root = ParseOr(Flags);
  if (!IsKind(LexEnd)) RaiseExpectedWords("end of expression");
  return Root;
}

// For "TABLE t x y", x becomes the correlation name and y is left over, which raises the error.
TVXLExprParser::TokenPtr TVXLExprParser::ParseQuery(TVXLParseFlags Flags) {
  TokenPtr Root = ParseQueryExpression(Flags);
  if (!IsKind(LexEnd)) RaiseExpectedWords("end of expression");
  return Root;
}

}  // namespace vxl
