// The query grammar: SELECT with its select list, FROM with table
// references, derived tables and joins, WHERE, GROUP BY, HAVING, the set
// operations, ORDER BY, RANGE and the join-optimisation switches, and the
// short form TABLE name.
//
// The query token (kind 36) keeps its parts at fixed argument positions
// (QueryArg in vxltokencodes.h); an absent part leaves its position empty.

#include <array>

#include "foundation/vxlstring.h"
#include "sql/vxlparser.h"

namespace vxl {

namespace {

// Words that end a table reference instead of naming it.
constexpr std::array<std::string_view, 18> NonCorrelationWords = {
    "SET",   "LEFT",  "RIGHT",  "INNER", "JOIN",           "ON",
    "WHERE", "ORDER", "GROUP",  "HAVING", "RANGE",         "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT", "DESCRIPTION", "WITH"};

constexpr std::string_view CorrelationNameWords = "table or query correlation name";

// GROUP BY and ORDER BY items: table qualifiers only, and a COLLATE after a
// column reference belongs to the item.
constexpr TVXLParseFlags SortItemFlags = ParseFlag::TableQualifier | ParseFlag::CollateToSortItem;

}  // namespace

TVXLExprParser::TokenPtr TVXLExprParser::ParseQueryExpression(TVXLParseFlags Flags) {
  const TNestingGuard Nesting(*this, QueryNestingLevels);
  if (IsKeyword("TABLE")) return ParseTableQuery(Flags);
  if (!IsKeyword("SELECT")) RaiseExpectedWords("SELECT, TABLE");

  TokenPtr Query = NewToken(TokenKind::Query, 0);
  NextToken();
  AddChild(*Query, NewToken(TokenKind::Clause, 0));
  AddChild(*Query, NewToken(TokenKind::Clause, 0));

  TokenPtr SelectList = NewToken(TokenKind::Clause, ClauseCode::All);
  if (AcceptKeyword("DISTINCT"))
    SelectList->Code = ClauseCode::Distinct;
  else
    AcceptKeyword("ALL");
  do {
    ParseSelectColumn(*SelectList, Flags);
  } while (AcceptKind(','));
  AddChild(*Query, std::move(SelectList));
  AddChild(*Query, nullptr);

  SkipKeyword("FROM");
  TokenPtr From = NewToken(TokenKind::Clause, 0);
  ParseTableList(*From, Flags);
  AddChild(*Query, std::move(From));

  TokenPtr Where;
  if (IsKeyword("WHERE")) {
    Where = NewToken(TokenKind::Clause, 0);
    NextToken();
    AddChild(*Where, ParseOr(Flags | ParseFlag::Contains));
  }
  AddChild(*Query, std::move(Where));

  TokenPtr GroupBy;
  if (AcceptKeyword("GROUP")) {
    SkipKeyword("BY");
    GroupBy = ParseSortList(SortItemFlags, false);
  }
  AddChild(*Query, std::move(GroupBy));

  AddChild(*Query, AcceptKeyword("HAVING") ? ParseOr(Flags | ParseFlag::Aggregates) : nullptr);

  // The right-hand query of a set operation (position 8) is parsed with
  // NoOrderBy, so the ORDER BY that follows the chain belongs to its first
  // query and orders the whole result.
  AddChild(*Query, nullptr);
  ParseSetOperation(*Query, Flags);

  TokenPtr OrderBy;
  if ((Flags & ParseFlag::NoOrderBy) == 0 && AcceptKeyword("ORDER")) {
    SkipKeyword("BY");
    OrderBy = ParseSortList(SortItemFlags, true);
  }
  AddChild(*Query, std::move(OrderBy));

  if (IsKeyword("RANGE")) {
    TokenPtr Range = NewToken(TokenKind::Clause, ClauseCode::Range);
    NextToken();
    AddChild(*Range, ParsePrimary(Flags | ParseFlag::DynamicParams));
    AddChild(*Range, AcceptKeyword("TO") ? ParsePrimary(Flags | ParseFlag::DynamicParams) : nullptr);
    AddChild(*Query, std::move(Range));
  }
  if (IsKeyword("NOJOINOPTIMIZE")) {
    AddChild(*Query, NewToken(TokenKind::Clause, ClauseCode::NoJoinOptimize));
    NextToken();
  }
  if (IsKeyword("JOINOPTIMIZECOSTS")) {
    AddChild(*Query, NewToken(TokenKind::Clause, ClauseCode::JoinOptimizeCosts));
    NextToken();
  }
  return Query;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseTableQuery(TVXLParseFlags Flags) {
  // TABLE t: the shape of SELECT * FROM t.
  TokenPtr Query = NewToken(TokenKind::Query, 0);
  AddChild(*Query, NewToken(TokenKind::Clause, 0));
  AddChild(*Query, NewToken(TokenKind::Clause, 0));
  TVXLExprToken* SelectList = AddChild(*Query, NewToken(TokenKind::Clause, ClauseCode::All));
  TVXLExprToken* Column = AddChild(*SelectList, NewToken(TokenKind::SelectColumn, 0));
  Column->Text = '*';
  AddChild(*Column, NewToken(TokenKind::ColumnReference, 0))->Name = '*';
  AddChild(*Query, nullptr);
  NextToken();
  TVXLExprToken* From = AddChild(*Query, NewToken(TokenKind::Clause, 0));
  AddChild(*From, ParseTableReference(Flags));
  for (int32_t Position = QueryArg::Where; Position <= QueryArg::OrderBy; ++Position) AddChild(*Query, nullptr);
  return Query;
}

void TVXLExprParser::ParseSelectColumn(TVXLExprToken& SelectList, TVXLParseFlags Flags) {
  TokenPtr Column = NewToken(TokenKind::SelectColumn, 0);
  TokenPtr Expression =
      ParseOr((Flags | ParseFlag::Aggregates | ParseFlag::Wildcard) & ~ParseFlag::DynamicParams);
  const bool Star = Expression->Kind == TokenKind::ColumnReference && Expression->Name == "*";
  if (Star) Column->Text = '*';
  if (IsKeyword("AS")) {
    if (Star) RaiseInvalidExpression("columns wildcard (*) not allowed");
    NextToken();
    if (!IsIdentifier()) RaiseExpectedWords("column correlation name");
    Column->SetAlias(GetTokenValue());
    NextToken();
  } else if (IsIdentifier() && !IsKeyword("FROM")) {
    Column->SetAlias(GetTokenValue());
    NextToken();
  }
  AddChild(*Column, std::move(Expression));
  AddChild(SelectList, std::move(Column));
}

// ---- FROM ----

void TVXLExprParser::ParseTableList(TVXLExprToken& From, TVXLParseFlags Flags) {
  // The table reference joined last in the current chain: the next join
  // starts from it. The root of the current FROM item (what a comma
  // separates): the table the walk enters it by, and the comma join that
  // brings it in (none for the first item).
  TVXLExprToken* Last = AddChild(From, ParseTableReference(Flags));
  TVXLExprToken* Root = Last;
  TVXLExprToken* RootJoin = nullptr;

  for (;;) {
    if (IsKind(',')) {
      TokenPtr Join = NewToken(TokenKind::Join, JoinCode::Comma);
      NextToken();
      TVXLExprToken* Next = AddChild(From, ParseTableReference(Flags));
      Join->SetJoinedTableRef(Next);
      RootJoin = AddChild(*Last->Arg(TableRefArg::Joins), std::move(Join));
      Last = Next;
      Root = Next;
      continue;
    }
    if (IsKeyword("FULL")) RaiseInvalidExpression("FULL OUTER JOINs not supported");

    uint8_t Code;
    bool Right = false;
    TokenPtr Join = NewToken(TokenKind::Join, 0);
    if (AcceptKeyword("JOIN")) {
      Code = JoinCode::Inner;
    } else if (AcceptKeyword("INNER")) {
      SkipKeyword("JOIN");
      Code = JoinCode::Inner;
    } else if (AcceptKeyword("LEFT")) {
      AcceptKeyword("OUTER");
      SkipKeyword("JOIN");
      Code = JoinCode::LeftOuter;
    } else if (AcceptKeyword("RIGHT")) {
      AcceptKeyword("OUTER");
      SkipKeyword("JOIN");
      Code = JoinCode::LeftOuter;
      Right = true;
    } else {
      return;
    }
    Join->Code = Code;

    TokenPtr Table = ParseTableReference(Flags);
    SkipKeyword("ON");
    AddChild(*Join, ParseOr(Flags));

    if (Right) {
      // X RIGHT JOIN B is kept as B LEFT OUTER JOIN X, where X is the whole
      // item joined so far: B goes into the list just before X's root,
      // holds the join to that root and becomes the item's root (the comma
      // before the item brings in B). When X is one table A, the chain
      // continues from A. When X joins several tables, the join is marked
      // parenthesized: B's NULL row stands for all of X, made when no
      // combination of X's tables meets the ON condition; the chain then
      // continues from B, since what follows joins the whole result.
      const bool Single = Root->Arg(TableRefArg::Joins)->ArgCount() == 0;
      Join->SetJoinedTableRef(Root);
      Join->Parenthesized = !Single;
      TVXLExprToken* NewRoot = Table.get();
      AddChild(*Table->Arg(TableRefArg::Joins), std::move(Join));
      int32_t At = 0;
      while (At < From.ArgCount() && From.Arg(At) != Root) ++At;
      InsertChild(From, At, std::move(Table));
      if (RootJoin != nullptr) RootJoin->SetJoinedTableRef(NewRoot);
      Root = NewRoot;
      if (!Single) Last = NewRoot;
    } else {
      TVXLExprToken* Next = Table.get();
      Join->SetJoinedTableRef(Next);
      AddChild(*Last->Arg(TableRefArg::Joins), std::move(Join));
      AddChild(From, std::move(Table));
      Last = Next;
    }
  }
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseTableReference(TVXLParseFlags Flags) {
  TokenPtr Table = NewToken(TokenKind::TableReference, 0);
  if (IsKind('(')) {
    NextToken();
    if (!IsKeyword("SELECT")) RaiseExpectedWords("SELECT");
    if ((Flags & ParseFlag::Queries) == 0) RaiseInvalidExpression("query expression not allowed");
    // The derived query may have its own ORDER BY and has no parameters.
    TokenPtr Query = ParseQueryExpression(Flags & ~(ParseFlag::NoOrderBy | ParseFlag::DynamicParams));
    SkipKind(')');
    Table->Code = ClauseCode::DerivedTable;
    Table->Parenthesized = true;
    Table->SetAlias(ParseCorrelationName(true));
    Table->Name = Table->Alias();
    AddChild(*Table, std::move(Query));
  } else {
    ParseTableName(*Table, Flags);
    Table->SetAlias(ParseCorrelationName(false));
    AddChild(*Table, nullptr);
  }
  AddChild(*Table, NewToken(TokenKind::Clause, 0));
  AddChild(*Table, NewToken(TokenKind::Clause, 0));
  return Table;
}

void TVXLExprParser::ParseTableName(TVXLExprToken& Token, TVXLParseFlags Flags) {
  std::string Parts[3];
  int32_t Count = 0;
  for (;;) {
    if (!IsIdentifier()) RaiseExpectedWords("table name");
    Parts[Count++] = GetTokenValue();
    NextToken();
    if (Count == 3 || !IsKind('.')) break;
    if (Count == 1 && (Flags & ParseFlag::SchemaQualifier) == 0)
      RaiseInvalidExpression("schema qualifier not allowed");
    if (Count == 2 && (Flags & ParseFlag::DatabaseQualifier) == 0)
      RaiseInvalidExpression("database qualifier not allowed");
    NextToken();
  }
  switch (Count) {
    case 1:
      Token.Name = std::move(Parts[0]);
      break;
    case 2:
      // With two parts the first is a schema only when it names one of the
      // two schemas every database has.
      if (SameText(Parts[0], "Information") || SameText(Parts[0], "Default"))
        Token.SetSchemaName(std::move(Parts[0]));
      else
        Token.SetDatabaseName(std::move(Parts[0]));
      Token.Name = std::move(Parts[1]);
      break;
    default:
      Token.SetDatabaseName(std::move(Parts[0]));
      Token.SetSchemaName(std::move(Parts[1]));
      Token.Name = std::move(Parts[2]);
      break;
  }
}

std::string TVXLExprParser::ParseCorrelationName(bool Required) {
  if (AcceptKeyword("AS")) {
    if (!IsIdentifier()) RaiseExpectedWords(CorrelationNameWords);
  } else {
    bool Named = IsIdentifier();
    // IsKeyword of each word (a quoted name is none), the token's text
    // taken once.
    const std::string_view Text = TokenKind() == LexIdentifier ? TokenView() : std::string_view();
    for (std::string_view Word : NonCorrelationWords) {
      if (!Named) break;
      if (Text.size() == Word.size() && SameText(Text, Word)) Named = false;
    }
    if (!Named) {
      if (Required) RaiseExpectedWords(CorrelationNameWords);
      return {};
    }
  }
  std::string Name = GetTokenValue();
  NextToken();
  return Name;
}

// ---- GROUP BY, ORDER BY, set operations ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseSortList(TVXLParseFlags Flags, bool OrderBy) {
  TokenPtr List = NewToken(TokenKind::Clause, 0);
  do {
    TokenPtr Item = NewToken(TokenKind::SortColumn, 0);
    AddChild(*Item, ParseOr(Flags));
    ParseCollateClause(*Item);
    if (OrderBy) {
      if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
        AddChild(*Item, NewToken(TokenKind::Clause, ClauseCode::Asc));
        NextToken();
      } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
        AddChild(*Item, NewToken(TokenKind::Clause, ClauseCode::Desc));
        NextToken();
      }
    }
    AddChild(*List, std::move(Item));
  } while (AcceptKind(','));
  return List;
}

void TVXLExprParser::ParseSetOperation(TVXLExprToken& Query, TVXLParseFlags Flags) {
  uint8_t Code;
  if (AcceptKeyword("UNION"))
    Code = AcceptKeyword("ALL") ? ClauseCode::UnionAll : ClauseCode::Union;
  else if (AcceptKeyword("EXCEPT"))
    Code = AcceptKeyword("ALL") ? ClauseCode::ExceptAll : ClauseCode::Except;
  else if (AcceptKeyword("INTERSECT"))
    Code = AcceptKeyword("ALL") ? ClauseCode::IntersectAll : ClauseCode::Intersect;
  else
    return;

  TokenPtr Term;
  if (AcceptKind('(')) {
    Term = ParseQueryExpression(Flags | ParseFlag::NoOrderBy);
    SkipKind(')');
    Term->Parenthesized = true;
  } else {
    Term = ParseQueryExpression(Flags | ParseFlag::NoOrderBy);
  }
  Term->Arg(QueryArg::SetOperation)->Code = Code;
  Term->Parent = &Query;
  Query.SetArg(QueryArg::SetOperand, std::move(Term));
}

}  // namespace vxl
