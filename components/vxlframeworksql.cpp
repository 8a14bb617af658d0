/*
 * Turns an SQL text into a flat list of tokens, each with its parenthesis depth, and reads table
 * names and sort columns from that list without a full parser. Both public functions tokenize the
 * text anew and move one index through the tokens, which ReadName advances past a dotted name. A
 * statement kind, table name or sort item that cannot be resolved gives an empty string or null
 * instead of a partial result.
 */
#include "components/vxlframeworksql.h"

#include <cctype>
#include <vector>

#include "foundation/vxlstring.h"

namespace vxl {

namespace {

enum class TTokenKind : uint8_t { Word, Quoted, Number, Symbol };

struct TToken {
  TTokenKind Kind;
  std::string Text;  // a quoted name without its quotes
  int32_t Depth;     // parentheses around it
};

// Bytes from 128 up count as word characters, so a UTF-8 name stays in one token. The unsigned
// cast matters: std::isalnum is undefined for negative char values.
bool IsWordChar(char C) {
  const auto U = static_cast<unsigned char>(C);
  return std::isalnum(U) || C == '_' || C == '$' || C == '#' || U >= 128;
}

// The tokens of SQL; comments and string literals dropped (a literal
// leaves a symbol "'" so that it still separates what stands around it).
std::vector<TToken> Tokenize(const std::string& SQL) {
  std::vector<TToken> Tokens;
  int32_t Depth = 0;
  size_t I = 0;
  const size_t N = SQL.size();
  while (I < N) {
    const char C = SQL[I];
    if (std::isspace(static_cast<unsigned char>(C))) {
      ++I;
    } else if (C == '-' && I + 1 < N && SQL[I + 1] == '-') {
      while (I < N && SQL[I] != '\n') ++I;
    } else if (C == '/' && I + 1 < N && SQL[I + 1] == '*') {
      const size_t End = SQL.find("*/", I + 2);
      // An unclosed comment swallows the rest of the text.
      I = End == std::string::npos ? N : End + 2;
    } else if (C == '\'' || C == '"') {
      std::string Text;
      ++I;
      while (I < N) {
        if (SQL[I] == C) {
          // A doubled quote stands for one quote character and does not end the text: "a""b" gives
          // a"b.
          if (I + 1 < N && SQL[I + 1] == C) {
            Text += C;
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Text += SQL[I++];
      }
      // The Quoted kind keeps a column named "order" from matching a keyword, since IsKeyword
      // accepts Word tokens only.
      if (C == '"')
        Tokens.push_back({TTokenKind::Quoted, Text, Depth});
      else
        Tokens.push_back({TTokenKind::Symbol, "'", Depth});
    } else if (IsWordChar(C)) {
      const size_t Start = I;
      while (I < N && IsWordChar(SQL[I])) ++I;
      std::string Text = SQL.substr(Start, I - Start);
      // The first character alone decides, so 1a is a Number too, and 1.5 becomes Number, Symbol,
      // Number.
      const bool Digits = std::isdigit(static_cast<unsigned char>(Text[0])) != 0;
      Tokens.push_back({Digits ? TTokenKind::Number : TTokenKind::Word, std::move(Text), Depth});
    } else {
      // The depth drops before a closing parenthesis is stored and rises after an opening one, so
      // both carry the depth outside them: a (b) gives 0, 0, 1, 0. An unmatched closing one stays
      // at 0.
      if (C == ')') Depth = Depth > 0 ? Depth - 1 : 0;
      Tokens.push_back({TTokenKind::Symbol, std::string(1, C), Depth});
      if (C == '(') ++Depth;
      ++I;
    }
  }
  return Tokens;
}

bool IsKeyword(const TToken& T, const char* Word) { return T.Kind == TTokenKind::Word && SameText(T.Text, Word); }
bool IsName(const TToken& T) { return T.Kind == TTokenKind::Word || T.Kind == TTokenKind::Quoted; }
bool IsSymbol(const TToken& T, char C) { return T.Kind == TTokenKind::Symbol && T.Text.size() == 1 && T.Text[0] == C; }

// A name of one or more dotted parts from token At on; At moves past it.
// Empty when no name starts there.
std::vector<std::string> ReadName(const std::vector<TToken>& Tokens, size_t& At) {
  std::vector<std::string> Parts;
  if (At >= Tokens.size() || !IsName(Tokens[At])) return Parts;
  Parts.push_back(Tokens[At++].Text);
  // The dot is taken only when a name follows, so t.* stops with At on the dot.
  while (At + 1 < Tokens.size() && IsSymbol(Tokens[At], '.') && IsName(Tokens[At + 1])) {
    Parts.push_back(Tokens[At + 1].Text);
    At += 2;
  }
  return Parts;
}

std::string Dotted(const std::vector<std::string>& Parts) {
  std::string R;
  for (const std::string& P : Parts) R += (R.empty() ? "" : ".") + P;
  return R;
}

const char* const JoinWords[] = {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER"};

}  // namespace

std::string GetTableNameFromSQL(const std::string& SQL) {
  const std::vector<TToken> Tokens = Tokenize(SQL);
  if (Tokens.empty()) return "";
  size_t At = 0;
  const TToken& First = Tokens[0];
  if (IsKeyword(First, "SELECT")) {
    while (At < Tokens.size() && !(Tokens[At].Depth == 0 && IsKeyword(Tokens[At], "FROM"))) ++At;
    // Without an outermost FROM this puts At beyond the list, which ReadName answers with no
    // parts.
    ++At;
  } else if (IsKeyword(First, "INSERT") || IsKeyword(First, "DELETE")) {
    At = 1;
    if (At < Tokens.size() && (IsKeyword(Tokens[At], "INTO") || IsKeyword(Tokens[At], "FROM"))) ++At;
  } else if (IsKeyword(First, "UPDATE")) {
    At = 1;
  } else {
    return "";
  }
  const std::vector<std::string> Name = ReadName(Tokens, At);
  // A derived table ends here, because its opening parenthesis is not a name.
  if (Name.empty()) return "";
  if (IsKeyword(First, "SELECT")) {
    // An alias, then nothing that brings in another table.
    if (At < Tokens.size() && IsKeyword(Tokens[At], "AS")) ++At;
    // A name that is neither a clause keyword nor a join word counts as the alias. In FROM a x, b
    // the x is skipped and the comma below rejects the statement.
    if (At < Tokens.size() && IsName(Tokens[At]) && !IsKeyword(Tokens[At], "WHERE") &&
        !IsKeyword(Tokens[At], "ORDER") && !IsKeyword(Tokens[At], "GROUP") && !IsKeyword(Tokens[At], "HAVING") &&
        !IsKeyword(Tokens[At], "UNION")) {
      bool Join = false;
      for (const char* W : JoinWords) Join = Join || IsKeyword(Tokens[At], W);
      if (!Join) ++At;
    }
    if (At < Tokens.size()) {
      if (IsSymbol(Tokens[At], ',')) return "";
      for (const char* W : JoinWords)
        if (IsKeyword(Tokens[At], W)) return "";
    }
  }
  return Dotted(Name);
}

std::unique_ptr<TVXLIndexDef> GetIndexForOrderBy(const std::string& SQL, TVXLBaseDataSet& DataSet) {
  const std::vector<TToken> Tokens = Tokenize(SQL);
  size_t At = Tokens.size();
  // The last outermost ORDER BY wins; those of subqueries and window functions lie deeper.
  for (size_t I = 0; I + 1 < Tokens.size(); ++I)
    if (Tokens[I].Depth == 0 && IsKeyword(Tokens[I], "ORDER") && IsKeyword(Tokens[I + 1], "BY")) At = I + 2;
  if (At >= Tokens.size()) return nullptr;
  std::vector<std::string> Fields, Desc;
  for (;;) {
    TVXLField* Field = nullptr;
    if (At < Tokens.size() && Tokens[At].Kind == TTokenKind::Number) {
      int32_t Position = 0;
      for (const char C : Tokens[At++].Text) {
        // Testing before the multiplication caps Position at 1,000,009, well inside int32_t. A
        // token such as 1a resets it to 0, which matches no field.
        if (!std::isdigit(static_cast<unsigned char>(C)) || Position > 100000) {
          Position = 0;
          break;
        }
        Position = Position * 10 + (C - '0');
      }
      if (Position >= 1 && Position <= DataSet.Fields().Count()) Field = &DataSet.Fields().Item(Position - 1);
    } else {
      const std::vector<std::string> Name = ReadName(Tokens, At);
      if (!Name.empty()) Field = DataSet.FindField(Name.back());
    }
    if (!Field) return nullptr;
    bool Descending = false;
    // Skips the keyword and the collation name. At may pass the end here, so the tests below check
    // the size again.
    if (At < Tokens.size() && IsKeyword(Tokens[At], "COLLATE")) At += 2;
    if (At < Tokens.size() && (IsKeyword(Tokens[At], "ASC") || IsKeyword(Tokens[At], "DESC"))) {
      Descending = IsKeyword(Tokens[At], "DESC");
      ++At;
    }
    Fields.push_back(Field->FieldName);
    if (Descending) Desc.push_back(Field->FieldName);
    if (At < Tokens.size() && IsSymbol(Tokens[At], ',')) {
      ++At;
      continue;
    }
    // The list ends with the text or its statement; anything else is an
    // expression.
    if (At < Tokens.size() && !IsSymbol(Tokens[At], ';')) return nullptr;
    break;
  }
  // ORDER BY Name, City DESC gives Fields "Name;City" and DescFields "City".
  auto Def = std::make_unique<TVXLIndexDef>();
  for (const std::string& F : Fields) Def->Fields += (Def->Fields.empty() ? "" : ";") + F;
  for (const std::string& F : Desc) Def->DescFields += (Def->DescFields.empty() ? "" : ";") + F;
  return Def;
}

}  // namespace vxl
