// The node of every SQL tree (TVXLExprToken) and the owner of one tree
// (TVXLExpr).
//
// The parser builds a tree of tokens, the validater resolves its names and
// fills in types (changing tokens' kinds and codes in place), the text
// builder turns it back into SQL and the evaluator computes values from it.
// Other tokens and other objects point at tokens (a column reference at its
// table reference, a join at the table it brings in), so a token never moves:
// it is always allocated on its own and handed around by pointer.
//
// Ownership:
//   - A token owns its children: Left, Right and the entries of its argument
//     list. Destroying a token destroys its whole subtree, depth first (Left,
//     Right, then the arguments in order), then its ResultValue when
//     OwnsResult is set.
//   - Free order: a value may refer to the tokens below its own (a query's
//     manager to its table references, whose values it frees), so the
//     values of a tree go before any of its tokens: the owner of a tree
//     frees them first (TVXLExpr::FreeValues, an evaluator's FreeTree),
//     children before parents, then destroys the tree. One exception: a
//     derived table reference's value goes before the values of its query
//     and their own derived tables, at any depth; its cursor holds opens
//     of their results (a cursor over nested derived tables holds every
//     level), and the query it runs frees their values itself, in its
//     order. The destructor's
//     own order only serves trees whose values refer to nothing. Every token
//     of a tree has exactly one owner; trees are copied with CloneTree
//     (vxltreealgebra.h). A whole tree may be held by several expressions
//     at once (ShareRoot), never a part of one.
//   - Parent, TableRef, JoinedTableRef and BoundObject are plain
//     references. Whoever moves or frees a token keeps the Parent links of
//     the tokens it touches right; nothing clears them automatically.
//   - Adding, inserting or storing an argument does not set its Parent.
//
// Chains: the parser makes a chain of operators of one precedence level
// (a + b + c, x OR y OR z) grow to the left, so a chain of N operators is a
// tree N levels deep along its left spine (LeftSpine) while its right
// operands stay shallow. A chain is as long as the SQL text makes it, so
// every pass over a tree (destruction included) walks a spine with a loop and
// recurses only into the right operands and the spine's bottom operand.
//
// The kinds and codes are in vxltokencodes.h.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/vxltokencodes.h"

namespace vxl {

class TVXLValue;
class TVXLMemoryStream;
class TVXLExprToken;
struct TVXLOperatorChain;

// A list of token references that owns nothing (the owning argument list of
// a token is its own).
using TVXLExprTokens = std::vector<TVXLExprToken*>;

// Bits 20 to 23 of a collation number: the case-, accent-, kana- and
// width-insensitive flags.
inline constexpr int32_t CollationCaseInsensitive = 0x00100000;
inline constexpr int32_t CollationAccentInsensitive = 0x00200000;
inline constexpr int32_t CollationKanaInsensitive = 0x00400000;
inline constexpr int32_t CollationWidthInsensitive = 0x00800000;

// A text many tokens leave empty (a name, a literal, a qualifier, an alias,
// a plan's index name): a single pointer while empty, the characters held
// apart once set. Reads as a const std::string. An operator carries none
// of its texts, and most tokens of a long chain are operators.
//
// A short text (a literal such as 1, a column's name) is not held by the
// token at all but shared from the process's pool of short texts (see
// InternShortText), so that a chain of a thousand constants 1 holds the
// text "1" once. Only a longer text, or a short one the full pool has no
// room for, has characters of its own.
class TVXLSparseText {
 public:
  constexpr TVXLSparseText() = default;
  TVXLSparseText(const TVXLSparseText& Other) { CopyFrom(Other); }
  TVXLSparseText(TVXLSparseText&& Other) noexcept : Bits_(std::exchange(Other.Bits_, 0)) {}
  ~TVXLSparseText() { Release(); }
  TVXLSparseText& operator=(const TVXLSparseText& Other) {
    if (this != &Other) {
      Release();
      CopyFrom(Other);
    }
    return *this;
  }
  TVXLSparseText& operator=(TVXLSparseText&& Other) noexcept {
    if (this != &Other) {
      Release();
      Bits_ = std::exchange(Other.Bits_, 0);
    }
    return *this;
  }
  TVXLSparseText& operator=(std::string S) {
    Set(std::move(S));
    return *this;
  }
  TVXLSparseText& operator=(const char* S) { return *this = std::string(S); }
  TVXLSparseText& operator=(char C) { return *this = std::string(1, C); }
  TVXLSparseText& operator=(std::string_view S) { return *this = std::string(S); }

  const std::string& str() const { return Bits_ ? *Pointer() : Empty(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return Bits_ == 0; }
  size_t size() const { return str().size(); }
  size_t length() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  const char* data() const { return str().data(); }
  char operator[](size_t I) const { return str()[I]; }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  size_t find(std::string_view S, size_t From = 0) const { return str().find(S, From); }
  size_t find(char C, size_t From = 0) const { return str().find(C, From); }
  size_t rfind(char C, size_t From = std::string::npos) const { return str().rfind(C, From); }
  std::string substr(size_t From, size_t N = std::string::npos) const { return str().substr(From, N); }
  int compare(std::string_view S) const { return str().compare(S); }
  void clear() { Release(); }

  friend bool operator==(const TVXLSparseText& A, std::string_view B) { return std::string_view(A.str()) == B; }
  friend bool operator==(const TVXLSparseText& A, const TVXLSparseText& B) { return A.str() == B.str(); }
  friend std::string operator+(const std::string& A, const TVXLSparseText& B) { return A + B.str(); }
  friend std::string operator+(const TVXLSparseText& A, const std::string& B) { return A.str() + B; }
  friend std::string operator+(const char* A, const TVXLSparseText& B) { return A + B.str(); }
  friend std::string operator+(const TVXLSparseText& A, const char* B) { return A.str() + B; }
  friend std::ostream& operator<<(std::ostream& O, const TVXLSparseText& T) { return O << T.str(); }

 private:
  static const std::string& Empty() {
    static const std::string None;
    return None;
  }
  // The text held: 0 while empty; else the address of a std::string, with
  // the low bit set when the text is the token's own (allocated for it)
  // and clear when it is shared from the pool.
  bool Owned() const { return (Bits_ & 1) != 0; }
  const std::string* Pointer() const { return reinterpret_cast<const std::string*>(Bits_ & ~uintptr_t{1}); }
  void Release() noexcept {
    if (Owned()) delete Pointer();
    Bits_ = 0;
  }
  void CopyFrom(const TVXLSparseText& Other) {
    if (Other.Owned())
      Set(*Other.Pointer());
    else
      Bits_ = Other.Bits_;
  }
  void Set(std::string S);

  uintptr_t Bits_ = 0;
};

// A pool of short texts shared by whoever holds one, never freed: at most
// Shards * PerShard of them, each at most MaxLength characters, so that
// however many distinct texts come along it holds a bounded amount. Safe
// to use from any thread; each shard (chosen by the text's hash) has a
// lock of its own.
class TVXLShortTextPool {
 public:
  static constexpr size_t MaxLength = 15;
  TVXLShortTextPool(size_t Shards, size_t PerShard);
  ~TVXLShortTextPool();
  TVXLShortTextPool(const TVXLShortTextPool&) = delete;
  TVXLShortTextPool& operator=(const TVXLShortTextPool&) = delete;
  // The pool's copy of S, added when new; nullptr when S is empty, longer
  // than MaxLength, or new while its shard is full. The copy stays, at the
  // same address, as long as the pool does.
  const std::string* Intern(std::string_view S);
  // Texts held.
  size_t Count() const;

 private:
  struct TShard;
  std::unique_ptr<TShard[]> Shards_;
  size_t ShardCount_;
  size_t PerShard_;
};

// The process's pool of short texts (TVXLShortTextPool::Intern), which
// every token's texts share; it lives as long as the process.
const std::string* InternShortText(std::string_view S);

// The links of a packed chain (sql/vxloperatorchain.h), never changed once
// made, shared by the copies of its token: a single counted pointer, so that
// the fields a token holds apart stay within their heap chunk.
class TVXLOperatorChainRef {
 public:
  TVXLOperatorChainRef() = default;
  // Holds Chain (new, or held elsewhere too); nullptr for none.
  explicit TVXLOperatorChainRef(const TVXLOperatorChain* Chain) noexcept : Chain_(Chain) { Retain(); }
  TVXLOperatorChainRef(const TVXLOperatorChainRef& Other) noexcept : Chain_(Other.Chain_) { Retain(); }
  TVXLOperatorChainRef(TVXLOperatorChainRef&& Other) noexcept : Chain_(std::exchange(Other.Chain_, nullptr)) {}
  TVXLOperatorChainRef& operator=(TVXLOperatorChainRef Other) noexcept {
    std::swap(Chain_, Other.Chain_);
    return *this;
  }
  ~TVXLOperatorChainRef() { Release(); }
  const TVXLOperatorChain* get() const { return Chain_; }
  explicit operator bool() const { return Chain_ != nullptr; }

 private:
  void Retain() noexcept;
  void Release() noexcept;
  const TVXLOperatorChain* Chain_ = nullptr;
};

class TVXLExprToken final {
 public:
  // Every field zero or empty except OwnsResult (true) and ColumnId (-1).
  TVXLExprToken();
  // Frees the subtree (see the file comment), then ResultValue when
  // OwnsResult.
  ~TVXLExprToken();
  TVXLExprToken(const TVXLExprToken&) = delete;
  TVXLExprToken& operator=(const TVXLExprToken&) = delete;

  // ---- Fields ----
  //
  // Laid out so that no padding falls between them: a long chain is as
  // many tokens as its text has operands and operators. The fields every
  // kind of token uses are held here; those only some statements, table
  // references, joins, select columns, column references and plans set are
  // held apart (see the accessors below) and cost nothing until first set.

  // Source text: a constant's literal, the SQL of a DEFAULT, GENERATED or
  // COMPUTED expression, a select column's display text.
  TVXLSparseText Text;
  TVXLSparseText Name;
  TVXLExprToken* Parent = nullptr;
  // The operands of a binary operator (kind 3); a unary operator (kind 50)
  // uses Left. Owned.
  std::unique_ptr<TVXLExprToken> Left;
  std::unique_ptr<TVXLExprToken> Right;
  // The token's value during evaluation; nullptr until bound. Freed with the
  // token (and by SetResultValue / FreeResult) only while OwnsResult is set.
  // Prefer the three methods below to writing the two fields directly.
  TVXLValue* ResultValue = nullptr;
  // Type attributes (sql/vxldatatype.h); tokens keep no storage size. Write
  // them through the setters below unless the rules are deliberately skipped.
  // The type code (0 .. DataTypeMax), its subtype (up to a few hundred) and
  // a Decimal's scale (0 .. 4) are held as narrow as their ranges allow.
  int32_t Size = 0;
  int32_t Collation = 0;
  // 1-based source position of the token's first character.
  int32_t Line = 0;
  int32_t Column = 0;
  int16_t SubType = 0;
  int8_t DataType = 0;
  int8_t Scale = 0;
  TVXLTokenKind Kind = TokenKind::None;
  // The code within the kind (vxltokencodes.h); 0 when the kind has none.
  uint8_t Code = 0;
  // Written in parentheses (expression, query, derived table, type arguments).
  bool Parenthesized = false;
  bool OwnsResult = true;

  // ---- Fields of a column reference ----
  //
  // Held apart with the argument list (in one block, allocated when one of
  // them is first set to other than its default): the operators and
  // constants that make up most of a long chain set none of them.

  // The table reference (kind 47) a column reference or select column
  // belongs to; set by the validater. Not owned.
  TVXLExprToken* TableRef() const { return Side_ ? Side_->TableRef : nullptr; }
  // 0-based position in its table or select list.
  int32_t ColumnNo() const { return Side_ ? Side_->ColumnNo : 0; }
  // Catalog id of the resolved column, -1 when none; for a table reference
  // of a FROM list its 0-based position in that list.
  int32_t ColumnId() const { return Side_ ? Side_->ColumnId : -1; }
  void SetTableRef(TVXLExprToken* V) {
    if (Side_ || V != nullptr) MutableSide().TableRef = V;
  }
  void SetColumnNo(int32_t V) {
    if (Side_ || V != 0) MutableSide().ColumnNo = V;
  }
  void SetColumnId(int32_t V) {
    if (Side_ || V != -1) MutableSide().ColumnId = V;
  }

  // ---- Fields held apart ----
  //
  // Each reads its default (empty, 0, false, nullptr) while none of them
  // was set; reading never allocates. Each setter allocates the fields
  // held apart on first setting one to other than its default.

  // Filter analysis of a condition: 0 row scan, 1 partly served by indexes,
  // 2 index scan (OptLevel); the rows or keys it expects to visit; its cost
  // in bytes read; the index or table that serves it; its depth in a chain
  // of ANDs.
  const TVXLSparseText& ScanName() const { return Plan().ScanName; }
  int64_t Cost() const { return Plan().Cost; }
  int32_t KeyCount() const { return Plan().KeyCount; }
  int32_t PlanLevel() const { return Plan().PlanLevel; }
  uint8_t OptLevel() const { return Plan().OptLevel; }
  const TVXLSparseText& DatabaseName() const { return Extra().DatabaseName; }
  // Schema qualifier; in trigger bodies also the OldRow / NewRow qualifiers.
  const TVXLSparseText& SchemaName() const { return Extra().SchemaName; }
  // Correlation name of a table reference; alias of a select column.
  const TVXLSparseText& Alias() const { return Extra().Alias; }
  // Of a join token (kind 27): the table reference it brings in. Not owned.
  TVXLExprToken* JoinedTableRef() const { return Extra().JoinedTableRef; }
  // An object the executing subsystem attaches (a cursor, a catalog object).
  // Not owned.
  void* BoundObject() const { return Extra().BoundObject; }
  // Per kind: the object kind of CREATE, ALTER, DROP and privilege tokens,
  // the sensitivity of a cursor declaration, the schedule kind of a job, ...
  int32_t Aux() const { return Extra().Aux; }
  // Leading characters a text comparison looks at; 0 = the whole text.
  int32_t PartialLength() const { return Extra().PartialLength; }
  // A debugger breakpoint is set on this statement.
  bool Breakpoint() const { return Plan().Breakpoint; }
  // The qualifier's database was opened for this token by the compiled
  // expression's OpenQualifiedDatabase and must be released.
  bool DatabaseOpened() const { return Plan().DatabaseOpened; }
  // A select column the validater added for ORDER BY or GROUP BY; not returned.
  bool Hidden() const { return Plan().Hidden; }
  // Of a packed chain of operators (sql/vxloperatorchain.h): its links and
  // which argument each operand is. Shared, never changed once set.
  const TVXLOperatorChain* OperatorChain() const { return Extra().Chain.get(); }
  // Whether any field held apart, or the argument list and the fields of a
  // column reference, has storage (set once to other than its default).
  bool HasFieldsApart() const { return !Apart_.Empty(); }
  bool HasSideFields() const { return Side_ != nullptr; }

  // The texts take whatever a TVXLSparseText is assigned from.
  template <typename V>
  void SetScanName(V&& Value) {
    TVXLSparseText T;
    T = std::forward<V>(Value);
    if (Apart_.Empty() && T.empty()) return;
    Apart_.MutablePlan().ScanName = std::move(T);
  }
  template <typename V>
  void SetDatabaseName(V&& Value) { SetText(&TExtra::DatabaseName, std::forward<V>(Value)); }
  template <typename V>
  void SetSchemaName(V&& Value) { SetText(&TExtra::SchemaName, std::forward<V>(Value)); }
  template <typename V>
  void SetAlias(V&& Value) { SetText(&TExtra::Alias, std::forward<V>(Value)); }
  void SetCost(int64_t V) { SetPlanField(&TPlanFields::Cost, V); }
  void SetKeyCount(int32_t V) { SetPlanField(&TPlanFields::KeyCount, V); }
  void SetPlanLevel(int32_t V) { SetPlanField(&TPlanFields::PlanLevel, V); }
  void SetOptLevel(uint8_t V) { SetPlanField(&TPlanFields::OptLevel, V); }
  void SetJoinedTableRef(TVXLExprToken* V) { SetField(&TExtra::JoinedTableRef, V); }
  void SetBoundObject(void* V) { SetField(&TExtra::BoundObject, V); }
  void SetAux(int32_t V) { SetField(&TExtra::Aux, V); }
  void SetPartialLength(int32_t V) { SetField(&TExtra::PartialLength, V); }
  void SetBreakpoint(bool V) { SetPlanField(&TPlanFields::Breakpoint, V); }
  void SetDatabaseOpened(bool V) { SetPlanField(&TPlanFields::DatabaseOpened, V); }
  void SetHidden(bool V) { SetPlanField(&TPlanFields::Hidden, V); }
  void SetOperatorChain(TVXLOperatorChainRef V) {
    if (!Apart_.Whole() && !V) return;
    MutableExtra().Chain = std::move(V);
  }

  // ---- Copy and compare ----

  // Copies every field of Source except OwnsResult, ResultValue and the
  // children: strings by value, Parent, TableRef, JoinedTableRef and
  // BoundObject as references. This token's own Left, Right and arguments
  // stay as they are: children are never shared (two owners would free
  // them twice). A tree is copied with CloneTree.
  void Assign(const TVXLExprToken& Source);

  // The node alone, children not compared: Kind, Code, Aux, the five type
  // attributes and PartialLength equal; DatabaseName, SchemaName, Alias and
  // Name equal by SameText; for a constant with CompareValue also the Text by
  // SameText; a packed chain's links equal. TreesEqual (vxltreealgebra.h)
  // walks whole trees.
  bool IsEqual(const TVXLExprToken& Other, bool CompareValue) const;

  // ---- Type attributes ----

  // Each does nothing when V equals the stored value; otherwise it applies
  // the type rules (SetTypeAttributes, SetTypeSubType, SetTypeSize with the
  // 4-byte length prefix, SetTypeScale), which may reset other attributes.
  void SetDataType(int32_t V);
  void SetSubType(int32_t V);
  void SetSize(int32_t V);
  void SetScale(int32_t V);
  // Copies DataType, SubType, Size, Scale and Collation as they are.
  void AssignTypeAttributes(const TVXLExprToken& Source);

  // Collation bit 20; the setters set or clear bits 20, 21, 22 and 23.
  bool GetCaseInsensitive() const { return (Collation & CollationCaseInsensitive) != 0; }
  void SetCaseInsensitive(bool Value);
  void SetAccentInsensitive(bool Value);
  void SetKanaInsensitive(bool Value);
  void SetWidthInsensitive(bool Value);

  // A constant (kind 11) without a data type whose Text is NULL in any case.
  bool IsNullConstant() const;

  // ---- Argument list ----
  //
  // ArgCount entries are in use, each a subtree or nullptr. Storage grows in
  // multiples of 4 (ArgCapacity), at least doubling, and never shrinks. Reading an index outside
  // 0 .. ArgCount-1 answers nullptr; writing one raises std::out_of_range
  // (a programming fault, never a user error).

  int32_t ArgCount() const { return Side_ ? Side_->ArgCount : 0; }
  int32_t ArgCapacity() const { return Side_ ? Side_->ArgCapacity : 0; }
  // The entry at Index, or nullptr (empty entry or Index out of range).
  TVXLExprToken* Arg(int32_t Index) const {
    return Index >= 0 && Index < ArgCount() ? Side_->Entries()[Index].get() : nullptr;
  }
  // The ArgCount entries in use, for range-for loops.
  std::span<const std::unique_ptr<TVXLExprToken>> Args() const {
    if (!Side_) return {};
    return {Side_->Entries(), static_cast<size_t>(Side_->ArgCount)};
  }
  // The owning entry at Index (0 .. ArgCount-1), to move a subtree in or out
  // in place (for instance Slot = PushNotDown(std::move(Slot), true)).
  std::unique_ptr<TVXLExprToken>& ArgSlot(int32_t Index);
  // Stores Token at Index (0 .. ArgCount-1), freeing the subtree that was
  // there. Returns the stored token.
  TVXLExprToken* SetArg(int32_t Index, std::unique_ptr<TVXLExprToken> Token);
  // Takes the subtree at Index (0 .. ArgCount-1) out, leaving nullptr there.
  std::unique_ptr<TVXLExprToken> TakeArg(int32_t Index);

  // ArgCount := N (N >= 0), growing the storage as needed; new entries are
  // nullptr. Lowering the count frees the subtrees of the dropped entries.
  void SetArgCount(int32_t N);
  // Makes the storage hold at least N entries, rounded up to a multiple of 4.
  void GrowArgs(int32_t N);
  // Appends Token (nullptr allowed); returns it.
  TVXLExprToken* AddArg(std::unique_ptr<TVXLExprToken> Token);
  // Inserts Token at Index (0 .. ArgCount), moving the later entries up one
  // place; returns it.
  TVXLExprToken* InsertArg(int32_t Index, std::unique_ptr<TVXLExprToken> Token);
  // Removes the entry at Index (0 .. ArgCount-1), moving the later entries
  // down one place, and hands the removed subtree to the caller.
  std::unique_ptr<TVXLExprToken> DeleteArg(int32_t Index);

  // ---- Result value ----

  // Frees the current value when owned, then holds Value as an owned value.
  void SetResultValue(std::unique_ptr<TVXLValue> Value);
  // Frees the current value when owned, then refers to Value (owned by
  // someone else, who keeps it alive while this token uses it).
  void BindResultValue(TVXLValue* Value);
  // Detaches the value and frees it when owned; OwnsResult becomes true.
  void FreeResult();

 private:
  // The fields held apart, all at their defaults when constructed. Those of
  // a condition's plan, which the filter analysis sets on every term of a
  // condition, and the flags come first and are held on their own (a 32-byte
  // block, half the heap of the whole) until one of the rest is set, when
  // they move into the whole block.
  struct TPlanFields {
    TVXLSparseText ScanName;
    int64_t Cost = 0;
    int32_t KeyCount = 0;
    int32_t PlanLevel = 0;
    uint8_t OptLevel = 0;
    bool Breakpoint = false;
    bool DatabaseOpened = false;
    bool Hidden = false;
  };
  struct TExtra : TPlanFields {
    TVXLSparseText DatabaseName;
    TVXLSparseText SchemaName;
    TVXLSparseText Alias;
    TVXLExprToken* JoinedTableRef = nullptr;
    void* BoundObject = nullptr;
    int32_t Aux = 0;
    int32_t PartialLength = 0;
    TVXLOperatorChainRef Chain;
  };
  // 32 and 88 bytes take heap chunks of 48 and 96 bytes; a field more in
  // either would take the next size.
  static_assert(sizeof(TPlanFields) <= 32, "the plan's fields fit their heap chunk");
  static_assert(sizeof(TExtra) <= 88, "the fields held apart fit their heap chunk");
  // The fields held apart: none, the plan's and the flags alone, or all of
  // them; one word (the low bit tells the whole block).
  class TApart {
   public:
    TApart() = default;
    ~TApart() { Free(); }
    TApart(const TApart&) = delete;
    TApart& operator=(const TApart&) = delete;
    bool Empty() const { return Bits_ == 0; }
    // The plan's fields and the flags, when any field is held.
    const TPlanFields* Plan() const { return reinterpret_cast<const TPlanFields*>(Bits_ & ~uintptr_t{1}); }
    // All of them, when the whole block is held.
    const TExtra* Whole() const { return (Bits_ & 1) != 0 ? static_cast<const TExtra*>(Plan()) : nullptr; }
    TPlanFields& MutablePlan() {
      if (Bits_ == 0) Bits_ = reinterpret_cast<uintptr_t>(new TPlanFields());
      return *const_cast<TPlanFields*>(Plan());
    }
    TExtra& MutableWhole() {
      if ((Bits_ & 1) == 0) {
        auto* E = new TExtra();
        if (Bits_ != 0) {
          static_cast<TPlanFields&>(*E) = std::move(*const_cast<TPlanFields*>(Plan()));
          delete Plan();
        }
        Bits_ = reinterpret_cast<uintptr_t>(E) | 1;
      }
      return *const_cast<TExtra*>(Whole());
    }
    // A copy of Source's, this one's freed first.
    void CopyFrom(const TApart& Source) {
      if (&Source == this) return;
      Free();
      if (const TExtra* E = Source.Whole())
        Bits_ = reinterpret_cast<uintptr_t>(new TExtra(*E)) | 1;
      else if (!Source.Empty())
        Bits_ = reinterpret_cast<uintptr_t>(new TPlanFields(*Source.Plan()));
    }

   private:
    void Free() noexcept {
      if (const TExtra* E = Whole())
        delete E;
      else
        delete Plan();
      Bits_ = 0;
    }
    uintptr_t Bits_ = 0;
  };
  // Runs Rule (Type, SubType, StorageSize, Scale), one of the type rules
  // of sql/vxldatatype.h, over 32-bit copies of the narrower attributes
  // and stores them back.
  template <typename F>
  void ApplyTypeRule(F&& Rule);

  // What a token without fields held apart reads.
  static const TExtra NoExtra_;

  const TPlanFields& Plan() const { return Apart_.Empty() ? NoExtra_ : *Apart_.Plan(); }
  const TExtra& Extra() const {
    const TExtra* E = Apart_.Whole();
    return E ? *E : NoExtra_;
  }
  TExtra& MutableExtra() { return Apart_.MutableWhole(); }
  template <typename F>
  void SetField(F TExtra::*Field, F Value) {
    if (!Apart_.Whole() && Value == F{}) return;
    MutableExtra().*Field = Value;
  }
  template <typename F>
  void SetPlanField(F TPlanFields::*Field, F Value) {
    if (Apart_.Empty() && Value == F{}) return;
    Apart_.MutablePlan().*Field = Value;
  }
  template <typename V>
  void SetText(TVXLSparseText TExtra::*Field, V&& Value) {
    TVXLSparseText T;
    T = std::forward<V>(Value);
    if (!Apart_.Whole() && T.empty()) return;
    MutableExtra().*Field = std::move(T);
  }

  // The argument list and the fields of a column reference: a header
  // followed by ArgCapacity entries, those from ArgCount on always nullptr.
  // One block rather than a vector and two fields of the token: most tokens
  // have neither, and a long chain is as many tokens as its text has
  // operands and operators.
  struct TSide {
    TVXLExprToken* TableRef = nullptr;
    int32_t ColumnNo = 0;
    int32_t ColumnId = -1;
    int32_t ArgCount = 0;
    int32_t ArgCapacity = 0;
    using TEntry = std::unique_ptr<TVXLExprToken>;
    TEntry* Entries() { return std::launder(reinterpret_cast<TEntry*>(reinterpret_cast<char*>(this) + sizeof(TSide))); }
    const TEntry* Entries() const {
      return std::launder(reinterpret_cast<const TEntry*>(reinterpret_cast<const char*>(this) + sizeof(TSide)));
    }
    // A block of Capacity entries, each nullptr, its header at its defaults.
    static TSide* Create(int32_t Capacity);
  };
  static_assert(sizeof(TSide) % alignof(TSide::TEntry) == 0, "the entries follow the header");
  struct TSideDelete {
    void operator()(TSide* Side) const noexcept;
  };
  TSide& MutableSide() {
    if (!Side_) Side_.reset(TSide::Create(0));
    return *Side_;
  }

  // Empty while every field held apart is at its default.
  TApart Apart_;
  // nullptr while the token has no argument storage and its column
  // reference fields are at their defaults.
  std::unique_ptr<TSide, TSideDelete> Side_;
};

// A long chain is as many tokens as its text has operands and operators,
// so the token's size is most of what a prepared statement of one holds: a
// field every token carries costs a long chain one such field per operand
// and per operator. The heap adds a word to each allocation and rounds it
// up to 16 bytes: 88 bytes take 96 of it, 96 bytes already 112.
static_assert(sizeof(TVXLExprToken) <= 88, "a field every token carries is worth a field held apart");

// The tokens this thread's shared tree walks have stepped on so far: the
// links LeftSpine gathers, the tokens the general walk of vxltreealgebra.h
// tests and the parents an ancestor search passes. It only grows; two
// readings around a compile or a run give the work they did on their trees,
// which for a chain grows with its length as long as nothing walks a chain
// once per link (what the tests count).
int64_t TreeWalkSteps();
// Adds N to TreeWalkSteps.
void CountTreeWalkSteps(int64_t N);

// Whether Token is a binary operator, and so a link of the left spine of a
// chain when it is an operator's Left.
inline bool IsChainLink(const TVXLExprToken* Token) {
  return Token != nullptr && Token->Kind == TokenKind::BinaryOperator;
}

// The left spine of Token: Token, then its Left, that one's Left and so on
// while each is a binary operator, top first. Empty for nullptr. The
// spine's last token's Left is the chain's first operand.
std::vector<TVXLExprToken*> LeftSpine(TVXLExprToken* Token);
std::vector<const TVXLExprToken*> LeftSpine(const TVXLExprToken* Token);

// A pass over the chain Token heads (a binary operator), bottom up without
// recursing along the spine: First with the chain's first operand (the Left
// of the spine's last token, possibly nullptr), then Node with each token of
// the spine from the bottom up, each after everything left of its Right.
// That is the order of a depth-first walk that takes Left first.
// Evaluation walks a chain per row: the links of a short chain stay on the
// stack, and only a longer one is gathered in a vector.
template <typename TToken, typename FFirst, typename FNode>
void WalkChainUp(TToken* Token, FFirst&& First, FNode&& Node) {
  constexpr size_t ShortChain = 16;
  TToken* Links[ShortChain];
  size_t Count = 0;
  for (TToken* T = Token;; T = T->Left.get()) {
    if (Count == ShortChain) {
      const auto Spine = LeftSpine(Token);
      First(Spine.back()->Left.get());
      for (auto It = Spine.rbegin(); It != Spine.rend(); ++It) Node(*It);
      return;
    }
    Links[Count++] = T;
    if (!IsChainLink(T->Left.get())) break;
  }
  CountTreeWalkSteps(static_cast<int64_t>(Count));
  First(Links[Count - 1]->Left.get());
  while (Count > 0) Node(Links[--Count]);
}

// A tree several owners hold at once (ShareRoot): it goes with the last of
// them, its values first (as TVXLExpr::FreeRoot frees an owned tree).
using TVXLSharedTree = std::shared_ptr<TVXLExprToken>;
// Tree becomes a shared tree; nullptr for nullptr.
TVXLSharedTree ShareTree(std::unique_ptr<TVXLExprToken> Tree);

// The owner of one tree. Subclasses (the compiled expression and the
// catalog's expressions) add the SQL text and how it is compiled.
//
// Root is owned, merely referenced or shared: a tree given through SetRoot
// is copied (and owned) when OwnsTree answers true and referenced
// otherwise; a tree handed over through AdoptRoot is always owned; one
// given through ShareRoot is held with the other holders of the shared
// tree. Whether the current tree is owned is recorded when it is set, so
// destruction never asks a virtual.
class TVXLExpr {
 public:
  TVXLExpr() = default;
  // FreeRoot.
  virtual ~TVXLExpr();
  TVXLExpr(const TVXLExpr&) = delete;
  TVXLExpr& operator=(const TVXLExpr&) = delete;

  // The top token, or nullptr.
  TVXLExprToken* Root() const { return Root_; }

  // "expression"; subclasses name themselves for error messages.
  virtual std::string GetDescription() const;
  // True: trees given through SetRoot are copied and owned.
  virtual bool OwnsTree() const;
  // Reports a compile error; does nothing here (TVXLCompiledExpr raises).
  virtual void ErrorAt(const std::string& Msg, int32_t Line, int32_t Column);
  // Root := a copy of Token when OwnsTree, else Token itself; the old tree
  // is freed (after the copy is taken, so Token may lie inside it). Without
  // OwnsTree, Token must not lie inside a tree this expression owns.
  virtual void SetRoot(TVXLExprToken* Token);
  // SetRoot (Source's Root).
  virtual void Assign(const TVXLExpr& Source);
  // TreesEqual of the two roots.
  virtual bool IsEqual(const TVXLExpr& Other) const;
  // Nothing here.
  virtual void SaveToStream(TVXLMemoryStream& Stream);
  virtual void LoadFromStream(TVXLMemoryStream& Stream);

  // Frees the tree when it is owned; Root becomes nullptr either way. An
  // owned tree's values go first (FreeValues), then the tree is announced
  // through RootFreeing, then its tokens go.
  void FreeRoot();
  // Frees the values of the owned tree's tokens, depth first (Left, Right,
  // the arguments, then the token itself), while every token is still
  // whole: a value may read the tokens below it as it goes (a sub-query's
  // manager lets go of the values of its table references). A referenced
  // tree's values belong to its owner and stay. Must not raise.
  void FreeValues() noexcept;
  // Frees the old tree (when owned) and takes Token as the owned Root,
  // without copying it. Nothing else (text, prepared state) changes.
  void AdoptRoot(std::unique_ptr<TVXLExprToken> Token);
  // Frees the old tree (when owned) and holds Tree as the Root, shared with
  // its other holders: it lives as long as one of them holds it, and its
  // values are the shared tree's own (FreeValues leaves them).
  void ShareRoot(TVXLSharedTree Tree);
  // The tree as a shared one, for others to hold too: an owned tree
  // becomes shared (still this expression's Root); nullptr for a tree
  // merely referenced, or none.
  TVXLSharedTree SharedRoot();

 protected:
  // Called by FreeRoot while the tree is still whole, just before it goes
  // (freed or, when not owned, let go), so that whatever points into it can
  // let go first. Nothing here. Not called from the destructor, where the
  // subclass is already gone: a subclass that needs it at the end calls it
  // from its own destructor. Must not raise.
  virtual void RootFreeing() {}

 private:
  TVXLExprToken* Root_ = nullptr;
  bool RootOwned_ = false;
  // The shared tree Root_ is, or nullptr.
  TVXLSharedTree SharedRoot_;
};

}  // namespace vxl
