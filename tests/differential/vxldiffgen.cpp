#include "differential/vxldiffgen.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

// Rules of our dialect that differ from SQLite's, and what the generator
// does about each. None of them is a fault; faults go to PendingShapes.
//
// | our rule                                              | generator                                                 |
// |-------------------------------------------------------|-----------------------------------------------------------|
// | a comma separates independent FROM items: c, b RIGHT  | a FROM item after a comma that holds a RIGHT JOIN is put  |
// |   JOIN a ON .. joins c to the RIGHT JOIN's whole      |   in parentheses on the SQLite side                       |
// |   result (SQLite reads (c, b) RIGHT JOIN a)           |                                                           |
// | an ON condition in an item after a comma may read an  | an item whose RIGHT JOIN keeps an inner chain with such   |
// |   earlier item (SQLite lets no parenthesized join     |   a term is written there as the RIGHT JOIN's table LEFT  |
// |   read one)                                           |   JOINed to the chain, the term in that join's condition  |
// | set-operation chains nest to the right                | two queries per set operation                             |
// | NULL [NOT] IN (sub-query) is NULL even when the       | SQLite gets CASE WHEN v IS NULL THEN NULL ELSE v IN (..)  |
// |   sub-query is empty                                  |                                                           |
// | UPDATE ... SET values and condition read the table as | the sub-queries of SET values are uncorrelated; SET       |
// |   it was before the statement (SQLite runs a sub-     |   changes no column that a sub-query of the condition     |
// |   query of either again per row, or first after some  |   reads from the changed table (it sets the other column  |
// |   rows were changed, over the rows already changed)   |   of the type instead, or the column to itself)           |
// | a table qualifier binds to the inner reference first  | every table reference has an alias of its own; a sub-     |
// |   (held back as correlation-name-scope where the      |   query of UPDATE or DELETE reads the changed table only  |
// |   inner reference has a correlation name)             |   when the changed table has an alias ("AS u")            |
// | no bare NULL in a select list                         | no NULL literal outside INSERT ... VALUES                 |
// | an integer in ORDER BY is a constant, not a position  | ORDER BY repeats a select item or names a column          |
// | a name in HAVING or ORDER BY binds to a select alias  | select items have no aliases (views alias columns to      |
// |   first                                               |   their own names)                                        |
// | integer / integer is a real quotient; x / 0 is NULL   | SQLite gets CAST(x AS REAL) / y                           |
// | AVG of integers divides SUM by COUNT, truncating      | SQLite gets SUM(x) / COUNT(x)                             |
// | CHAR_LENGTH(NULL) is 0                                | SQLite gets COALESCE(LENGTH(x), 0)                        |
// | LIKE is case-sensitive                                | SQLite gets GLOB with * and ? for % and _                 |
// | + joins texts                                         | SQLite gets ||                                            |
// | x BETWEEN NULL AND y is NULL (not FALSE when x > y)   | BETWEEN bounds are literals                               |
// | x IN (list) with no item equal to x is FALSE, NULL    | IN lists of literals; a list that may hold NULL (columns, |
// |   items or not; x NOT IN (list of NULLs) is FALSE     |   NULL) gets a CASE on the SQLite side that gives ours    |
// | POSITION of a NULL text is 0; an empty search text    | POSITION searches a literal that is not empty in          |
// |   is not found                                        |   COALESCE(text, '')                                      |
// | SmallInt/Integer arithmetic wraps at 32 bits          | small values; UPDATE never multiplies                     |
// | VARCHAR(n) refuses longer texts                       | short texts, VARCHAR(64); UPDATE appends short literals   |
// | text equality may ignore trailing blanks              | texts hold no blanks                                      |
// | no EXCEPT ALL or INTERSECT ALL in SQLite, no FULL     | not generated                                             |
// |   JOIN in ours                                        |                                                           |
// | ORDER BY and GROUP BY items take no sub-query or      | order and group keys are plain expressions                |
// |   aggregate                                           |                                                           |
// | an aggregate in a sub-query aggregates over the sub-  | the operand of an aggregate reads the columns of its own  |
// |   query even when it reads only outer columns         |   query only                                              |
// | a correlation name may not be the name of a table     | a derived table takes a table's name only as the empty    |
// |   another item of the same FROM list names            |   table's, which no FROM list of FromClause names         |
// | (SQLite 3.40 answers NULL for an uncorrelated sub-    | the items of views and derived tables hold no sub-query   |
// |   query item of a view it joins by LEFT JOIN, where   |                                                           |
// |   rows match)                                         |                                                           |

namespace vxl::diff {
namespace {

enum class TType { Int, Text };

const char* const IntColumns[] = {"k", "a", "b"};
const char* const TextColumns[] = {"s", "r"};
const char* const AllColumns[] = {"k", "a", "b", "s", "r"};

// Texts differ in case and in length, share prefixes, and hold no blanks.
const char* const TextPool[] = {"", "a", "b", "ab", "ba", "abc", "Ab", "B", "AB", "bab", "ca", "c"};
const int32_t IntPool[] = {-10, -3, -2, -1, 0, 1, 2, 3, 5, 10};
const char* const LikePatterns[] = {"a%", "%b", "_", "%a%", "a_", "A%", "%", "_b%", "ab"};

struct TSource {
  std::string Name;  // a derived table's whole text, in parentheses
  int32_t Base;      // the table it reads
  bool Derived = false;
};

struct TRef {
  std::string Alias;  // the qualifier columns are written with
  int32_t Source;
};

struct TScope {
  std::vector<TRef> Refs;
  TScope* Outer = nullptr;
  // How many queries out the farthest outer column read inside this one
  // lies (0: not correlated).
  int32_t Reach = 0;
};

// Columns read: (base table, column name).
using TReads = std::set<std::pair<int32_t, std::string>>;

struct TCtx {
  TScope* Scope = nullptr;
  int32_t SubDepth = 0;     // sub-queries around this expression
  bool Subqueries = true;   // sub-queries allowed here
  bool Multiply = true;     // products allowed
  int32_t Excluded = -1;    // a table sub-queries must not read
  bool Local = false;       // columns of the nearest query only
};

TNode T(std::string S) { return TNode::Text(std::move(S)); }
TNode D(std::string V, std::string L) { return TNode::Dual(std::move(V), std::move(L)); }
TNode N(std::vector<TNode> Parts, std::vector<TNode> Alts = {}) {
  TNode R = TNode::Seq(std::move(Parts));
  R.Alts = std::move(Alts);
  return R;
}
std::string Quoted(const std::string& S) { return "'" + S + "'"; }
std::string IntText(int32_t V) { return V < 0 ? "(" + std::to_string(V) + ")" : std::to_string(V); }

// Node that prints only on the SQLite side.
TNode OnlySQLite(TNode Node) {
  Node.V.clear();
  for (TNode& P : Node.Parts) P = OnlySQLite(P);
  return Node;
}

// Node that prints only on our side.
TNode OnlyVexalon(TNode Node) {
  Node.L.clear();
  for (TNode& P : Node.Parts) P = OnlyVexalon(P);
  return Node;
}

// The item of an IN sub-query, read past any index on the SQLite side:
// SQLite 3.40.1 answers x [NOT] IN (SELECT c ...) as if the NULLs of c were
// not there when c has a descending index (False where it is NULL), so the
// shape is held back from it; our side reads the item as generated.
TNode InItem(TNode Item) { return N({D("", "+("), std::move(Item), D("", ")")}); }

std::string GlobOf(const std::string& Like) {
  std::string G;
  for (char C : Like) G += C == '%' ? '*' : C == '_' ? '?' : C;
  return G;
}

}  // namespace

struct TGenerator::TImpl {
  // The seed is mixed before it starts the stream: a plain multiple of the
  // stream's step would make seed N+1 draw seed N's numbers one step later.
  TImpl(uint64_t Seed, const TShapes& S) : State(Mix(Seed + 0x2545F4914F6CDD1Dull)), Shapes(S) {}

  uint64_t State;
  TShapes Shapes;
  int32_t Tables = 0;
  std::vector<bool> PrimaryKey;
  std::vector<TSource> Sources;  // the tables first, then the views
  std::vector<std::vector<std::vector<std::pair<std::string, bool>>>> IndexPlans;  // per table
  std::vector<std::set<std::string>> DescColumns;                                 // per table
  int32_t Aliases = 0;
  // The source of the empty table, -1 before Setup.
  int32_t EmptySource = -1;
  // A table (its base number) sub-queries mostly read, -1 when none.
  int32_t PreferredTable = -1;
  // While set, every column read and every view named is recorded here,
  // except the columns of Unrecorded's own rows.
  TReads* Reads = nullptr;
  const TScope* Unrecorded = nullptr;
  std::vector<TReads> SourceReads;  // per source: what a view's own definition reads (empty for a table)

  // Records the reads of Source's definition when reads are recorded.
  void RecordSource(int32_t Source) {
    if (Reads != nullptr) Reads->insert(SourceReads[Source].begin(), SourceReads[Source].end());
  }

  static uint64_t Mix(uint64_t Z) {
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }

  // splitmix64: the same sequence on every platform.
  uint64_t Next() {
    return Mix(State += 0x9E3779B97F4A7C15ull);
  }
  int32_t Rnd(int32_t N) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(N)); }
  bool Chance(int32_t Percent) { return Rnd(100) < Percent; }
  template <typename A, size_t Size>
  const A& Pick(const A (&Items)[Size]) {
    return Items[Rnd(static_cast<int32_t>(Size))];
  }

  std::string NewAlias() {
    if (Aliases == 0) NamedAliases.clear();
    return "x" + std::to_string(Aliases++);
  }
  // The correlation names of the statement that name a table (see
  // RefAlias).
  std::set<std::string> NamedAliases;

  // The correlation name of a new reference to Source in a FROM list of
  // FromClause: a derived table sometimes takes the name of the empty
  // table, once a statement. A name may not be both a correlation name and
  // the name of a table that another item of the same FROM list names (ours
  // refuses it, SQLite does not), and FromClause never lists the empty
  // table.
  std::string RefAlias(int32_t Source) {
    std::string Alias = NewAlias();
    if (!Sources[Source].Derived || EmptySource < 0 || !Chance(25)) return Alias;
    const std::string& Table = Sources[EmptySource].Name;
    if (!NamedAliases.insert(Table).second) return Alias;
    return Table;
  }

  // --- leaves ------------------------------------------------------------

  TNode IntLiteral() { return T(IntText(Pick(IntPool))); }
  TNode TextLiteral() {
    std::string S = Pick(TextPool);
    // '' has the declared size 0.
    while (S.empty() && !Shapes.HiddenEmptyText()) S = Pick(TextPool);
    return T(Quoted(S));
  }

  // A column of the type, mostly of the nearest query, sometimes of an
  // enclosing one (which makes the sub-queries in between correlated).
  TNode Column(TCtx& C, TType Type, std::string* Name = nullptr, int32_t* Source = nullptr) {
    TScope* S = C.Scope;
    int32_t Distance = 0;
    while (!C.Local && S->Outer != nullptr && Chance(30)) {
      S = S->Outer;
      ++Distance;
    }
    for (TScope* In = C.Scope; In != S; In = In->Outer, --Distance) In->Reach = std::max(In->Reach, Distance);
    const TRef& R = S->Refs[Rnd(static_cast<int32_t>(S->Refs.size()))];
    std::string Col = Type == TType::Int ? Pick(IntColumns) : Pick(TextColumns);
    if (Name) *Name = Col;
    if (Source) *Source = R.Source;
    if (Reads != nullptr && S != Unrecorded) Reads->insert({Sources[R.Source].Base, Col});
    return T(R.Alias.empty() ? Col : R.Alias + "." + Col);
  }

  // --- expressions -------------------------------------------------------

  TNode Int(TCtx& C, int32_t Depth) {
    if (Depth <= 0 || Chance(30)) return Chance(70) ? Column(C, TType::Int) : IntLiteral();
    switch (Rnd(13)) {
      case 0:
      case 1: {
        TNode A = Int(C, Depth - 1), B = Int(C, Depth - 1);
        const char* Op = Chance(50) ? " + " : (C.Multiply && !Shapes.Wide() && Chance(50)) ? " * " : " - ";
        return N({T("("), A, T(Op), B, T(")")}, {A, B});
      }
      case 2: {
        TNode A = Int(C, Depth - 1);
        return N({T("(-"), A, T(")")}, {A});
      }
      case 3: {
        TNode A = Int(C, Depth - 1);
        return N({T("ABS("), A, T(")")}, {A});
      }
      case 4: {
        TNode W = Bool(C, Depth - 1), A = Int(C, Depth - 1), B = Int(C, Depth - 1);
        return N({T("CASE WHEN "), W, T(" THEN "), A, T(" ELSE "), B, T(" END")}, {A, B});
      }
      case 5: {
        TNode V = Int(C, Depth - 1), A = Int(C, Depth - 1), B = Int(C, Depth - 1);
        return N({T("CASE "), V, T(" WHEN "), IntLiteral(), T(" THEN "), A, T(" ELSE "), B, T(" END")}, {A, B});
      }
      case 6: {
        TNode A = Int(C, Depth - 1), B = Int(C, Depth - 1);
        return N({T("COALESCE("), A, T(", "), B, T(")")}, {A, B});
      }
      case 7: {
        TNode A = Int(C, Depth - 1);
        return N({T("NULLIF("), A, T(", "), IntLiteral(), T(")")}, {A});
      }
      case 8: {
        TNode A = Int(C, Depth - 1), B = Int(C, Depth - 1);
        return N({T("("), A, D(" MOD ", " % "), B, T(")")}, {A});
      }
      case 9: {
        TNode A = Text(C, Depth - 1);
        return N({D("CHAR_LENGTH(", "COALESCE(LENGTH("), A, D(")", "), 0)")});
      }
      case 10: {
        TNode A = Text(C, Depth - 1);
        std::string Find = Pick(TextPool);
        if (Find.empty()) Find = "a";
        return N({D("POSITION(" + Quoted(Find) + " IN COALESCE(", "INSTR(COALESCE("), A,
                  D(", ''))", ", ''), " + Quoted(Find) + ")")});
      }
      default:
        if (C.Subqueries && C.SubDepth < 2) return Scalar(C, TType::Int);
        return Column(C, TType::Int);
    }
  }

  TNode Text(TCtx& C, int32_t Depth) {
    if (Depth <= 0 || Chance(30)) return Chance(70) ? Column(C, TType::Text) : TextLiteral();
    switch (Rnd(8)) {
      case 0:
      case 1: {
        TNode A = Text(C, Depth - 1), B = Text(C, Depth - 1);
        return N({T("("), A, D(" + ", " || "), B, T(")")}, {A, B});
      }
      case 2: {
        TNode A = Text(C, Depth - 1);
        return N({T(Chance(50) ? "UPPER(" : "LOWER("), A, T(")")}, {A});
      }
      case 3: {
        TNode A = Text(C, Depth - 1);
        const int32_t From = 1 + Rnd(3);
        const int32_t For = Shapes.HiddenEmptyText() ? Rnd(4) : 1 + Rnd(3);
        const std::string Args = std::to_string(From) + (Chance(80) ? ", " + std::to_string(For) : "");
        std::string V = " FROM " + std::to_string(From);
        if (Args.find(", ") != std::string::npos) V += " FOR " + std::to_string(For);
        return N({D("SUBSTRING(", "SUBSTR("), A, D(V + ")", ", " + Args + ")")}, {A});
      }
      case 4: {
        TNode A = Text(C, Depth - 1);
        const std::string Ch = Chance(50) ? "a" : "b";
        const int32_t Where = Rnd(3);
        const char* Word[] = {"BOTH", "LEADING", "TRAILING"};
        const char* Lite[] = {"TRIM(", "LTRIM(", "RTRIM("};
        return N({D(std::string("TRIM(") + Word[Where] + " " + Quoted(Ch) + " FROM ", Lite[Where]), A,
                  D(")", ", " + Quoted(Ch) + ")")},
                 {A});
      }
      case 5: {
        TNode W = Bool(C, Depth - 1), A = Text(C, Depth - 1), B = Text(C, Depth - 1);
        return N({T("CASE WHEN "), W, T(" THEN "), A, T(" ELSE "), B, T(" END")}, {A, B});
      }
      case 6: {
        TNode A = Text(C, Depth - 1), B = Text(C, Depth - 1);
        return N({T("COALESCE("), A, T(", "), B, T(")")}, {A, B});
      }
      default:
        if (C.Subqueries && C.SubDepth < 2) return Scalar(C, TType::Text);
        return Column(C, TType::Text);
    }
  }

  TNode Typed(TCtx& C, TType Type, int32_t Depth) { return Type == TType::Int ? Int(C, Depth) : Text(C, Depth); }

  TNode Comparison(TNode A, TNode B) {
    static const char* const Ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    return N({T("("), std::move(A), T(Pick(Ops)), std::move(B), T(")")});
  }

  TNode Bool(TCtx& C, int32_t Depth) {
    if (Depth > 0 && Chance(45)) {
      switch (Rnd(5)) {
        case 0:
        case 1: {
          TNode A = Bool(C, Depth - 1), B = Bool(C, Depth - 1);
          return N({T("("), A, T(" AND "), B, T(")")}, {A, B});
        }
        case 2:
        case 3: {
          TNode A = Bool(C, Depth - 1), B = Bool(C, Depth - 1);
          return N({T("("), A, T(" OR "), B, T(")")}, {A, B});
        }
        default: {
          TNode A = Bool(C, Depth - 1);
          return N({T("(NOT "), A, T(")")}, {A});
        }
      }
    }
    const int32_t Sub = C.Subqueries && C.SubDepth < 2 ? 3 : 0;
    const int32_t Kind = Rnd(7 + Sub);
    const TType Type = Chance(60) ? TType::Int : TType::Text;
    const int32_t Operand = Depth > 0 ? 1 : 0;
    switch (Kind) {
      case 0:
      case 1:
        return Comparison(Typed(C, Type, Operand), Typed(C, Type, Operand));
      case 2: {
        TNode A = Typed(C, Type, Operand);
        return N({T("("), A, T(Chance(50) ? " IS NULL)" : " IS NOT NULL)")});
      }
      case 3: {
        TNode A = Int(C, Operand);
        int32_t Lo = Pick(IntPool), Hi = Pick(IntPool);
        if (Chance(70) && Lo > Hi) std::swap(Lo, Hi);
        return N({T("("), A, T(Chance(25) ? " NOT BETWEEN " : " BETWEEN "), T(IntText(Lo)), T(" AND "),
                  T(IntText(Hi)), T(")")});
      }
      case 4: {
        if (Shapes.NotInNullItems() && Chance(25)) return InListMaybeNull(C, Type, Operand);
        TNode A = Typed(C, Type, Operand);
        std::string List;
        const bool Long = Chance(15);
        const bool Mixed = Chance(25);
        const int32_t Count = Long ? LongInListCount() : 1 + Rnd(3);
        for (int32_t I = 0; I < Count; ++I) {
          if (I) List += ", ";
          if (Type == TType::Int) {
            List += Long ? LongInListNumber(Mixed) : IntText(Pick(IntPool));
          } else {
            std::string S = Pick(TextPool);
            if (S.empty() && !Shapes.HiddenEmptyText()) S = "a";
            List += Quoted(S);
          }
        }
        return N({T("("), A, T(Chance(30) ? " NOT IN (" : " IN ("), T(List), T("))")});
      }
      case 5: {
        TNode A = Text(C, Operand);
        const std::string P = Pick(LikePatterns);
        const bool Not = Chance(25);
        return N({T("("), A,
                  D(std::string(Not ? " NOT LIKE " : " LIKE ") + Quoted(P), std::string(Not ? " NOT GLOB " : " GLOB ") + Quoted(GlobOf(P))),
                  T(")")});
      }
      case 6:
        return Comparison(Typed(C, Type, Operand), Typed(C, Type, 0));
      case 7: {
        const bool Not = Chance(30);
        return N({T(Not ? "(NOT EXISTS " : "(EXISTS "), Subquery(C, 'E', Type), T(")")});
      }
      case 8: {
        // The tested value is read twice on the SQLite side, so it stays as
        // generated.
        TNode A = Typed(C, Type, Chance(70) ? 0 : 1);
        A.Freeze();
        const bool Not = Chance(40);
        // Often of one table whose column equals a whole number of this
        // query's row, the shape a look-up of that key answers.
        TNode Q = Chance(40) ? KeyedSubquery(C, 'I', Type, Column(C, TType::Int), TType::Int) : Subquery(C, 'I', Type);
        const std::string In = Not ? " NOT IN " : " IN ";
        return N({D("(", "(CASE WHEN "), OnlySQLite(A), D("", " IS NULL THEN NULL ELSE "), A, T(In), Q,
                  D(")", " END)")});
      }
      default:
        return Comparison(Typed(C, Type, Operand), Scalar(C, Type));
    }
  }

  // --- sub-queries -------------------------------------------------------

  // Whether Scope or a query around it reads Table (itself or by a view).
  bool ReadsTable(const TScope& Scope, int32_t Table) const {
    for (const TScope* O = &Scope; O != nullptr; O = O->Outer)
      for (const TRef& R : O->Refs)
        if (Sources[R.Source].Base == Table) return true;
    return false;
  }

  // The tables and views queries pick from: the empty table (the last
  // source) only where a shape names it.
  int32_t Pickable() const { return static_cast<int32_t>(Sources.size()) - (EmptySource >= 0 ? 1 : 0); }

  int32_t PickSource(int32_t Excluded) {
    if (PreferredTable >= 0 && Chance(75)) {
      std::vector<int32_t> Over;
      for (int32_t S = 0; S < Pickable(); ++S)
        if (Sources[S].Base == PreferredTable) Over.push_back(S);
      if (!Over.empty()) return Over[size_t(Rnd(static_cast<int32_t>(Over.size())))];
    }
    for (int32_t Tries = 0; Tries < 20; ++Tries) {
      const int32_t S = Rnd(Pickable());
      if (!ReadsBase(S, Excluded)) return S;
    }
    for (int32_t S = 0; S < Pickable(); ++S)
      if (!ReadsBase(S, Excluded)) return S;
    return 0;
  }

  // Whether Source reads table Base: its own table, or one a view's
  // condition reads through a view or sub-query of its own.
  bool ReadsBase(int32_t Source, int32_t Base) const {
    if (Sources[Source].Base == Base) return true;
    return std::any_of(SourceReads[Source].begin(), SourceReads[Source].end(),
                       [Base](const auto& Read) { return Read.first == Base; });
  }

  // Kind: 'E' EXISTS, 'I' one column for IN, 'S' one aggregate value.
  TNode Subquery(TCtx& C, char Kind, TType Type) {
    TScope S;
    S.Outer = C.Scope;
    TCtx In = C;
    In.Scope = &S;
    In.SubDepth = C.SubDepth + 1;
    const int32_t RefCount = Chance(92) ? 1 : 2;
    TNode From = T(" FROM ");
    std::vector<TNode> FromParts{From};
    for (int32_t I = 0; I < RefCount; ++I) {
      int32_t Src = PickSource(C.Excluded);
      // Held back: another table where there is one.
      for (int32_t Tries = 0; Tries < 6 && !Shapes.SameTableSubquery() && ReadsTable(*C.Scope, Sources[Src].Base); ++Tries)
        Src = PickSource(C.Excluded);
      S.Refs.push_back({NewAlias(), Src});
      RecordSource(Src);
      if (I) FromParts.push_back(T(", "));
      FromParts.push_back(T(Sources[Src].Name + " " + S.Refs.back().Alias));
    }
    TNode Item;
    if (Kind == 'E') {
      Item = Column(In, Type);
    } else if (Kind == 'I') {
      In.Subqueries = false;
      Item = InItem(Typed(In, Type, Rnd(2)));
      In.Subqueries = C.Subqueries;
    } else {
      In.Subqueries = false;
      Item = Aggregate(In, Type, false);
      In.Subqueries = C.Subqueries;
    }
    TNode Where;
    if (Chance(75)) Where = N({T(" WHERE "), Bool(In, 1 + Rnd(2))}, {TNode()});
    const bool Distinct = Kind == 'I' && Chance(15);
    if (!Shapes.SameTableSubquery()) {
      // Held back: a sub-query that reads a table of an enclosing query is
      // made correlated up to that query, by a condition that is always
      // true, and kept so by the shrinker.
      int32_t Distance = 0, Needed = 0;
      const TScope* Farthest = nullptr;
      for (const TScope* O = S.Outer; O != nullptr; O = O->Outer) {
        ++Distance;
        for (const TRef& Inner : S.Refs)
          for (const TRef& Outer : O->Refs)
            if (Sources[Inner.Source].Base == Sources[Outer.Source].Base) {
              Needed = Distance;
              Farthest = O;
            }
      }
      if (Needed > S.Reach) {
        const TRef& R = Farthest->Refs[Rnd(static_cast<int32_t>(Farthest->Refs.size()))];
        const std::string Outer = R.Alias.empty() ? "k" : R.Alias + ".k";
        TNode Always = T("(" + Outer + " IS NULL OR " + Outer + " IS NOT NULL)");
        Where = Where.Empty() ? N({T(" WHERE "), Always}) : N({T(" WHERE "), Always, T(" AND "), Where.Parts[1]});
        Distance = Needed;
        for (TScope* In = &S; Distance > 0; In = In->Outer, --Distance) In->Reach = std::max(In->Reach, Distance);
      }
      if (Needed > 0) Where.Freeze();
    }
    return N({T(Distinct ? "(SELECT DISTINCT " : "(SELECT "), Item, N(FromParts), Where, T(")")});
  }

  TNode Scalar(TCtx& C, TType Type) { return Subquery(C, 'S', Type); }

  // An aggregate of the type over the scope's rows, sometimes inside a
  // little arithmetic.
  // The operand reads only the nearest query's columns: an aggregate of
  // outer columns alone would aggregate over the outer query in SQL.
  TNode Aggregate(TCtx& Outer, TType Type, bool Wrap) {
    TCtx C = Outer;
    C.Local = true;
    TNode A;
    if (Type == TType::Text) {
      TNode E = Text(C, Rnd(2));
      A = N({T(Chance(50) ? "MIN(" : "MAX("), E, T(")")});
    } else {
      TNode E = Int(C, Rnd(2));
      switch (Rnd(6)) {
        case 0:
          A = T("COUNT(*)");
          break;
        case 1:
          A = N({T("COUNT("), Chance(50) ? E : Text(C, Rnd(2)), T(")")});
          break;
        case 2:
          A = N({T("SUM("), E, T(")")});
          break;
        case 3:
          A = N({T("MIN("), E, T(")")});
          break;
        case 4:
          A = N({T("MAX("), E, T(")")});
          break;
        default:
          // The operand is read twice on the SQLite side, so it stays as
          // generated.
          E.Freeze();
          A = N({D("AVG(", "(SUM("), E, D(")", ") / COUNT("), OnlySQLite(E), D("", "))")});
          break;
      }
      if (Wrap && Chance(25)) {
        TNode L = IntLiteral();
        A = N({T("("), A, T(Chance(50) ? " + " : " * "), L, T(")")}, {A});
      }
    }
    return A;
  }

  // --- correlated sub-queries of HAVING and ON, lists that may hold NULL --

  // (SELECT item FROM source WHERE (column op Key) [AND condition]): a
  // sub-query of one table that reads the outer value Key (of type
  // KeyType) and nothing else of its enclosing queries. Kind as for
  // Subquery: 'E' a column, 'I' one column of Type, 'S' one aggregate of Type.
  TNode KeyedSubquery(const TCtx& Outer, char Kind, TType Type, TNode Key, TType KeyType) {
    TScope S;
    TCtx In;
    In.Scope = &S;
    In.SubDepth = 1;
    In.Subqueries = false;
    In.Multiply = Outer.Multiply;
    In.Excluded = Outer.Excluded;
    In.Local = true;
    const int32_t Src = PickSource(Outer.Excluded);
    S.Refs.push_back({NewAlias(), Src});
    RecordSource(Src);
    TNode Item = Kind == 'S'   ? Aggregate(In, Type, false)
                 : Kind == 'I' ? InItem(Typed(In, Type, Rnd(2)))
                               : Column(In, Type);
    static const char* const Ops[] = {" = ", " = ", " = ", " <> ", " < ", " >= "};
    TNode Link = N({T("("), Column(In, KeyType), T(Pick(Ops)), std::move(Key), T(")")});
    TNode Where = N({T(" WHERE "), Link});
    if (Chance(35)) {
      TNode Extra = Bool(In, 1);
      Where = N({T(" WHERE ("), Link, T(" AND "), Extra, T(")")}, {N({T(" WHERE "), Link})});
    }
    return N({T("(SELECT "), Item, T(" FROM " + Sources[Src].Name + " " + S.Refs.back().Alias), Where, T(")")});
  }

  // A condition over a sub-query that reads Key: EXISTS, NOT EXISTS, IN or
  // NOT IN with Tested as the tested value, or a comparison of an aggregate.
  TNode KeyedCondition(const TCtx& Outer, const TNode& Key, TType KeyType, const TNode& Tested, TType TestedType) {
    switch (Rnd(4)) {
      case 0:
      case 1: {
        const bool Not = Chance(45);
        return N({T(Not ? "(NOT EXISTS " : "(EXISTS "), KeyedSubquery(Outer, 'E', TType::Int, Key, KeyType), T(")")});
      }
      case 2: {
        // Our NULL [NOT] IN (sub-query) is NULL even when the sub-query is
        // empty; the tested value is read twice on the SQLite side.
        TNode A = Tested;
        A.Freeze();
        TNode Q = KeyedSubquery(Outer, 'I', TestedType, Key, KeyType);
        return N({D("(", "(CASE WHEN "), OnlySQLite(A), D("", " IS NULL THEN NULL ELSE "), A,
                  T(Chance(40) ? " NOT IN " : " IN "), Q, D(")", " END)")});
      }
      default: {
        const TType Type = Chance(75) ? TType::Int : TType::Text;
        TNode Q = KeyedSubquery(Outer, 'S', Type, Key, KeyType);
        return Comparison(Q, Type == TType::Int ? IntLiteral() : TextLiteral());
      }
    }
  }

  // A sub-query in HAVING that reads one of the group columns, the value of
  // the group it is evaluated for.
  TNode HavingSubquery(const TCtx& C, const std::vector<TNode>& GroupCols, const std::vector<TType>& Types) {
    const int32_t I = Rnd(static_cast<int32_t>(GroupCols.size()));
    const int32_t J = Rnd(static_cast<int32_t>(GroupCols.size()));
    return KeyedCondition(C, GroupCols[I], Types[I], GroupCols[J], Types[J]);
  }

  // A sub-query in a join's ON condition that reads a column of either of
  // the two joined tables (On's scope holds the two).
  TNode OnSubquery(const TCtx& On) {
    const std::vector<TRef>& Refs = On.Scope->Refs;
    auto SideColumn = [&](TType Type) {
      const TRef& R = Refs[Rnd(static_cast<int32_t>(Refs.size()))];
      return T(R.Alias + "." + (Type == TType::Int ? Pick(IntColumns) : Pick(TextColumns)));
    };
    const TType KeyType = Chance(70) ? TType::Int : TType::Text;
    const TType TestedType = Chance(70) ? TType::Int : TType::Text;
    return KeyedCondition(On, SideColumn(KeyType), KeyType, SideColumn(TestedType), TestedType);
  }

  // The length of a long IN list: past the few items a list is walked for.
  int32_t LongInListCount() { return 9 + Rnd(40); }
  // An item of a long list of whole numbers: the pool's values and others
  // near them; in a Mixed list sometimes a Decimal or a Float (a list of
  // mixed types is walked, the others are looked up).
  std::string LongInListNumber(bool Mixed) {
    const int32_t V = Chance(50) ? Pick(IntPool) : Rnd(41) - 20;
    const int32_t Kind = Mixed ? Rnd(100) : 100;
    const std::string Text = std::to_string(V) + (Kind < 5 ? ".0" : Kind < 8 ? ".5" : Kind < 11 ? "E0" : "");
    return V < 0 ? "(" + Text + ")" : Text;
  }

  // IN or NOT IN over a list of columns, literals and NULLs, often under a
  // NOT. Ours: a NULL tested value gives NULL; IN is True when an item
  // equals the value and False otherwise (NULL items or not); NOT IN is
  // False when every item is NULL and the negation of IN otherwise. SQLite
  // gets CASE forms that give those values; the value and the items are
  // read twice there.
  TNode InListMaybeNull(TCtx& C, TType Type, int32_t Operand) {
    TNode A = Typed(C, Type, Operand);
    A.Freeze();
    // A long list holds literals and NULLs only, as a list sorted once for
    // the statement does.
    const bool Long = Chance(15);
    const bool Mixed = Chance(25);
    const int32_t Count = Long ? LongInListCount() : 1 + Rnd(3);
    TNode List;
    for (int32_t I = 0; I < Count; ++I) {
      if (I) List.Parts.push_back(T(", "));
      const int32_t What = Long ? 45 + Rnd(55) : Rnd(100);
      if (What < 45) {
        TCtx Local = C;
        Local.Local = true;
        List.Parts.push_back(Column(Local, Type));
      } else if (What < 70) {
        // No bare NULL in our lists: a typed one.
        List.Parts.push_back(D(Type == TType::Int ? "CAST(NULL AS INTEGER)" : "CAST(NULL AS VARCHAR(64))", "NULL"));
      } else {
        List.Parts.push_back(Type == TType::Int ? (Long ? T(LongInListNumber(Mixed)) : IntLiteral())
                                                : T(Quoted(Chance(50) ? "a" : "ab")));
      }
    }
    List.Freeze();
    const bool NotIn = Chance(40);
    TNode Ours = N({T("("), A, T(NotIn ? " NOT IN (" : " IN ("), List, T("))")});
    TNode Found = N({T("COALESCE("), A, T(" IN ("), List, T("), 0)")});
    TNode Theirs = NotIn ? N({T("(CASE WHEN "), A, T(" IS NULL THEN NULL WHEN COALESCE("), List,
                              T(", NULL) IS NULL THEN 0 ELSE NOT "), Found, T(" END)")})
                         : N({T("(CASE WHEN "), A, T(" IS NULL THEN NULL ELSE "), Found, T(" END)")});
    TNode P = N({OnlyVexalon(Ours), OnlySQLite(Theirs)});
    if (Chance(60)) return N({T("(NOT "), P, T(")")});
    return P;
  }

  // --- queries -----------------------------------------------------------

  bool DescIndexed(int32_t Source, const std::string& Column) const {
    return DescColumns[Sources[Source].Base].count(Column) > 0;
  }

  // --- the rewrites our engine alone checks ---------------------------------

  // A term that is true on every row of the ref: (x.k + 0) = x.k over a
  // keyed table, and the same over COALESCE(x.k, 0) where k may be NULL.
  std::string KeyTerm(const TRef& R) const {
    const std::string K = R.Alias + ".k";
    if (PrimaryKey[Sources[R.Source].Base]) return "(" + K + " + 0) = " + K;
    return "(COALESCE(" + K + ", 0) + 0) = COALESCE(" + K + ", 0)";
  }

  // The WHERE clause over Cond (none when Cond is empty) with a slot that
  // adds the key term of one of the Keyed refs (those no outer join
  // extends with NULLs).
  TNode WhereClause(TNode Cond, const TScope& S, const std::vector<int32_t>& Keyed) {
    if (Keyed.empty()) return WhereWithTerm(std::move(Cond), "");
    return WhereWithTerm(std::move(Cond),
                         KeyTerm(S.Refs[static_cast<size_t>(Keyed[static_cast<size_t>(Rnd(static_cast<int32_t>(Keyed.size())))])]));
  }

  // The same over the keyed table of that alias.
  static TNode WhereKeyed(TNode Cond, const std::string& Alias) {
    return WhereWithTerm(std::move(Cond), "(" + Alias + ".k + 0) = " + Alias + ".k");
  }

  static TNode WhereWithTerm(TNode Cond, const std::string& Term) {
    TNode Slot;
    if (!Term.empty()) {
      Slot.Slot = SlotKeyTerm;
      Slot.Other.push_back(T((Cond.Empty() ? " WHERE " : " AND ") + Term));
    }
    if (Cond.Empty()) return Slot;
    return N({T(" WHERE "), std::move(Cond), Slot}, {TNode()});
  }

  static TNode HintSlot() {
    TNode Slot;
    Slot.Slot = SlotHint;
    Slot.Other.push_back(OnlyVexalon(T(" NOJOINOPTIMIZE")));
    return Slot;
  }

  // Items (each a table with its joins) separated by commas; in the
  // reordered form, when Movable, the last item first.
  static TNode CommaList(std::vector<TNode> Items, bool Movable) {
    TNode L;
    for (size_t I = 0; I < Items.size(); ++I) {
      if (I) L.Parts.push_back(T(", "));
      L.Parts.push_back(std::move(Items[I]));
    }
    if (Movable && Items.size() > 1) {
      L.Slot = SlotReorder;
      const int32_t Last = static_cast<int32_t>(L.Parts.size()) - 1;
      L.Order.push_back(Last);
      for (int32_t I = 0; I < Last; ++I) L.Order.push_back(I == 0 ? Last - 1 : I - 1);
    }
    return L;
  }

  // Left JOIN Right ON Cond, in the reordered form Right JOIN Left ON Cond.
  // A term of an ON condition that reads no table of its query: a constant
  // comparison, or an uncorrelated EXISTS or IN over a table or the empty
  // table. It decides only whether its own join has rows, never which rows
  // a table before the join keeps. SQLite 3.40 filters the table a later
  // RIGHT JOIN keeps with such a term, so on its side the term is wrapped
  // in a CASE over the joined table's column (JoinedColumn): the same value,
  // but a term of that table.
  TNode TableFreeTerm(const std::string& JoinedColumn) {
    std::string Term;
    switch (Rnd(6)) {
      case 0: Term = "(1 = 0)"; break;
      case 1: Term = "(1 = 1)"; break;
      case 2: Term = "(1 = 0 OR 2 = 3)"; break;
      case 3:
        RecordSource(EmptySource);
        Term = std::string(Chance(50) ? "" : "NOT ") + "EXISTS (SELECT 1 FROM " + Sources[EmptySource].Name + ")";
        break;
      default: {
        const int32_t Src = Rnd(Tables);
        RecordSource(Src);
        Term = Chance(50) ? IntText(Pick(IntPool)) + " IN (SELECT k FROM " + Sources[Src].Name + ")"
                          : "EXISTS (SELECT 1 FROM " + Sources[Src].Name + " WHERE a = " + IntText(Pick(IntPool)) + ")";
        break;
      }
    }
    return D(Term, "(CASE WHEN " + JoinedColumn + " IS NULL THEN " + Term + " ELSE " + Term + " END)");
  }

  // Cond AND a table-free term, Percent of the time, where that shape is
  // generated.
  TNode WithTableFreeTerm(TNode Cond, const std::string& JoinedColumn, int32_t Percent) {
    if (!Shapes.Generates("table-free-on-term") || !Chance(Percent)) return Cond;
    return N({T("("), Cond, T(" AND "), TableFreeTerm(JoinedColumn), T(")")}, {Cond});
  }

  static TNode InnerJoin(const std::string& Left, const std::string& Right, TNode Cond, const char* Word = " JOIN ") {
    TNode J = N({T(Left), T(Word), T(Right), N({T(" ON "), std::move(Cond)})}, {T(Left + ", " + Right)});
    J.Slot = SlotReorder;
    J.Order = {2, 1, 0, 3};
    return J;
  }

  // The FROM clause of a query of its own (scope S filled); Keyed gets the
  // refs that no outer join extends with NULLs.
  TNode FromClause(TScope& S, TCtx& C, int32_t RefCount, std::vector<int32_t>* Keyed = nullptr) {
    std::vector<int32_t> Plain;
    if (Keyed == nullptr) Keyed = &Plain;
    auto Add = [&]() {
      const int32_t Src = PickSource(C.Excluded);
      S.Refs.push_back({RefAlias(Src), Src});
      RecordSource(Src);
      return Sources[Src].Name + " " + S.Refs.back().Alias;
    };
    std::vector<TNode> Items{T(Add())};
    Keyed->push_back(0);
    if (RefCount >= 2) {
      const std::string Left = Items[0].V;
      const std::string Right = Add();
      const int32_t Kind = Rnd(10);  // 0-2 comma, 3-6 inner, 7-8 left, 9 right
      if (Kind < 3) {
        Items.push_back(T(Right));
        Keyed->push_back(1);
      } else {
        // The condition sees only the two joined tables.
        TScope Pair;
        Pair.Refs = S.Refs;
        TCtx On = C;
        On.Scope = &Pair;
        On.Subqueries = false;
        const TType Type = Chance(70) ? TType::Int : TType::Text;
        TNode Link = N({T("("), T(Pair.Refs[0].Alias + "." + (Type == TType::Int ? Pick(IntColumns) : Pick(TextColumns))),
                        T(Chance(75) ? " = " : Chance(50) ? " < " : " >= "),
                        T(Pair.Refs[1].Alias + "." + (Type == TType::Int ? Pick(IntColumns) : Pick(TextColumns))), T(")")});
        TNode Cond = Link;
        const bool Inner = Kind < 7;
        const bool OneSided = Chance(20) && (!Inner || Shapes.OneSidedJoin());
        if (OneSided) {
          Cond = Bool(On, 1);
        } else if (Chance(40)) {
          TNode Extra = Shapes.OnSubquery() && Chance(35) ? OnSubquery(On) : Bool(On, 1);
          Cond = N({T("("), Link, T(" AND "), Extra, T(")")}, {Link});
          if (Shapes.OneSidedJoin() || !Inner) Cond.Alts.push_back(Extra);
        }
        if (Inner) {
          Items[0] = InnerJoin(Left, Right, Cond);
          Keyed->push_back(1);
        } else {
          const char* Word = Kind < 9 ? " LEFT JOIN " : " RIGHT JOIN ";
          if (Kind == 9 && Chance(50)) Word = " RIGHT OUTER JOIN ";
          if (Kind == 7 && Chance(50)) Word = " LEFT OUTER JOIN ";
          Items[0] = N({T(Left), N({T(Word + Right + " ON "), Cond}, {T(", " + Right)})});
          // The preserved side only.
          if (Kind == 9) Keyed->back() = 1;
          return N({T(" FROM "), CommaList(std::move(Items), false)});
        }
      }
      for (int32_t I = 2; I < RefCount; ++I) {
        Items.push_back(T(Add()));
        Keyed->push_back(I);
      }
    }
    return N({T(" FROM "), CommaList(std::move(Items), true)});
  }

  int32_t RefCount() {
    if (Chance(55)) return 1;
    if (Chance(85)) return 2;
    return Shapes.Generates("four-table-from") && Chance(40) ? 4 : 3;
  }

  // An expression as an order key. SQLite reads a key written as a whole
  // number (signs and parentheses around it included) as a select-list
  // position, where ours sorts by the constant: such a key is drawn again,
  // then falls back to a column.
  TNode OrderExpression(TCtx& C, TType Type) {
    const auto WholeNumber = [](const std::string& Text) {
      return Text.find_first_not_of("0123456789+-() ") == std::string::npos;
    };
    for (int32_t Try = 0; Try < 4; ++Try) {
      TNode Item = Typed(C, Type, 1);
      if (!WholeNumber(Item.Render(TDialect::SQLite))) return Item;
    }
    return Column(C, Type, nullptr, nullptr);
  }

  struct TSelect {
    TNode Node;
    std::vector<TType> Types;
    std::vector<std::string> Names;  // per item: alias.column when it is a plain column, else empty
  };

  // The text of an item that is a plain column (alias.column), else empty.
  static std::string PlainColumnName(const TNode& Item) {
    const std::string Text = Item.Render(TDialect::Vexalon);
    if (Text.find('.') == std::string::npos || Text.find_first_of(" ()'", 0) != std::string::npos) return "";
    return Text;
  }
  static std::string ColumnPart(const std::string& Name) { return Name.substr(Name.find('.') + 1); }

  // SELECT [DISTINCT] items FROM .. [WHERE ..] [ORDER BY ..]. Forced gives
  // the item types (the right side of a set operation).
  TSelect Plain(const std::vector<TType>* Forced, bool Top) {
    TScope S;
    TCtx C;
    C.Scope = &S;
    std::vector<int32_t> Keyed;
    TNode From = FromClause(S, C, RefCount(), &Keyed);
    TSelect R;
    const int32_t Count = Forced ? static_cast<int32_t>(Forced->size()) : 1 + Rnd(4);
    const bool Distinct = Chance(15);
    const bool Ordered = Top && Chance(55);
    const int32_t Keys = Ordered ? 1 + Rnd(std::min(2, Count)) : 0;
    std::vector<TNode> Items;
    std::vector<TNode> OrderItems;
    for (int32_t I = 0; I < Count; ++I) {
      const TType Type = Forced ? (*Forced)[I] : Chance(60) ? TType::Int : TType::Text;
      R.Types.push_back(Type);
      TNode Item;
      if (I < Keys) {
        // An order key: a column or an expression without sub-queries.
        std::string Name;
        int32_t Src = -1;
        TCtx K = C;
        K.Subqueries = false;
        if (Chance(70)) {
          Item = Column(K, Type, &Name, &Src);
        } else {
          Item = OrderExpression(K, Type);
        }
        Item.Freeze();
        bool Desc = Chance(45);
        if (Src >= 0 && !Shapes.AscOverDescIndex() && DescIndexed(Src, Name)) Desc = true;
        OrderItems.push_back(N({T(OrderItems.empty() ? "" : ", "), Item, T(Desc ? " DESC" : Chance(30) ? " ASC" : "")}));
      } else if (Top && Type == TType::Int && Chance(10)) {
        TNode A = Int(C, 1), B = Int(C, 1);
        Item = N({D("(", "(CAST("), A, D(" / ", " AS REAL) / "), B, T(")")}, {A});
        R.Types.back() = TType::Int;
      } else {
        Item = Typed(C, Type, Rnd(3));
      }
      R.Names.push_back(PlainColumnName(Item));
      Items.push_back(I == 0 ? Item : N({T(", "), Item}));
    }
    TNode Where;
    if (Chance(70)) Where = Bool(C, 1 + Rnd(3));
    Where = WhereClause(std::move(Where), S, Keyed);
    std::vector<TNode> Parts{T(Distinct ? "SELECT DISTINCT " : "SELECT ")};
    for (TNode& I : Items) Parts.push_back(I);
    Parts.push_back(From);
    Parts.push_back(Where);
    if (Ordered) {
      if (!Distinct && Chance(30)) {
        // A key that is not selected: the sort reads a hidden column; its
        // order is not checked.
        std::string Name;
        int32_t Src = -1;
        TCtx K = C;
        K.Subqueries = false;
        const TType Type = Chance(50) ? TType::Int : TType::Text;
        const bool Plain = Chance(60);
        TNode Hidden = Plain ? Column(K, Type, &Name, &Src) : OrderExpression(K, Type);
        bool Desc = Chance(45);
        if (Plain && !Shapes.AscOverDescIndex() && DescIndexed(Src, Name)) Desc = true;
        OrderItems.push_back(N({T(", "), Hidden, T(Desc ? " DESC" : "")}));
      }
      TNode Order = N({T(" ORDER BY ")});
      for (TNode& O : OrderItems) Order.Parts.push_back(O);
      Order.OrderKeys = Keys;
      TNode First = N({T(" ORDER BY "), OrderItems[0]});
      First.OrderKeys = 1;
      Order.Alts = {TNode()};
      if (OrderItems.size() > 1) Order.Alts.push_back(First);
      Parts.push_back(Order);
    }
    if (Top && S.Refs.size() > 1) Parts.push_back(HintSlot());
    R.Node = N(Parts, {});
    return R;
  }

  // Grouped or whole-table aggregates, with HAVING and ORDER BY over the
  // group columns.
  TNode Grouped() {
    TScope S;
    TCtx C;
    C.Scope = &S;
    std::vector<int32_t> Keyed;
    TNode From = FromClause(S, C, Chance(70) ? 1 : Chance(75) ? 2 : 3, &Keyed);
    const int32_t Groups = Rnd(3);
    std::vector<TNode> GroupCols;
    std::vector<TType> GroupTypes;
    std::vector<std::pair<int32_t, std::string>> GroupSources;
    TCtx Plain = C;
    Plain.Subqueries = false;
    for (int32_t I = 0; I < Groups; ++I) {
      const TType Type = Chance(50) ? TType::Int : TType::Text;
      std::string Name;
      int32_t Src = -1;
      GroupCols.push_back(Column(Plain, Type, &Name, &Src));
      GroupTypes.push_back(Type);
      GroupSources.emplace_back(Src, Name);
    }
    const int32_t Aggs = 1 + Rnd(3);
    std::vector<TNode> Parts;
    const bool Distinct = Shapes.DistinctAggregate() && Chance(25);
    Parts.push_back(T(Distinct ? "SELECT DISTINCT " : "SELECT "));
    for (int32_t I = 0; I < Groups; ++I) Parts.push_back(I ? N({T(", "), GroupCols[I]}) : GroupCols[I]);
    for (int32_t I = 0; I < Aggs; ++I) {
      TNode A = Aggregate(Plain, Chance(75) ? TType::Int : TType::Text, true);
      Parts.push_back(Groups + I ? N({T(", "), A}, {TNode()}) : A);
    }
    Parts.push_back(From);
    Parts.push_back(WhereClause(Chance(60) ? Bool(C, 1 + Rnd(2)) : TNode(), S, Keyed));
    if (Groups > 0) {
      TNode By = T(" GROUP BY ");
      std::vector<TNode> G{By};
      for (int32_t I = 0; I < Groups; ++I) {
        if (I) G.push_back(T(", "));
        G.push_back(GroupCols[I]);
      }
      Parts.push_back(N(G));
      if (Chance(45)) Parts.push_back(N({T(" HAVING "), Having(Plain, GroupCols, GroupTypes, 1 + Rnd(2))}, {TNode()}));
      if (Chance(50)) {
        const int32_t Keys = 1 + Rnd(Groups);
        TNode Order = N({T(" ORDER BY ")});
        for (int32_t I = 0; I < Keys; ++I) {
          bool Desc = Chance(45);
          if (!Shapes.AscOverDescIndex() && DescIndexed(GroupSources[I].first, GroupSources[I].second)) Desc = true;
          Order.Parts.push_back(T(I ? ", " : ""));
          Order.Parts.push_back(GroupCols[I]);
          Order.Parts.push_back(T(Desc ? " DESC" : ""));
        }
        Order.OrderKeys = Keys;
        Order.Alts = {TNode()};
        Parts.push_back(Order);
      }
    }
    if (S.Refs.size() > 1) Parts.push_back(HintSlot());
    return N(Parts);
  }

  TNode Having(TCtx& C, const std::vector<TNode>& GroupCols, const std::vector<TType>& Types, int32_t Depth) {
    if (Depth > 0 && Chance(40)) {
      TNode A = Having(C, GroupCols, Types, Depth - 1), B = Having(C, GroupCols, Types, Depth - 1);
      if (Chance(20)) return N({T("(NOT "), A, T(")")}, {A});
      return N({T("("), A, T(Chance(50) ? " AND " : " OR "), B, T(")")}, {A, B});
    }
    if (Chance(30)) {
      const int32_t I = Rnd(static_cast<int32_t>(GroupCols.size()));
      return Comparison(GroupCols[I], Types[I] == TType::Int ? IntLiteral() : TextLiteral());
    }
    if (Shapes.HavingSubquery() && Chance(30)) return HavingSubquery(C, GroupCols, Types);
    const TType Type = Chance(75) ? TType::Int : TType::Text;
    TNode A = Aggregate(C, Type, true);
    if (Chance(15)) return N({T("("), A, T(" IS NULL)")});
    return Comparison(A, Type == TType::Int ? IntLiteral() : TextLiteral());
  }

  // Two queries under a set operation; at the top, often ordered by
  // columns the left query selects (of names no other of its items has),
  // which order the whole result. They are written as the left query
  // writes them: SQLite finds a key among the result's columns by the
  // left query's items, where a bare name of two of its tables' columns is
  // ambiguous.
  TNode SetOperation(bool Top) {
    TSelect L = Plain(nullptr, false);
    TSelect R = Plain(&L.Types, false);
    static const char* const Ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    const char* Op = Pick(Ops);
    std::vector<size_t> Named;
    for (size_t I = 0; I < L.Names.size(); ++I)
      if (!L.Names[I].empty() && std::count_if(L.Names.begin(), L.Names.end(), [&](const std::string& Other) {
            return !Other.empty() && ColumnPart(Other) == ColumnPart(L.Names[I]);
          }) == 1)
        Named.push_back(I);
    if (!Top || Named.empty() || !Chance(60)) return N({L.Node, T(Op), R.Node}, {L.Node, R.Node});
    // The first item first where it can be, so that the order is checked.
    if (Named[0] != 0 || Chance(30)) std::swap(Named[0], Named[static_cast<size_t>(Rnd(static_cast<int32_t>(Named.size())))]);
    const size_t Keys = std::min<size_t>(Named.size(), Chance(60) ? 1 : 2);
    TNode Order = N({T(" ORDER BY ")});
    int32_t Checked = 0;
    for (size_t I = 0; I < Keys; ++I) {
      Order.Parts.push_back(T((I ? ", " : "") + L.Names[Named[I]] + (Chance(45) ? " DESC" : "")));
      if (Checked == static_cast<int32_t>(I) && Named[I] == I) ++Checked;
    }
    Order.OrderKeys = Checked;
    Order.Alts = {TNode()};
    // Shrunk to the left query alone, the names still name its columns.
    return N({N({L.Node, T(Op), R.Node}, {L.Node}), Order});
  }

  TNode Query() {
    Aliases = 0;
    if (Chance(8)) {
      const bool Comma = Chance(50);
      if (Comma && Shapes.Generates("comma-after-outer-join")) return CommaAfterOuterJoin();
      if (!Comma && Shapes.Generates("computed-over-join")) return ComputedOverJoin();
    }
    if (Chance(12)) return OuterJoinChain();
    if (Chance(5)) return Chance(60) ? OuterJoinWhereRequires() : RangeThroughView();
    if (Chance(10) && Shapes.Generates("mixed-join-items")) return MixedJoins();
    if (Chance(4) && Shapes.Generates("earlier-item-before-right-join")) return EarlierItemBeforeRightJoin();
    if (Chance(3) && Shapes.Generates("correlation-name-scope")) return SameNameQuery();
    const int32_t Kind = Rnd(100);
    if (Kind < 45) return Plain(nullptr, true).Node;
    if (Kind < 55) return IndexOrdered();
    if (Kind < 80) return Grouped();
    return SetOperation(true);
  }

  // An outer join (LEFT, RIGHT, or two LEFT joins in a row) whose WHERE
  // holds a term on the last joined table: mostly one that its NULL row
  // fails (a comparison, BETWEEN, IN, IS NOT NULL, an OR of two such), so
  // that the join may be walked as an inner one, or one it passes (IS NULL,
  // an OR with IS NULL or with a term of another table, COALESCE, CASE);
  // plainly, counted, or inside a correlated EXISTS.
  TNode OuterJoinWhereRequires() {
    std::vector<std::string> Alias;
    std::vector<int32_t> Src;
    auto Add = [&]() {
      Src.push_back(Chance(10) ? EmptySource : PickSource(-1));
      RecordSource(Src.back());
      Alias.push_back(NewAlias());
      return Sources[Src.back()].Name + " " + Alias.back();
    };
    auto Col = [&](size_t I) { return Alias[I] + "." + Pick(IntColumns); };
    const std::string R0 = Add(), R1 = Add();
    const int32_t Form = Rnd(3);  // LEFT, RIGHT, two LEFT joins
    std::string From = Form == 1 ? R1 + " RIGHT OUTER JOIN " + R0 : R0 + " LEFT OUTER JOIN " + R1;
    From += " ON " + Col(1) + " = " + Col(0);
    if (Form == 2) {
      const std::string R2 = Add();
      From += " LEFT OUTER JOIN " + R2 + " ON " + Col(2) + " = " + Col(Chance(70) ? 1 : 0);
    }
    // The table whose NULL row the term tests: the last joined, or an
    // earlier one of two LEFT joins.
    const size_t Inner = Form == 2 && Chance(30) ? 1 : Alias.size() - 1;
    const std::string C = Col(Inner);
    const std::string Lit = IntText(Pick(IntPool));
    std::string Term;
    switch (Rnd(12)) {
      case 0: Term = C + " > " + Lit; break;
      case 1: Term = C + " = " + Col(0); break;
      case 2: Term = C + " BETWEEN " + Lit + " AND " + IntText(Pick(IntPool)); break;
      case 3: Term = C + " IN (" + Lit + ", " + IntText(Pick(IntPool)) + ")"; break;
      case 4: Term = C + " IS NOT NULL"; break;
      case 5: Term = "(" + C + " < " + Lit + " OR " + Col(Inner) + " = " + Col(0) + ")"; break;
      case 6: Term = C + " IS NULL"; break;
      case 7: Term = "(" + C + " > " + Lit + " OR " + Col(Inner) + " IS NULL)"; break;
      case 8: Term = "(" + C + " > " + Lit + " OR " + Col(0) + " = " + IntText(Pick(IntPool)) + ")"; break;
      case 9: Term = "COALESCE(" + C + ", 0) = 0"; break;
      case 10: Term = "CASE WHEN " + C + " IS NULL THEN 1 ELSE 0 END = 1"; break;
      default: Term = "NOT (" + C + " IS NULL)"; break;
    }
    if (Chance(30)) Term += " AND " + Col(0) + " >= " + IntText(Pick(IntPool));
    std::string Items;
    for (size_t I = 0; I < Alias.size(); ++I) Items += (I ? ", " : "") + Alias[I] + ".k";
    if (Chance(25)) {
      // Correlated: the outer row's value picks the rows of the joined table.
      const std::string O = NewAlias();
      const int32_t OSrc = PickSource(-1);
      RecordSource(OSrc);
      return T("SELECT " + O + ".k, " + O + ".a FROM " + Sources[OSrc].Name + " " + O + " WHERE " +
               (Chance(30) ? "NOT " : "") + "EXISTS (SELECT " + Items + " FROM " + From + " WHERE " + Term + " AND " +
               C + " = " + O + "." + Pick(IntColumns) + ")");
    }
    if (Chance(25)) return T("SELECT COUNT(*), SUM(" + C + ") FROM " + From + " WHERE " + Term);
    return T("SELECT " + Items + ", " + C + " FROM " + From + " WHERE " + Term);
  }

  // A range of keys bounded by an outer row's columns (in EXISTS, scalar
  // sub-queries or the rows of an IN), or by two literals (the range's rows
  // or its groups), read through a view, a derived table that passes a
  // table's rows through, or the table.
  TNode RangeThroughView() {
    const std::string O = NewAlias(), Q = NewAlias();
    const int32_t OSrc = PickSource(-1);
    RecordSource(OSrc);
    const int32_t K = Rnd(Tables);
    std::string Inner;
    int32_t View = -1;
    for (int32_t I = Tables; I < static_cast<int32_t>(Sources.size()); ++I)
      if (I != EmptySource && Sources[I].Base == K) View = I;
    const int32_t Kind = Rnd(3);
    if (Kind == 0 && View >= 0) {
      RecordSource(View);
      Inner = Sources[View].Name;
    } else if (Kind == 1) {
      RecordSource(K);
      Inner = "(SELECT " + Q + "0.k AS k, " + Q + "0.a AS a FROM t" + std::to_string(K) + " " + Q + "0)";
    } else {
      RecordSource(K);
      Inner = "t" + std::to_string(K);
    }
    const std::string Range = Chance(50) ? Q + ".k >= " + O + ".a AND " + Q + ".k <= " + O + ".b"
                                         : Q + ".k > " + O + ".a - 3 AND " + Q + ".k < " + O + ".a + 3";
    if (Chance(30)) {
      const std::string Lo = IntText(Pick(IntPool));
      const std::string Own = Q + ".k BETWEEN " + Lo + " AND " + Lo + " + " + std::to_string(Rnd(20));
      if (Chance(50)) return T("SELECT " + Q + ".k, " + Q + ".a FROM " + Inner + " " + Q + " WHERE " + Own);
      return T("SELECT " + Q + ".a, COUNT(*), SUM(" + Q + ".k) FROM " + Inner + " " + Q + " WHERE " + Own +
               " GROUP BY " + Q + ".a");
    }
    if (Chance(25))
      return T("SELECT " + O + ".k FROM " + Sources[OSrc].Name + " " + O + " WHERE " + O + ".a IN (SELECT " + Q +
               ".a FROM " + Inner + " " + Q + " WHERE " + Range + ")");
    if (Chance(40))
      return T("SELECT " + O + ".k FROM " + Sources[OSrc].Name + " " + O + " WHERE EXISTS (SELECT " + Q + ".k FROM " +
               Inner + " " + Q + " WHERE " + Range + ")");
    if (Chance(30)) {
      // The first keys of a range bounded on one side by the outer row, in
      // either direction: MIN and MAX of the key, and the key at a place
      // of the range in its order (RANGE n TO n, LIMIT 1 OFFSET n - 1).
      const bool Up = Chance(50);
      const std::string Bound = Q + ".k " + (Up ? (Chance(50) ? ">=" : ">") : (Chance(50) ? "<=" : "<")) + " " + O + ".a";
      const int32_t At = 1 + Rnd(3);
      return N({T("SELECT " + O + ".k, (SELECT MIN(" + Q + ".k) FROM " + Inner + " " + Q + " WHERE " + Bound +
                  "), (SELECT MAX(" + Q + ".k) FROM " + Inner + " " + Q + " WHERE " + Bound + "), (SELECT " + Q +
                  ".k FROM " + Inner + " " + Q + " WHERE " + Bound + " ORDER BY " + Q + ".k" + (Up ? "" : " DESC")),
                D(" RANGE " + std::to_string(At) + " TO " + std::to_string(At),
                  " LIMIT 1 OFFSET " + std::to_string(At - 1)),
                T(") FROM " + Sources[OSrc].Name + " " + O)});
    }
    return T("SELECT " + O + ".k, (SELECT SUM(" + Q + ".a) FROM " + Inner + " " + Q + " WHERE " + Range + "), (SELECT "
             "COUNT(*) FROM " + Inner + " " + Q + " WHERE " + Range + ") FROM " + Sources[OSrc].Name + " " + O);
  }

  // A LEFT or RIGHT outer join followed by one or two comma tables, with a
  // condition on the comma tables that their rows often fail (a key that
  // may not be there, an empty table, a constant False part, an equality
  // with the outer-joined table): the comma tables join the outer join's
  // whole result, its NULL rows included.
  TNode CommaAfterOuterJoin() {
    TScope S;
    TCtx C;
    C.Scope = &S;
    C.Subqueries = false;
    auto Add = [&]() {
      S.Refs.push_back({NewAlias(), PickSource(-1)});
      RecordSource(S.Refs.back().Source);
      return S.Refs.back().Alias;
    };
    auto Ref = [&](size_t I) { return Sources[S.Refs[I].Source].Name + " " + S.Refs[I].Alias; };
    const std::string X = Add(), Y = Add();
    const bool Right = Chance(30);
    const std::string Col = Pick(IntColumns);
    TNode Join = Right ? T(" FROM " + Ref(1) + " RIGHT OUTER JOIN " + Ref(0) + " ON " + X + "." + Col + " = " + Y + "." +
                           Pick(IntColumns))
                       : T(" FROM " + Ref(0) + " LEFT OUTER JOIN " + Ref(1) + " ON " + X + "." + Col + " = " + Y + "." +
                           Pick(IntColumns));
    const int32_t Commas = Chance(70) ? 1 : 2;
    std::vector<std::string> Extra;
    for (int32_t I = 0; I < Commas; ++I) Extra.push_back(Add());
    std::vector<TNode> Parts{T("SELECT " + X + ".k, " + Y + ".k, " + Y + ".a, " + Extra.back() + ".k")};
    Parts.push_back(Join);
    for (size_t I = 0; I < Extra.size(); ++I) Parts.push_back(T(", " + Ref(2 + I)));
    const std::string& Z = Extra.back();
    std::vector<TNode> Terms;
    switch (Rnd(4)) {
      case 0: Terms.push_back(T(Z + ".k = " + IntText(Pick(IntPool)))); break;
      case 1: Terms.push_back(T(Z + "." + Pick(IntColumns) + " = " + Y + "." + Pick(IntColumns))); break;
      case 2: Terms.push_back(T("1 = 2")); break;
      default: Terms.push_back(T(Z + "." + Pick(IntColumns) + " = " + X + "." + Pick(IntColumns))); break;
    }
    if (Chance(50)) Terms.push_back(Bool(C, 1));
    std::vector<TNode> Where{T(" WHERE ")};
    for (size_t I = 0; I < Terms.size(); ++I) {
      if (I) Where.push_back(T(" AND "));
      Where.push_back(Terms[I]);
    }
    Parts.push_back(N(Where, {TNode()}));
    // The same as a derived table, counted; or, at the top, with our own
    // hint that walks the tables in their written order.
    if (Chance(30)) return N({T("SELECT COUNT(*) FROM ("), N(Parts), T(") AS dq")});
    if (Chance(30)) Parts.push_back(OnlyVexalon(T(" NOJOINOPTIMIZE")));
    return N(Parts);
  }

  // An outer join (LEFT, or RIGHT written the other way round) followed by
  // an inner JOIN and by comma tables, some with joins of their own, over
  // tables, views and the empty table. ON conditions link the joined table
  // to an earlier one, or read only earlier tables, only the outer-joined
  // one, or only the joined table; the WHERE clause links the comma tables.
  TNode OuterJoinChain() {
    TScope S;
    TCtx C;
    C.Scope = &S;
    C.Subqueries = Chance(25);
    std::vector<int32_t> Keyed;
    auto Add = [&]() {
      const int32_t Src = Chance(15) ? EmptySource : PickSource(-1);
      S.Refs.push_back({NewAlias(), Src});
      RecordSource(Src);
      return static_cast<int32_t>(S.Refs.size()) - 1;
    };
    auto Ref = [&](int32_t I) { return Sources[S.Refs[I].Source].Name + " " + S.Refs[I].Alias; };
    auto Col = [&](int32_t I) { return T(S.Refs[I].Alias + "." + Pick(IntColumns)); };
    // A condition over the refs Over only (ON conditions take no sub-query).
    auto Over = [&](std::vector<int32_t> Refs) {
      TScope Part;
      for (int32_t I : Refs) Part.Refs.push_back(S.Refs[I]);
      TCtx On = C;
      On.Scope = &Part;
      On.Subqueries = false;
      return Bool(On, 1);
    };
    auto Link = [&](int32_t A, int32_t B) {
      return N({T("("), Col(A), T(Chance(80) ? " = " : " < "), Col(B), T(")")});
    };
    // Left JOIN's condition, Joined the table it joins: a link to an earlier
    // table, sometimes with more; or a condition over earlier tables only,
    // over the outer-joined table only (Outer, -1 when none), or over the
    // joined table only. SelfContained: it reads no table before First.
    auto OnCondition = [&](int32_t First, int32_t Joined, int32_t Outer, bool& SelfContained) {
      SelfContained = true;
      std::vector<int32_t> Earlier;
      for (int32_t I = 0; I < Joined; ++I) Earlier.push_back(I);
      const int32_t Kind = Rnd(10);
      if (Kind < 5) {
        int32_t Other = First + Rnd(Joined - First);
        if (Chance(30)) Other = Rnd(Joined);
        if (Other < First) SelfContained = false;
        TNode L = Link(Joined, Other);
        if (Chance(35)) return N({T("("), L, T(" AND "), Over({Joined, Other}), T(")")}, {L});
        return L;
      }
      if (Kind < 7 || Outer < 0 || !Shapes.Generates("on-reads-outer-joined-table")) {
        if (Kind < 9 && Shapes.Generates("on-reads-earlier-tables")) {
          SelfContained = First == 0;
          if (Outer >= 0 && !Shapes.Generates("on-reads-outer-joined-table")) Earlier.erase(Earlier.begin() + Outer);
          if (!Earlier.empty()) {
            if (Earlier.size() > 1 && Chance(50)) {
              const int32_t A = Earlier[Rnd(static_cast<int32_t>(Earlier.size()))];
              const int32_t B = Earlier[Rnd(static_cast<int32_t>(Earlier.size()))];
              return Link(A, B);
            }
            return Over(Earlier);
          }
        }
        return Over({Joined});
      }
      // Only the outer-joined table: on its NULL row the condition is
      // unknown and the combination fails.
      return Chance(50) ? Over({Outer}) : N({T("("), Col(Outer), T(Chance(50) ? " < 0)" : " = 1)")});
    };

    std::vector<TNode> Items;
    std::vector<bool> ItemSelfContained;
    bool Right = false;
    // The first item: the outer join, then perhaps an inner JOIN.
    const int32_t X = Add(), Y = Add();
    Keyed.push_back(X);
    {
      TNode On = Link(Y, X);
      if (Chance(30)) On = N({T("("), On, T(" AND "), Over({X, Y}), T(")")}, {On});
      std::vector<TNode> Item;
      Right = Chance(30);
      if (Right && Shapes.Generates("right-join-after-join") && Chance(40)) {
        // The RIGHT JOIN's table against the whole join before it.
        const int32_t W = Add();
        TNode Whole = Chance(50) ? Link(W, X) : On;
        Item = {T(Ref(Y) + (Chance(50) ? " JOIN " : " LEFT JOIN ") + Ref(W) + " ON "),
                WithTableFreeTerm(Link(W, Y), S.Refs[W].Alias + ".k", 50), T(" RIGHT OUTER JOIN " + Ref(X) + " ON "),
                Whole};
      } else if (Right) {
        Item = {T(Ref(Y) + " RIGHT OUTER JOIN " + Ref(X) + " ON "), On};
      } else {
        Item = {T(Ref(X) + (Chance(50) ? " LEFT OUTER JOIN " : " LEFT JOIN ") + Ref(Y) + " ON "), On};
      }
      if (Chance(60)) {
        const int32_t Z = Add();
        Keyed.push_back(Z);
        bool Unused = true;
        Item.push_back(N({T(" JOIN " + Ref(Z) + " ON "), OnCondition(0, Z, Y, Unused)}));
      }
      Items.push_back(N(Item));
      ItemSelfContained.push_back(true);
    }
    // Comma tables, some with a JOIN of their own.
    const int32_t Commas = Rnd(static_cast<int32_t>(S.Refs.size()) == 3 ? 2 : 3);
    for (int32_t I = 0; I < Commas && S.Refs.size() < 4; ++I) {
      const int32_t W = Add();
      Keyed.push_back(W);
      if (S.Refs.size() < 4 && Shapes.Generates("comma-join-after-outer-join") && Chance(55)) {
        const int32_t V = Add();
        bool Contained = true;
        TNode On = OnCondition(W, V, -1, Contained);
        if (Chance(80)) {
          Keyed.push_back(V);
          Items.push_back(InnerJoin(Ref(W), Ref(V), On));
        } else {
          Items.push_back(N({T(Ref(W) + " LEFT OUTER JOIN " + Ref(V) + " ON "), On}));
        }
        ItemSelfContained.push_back(Contained);
      } else {
        Items.push_back(T(Ref(W)));
        ItemSelfContained.push_back(true);
      }
    }
    // The reordered form moves the last item first, before the outer join.
    const bool Movable = std::all_of(ItemSelfContained.begin(), ItemSelfContained.end(), [](bool B) { return B; }) &&
                         (!Right || Shapes.Generates("comma-before-right-join"));

    // The select list: every table's key and a column or two.
    std::vector<TNode> Parts{T("SELECT ")};
    for (size_t I = 0; I < S.Refs.size(); ++I) Parts.push_back(T((I ? ", " : "") + S.Refs[I].Alias + ".k"));
    if (Chance(50)) Parts.push_back(T(", " + S.Refs[Rnd(static_cast<int32_t>(S.Refs.size()))].Alias + ".s"));
    Parts.push_back(N({T(" FROM "), CommaList(std::move(Items), Movable)}));
    // The WHERE clause: links of the comma tables to earlier tables, a
    // condition over any of them, a part never True.
    std::vector<TNode> Terms;
    for (int32_t I = 2; I < static_cast<int32_t>(S.Refs.size()); ++I)
      if (Chance(40)) Terms.push_back(Link(I, Rnd(I)));
    if (Chance(45)) Terms.push_back(Bool(C, 1));
    if (Chance(5)) Terms.push_back(T("(1 = 2)"));
    TNode Where;
    for (size_t I = 0; I < Terms.size(); ++I) {
      if (I == 0) {
        Where = Terms[0];
      } else {
        TNode Both = N({T("("), Where, T(" AND "), Terms[I], T(")")}, {Where, Terms[I]});
        Where = Both;
      }
    }
    Parts.push_back(WhereClause(std::move(Where), S, Keyed));
    // Counted, sometimes.
    if (Chance(15)) return N({T("SELECT COUNT(*) FROM ("), N(Parts), T(") AS dq")});
    Parts.push_back(HintSlot());
    return N(Parts);
  }

  // FROM items separated by commas, each a chain of inner, LEFT and RIGHT
  // joins over tables, views, the empty table and derived tables that hold
  // an outer join of their own. An ON condition links the joined table to
  // a table before it in its item, or reads only tables before it, or the
  // joined table too; now and then it reads a table of an earlier item
  // (where no RIGHT JOIN follows in its own item). The WHERE clause tests
  // the NULL sides: IS NULL, COALESCE, links between items. The rows are
  // selected, grouped, DISTINCT or counted, sometimes through a derived
  // table. SQLite joins a RIGHT JOIN after a comma to everything before
  // it, so an item after a comma that holds one is parenthesized there.
  // SQLite 3.40 answers wrongly where an ON condition up to a RIGHT JOIN
  // holds a constant term (it drops every row, or keeps rows a later join
  // drops), so the joins up to the last RIGHT JOIN of an item are column
  // links; a term that reads no table joins them now and then, read there
  // through a CASE over the joined table (TableFreeTerm).
  TNode MixedJoins() {
    TScope S;
    TCtx C;
    C.Scope = &S;
    C.Subqueries = false;
    const bool EarlierItems = Shapes.Generates("on-reads-earlier-item");
    // The views and derived tables read: a cursor over a derived table
    // opens at most six of them in all (error 902), so the fourth and
    // later sources are tables.
    int32_t Views = 0;
    auto Table = [&]() { return Views >= 4 ? Rnd(Tables) : PickSource(-1); };
    auto Add = [&]() {
      const int32_t Src = Chance(12) ? EmptySource : Table();
      if (Src >= Tables && Src != EmptySource) ++Views;
      S.Refs.push_back({NewAlias(), Src});
      RecordSource(Src);
      return static_cast<int32_t>(S.Refs.size()) - 1;
    };
    // The text that brings a ref in: its source, or a derived table over
    // its table left-joined to another. SQLite 3.40 merges such a derived
    // table joined after a RIGHT JOIN into the outer query and then keeps
    // rows whose ON condition reads only the RIGHT JOIN's NULL side (it
    // takes that condition as true there): AfterRight keeps it apart on the
    // SQLite side with a LIMIT that limits nothing.
    auto Source = [&](int32_t I, bool AfterRight) {
      const TRef& R = S.Refs[static_cast<size_t>(I)];
      if (R.Source == EmptySource || Views >= 4 || !Chance(15)) return T(Sources[R.Source].Name + " " + R.Alias);
      const int32_t Other = Table();
      Views += Other >= Tables ? 2 : 1;
      RecordSource(Other);
      if (Reads != nullptr)
        for (const char* Col : AllColumns) Reads->insert({Sources[Other].Base, Col});
      return N({T("(SELECT p.k AS k, q.a AS a, COALESCE(q.b, p.b) AS b, p.s AS s, q.r AS r FROM " +
                  Sources[R.Source].Name + " p LEFT JOIN " + Sources[Other].Name + " q ON q.k = p." +
                  Pick(IntColumns)),
                D("", AfterRight ? " LIMIT -1" : ""), T(") " + R.Alias)});
    };
    auto Col = [&](int32_t I) { return RefColumn(S, I); };
    auto Link = [&](int32_t A, int32_t B) { return RefLink(S, A, B); };
    auto Over = [&](const std::vector<int32_t>& Refs) { return OverRefs(S, C, Refs); };

    std::vector<TNode> Items;
    std::vector<int32_t> Keyed;
    const int32_t ItemCount = 1 + Rnd(3);
    for (int32_t It = 0; It < ItemCount && S.Refs.size() < 6; ++It) {
      const int32_t First = static_cast<int32_t>(S.Refs.size());
      const int32_t Root = Add();
      std::vector<TNode> Parts{Source(Root, false)};
      const int32_t Room = 6 - static_cast<int32_t>(S.Refs.size());
      const int32_t Joins = Rnd(std::min(3, Room) + 1);
      // 0 inner, 1 left, 2 right.
      std::vector<int32_t> Kinds;
      int32_t LastRight = -1;
      for (int32_t J = 0; J < Joins; ++J) {
        // The first item ends now and then in a RIGHT JOIN after a join,
        // whose left side is the whole join before it.
        const bool WholeLeft = It == 0 && J > 0 && J == Joins - 1 && Chance(40);
        Kinds.push_back(WholeLeft ? 2 : Chance(30) ? 0 : Chance(60) ? 1 : 2);
        if (Kinds.back() == 2) LastRight = J;
      }
      for (int32_t J = 0; J < Joins; ++J) {
        const int32_t V = Add();
        std::vector<int32_t> Earlier;
        for (int32_t I = First; I < V; ++I) Earlier.push_back(I);
        if (EarlierItems && LastRight < 0 && Chance(30))
          for (int32_t I = 0; I < First; ++I) Earlier.push_back(I);
        const int32_t Other = Earlier[static_cast<size_t>(Rnd(static_cast<int32_t>(Earlier.size())))];
        TNode On;
        if (EarlierItems && It > 0 && J == 0 && LastRight < 0 && Chance(50)) {
          // The item's first join reads an earlier item and not the table
          // that holds it: a link to one of its tables, or a condition
          // over them alone.
          std::vector<int32_t> Before;
          for (int32_t I = 0; I < First; ++I) Before.push_back(I);
          On = Chance(60) ? Link(V, Before[static_cast<size_t>(Rnd(First))]) : Over(Before);
        } else if (J <= LastRight || Chance(60)) {
          On = Link(V, Other);
          if (J > LastRight && Chance(35)) On = N({T("("), On, T(" AND "), Over({V, Other}), T(")")}, {On});
        } else if (Chance(50)) {
          On = Over(Earlier);
        } else {
          std::vector<int32_t> With = Earlier;
          With.push_back(V);
          On = Over(With);
        }
        // A term that reads no table: often in an inner join that a RIGHT
        // JOIN follows, now and then anywhere.
        On = WithTableFreeTerm(On, S.Refs[static_cast<size_t>(V)].Alias + ".k",
                               J < LastRight && Kinds[static_cast<size_t>(J)] == 0 ? 60 : 20);
        static const char* const Words[3][2] = {
            {" JOIN ", " INNER JOIN "}, {" LEFT JOIN ", " LEFT OUTER JOIN "}, {" RIGHT JOIN ", " RIGHT OUTER JOIN "}};
        Parts.push_back(T(Words[Kinds[static_cast<size_t>(J)]][Rnd(2)]));
        Parts.push_back(Source(V, LastRight >= 0 && J > LastRight));
        Parts.push_back(T(" ON "));
        Parts.push_back(On);
      }
      // An item without a RIGHT JOIN keeps every row of its first table.
      if (LastRight < 0) Keyed.push_back(Root);
      TNode Item = N(Parts);
      if (It > 0 && LastRight >= 0) Item = N({D("", "("), Item, D("", ")")});
      Items.push_back(Item);
    }
    const auto Refs = static_cast<int32_t>(S.Refs.size());
    auto Any = [&]() { return static_cast<int32_t>(Rnd(Refs)); };

    // The WHERE clause: terms over the NULL sides and links.
    std::vector<TNode> Terms;
    for (int32_t I = Rnd(4); I > 0; --I) {
      switch (Rnd(6)) {
        case 0: Terms.push_back(N({Col(Any()), T(Chance(60) ? " IS NULL" : " IS NOT NULL")})); break;
        case 1:
          Terms.push_back(N({T("COALESCE("), Col(Any()), T(", "), Col(Any()), T(", " + IntText(Pick(IntPool)) + ") = "),
                             Col(Any())}));
          break;
        case 2: Terms.push_back(Link(Any(), Any())); break;
        case 3: Terms.push_back(Bool(C, 1)); break;
        case 4: Terms.push_back(N({T("COALESCE("), Col(Any()), T(", " + IntText(Pick(IntPool)) + ") = " + IntText(Pick(IntPool)))})); break;
        default: Terms.push_back(N({T("("), Col(Any()), T(" IS NULL OR "), Link(Any(), Any()), T(")")})); break;
      }
    }
    TNode Where;
    for (size_t I = 0; I < Terms.size(); ++I)
      Where = I == 0 ? Terms[0] : N({T("("), Where, T(" AND "), Terms[I], T(")")}, {Where, Terms[I]});

    std::vector<TNode> Parts;
    const int32_t Kind = Rnd(100);
    TNode Tail;
    bool Listed = false;
    if (Kind < 55) {
      Listed = true;
      std::string Items0;
      for (int32_t I = 0; I < Refs; ++I) Items0 += (I ? ", " : "") + S.Refs[static_cast<size_t>(I)].Alias + ".k";
      if (Chance(30)) Items0 += ", " + S.Refs[static_cast<size_t>(Any())].Alias + "." + Pick(TextColumns);
      Parts.push_back(T("SELECT " + Items0));
    } else if (Kind < 75) {
      TNode Group = Chance(70) ? Col(Any()) : T(S.Refs[static_cast<size_t>(Any())].Alias + "." + Pick(TextColumns));
      static const char* const Aggs[] = {"COUNT(", "SUM(", "MIN(", "MAX("};
      Parts.push_back(N({T("SELECT "), Group, T(", COUNT(*), " + std::string(Pick(Aggs))), Col(Any()), T(")")}));
      Tail = N({T(" GROUP BY "), Group});
      if (Chance(30)) Tail = N({Tail, N({T(" HAVING COUNT(*) > 1")}, {TNode()})});
    } else if (Kind < 90) {
      Parts.push_back(N({T("SELECT DISTINCT "), Col(Any()), T(", "), Col(Any())}));
    } else {
      Parts.push_back(N({T("SELECT COUNT(*), COUNT("), Col(Any()), T(")")}));
    }
    Parts.push_back(N({T(" FROM "), CommaList(std::move(Items), false)}));
    Parts.push_back(WhereClause(std::move(Where), S, Keyed));
    Parts.push_back(Tail);
    if (Listed && Chance(15)) return N({T("SELECT COUNT(*) FROM ("), N(Parts), T(") AS dq")});
    if (Refs > 1) Parts.push_back(HintSlot());
    return N(Parts);
  }

  // An integer column of ref I of S; a comparison of one of ref A with one
  // of ref B; a condition (no sub-query where C allows none) over the refs
  // Refs of S alone.
  TNode RefColumn(const TScope& S, int32_t I) {
    return T(S.Refs[static_cast<size_t>(I)].Alias + "." + Pick(IntColumns));
  }
  TNode RefLink(const TScope& S, int32_t A, int32_t B) {
    return N({T("("), RefColumn(S, A), T(Chance(80) ? " = " : " < "), RefColumn(S, B), T(")")});
  }
  TNode OverRefs(const TScope& S, const TCtx& C, const std::vector<int32_t>& Refs) {
    TScope Part;
    for (int32_t I : Refs) Part.Refs.push_back(S.Refs[static_cast<size_t>(I)]);
    TCtx On = C;
    On.Scope = &Part;
    return Bool(On, 1);
  }

  // An item after a comma that a RIGHT JOIN ends, whose left side is a
  // chain of inner joins with an ON term that reads the earlier item: only
  // that item, or it and the joined table. The term decides which rows the
  // chain has for each row of the earlier item; where none, the RIGHT
  // JOIN's rows still come, with NULLs for the chain. SQLite reads a RIGHT
  // JOIN after a comma as joining everything before it and lets no
  // parenthesized join read an earlier item, so its side is written the
  // other way round: the RIGHT JOIN's table LEFT JOINed to the chain in
  // parentheses, the term moved into that LEFT JOIN's condition (over an
  // inner chain, filtering it first or testing each match after is the
  // same).
  TNode EarlierItemBeforeRightJoin() {
    TScope S;
    TCtx C;
    C.Scope = &S;
    C.Subqueries = false;
    // A cursor over a derived table opens at most six views in all (error
    // 902): the fourth and later sources are tables.
    int32_t Views = 0;
    auto Add = [&]() {
      const int32_t Src = Chance(10) ? EmptySource : Views >= 3 ? Rnd(Tables) : PickSource(-1);
      if (Src >= Tables && Src != EmptySource) ++Views;
      S.Refs.push_back({NewAlias(), Src});
      RecordSource(Src);
      return static_cast<int32_t>(S.Refs.size()) - 1;
    };
    auto Ref = [&](int32_t I) { return Sources[S.Refs[static_cast<size_t>(I)].Source].Name + " " + S.Refs[static_cast<size_t>(I)].Alias; };
    auto Link = [&](int32_t A, int32_t B) { return RefLink(S, A, B); };
    auto Over = [&](const std::vector<int32_t>& Refs) { return OverRefs(S, C, Refs); };
    std::vector<int32_t> Keyed;
    // The earlier item: a table, or an inner or LEFT join of two.
    std::vector<int32_t> Before{Add()};
    Keyed.push_back(Before[0]);
    TNode First = T(Ref(Before[0]));
    if (Chance(35)) {
      const int32_t W = Add();
      const bool Inner = Chance(50);
      First = N({First, T((Inner ? " JOIN " : " LEFT JOIN ") + Ref(W) + " ON "), Link(W, Before[0])});
      if (Inner) Keyed.push_back(W);
      Before.push_back(W);
    }
    // The chain: two or three tables, column links, and the term on one of
    // its joins.
    std::vector<int32_t> Chain{Add(), Add()};
    if (Chance(40)) Chain.push_back(Add());
    const size_t TermAt = 1 + static_cast<size_t>(Rnd(static_cast<int32_t>(Chain.size()) - 1));
    TNode Term;
    if (Chance(50)) {
      Term = Over(Before);
    } else {
      std::vector<int32_t> With = Before;
      With.push_back(Chain[TermAt]);
      Term = Chance(50) ? Link(Chain[TermAt], Before[static_cast<size_t>(Rnd(static_cast<int32_t>(Before.size())))])
                        : Over(With);
    }
    // Written twice (ours and SQLite's place), so never shrunk.
    Term.Freeze();
    std::vector<TNode> Ours{T(Ref(Chain[0]))};
    std::vector<TNode> Theirs{T(Ref(Chain[0]))};
    for (size_t I = 1; I < Chain.size(); ++I) {
      TNode L = Link(Chain[I], Chain[static_cast<size_t>(Rnd(static_cast<int32_t>(I)))]);
      Ours.push_back(T(" JOIN " + Ref(Chain[I]) + " ON "));
      Theirs.push_back(Ours.back());
      Theirs.push_back(L);
      Ours.push_back(I == TermAt ? N({T("("), L, T(" AND "), Term, T(")")}) : L);
    }
    const int32_t R = Add();
    Keyed.push_back(R);
    TNode On = Link(R, Chain[static_cast<size_t>(Rnd(static_cast<int32_t>(Chain.size())))]);
    On.Freeze();
    Ours.push_back(T(" RIGHT JOIN " + Ref(R) + " ON "));
    Ours.push_back(On);
    TNode Second = D("", Ref(R) + " LEFT JOIN (");
    Second = N({Second, OnlyVexalon(N(std::move(Ours))), OnlySQLite(N(std::move(Theirs))),
                D("", ") ON "), OnlySQLite(On), D("", " AND "), OnlySQLite(Term)});
    // Now and then a table joined after the RIGHT JOIN, to its table.
    if (Chance(30)) {
      const int32_t E = Add();
      const bool Inner = Chance(50);
      Second = N({Second, T((Inner ? " JOIN " : " LEFT JOIN ") + Ref(E) + " ON "), Link(E, R)});
      if (Inner) Keyed.push_back(E);
    }
    std::string Items;
    for (size_t I = 0; I < S.Refs.size(); ++I) Items += (I ? ", " : "") + S.Refs[I].Alias + ".k";
    std::vector<TNode> Parts{T("SELECT " + Items + " FROM "), First, T(", "), Second};
    TNode Where;
    if (Chance(40)) Where = Over({Before[0], R});
    Parts.push_back(WhereClause(std::move(Where), S, Keyed));
    if (Chance(15)) return N({T("SELECT COUNT(*) FROM ("), N(Parts), T(") AS dq")});
    Parts.push_back(HintSlot());
    return N(Parts);
  }

  // --- correlation names over the outer query's table ---------------------

  // A statement over one table t<K> read by its own name: the scope its
  // columns come from, with the table preferred by the sub-queries built
  // while it lives (the preference ends with it).
  struct TOwnTable {
    int32_t K;
    std::string Name;
    int32_t& Preferred;
    TScope S;
    TCtx C;
    explicit TOwnTable(TImpl& G) : K(G.Rnd(G.Tables)), Name("t" + std::to_string(K)), Preferred(G.PreferredTable) {
      Preferred = K;
      S.Refs.push_back({Name, K});
      C.Scope = &S;
    }
    TOwnTable(const TOwnTable&) = delete;
    TOwnTable& operator=(const TOwnTable&) = delete;
    ~TOwnTable() { Preferred = -1; }
  };

  // The outer query reads a table by its own name; a sub-query reads the
  // same table (or a view over it) under a correlation name and the outer
  // row by the table's name: in a select item or in WHERE.
  TNode SameNameQuery() {
    TOwnTable Own(*this);
    auto& [K, Name, Preferred, S, C] = Own;
    const TType KeyType = Chance(75) ? TType::Int : TType::Text;
    TNode Key = Column(C, KeyType);
    if (Chance(45)) {
      TNode Item = KeyedSubquery(C, 'S', Chance(75) ? TType::Int : TType::Text, Key, KeyType);
      return N({T("SELECT " + Name + ".k, "), Item, T(" FROM " + Name),
                WhereClause(Chance(30) ? Bool(C, 1) : TNode(), S, {0})});
    }
    const TType TestedType = Chance(70) ? TType::Int : TType::Text;
    TNode Cond = KeyedCondition(C, Key, KeyType, Column(C, TestedType), TestedType);
    return N({T("SELECT " + Name + ".k, " + Name + ".s FROM " + Name), WhereClause(std::move(Cond), S, {0})});
  }

  // DELETE or UPDATE of a table named by its own name, whose condition or
  // SET value is a sub-query over the same table under a correlation name
  // that reads the changed row by the table's name. SET changes no column
  // those sub-queries read of the table, nor one that the condition of a
  // view they read over it reads (SQLite reads rows it has already changed,
  // and a changed row may join or leave the view).
  TChange SameNameChange() {
    TOwnTable Own(*this);
    auto& [K, Name, Preferred, S, C] = Own;
    C.Multiply = false;
    TChange R;
    R.Check = "SELECT k, a, b, s, r FROM " + Name;
    TReads Read;
    Reads = &Read;
    Unrecorded = &S;
    auto Condition = [&]() {
      const TType KeyType = Chance(75) ? TType::Int : TType::Text;
      const TType TestedType = Chance(70) ? TType::Int : TType::Text;
      TNode Key = Column(C, KeyType);
      return KeyedCondition(C, Key, KeyType, Column(C, TestedType), TestedType);
    };
    const bool Delete = Chance(45);
    TNode Where = Delete || Chance(60) ? Condition() : TNode();
    std::vector<TNode> Parts{T((Delete ? "DELETE FROM " : "UPDATE ") + Name)};
    if (!Delete) {
      const char* Targets[] = {"a", "b", "s", "r"};
      const int32_t Target = Rnd(4);
      const TType Type = Target < 2 ? TType::Int : TType::Text;
      const TType KeyType = Chance(75) ? TType::Int : TType::Text;
      TNode Value = KeyedSubquery(C, 'S', Type, Column(C, KeyType), KeyType);
      Value = Type == TType::Int ? N({T("(("), Value, T(")"), D(" MOD ", " % "), T("1000)")})
                                 : N({D("SUBSTRING(", "SUBSTR("), Value, D(" FROM 1 FOR 8)", ", 1, 8)")});
      if (Read.count({K, Targets[Target]}) != 0) Value = T(Name + "." + Targets[Target]);
      Parts.push_back(N({T(std::string(" SET ") + Targets[Target] + " = "), Value}));
    }
    Reads = nullptr;
    Unrecorded = nullptr;
    Parts.push_back(WhereClause(std::move(Where), S, {0}));
    R.Statement = N(Parts);
    return R;
  }

  // --- DATE and TIMESTAMP --------------------------------------------------

  TDateRound DateRound() {
    static const char* const Days[] = {"2025-03-01", "2025-03-02", "2025-03-03"};
    static const char* const Times[] = {"00:00:00", "00:00:01", "10:00:00", "23:59:59"};
    auto DayText = [&]() { return std::string(Pick(Days)); };
    auto StampText = [&]() { return DayText() + " " + Pick(Times); };
    TDateRound R;
    for (const char* Table : {"dt0", "dt1"}) {
      const std::string Name = Table;
      R.Setup.push_back(D("CREATE TABLE " + Name + " (k INTEGER PRIMARY KEY, d DATE, ts TIMESTAMP, n INTEGER)",
                          "CREATE TABLE " + Name + " (k INTEGER PRIMARY KEY, d TEXT, ts TEXT, n INTEGER)"));
      const int32_t Rows = Rnd(7);
      for (int32_t I = 0; I < Rows; ++I) {
        const bool NoDay = Chance(12), NoStamp = Chance(12);
        const std::string Dv = DayText(), Tv = StampText();
        const std::string K = std::to_string(I + 1) + ", ";
        R.Setup.push_back(D("INSERT INTO " + Name + " VALUES (" + K + (NoDay ? "NULL" : "DATE " + Quoted(Dv)) + ", " +
                                (NoStamp ? "NULL" : "TIMESTAMP " + Quoted(Tv)) + ", 0)",
                            "INSERT INTO " + Name + " VALUES (" + K + (NoDay ? "NULL" : Quoted(Dv)) + ", " +
                                (NoStamp ? "NULL" : Quoted(Tv)) + ", 0)"));
      }
      if (Chance(50)) R.Setup.push_back(T("CREATE INDEX " + Name + "_i ON " + Name + (Chance(50) ? " (d)" : " (ts)")));
    }
    const bool Mixed = Shapes.Generates("date-timestamp-mixed");
    // An operand: a column of one of Aliases, or (when Constant) a literal.
    struct TOperand {
      bool Stamp;
      bool Constant;
      std::string Text;
    };
    auto Operand = [&](const std::vector<std::string>& Aliases, bool Constant, bool Stamp) {
      if (Constant) return TOperand{Stamp, true, Quoted(Stamp ? StampText() : DayText())};
      return TOperand{Stamp, false, Aliases[Rnd(static_cast<int32_t>(Aliases.size()))] + (Stamp ? ".ts" : ".d")};
    };
    // Ours converts the right operand to the left one's type: SQLite gets
    // date() of a right TIMESTAMP after a DATE, datetime() of a right DATE
    // after a TIMESTAMP.
    auto Compare = [&](const TOperand& L, const TOperand& Rt) {
      static const char* const Ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
      const std::string Op = Pick(Ops);
      auto Ours = [](const TOperand& O) { return O.Constant ? (O.Stamp ? "TIMESTAMP " : "DATE ") + O.Text : O.Text; };
      std::string Right = Rt.Text;
      if (L.Stamp != Rt.Stamp) Right = (L.Stamp ? "datetime(" : "date(") + Right + ")";
      return D("(" + Ours(L) + Op + Ours(Rt) + ")", "(" + L.Text + Op + Right + ")");
    };
    // A comparison over the aliases: a column against a constant on either
    // side, or two columns.
    auto Comparison = [&](const std::vector<std::string>& Aliases) {
      const int32_t Form = Rnd(3);  // 0 constant right, 1 constant left, 2 columns
      const TOperand L = Operand(Aliases, Form == 1, Chance(50));
      bool Stamp = Chance(50);
      if (!Mixed && Form != 0) Stamp = L.Stamp;
      return Compare(L, Operand(Aliases, Form == 0, Stamp));
    };
    for (int32_t I = 0; I < 8; ++I) {
      const std::string T0 = Chance(50) ? "dt0" : "dt1";
      TNode Cond = Comparison({"x"});
      switch (Rnd(4)) {
        case 0:
          R.Queries.push_back(N({T("SELECT x.k FROM " + T0 + " x"), WhereKeyed(Cond, "x")}));
          break;
        case 1:
          R.Queries.push_back(N({T("SELECT x.k, CASE WHEN "), Cond, T(" THEN 1 ELSE 0 END FROM " + T0 + " x")}));
          break;
        default: {
          TNode Join = Comparison({"x", "y"});
          const std::string From = Chance(50) ? " FROM dt0 x, dt1 y" : " FROM dt1 y, dt0 x";
          TNode Q = N({T("SELECT x.k, y.k" + From + " WHERE "), Join});
          if (Chance(40)) Q = N({T("SELECT x.k, y.k FROM dt0 x JOIN dt1 y ON "), Join});
          Q.Parts.push_back(HintSlot());
          R.Queries.push_back(Q);
          break;
        }
      }
    }
    for (int32_t I = 0; I < 3; ++I) {
      const std::string Name = Chance(50) ? "dt0" : "dt1";
      TChange Change;
      Change.Check = "SELECT k, n FROM " + Name;
      TNode Where = WhereKeyed(Comparison({Name}), Name);
      Change.Statement = Chance(70) ? N({T("UPDATE " + Name + " SET n = n + 1"), Where})
                                    : N({T("DELETE FROM " + Name), Where});
      R.Changes.push_back(Change);
    }
    R.Teardown = {T("DROP TABLE dt0"), T("DROP TABLE dt1")};
    return R;
  }

  // Computed items over computed items over a join of tables or views,
  // through derived tables three or four levels deep, read plainly or
  // grouped: each level's computation stays.
  TNode ComputedOverJoin() {
    const std::string X = NewAlias(), Y = NewAlias();
    const int32_t SX = PickSource(-1), SY = PickSource(-1);
    RecordSource(SX);
    RecordSource(SY);
    TNode Inner = T("SELECT " + X + ".a AS c0, " + Y + ".b AS c1 FROM " + Sources[SX].Name + " " + X +
                    (Chance(50) ? " JOIN " + Sources[SY].Name + " " + Y + " ON " + X + ".k = " + Y + ".k"
                                : ", " + Sources[SY].Name + " " + Y + " WHERE " + X + ".a = " + Y + ".a"));
    const int32_t Levels = Chance(50) ? 3 : 4;
    static const char* const Steps[] = {" + 1", " + 2", " * 10", " - 5", " * 2"};
    TNode Level = Inner;
    std::string Name;
    for (int32_t L = 1; L < Levels; ++L) {
      const std::string Prev = "d" + std::to_string(L);
      Level = N({T("SELECT (" + Prev + ".c0" + Pick(Steps) + ") AS c0, " + Prev + ".c1 AS c1 FROM ("), Level,
                 T(") AS " + Prev)});
      Name = "d" + std::to_string(L + 1);
    }
    if (Chance(35))
      return N({T("SELECT " + Name + ".c0, COUNT(*), SUM(" + Name + ".c1) FROM ("), Level,
                T(") AS " + Name + " GROUP BY " + Name + ".c0")});
    return N({T("SELECT " + Name + ".c0 + 0, " + Name + ".c0, " + Name + ".c1 FROM ("), Level, T(") AS " + Name)});
  }

  // One table ordered by the columns of one of its indexes, each way:
  // the order an index can give.
  TNode IndexOrdered() {
    const int32_t K = Rnd(Tables);
    if (IndexPlans[K].empty()) return Plain(nullptr, true).Node;
    const auto& Plan = IndexPlans[K][Rnd(static_cast<int32_t>(IndexPlans[K].size()))];
    TScope S;
    S.Refs.push_back({NewAlias(), K});
    TCtx C;
    C.Scope = &S;
    const std::string& X = S.Refs[0].Alias;
    std::vector<TNode> Parts{T("SELECT ")};
    TNode Order = N({T(" ORDER BY ")});
    for (size_t I = 0; I < Plan.size(); ++I) {
      const std::string Col = X + "." + Plan[I].first;
      Parts.push_back(T((I ? ", " : "") + Col));
      bool Desc = Chance(50);
      if (!Shapes.AscOverDescIndex() && Plan[I].second) Desc = true;
      Order.Parts.push_back(T((I ? ", " : "") + Col + (Desc ? " DESC" : Chance(30) ? " ASC" : "")));
    }
    Order.OrderKeys = static_cast<int32_t>(Plan.size());
    Order.Alts = {TNode()};
    Parts.push_back(T(", " + X + ".k"));
    Parts.push_back(T(" FROM t" + std::to_string(K) + " " + X));
    if (Chance(40)) Parts.push_back(N({T(" WHERE "), Bool(C, 1)}, {TNode()}));
    Parts.push_back(Order);
    return N(Parts);
  }

  // --- the database ------------------------------------------------------

  std::vector<TNode> Setup() {
    std::vector<TNode> Out;
    Tables = 2 + Rnd(2);
    for (int32_t K = 0; K < Tables; ++K) {
      const std::string Name = "t" + std::to_string(K);
      PrimaryKey.push_back(Chance(K == 0 ? 60 : 30));
      Sources.push_back({Name, K});
      SourceReads.emplace_back();
      Out.push_back(T("CREATE TABLE " + Name + " (k INTEGER" + (PrimaryKey[K] ? " PRIMARY KEY" : "") +
                      ", a INTEGER, b INTEGER, s VARCHAR(64), r VARCHAR(64))"));
      const int32_t Rows = Chance(8) ? 0 : 1 + Rnd(Shapes.MaxRows);
      // Wider tables take their keys from a range as much wider.
      const int32_t KeyTop = Shapes.Wide() ? Shapes.MaxRows + 12 : 12;
      std::vector<int32_t> Keys;
      for (int32_t I = -4; I <= KeyTop; ++I) Keys.push_back(I);
      for (size_t I = Keys.size() - 1; I > 0; --I) std::swap(Keys[I], Keys[Rnd(static_cast<int32_t>(I + 1))]);
      for (int32_t I = 0; I < Rows; ++I) {
        auto IntValue = [&]() { return Chance(Shapes.NullPercent) ? std::string("NULL") : std::to_string(Pick(IntPool)); };
        auto TextValue = [&]() { return Chance(Shapes.NullPercent) ? std::string("NULL") : Quoted(Pick(TextPool)); };
        // An unkeyed k of a wider table is as often one of the key range.
        auto WideKey = [&]() { return Chance(50) ? IntValue() : std::to_string(Rnd(KeyTop + 5) - 4); };
        const std::string KeyValue = PrimaryKey[K] ? std::to_string(Keys[I]) : Shapes.Wide() ? WideKey() : IntValue();
        Out.push_back(T("INSERT INTO " + Name + " VALUES (" + KeyValue + ", " + IntValue() + ", " + IntValue() + ", " +
                        TextValue() + ", " + TextValue() + ")"));
      }
      // The indexes, made later by Indexes().
      IndexPlans.emplace_back();
      DescColumns.emplace_back();
      const int32_t Count = Rnd(3);
      for (int32_t I = 0; I < Count; ++I) {
        std::vector<std::pair<std::string, bool>> Plan;
        const int32_t Columns = Chance(70) ? 1 : 2;
        for (int32_t J = 0; J < Columns; ++J) {
          const std::string Col = Pick(AllColumns);
          if (std::any_of(Plan.begin(), Plan.end(), [&](const auto& P) { return P.first == Col; })) continue;
          Plan.emplace_back(Col, Chance(45));
          if (Plan.back().second) DescColumns[K].insert(Col);
        }
        IndexPlans[K].push_back(Plan);
      }
    }
    // Views over one table each, filtered.
    for (int32_t K = 0; K < Tables; ++K) {
      if (!Chance(45)) continue;
      Aliases = 0;
      TScope S;
      S.Refs.push_back({"q", K});
      TCtx C;
      C.Scope = &S;
      C.Subqueries = Shapes.ViewSubquery();
      // A view's rows depend on the columns its condition reads.
      TReads ViewReads;
      Reads = &ViewReads;
      TNode Where = Chance(30) ? T(RangeCondition(K, ViewReads)) : Bool(C, 1);
      Reads = nullptr;
      const std::string Name = "v" + std::to_string(K);
      Out.push_back(N({T("CREATE VIEW " + Name + " AS SELECT " + SourceItems() + " FROM t" + std::to_string(K) +
                         " q WHERE "),
                       Where}));
      Sources.push_back({Name, K});
      SourceReads.push_back(std::move(ViewReads));
    }
    // Derived tables over one table each, written out wherever a query
    // reads them: a range of keys or values, or a few of them, that an
    // outer query's own terms narrow further; some group the range's rows
    // by a column (a join to the totals of another table).
    for (int32_t K = 0; K < Tables; ++K) {
      if (!Chance(35)) continue;
      TReads Read;
      const std::string Where = RangeCondition(K, Read);
      const std::string Table = " FROM t" + std::to_string(K) + " q WHERE " + Where;
      if (Chance(70)) {
        Sources.push_back({"(SELECT " + SourceItems() + Table + ")", K, true});
      } else {
        // Grouped by a, the groups leave out a NULL a: the key term of a
        // keyed table's k must stay true.
        const bool ByKey = Chance(50);
        const std::string Table = " FROM t" + std::to_string(K) + " q WHERE " +
                                  (ByKey ? Where : "(" + Where + ") AND q.a IS NOT NULL");
        for (const char* Col : {"k", "a", "b", "s", "r"}) Read.insert({K, Col});
        Sources.push_back({std::string("(SELECT ") + (ByKey ? "q.k AS k, COUNT(*) AS a, SUM(q.b)" : "q.a AS k, COUNT(*) AS a, SUM(q.k)") +
                               " AS b, MIN(q.s) AS s, MAX(q.r) AS r" + Table + (ByKey ? " GROUP BY q.k" : " GROUP BY q.a") +
                               (Chance(30) ? " HAVING COUNT(*) > 1)" : ")"),
                           K, true});
      }
      SourceReads.push_back(std::move(Read));
    }
    // A table that stays empty, for the joins that must keep or lose rows
    // over it; a base number of its own, with no key and no index.
    Out.push_back(T("CREATE TABLE e0 (k INTEGER, a INTEGER, b INTEGER, s VARCHAR(64), r VARCHAR(64))"));
    EmptySource = static_cast<int32_t>(Sources.size());
    Sources.push_back({"e0", Tables});
    SourceReads.emplace_back();
    PrimaryKey.push_back(false);
    IndexPlans.emplace_back();
    DescColumns.emplace_back();
    return Out;
  }

  // The items of a view or derived table over q, a row of a table, named
  // as the table's columns. Some compute a column from the row (a computed
  // item of a live view, which joins, filters and sub-queries then read),
  // some give a value where the row has NULL (COALESCE, CASE): an outer
  // join's NULL row of the view has NULL there all the same.
  std::string SourceItems() {
    static const char* const A[] = {"q.a", "q.a", "q.a", "q.a + 0", "q.a + 0", "COALESCE(q.a, 1)"};
    static const char* const B[] = {"q.b", "q.b", "q.b", "q.b", "CASE WHEN q.b IS NULL THEN 0 ELSE q.b END"};
    static const char* const R[] = {"q.r", "q.r", "q.r", "q.r", "COALESCE(q.r, 'c')"};
    return std::string("q.k AS k, ") + Pick(A) + " AS a, " + Pick(B) + " AS b, q.s AS s, " + Pick(R) + " AS r";
  }

  // A condition over q, a row of table K, written alike in both dialects:
  // one or two ranges of its key or values (two comparisons, BETWEEN, a
  // one-sided bound), an IN list of keys, or IS NOT NULL; Read gets the
  // columns it reads.
  std::string RangeCondition(int32_t K, TReads& Read) {
    const int32_t Top = Shapes.Wide() ? Shapes.MaxRows + 12 : 12;
    auto Term = [&]() {
      const std::string Col = Chance(60) ? "k" : Chance(50) ? "a" : "b";
      Read.insert({K, Col});
      const std::string C = "q." + Col;
      const int32_t Lo = Col == "k" ? Rnd(Top + 5) - 4 : Pick(IntPool);
      const int32_t Hi = Lo + Rnd(Col == "k" ? Top / 2 + 2 : 8);
      switch (Rnd(6)) {
        case 0: return C + " >= " + IntText(Lo) + " AND " + C + " <= " + IntText(Hi);
        case 1: return C + " BETWEEN " + IntText(Lo) + " AND " + IntText(Hi);
        case 2: return C + " > " + IntText(Lo) + " AND " + C + " < " + IntText(Hi);
        case 3: return C + (Chance(50) ? " > " : " <= ") + IntText(Lo);
        case 4: {
          std::string List = IntText(Lo);
          for (int32_t I = Rnd(4); I >= 0; --I) List += ", " + IntText(Lo + Rnd(Top));
          return C + " IN (" + List + ")";
        }
        default: return C + " IS NOT NULL";
      }
    };
    std::string Cond = Term();
    if (Chance(35)) Cond = "(" + Cond + ")" + (Chance(70) ? " AND (" : " OR (") + Term() + ")";
    return Cond;
  }

  std::vector<TNode> Indexes() {
    std::vector<TNode> Out;
    for (int32_t K = 0; K < Tables; ++K)
      for (size_t I = 0; I < IndexPlans[K].size(); ++I) {
        std::string Cols;
        for (const auto& [Col, Desc] : IndexPlans[K][I]) Cols += (Cols.empty() ? "" : ", ") + Col + (Desc ? " DESC" : "");
        Out.push_back(T("CREATE INDEX i" + std::to_string(K) + "_" + std::to_string(I) + " ON t" + std::to_string(K) +
                        " (" + Cols + ")"));
      }
    return Out;
  }

  std::vector<TNode> Teardown() {
    std::vector<TNode> Out;
    for (size_t I = static_cast<size_t>(Pickable()); I-- > static_cast<size_t>(Tables);)
      if (!Sources[I].Derived) Out.push_back(T("DROP VIEW " + Sources[I].Name));
    for (int32_t K = 0; K < Tables; ++K) Out.push_back(T("DROP TABLE t" + std::to_string(K)));
    if (EmptySource >= 0) Out.push_back(T("DROP TABLE " + Sources[EmptySource].Name));
    return Out;
  }

  // A short text for UPDATE: repeated updates must not outgrow the column.
  TNode ShortText(TCtx& C) {
    TNode Col = Column(C, TType::Text);
    switch (Rnd(5)) {
      case 0:
        return TextLiteral();
      case 1:
        return N({T(Chance(50) ? "UPPER(" : "LOWER("), Col, T(")")});
      case 2:
        return N({D("SUBSTRING(", "SUBSTR("), Col, D(" FROM 2 FOR 2)", ", 2, 2)")});
      case 3:
        return N({T("("), Col, D(" + ", " || "), T(Quoted(Chance(50) ? "a" : "B")), T(")")});
      default:
        return N({T("COALESCE("), Col, T(", 'c')")});
    }
  }

  TPartition Partition() {
    Aliases = 0;
    TScope S;
    const int32_t Src = PickSource(-1);
    S.Refs.push_back({NewAlias(), Src});
    TCtx C;
    C.Scope = &S;
    TNode P = Bool(C, 1 + Rnd(3));
    const std::string From = "SELECT COUNT(*) FROM " + Sources[Src].Name;
    TPartition R;
    R.True = N({T(From + " " + S.Refs[0].Alias + " WHERE "), P});
    R.False = N({T(From + " " + S.Refs[0].Alias + " WHERE (NOT "), P, T(")")});
    R.Unknown = N({T(From + " " + S.Refs[0].Alias + " WHERE (CASE WHEN "), P, T(" THEN 0 WHEN (NOT "), P,
                   T(") THEN 0 ELSE 1 END = 1)")});
    R.All = From;
    return R;
  }

  // --- rounds of their own -----------------------------------------------

  TRollbackRound RollbackRound() {
    Aliases = 0;
    const int32_t K = Rnd(Tables);
    const std::string Name = "t" + std::to_string(K);
    // The written column, one no index holds when there is one: then the
    // two transactions' writes move the table's files alike.
    std::string Col = Chance(50) ? "a" : "b";
    for (const char* C : {"a", "b"})
      if (std::none_of(IndexPlans[K].begin(), IndexPlans[K].end(), [&](const auto& Plan) {
            return std::any_of(Plan.begin(), Plan.end(), [&](const auto& P) { return P.first == C; });
          }))
        Col = C;
    TRollbackRound R;
    const int32_t Writes = 1 + Rnd(2);
    for (int32_t Round = 0; Round < 2; ++Round) {
      const std::string Key = IntText(Pick(IntPool));
      for (int32_t I = 0; I < Writes; ++I)
        (Round == 0 ? R.FirstWrites : R.SecondWrites)
            .push_back(T("UPDATE " + Name + " SET " + Col + " = COALESCE(" + Col + ", 0) + " + std::to_string(1 + Rnd(5)) +
                         " WHERE k = " + Key));
    }
    // The shapes whose kept results the writes must reach, then a few
    // queries of any shape.
    const std::string Other = "t" + std::to_string(Rnd(Tables));
    const std::string Sum = "SUM(y." + Col + ")";
    R.Queries.push_back(T("SELECT " + Sum + " FROM " + Name + " y"));
    R.Queries.push_back(T("SELECT " + Sum + " FROM " + Name + " y WHERE y.k > " + IntText(Pick(IntPool))));
    R.Queries.push_back(T("SELECT y.s, " + Sum + " FROM " + Name + " y GROUP BY y.s"));
    R.Queries.push_back(T("SELECT x.k FROM " + Other + " x WHERE EXISTS (SELECT * FROM " + Name + " y WHERE y.k = x.k AND y." +
                          Col + " > x.a)"));
    R.Queries.push_back(T("SELECT x.k FROM " + Other + " x WHERE x.a IN (SELECT y." + Col + " FROM " + Name +
                          " y WHERE y.k = x.k)"));
    R.Queries.push_back(T("SELECT x.k, (SELECT " + Sum + " FROM " + Name + " y WHERE y.k = x.k) FROM " + Other + " x"));
    // An uncorrelated IN over a join: its result, kept for the outer rows
    // and looked up by them, is the one of the table as written.
    const std::string Joined = " FROM " + Name + " y, " + Other + " z WHERE z.k = y.k)";
    R.Queries.push_back(N({T("SELECT x.k FROM " + Other + " x WHERE x.a IN (SELECT "), InItem(T("y." + Col)), T(Joined)}));
    R.Queries.push_back(N({T("SELECT x.k FROM " + Other + " x WHERE x.b IS NOT NULL AND x.b NOT IN (SELECT "),
                           InItem(T("y." + Col)), T(Joined)}));
    PreferredTable = K;
    for (int32_t I = 0; I < 3; ++I) R.Queries.push_back(Query());
    PreferredTable = -1;
    return R;
  }

  TCollationRound CollationRound() {
    TCollationRound R;
    R.Setup.push_back(T("CREATE TABLE m0 (k INTEGER, s VARCHAR(8))"));
    R.Setup.push_back(D("CREATE TABLE m1 (k INTEGER, c VARCHAR(8) COLLATE ANSI_CI)",
                        "CREATE TABLE m1 (k INTEGER, c VARCHAR(8) COLLATE NOCASE)"));
    for (const char* Table : {"m0", "m1"}) {
      const int32_t Rows = Rnd(7);
      for (int32_t I = 0; I < Rows; ++I)
        R.Setup.push_back(T(std::string("INSERT INTO ") + Table + " VALUES (" + std::to_string(I) + ", " +
                            (Chance(10) ? std::string("NULL") : Quoted(Pick(TextPool))) + ")"));
      // An index serves the look-ups of the side it is on.
      if (Chance(50))
        R.Setup.push_back(T(std::string("CREATE INDEX ") + Table + "_i ON " + Table + (Table[1] == '0' ? " (s)" : " (c)")));
    }
    const char* const Conditions[] = {"x.s = y.c", "y.c = x.s"};
    const char* const Froms[] = {"m0 x, m1 y", "m1 y, m0 x"};
    for (const char* Cond : Conditions) {
      for (const char* From : Froms) {
        R.Queries.push_back(T(std::string("SELECT x.k, y.k FROM ") + From + " WHERE " + Cond));
        // Joined to a third table on the key, which may come first.
        R.Queries.push_back(T(std::string("SELECT x.k, y.k, z.k FROM m0 z, ") + From + " WHERE " + Cond + " AND z.k = x.k"));
      }
      R.Queries.push_back(T(std::string("SELECT x.k, y.k FROM m0 x JOIN m1 y ON ") + Cond));
      R.Queries.push_back(T(std::string("SELECT x.k, y.k FROM m1 y JOIN m0 x ON ") + Cond));
      R.Queries.push_back(T(std::string("SELECT x.k FROM m0 x WHERE EXISTS (SELECT * FROM m1 y WHERE ") + Cond + ")"));
      R.Queries.push_back(T(std::string("SELECT y.k FROM m1 y WHERE EXISTS (SELECT * FROM m0 x WHERE ") + Cond + ")"));
    }
    R.Teardown = {T("DROP TABLE m0"), T("DROP TABLE m1")};
    return R;
  }

  TKeptRound KeptRound() {
    Aliases = 0;
    const int32_t K = Rnd(Tables);
    const std::string Name = "t" + std::to_string(K);
    const std::string Other = "t" + std::to_string(Rnd(Tables));
    TKeptRound R;
    // What the derived tables and views read: the table itself, its view
    // when it has one.
    std::vector<std::string> Inner{Name};
    for (const TSource& Src : Sources)
      if (Src.Base == K && Src.Name[0] == 'v') Inner.push_back(Src.Name);
    for (const std::string& In : Inner) {
      const std::string Distinct = "(SELECT DISTINCT y.k AS k FROM " + In + " y)";
      const std::string Grouped = "(SELECT y.a AS a, COUNT(*) AS n FROM " + In + " y GROUP BY y.a)";
      R.Queries.push_back(T("SELECT x.k, d.k FROM " + Name + " x JOIN " + Distinct + " d ON d.k = x.k"));
      R.Queries.push_back(T("SELECT x.k, d.n FROM " + Name + " x JOIN " + Grouped + " d ON d.a = x.a"));
      R.Queries.push_back(T("SELECT x.k, d.n FROM " + Name + " x LEFT JOIN " + Grouped + " d ON d.a = x.a"));
      R.Queries.push_back(T("SELECT x.k, d.k FROM " + Name + " x, " + Distinct + " d WHERE d.k = x.k"));
      R.Queries.push_back(T("SELECT d.k, x.a FROM " + Distinct + " d JOIN " + Name + " x ON x.k = d.k"));
      R.Queries.push_back(T("SELECT x.k, d.k FROM " + Name + " x JOIN (SELECT DISTINCT y.k AS k FROM " + In +
                            " y WHERE EXISTS (SELECT * FROM " + Other + " z WHERE z.k = y.k AND z.a >= y.a)) d ON d.k = x.k"));
    }
    // A table other than the changed one, for key sub-queries.
    const std::string KeyTable = "t" + std::to_string(Tables > 1 ? (K + 1) % Tables : K);
    // Single keys of the table's rows; inserted keys lie beyond them.
    const auto Key = [&] { return std::to_string(-4 + Rnd(17)); };
    const auto Write = [&](int32_t I) {
      switch (Rnd(5)) {
        case 0: return T("DELETE FROM " + Name + " WHERE k = " + Key());
        case 1: return T("UPDATE " + Name + " SET a = COALESCE(a, 0) + " + std::to_string(1 + Rnd(3)) + " WHERE k = " + Key());
        // Keys by list and by a query of another table, duplicates and
        // absent keys among them.
        case 2: return T("DELETE FROM " + Name + " WHERE k IN (" + Key() + ", " + Key() + ", " + Key() + ")");
        case 3:
          return T("UPDATE " + Name + " SET a = COALESCE(a, 0) + 1 WHERE k IN (SELECT z.k FROM " + KeyTable +
                   " z WHERE z.a >= " + IntText(Pick(IntPool)) + ")");
        default:
          return T("INSERT INTO " + Name + " VALUES (" + std::to_string(100 + I) + ", " + IntText(Pick(IntPool)) + ", " +
                   IntText(Pick(IntPool)) + ", " + Quoted(Pick(TextPool)) + ", NULL)");
      }
    };
    const int32_t Writes = 4 + Rnd(4);
    R.Begin = static_cast<size_t>(Rnd(Writes));
    R.Commit = R.Begin + 1 + static_cast<size_t>(Rnd(Writes - static_cast<int32_t>(R.Begin)));
    for (int32_t I = 0; I < Writes; ++I) R.Writes.push_back(Write(I));
    return R;
  }

  TChange Change() {
    if (Shapes.Generates("correlation-name-scope") && Chance(20)) return SameNameChange();
    if (Chance(35)) return SameTableChange();
    Aliases = 0;
    const int32_t K = Rnd(Tables);
    const std::string Name = "t" + std::to_string(K);
    TScope S;
    S.Refs.push_back({Name, K});
    TCtx C;
    C.Scope = &S;
    C.Excluded = K;
    C.Multiply = false;
    TChange R;
    R.Check = "SELECT k, a, b, s, r FROM " + Name;
    const int32_t Kind = Rnd(100);
    if (Kind < 20 && !PrimaryKey[K]) {
      TScope From;
      TCtx F;
      F.Scope = &From;
      const int32_t Src = PickSource(-1);
      From.Refs.push_back({"y", Src});
      TNode Where;
      if (Chance(70)) Where = N({T(" WHERE "), Bool(F, 1)}, {TNode()});
      R.Statement = N({T("INSERT INTO " + Name + " SELECT y.k, y.a, y.b, y.s, y.r FROM " + Sources[Src].Name + " y"), Where});
      return R;
    }
    TNode Where;
    if (Chance(80)) Where = Bool(C, 1 + Rnd(2));
    Where = WhereClause(std::move(Where), S, {0});
    if (Kind < 55) {
      R.Statement = N({T("DELETE FROM " + Name), Where});
      return R;
    }
    std::vector<TNode> Parts{T("UPDATE " + Name + " SET ")};
    AppendSetItems(Parts, [&](TType Type) { return Type == TType::Int ? Int(C, 1) : ShortText(C); });
    Parts.push_back(Where);
    R.Statement = N(Parts);
    return R;
  }

  // Appends "c = value" to Parts for one of the columns a, b, s, r or two of
  // them, each value made by Value for its column's type. A column in Fixed
  // keeps its values: its item sets the other column of its type instead
  // (a for b, s for r) when that one is free, else sets the column to
  // itself (Alias.c). The choices draw no numbers of their own, so the
  // statements that follow stay the same.
  template <typename TValue>
  void AppendSetItems(std::vector<TNode>& Parts, TValue&& Value, const std::set<std::string>* Fixed = nullptr,
                      const std::string& Alias = "") {
    const char* Targets[] = {"a", "b", "s", "r"};
    const int32_t First = Rnd(4);
    std::vector<int32_t> Set{First};
    if (Chance(40)) Set.push_back((First + 1 + Rnd(3)) % 4);
    for (int32_t Target : Set) {
      int32_t Written = Target;
      bool Itself = false;
      if (Fixed != nullptr && Fixed->count(Targets[Target]) != 0) {
        const int32_t Other = Target ^ 1;
        const bool OtherSet = std::find(Set.begin(), Set.end(), Other) != Set.end();
        if (!OtherSet && Fixed->count(Targets[Other]) == 0)
          Written = Other;
        else
          Itself = true;
      }
      TNode V = Value(Target < 2 ? TType::Int : TType::Text);
      if (Parts.size() > 1) Parts.push_back(T(", "));
      Parts.push_back(T(std::string(Targets[Written]) + " = "));
      Parts.push_back(Itself ? T(Alias + "." + Targets[Written]) : std::move(V));
    }
  }

  // UPDATE whose SET values and condition, or DELETE whose condition, read
  // the changed table itself (or a view over it) through sub-queries,
  // correlated to the changed row or not: every row is decided and changed
  // from the table as it was before the statement.
  TChange SameTableChange() {
    Aliases = 0;
    const int32_t K = Rnd(Tables);
    const std::string Name = "t" + std::to_string(K);
    TScope S;
    S.Refs.push_back({"u", K});
    TCtx C;
    C.Scope = &S;
    C.Multiply = false;
    TChange R;
    R.Check = "SELECT k, a, b, s, r FROM " + Name;
    PreferredTable = K;
    struct TEnd {
      int32_t& Table;
      ~TEnd() { Table = -1; }
    } End{PreferredTable};
    if (Chance(25)) {
      // The condition holds the sub-query for sure.
      const TType Type = Chance(60) ? TType::Int : TType::Text;
      TNode Cond = Comparison(Column(C, Type), Scalar(C, Type));
      R.Statement = N({T("DELETE FROM " + Name + " AS u"), WhereClause(std::move(Cond), S, {0})});
      return R;
    }
    // SQLite evaluates the condition row by row as it changes them, and a
    // sub-query of the condition (correlated, or first reached after a
    // shortcut of OR or CASE) may read rows already changed: SET leaves alone
    // the columns of the table that those sub-queries read.
    TNode Where;
    TReads WhereReads;
    if (Chance(65)) {
      Reads = &WhereReads;
      Unrecorded = &S;
      Where = Bool(C, 1 + Rnd(2));
      Reads = nullptr;
      Unrecorded = nullptr;
    }
    Where = WhereClause(std::move(Where), S, {0});
    std::set<std::string> Fixed;
    for (const auto& [Base, Col] : WhereReads)
      if (Base == K) Fixed.insert(Col);
    std::vector<TNode> Parts{T("UPDATE " + Name + " AS u SET ")};
    AppendSetItems(Parts, [&](TType Type) {
      // SQLite runs a correlated sub-query of SET again for each row, over
      // the rows it has changed so far: the sub-queries of SET values are
      // uncorrelated.
      TCtx Values = C;
      Values.Local = true;
      TNode Value = Chance(60) ? Scalar(Values, Type) : Typed(Values, Type, 2);
      if (Type == TType::Int) {
        // Sums over the table grow with each change: kept small, so that
        // 32-bit arithmetic never wraps.
        return N({T("(("), Value, T(")"), D(" MOD ", " % "), T("1000)")}, {Value});
      }
      // Texts stay within their declared size.
      return N({D("SUBSTRING(", "SUBSTR("), Value, D(" FROM 1 FOR 8)", ", 1, 8)")}, {Value});
    }, &Fixed, "u");
    Parts.push_back(Where);
    R.Statement = N(Parts);
    return R;
  }
};

TGenerator::TGenerator(uint64_t Seed, const TShapes& Shapes) : Impl_(std::make_unique<TImpl>(Seed, Shapes)) {}
TGenerator::~TGenerator() = default;
std::vector<TNode> TGenerator::Setup() { return Impl_->Setup(); }
std::vector<TNode> TGenerator::Indexes() { return Impl_->Indexes(); }
std::vector<TNode> TGenerator::Teardown() { return Impl_->Teardown(); }
TNode TGenerator::Query() { return Impl_->Query(); }
TChange TGenerator::Change() { return Impl_->Change(); }
TPartition TGenerator::Partition() { return Impl_->Partition(); }
TRollbackRound TGenerator::RollbackRound() { return Impl_->RollbackRound(); }
TCollationRound TGenerator::CollationRound() { return Impl_->CollationRound(); }
TDateRound TGenerator::DateRound() { return Impl_->DateRound(); }
TKeptRound TGenerator::KeptRound() { return Impl_->KeptRound(); }

}  // namespace vxl::diff
