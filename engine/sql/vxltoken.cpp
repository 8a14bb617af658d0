/*
 * Builds, edits and frees the nodes of a SQL tree. Short texts are looked up in a sharded, locked
 * pool, and a token's text falls back to a string of its own when the pool gives none. Arguments
 * live in one block behind a small header, which is replaced by a larger one as the list grows, so
 * every edit goes through the count and capacity kept there. The expression class holds one tree
 * as owned, referenced or shared, and each change of root passes through FreeRoot, which drops
 * values before tokens. Left-growing operator chains are handled in loops, so their length does
 * not use up the stack.
 */
#include "sql/vxltoken.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "foundation/vxlcommon.h"
#include "foundation/vxlstring.h"
#include "sql/vxldatatype.h"
#include "sql/vxloperatorchain.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

void CheckIndex(int32_t Index, int32_t Count) {
  if (Index < 0 || Index >= Count) throw std::out_of_range("token argument index out of range");
}

// Works on unsigned copies so that the complement and mask are plain bit operations. Clearing
// 0x00100000 in 0x00100005 leaves 5; the other bits of the number pass through unchanged.
void SetCollationBit(int32_t& Collation, int32_t Bit, bool Value) {
  uint32_t C = static_cast<uint32_t>(Collation);
  C = Value ? (C | static_cast<uint32_t>(Bit)) : (C & ~static_cast<uint32_t>(Bit));
  Collation = static_cast<int32_t>(C);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVXLSparseText and the pool of short texts

struct TVXLShortTextPool::TShard {
  // Looks a std::string up by a std::string_view without building one.
  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view S) const { return std::hash<std::string_view>{}(S); }
  };
  mutable std::mutex Lock;
  // The set is node based: a rehash moves buckets but not the strings, so the addresses Intern
  // hands out stay good while the shard grows.
  std::unordered_set<std::string, THash, std::equal_to<>> Texts;
};

// At least one shard is made even when 0 is asked for, since Intern takes the hash modulo
// ShardCount_.
TVXLShortTextPool::TVXLShortTextPool(size_t Shards, size_t PerShard)
    : Shards_(std::make_unique<TShard[]>(std::max<size_t>(Shards, 1))),
      ShardCount_(std::max<size_t>(Shards, 1)),
      PerShard_(PerShard) {}

// Defined here, where TShard is a complete type; the header only declares it.
TVXLShortTextPool::~TVXLShortTextPool() = default;

const std::string* TVXLShortTextPool::Intern(std::string_view S) {
  if (S.empty() || S.size() > MaxLength) return nullptr;
  // The hash is taken before locking and alone picks the shard, so equal texts meet in the same
  // shard and one lock is enough to keep a text from being stored twice.
  const size_t Hash = TShard::THash{}(S);
  TShard& Shard = Shards_[Hash % ShardCount_];
  std::lock_guard<std::mutex> Guard(Shard.Lock);
  if (auto It = Shard.Texts.find(S); It != Shard.Texts.end()) return &*It;
  // Tested after the lookup, so a full shard still serves the texts it already holds and turns
  // away only new ones.
  if (Shard.Texts.size() >= PerShard_) return nullptr;
  return &*Shard.Texts.emplace(S).first;
}

// Locks one shard at a time, so while other threads intern, the sum need not match the pool at a
// single moment.
size_t TVXLShortTextPool::Count() const {
  size_t N = 0;
  for (size_t I = 0; I < ShardCount_; ++I) {
    std::lock_guard<std::mutex> Guard(Shards_[I].Lock);
    N += Shards_[I].Texts.size();
  }
  return N;
}

const std::string* InternShortText(std::string_view S) {
  // Some 16,000 texts of up to 15 characters: a megabyte or two however
  // many distinct names and literals the statements of a process bring.
  // Never destroyed, so that a token freed at the process's exit still
  // finds its text.
  static TVXLShortTextPool* const Pool = new TVXLShortTextPool(16, 1024);
  return Pool->Intern(S);
}

// S is a copy of its own, so it stays readable after Release even when it was made from this
// object's text.
void TVXLSparseText::Set(std::string S) {
  if (S.empty()) {
    Release();
    return;
  }
  // A pooled text is stored with the low bit clear, which the alignment of std::string guarantees,
  // so Release will not delete it.
  if (const std::string* Shared = InternShortText(S)) {
    Release();
    Bits_ = reinterpret_cast<uintptr_t>(Shared);
    return;
  }
  // A text already owned keeps its std::string object and only takes over the characters, which
  // saves a free and an allocation.
  if (Owned()) {
    *const_cast<std::string*>(Pointer()) = std::move(S);
    return;
  }
  // Release leaves Bits_ at 0, so if the allocation below throws, the text is simply empty.
  Release();
  Bits_ = reinterpret_cast<uintptr_t>(new std::string(std::move(S))) | 1;
}

// ---------------------------------------------------------------------------
// TVXLExprToken

constinit const TVXLExprToken::TExtra TVXLExprToken::NoExtra_{};

TVXLExprToken::TVXLExprToken() = default;

TVXLExprToken::~TVXLExprToken() {
  // The subtree goes depth first in the order Left, Right, arguments. A left
  // spine is taken apart first and freed from its bottom up, so that a chain
  // of any length is freed in a loop (each token of it then has no Left).
  if (Left && Left->Left) {
    std::vector<std::unique_ptr<TVXLExprToken>> Spine;
    for (std::unique_ptr<TVXLExprToken> T = std::move(Left); T;) {
      // Left is detached before the token goes into Spine, so popping a token frees only its Right
      // and arguments. For a + b + c + d the spine holds a + b + c, a + b and a; popping frees a,
      // then b with its operator, then c with its own, and d follows through Right below.
      std::unique_ptr<TVXLExprToken> Next = std::move(T->Left);
      Spine.push_back(std::move(T));
      T = std::move(Next);
    }
    while (!Spine.empty()) Spine.pop_back();
  }
  Left.reset();
  Right.reset();
  for (int32_t I = 0; I < ArgCount(); ++I) Side_->Entries()[I].reset();
  FreeResult();
}

TVXLExprToken::TSide* TVXLExprToken::TSide::Create(int32_t Capacity) {
  const size_t Entries = static_cast<size_t>(Capacity);
  // Header and entries share one raw allocation, so the block must be released by TSideDelete and
  // not by a plain delete.
  void* Block = ::operator new(sizeof(TSide) + Entries * sizeof(TEntry));
  TSide* Side = new (Block) TSide;
  std::uninitialized_value_construct_n(Side->Entries(), Entries);
  Side->ArgCapacity = Capacity;
  return Side;
}

void TVXLExprToken::TSideDelete::operator()(TSide* Side) const noexcept {
  // Counts by ArgCapacity, not ArgCount, because Create constructed every entry. It must run
  // before the header is destroyed, as the capacity is read from it.
  std::destroy_n(Side->Entries(), static_cast<size_t>(Side->ArgCapacity));
  Side->~TSide();
  ::operator delete(Side);
}

namespace {

thread_local int64_t WalkSteps = 0;

template <typename T>
std::vector<T*> CollectLeftSpine(T* Token) {
  std::vector<T*> Spine;
  if (Token == nullptr) return Spine;
  Spine.push_back(Token);
  // Token itself is taken whatever its kind; only the steps below it need a binary operator. For
  // (a + b) + c the result is the top operator, then a + b, and a is left as the last one's Left.
  while (Spine.back()->Left != nullptr && Spine.back()->Left->Kind == TokenKind::BinaryOperator)
    Spine.push_back(Spine.back()->Left.get());
  WalkSteps += static_cast<int64_t>(Spine.size());
  return Spine;
}

}  // namespace

int64_t TreeWalkSteps() { return WalkSteps; }
void CountTreeWalkSteps(int64_t N) { WalkSteps += N; }

std::vector<TVXLExprToken*> LeftSpine(TVXLExprToken* Token) { return CollectLeftSpine(Token); }
std::vector<const TVXLExprToken*> LeftSpine(const TVXLExprToken* Token) { return CollectLeftSpine(Token); }

// Copies type attributes directly, bypassing the setters whose rules could reset one another's
// results. Parent still points at the source's parent, so the caller has to relink it.
void TVXLExprToken::Assign(const TVXLExprToken& Source) {
  if (&Source == this) return;
  Text = Source.Text;
  Kind = Source.Kind;
  Code = Source.Code;
  DataType = Source.DataType;
  SubType = Source.SubType;
  Size = Source.Size;
  Scale = Source.Scale;
  Collation = Source.Collation;
  Parenthesized = Source.Parenthesized;
  Line = Source.Line;
  Column = Source.Column;
  // Going through the setters avoids allocating a side block when the source has defaults, yet
  // overwrites old values when this token already has a block.
  SetTableRef(Source.TableRef());
  Name = Source.Name;
  SetColumnNo(Source.ColumnNo());
  SetColumnId(Source.ColumnId());
  Parent = Source.Parent;
  // The fields held apart, all of them (their defaults when Source has none).
  Apart_.CopyFrom(Source.Apart_);
}

bool TVXLExprToken::IsEqual(const TVXLExprToken& Other, bool CompareValue) const {
  if (Kind != Other.Kind || Code != Other.Code) return false;
  if (Aux() != Other.Aux() || DataType != Other.DataType || SubType != Other.SubType || Size != Other.Size ||
      Scale != Other.Scale || Collation != Other.Collation || PartialLength() != Other.PartialLength())
    return false;
  if (!SameText(DatabaseName(), Other.DatabaseName()) || !SameText(SchemaName(), Other.SchemaName()) ||
      !SameText(Alias(), Other.Alias()) || !SameText(Name, Other.Name))
    return false;
  if (Kind == TokenKind::Constant && CompareValue) return SameText(Text, Other.Text);
  const TVXLOperatorChain* Chain = OperatorChain();
  const TVXLOperatorChain* OtherChain = Other.OperatorChain();
  // Copies of a token share one chain object, so the pointers are compared first and the links
  // only when they differ. A chain on one side alone makes the tokens unequal.
  if (Chain != OtherChain && (!Chain || !OtherChain || !(*Chain == *OtherChain))) return false;
  return true;
}

// ---- Type attributes ----

// The type rules work on 32-bit attributes; a token holds some narrower.
static_assert(DataTypeMax <= INT8_MAX && SubTypeCLOB <= INT16_MAX && SubTypeDayToMSecond <= INT16_MAX,
              "the token's type attributes hold every type code and subtype");

// The rules take 32-bit references, which the narrow fields cannot bind to, hence the copies. Size
// and Collation are already 32 bits wide, so the callers' lambdas pass those fields directly and
// the rule changes them in place.
template <typename F>
void TVXLExprToken::ApplyTypeRule(F&& Rule) {
  int32_t Type = DataType, Sub = SubType, Decimals = Scale;
  int32_t StorageSize = 0;  // tokens keep none
  Rule(Type, Sub, StorageSize, Decimals);
  DataType = static_cast<int8_t>(Type);
  SubType = static_cast<int16_t>(Sub);
  Scale = static_cast<int8_t>(Decimals);
}

void TVXLExprToken::SetDataType(int32_t V) {
  if (V == DataType) return;
  ApplyTypeRule([&](int32_t& Type, int32_t& Sub, int32_t& StorageSize, int32_t& Decimals) {
    SetTypeAttributes(V, Type, Sub, Size, StorageSize, Decimals, Collation);
  });
}

void TVXLExprToken::SetSubType(int32_t V) {
  if (V == SubType) return;
  ApplyTypeRule([&](int32_t& Type, int32_t& Sub, int32_t& StorageSize, int32_t& Decimals) {
    SetTypeSubType(Type, V, Sub, Size, StorageSize, Decimals, Collation);
  });
}

void TVXLExprToken::SetSize(int32_t V) {
  if (V == Size) return;
  int32_t StorageSize = 0;
  SetTypeSize(DataType, SubType, V, Size, StorageSize, false);
}

void TVXLExprToken::SetScale(int32_t V) {
  if (V == Scale) return;
  ApplyTypeRule([&](int32_t& Type, int32_t& Sub, int32_t&, int32_t& Decimals) {
    SetTypeScale(Type, Sub, V, Decimals);
  });
}

void TVXLExprToken::AssignTypeAttributes(const TVXLExprToken& Source) {
  DataType = Source.DataType;
  SubType = Source.SubType;
  Size = Source.Size;
  Scale = Source.Scale;
  Collation = Source.Collation;
}

void TVXLExprToken::SetCaseInsensitive(bool Value) { SetCollationBit(Collation, CollationCaseInsensitive, Value); }
void TVXLExprToken::SetAccentInsensitive(bool Value) {
  SetCollationBit(Collation, CollationAccentInsensitive, Value);
}
void TVXLExprToken::SetKanaInsensitive(bool Value) { SetCollationBit(Collation, CollationKanaInsensitive, Value); }
void TVXLExprToken::SetWidthInsensitive(bool Value) {
  SetCollationBit(Collation, CollationWidthInsensitive, Value);
}

bool TVXLExprToken::IsNullConstant() const {
  // A constant that has a data type does not count, even when its Text reads NULL.
  return Kind == TokenKind::Constant && DataType == DataTypeUnknown && SameText(Text, "NULL");
}

// ---- Argument list ----

std::unique_ptr<TVXLExprToken>& TVXLExprToken::ArgSlot(int32_t Index) {
  // Without a side block ArgCount is 0, so any index throws here before Side_ is dereferenced.
  CheckIndex(Index, ArgCount());
  return Side_->Entries()[Index];
}

TVXLExprToken* TVXLExprToken::SetArg(int32_t Index, std::unique_ptr<TVXLExprToken> Token) {
  auto& Slot = ArgSlot(Index);
  // The old subtree goes only after the new one is in place, so Token may
  // have been taken from inside it.
  std::unique_ptr<TVXLExprToken> Old = std::exchange(Slot, std::move(Token));
  return Slot.get();
}

// The slot stays in the list as nullptr and ArgCount is unchanged; DeleteArg closes the gap
// instead.
std::unique_ptr<TVXLExprToken> TVXLExprToken::TakeArg(int32_t Index) { return std::move(ArgSlot(Index)); }

void TVXLExprToken::SetArgCount(int32_t N) {
  if (N < 0) throw std::out_of_range("negative token argument count");
  const int32_t Count = ArgCount();
  if (N == Count) return;
  if (N < Count) {
    // Take the dropped entries out before freeing them, so the list is
    // consistent while their destructors run.
    std::vector<std::unique_ptr<TVXLExprToken>> Dropped;
    for (int32_t I = N; I < Count; ++I) Dropped.push_back(std::move(Side_->Entries()[I]));
    Side_->ArgCount = N;
    return;
  }
  // Entries from ArgCount up are kept nullptr, so raising the count needs no clearing.
  GrowArgs(N);
  Side_->ArgCount = N;
}

// May replace the whole block: spans from Args and references from ArgSlot do not survive it,
// while the tokens themselves stay put. From capacity 4, N = 5 gives max(5, 8) = 8; from 0, N = 1
// gives 4 and N = 9 gives 12.
void TVXLExprToken::GrowArgs(int32_t N) {
  const int32_t Capacity = ArgCapacity();
  if (N <= Capacity) return;
  // Doubling keeps a long list's growth linear in its length.
  std::unique_ptr<TSide, TSideDelete> Grown(TSide::Create(RoundUpToMultiple(std::max(N, 2 * Capacity), 4)));
  if (Side_) {
    // The block may have been made for the column reference fields alone, so they are carried over
    // with the arguments. ArgCapacity is not copied, since it describes the new block.
    Grown->TableRef = Side_->TableRef;
    Grown->ColumnNo = Side_->ColumnNo;
    Grown->ColumnId = Side_->ColumnId;
    Grown->ArgCount = Side_->ArgCount;
    std::move(Side_->Entries(), Side_->Entries() + Side_->ArgCount, Grown->Entries());
  }
  Side_ = std::move(Grown);
}

TVXLExprToken* TVXLExprToken::AddArg(std::unique_ptr<TVXLExprToken> Token) {
  return InsertArg(ArgCount(), std::move(Token));
}

TVXLExprToken* TVXLExprToken::InsertArg(int32_t Index, std::unique_ptr<TVXLExprToken> Token) {
  const int32_t Count = ArgCount();
  CheckIndex(Index, Count + 1);
  GrowArgs(Count + 1);
  // Fetched only after GrowArgs, which may have replaced the block.
  TSide::TEntry* Entries = Side_->Entries();
  // Runs from the end because the ranges overlap. Inserting at 1 into a, b, c moves c to 3, then b
  // to 2, and leaves slot 1 empty for Token.
  std::move_backward(Entries + Index, Entries + Count, Entries + Count + 1);
  Entries[Index] = std::move(Token);
  ++Side_->ArgCount;
  return Entries[Index].get();
}

std::unique_ptr<TVXLExprToken> TVXLExprToken::DeleteArg(int32_t Index) {
  const int32_t Count = ArgCount();
  CheckIndex(Index, Count);
  TSide::TEntry* Entries = Side_->Entries();
  std::unique_ptr<TVXLExprToken> Removed = std::move(Entries[Index]);
  // Deleting index 1 of a, b, c moves c down to 1 and leaves entry 2 nullptr, which keeps the
  // unused entries empty as SetArgCount and InsertArg expect.
  std::move(Entries + Index + 1, Entries + Count, Entries + Index);
  --Side_->ArgCount;
  return Removed;
}

// ---- Result value ----

void TVXLExprToken::SetResultValue(std::unique_ptr<TVXLValue> Value) {
  FreeResult();
  ResultValue = Value.release();
  OwnsResult = true;
}

void TVXLExprToken::BindResultValue(TVXLValue* Value) {
  FreeResult();
  ResultValue = Value;
  OwnsResult = false;
}

void TVXLExprToken::FreeResult() {
  // The field is cleared before the delete, so the token no longer points at the value while its
  // destructor runs.
  TVXLValue* Value = std::exchange(ResultValue, nullptr);
  if (OwnsResult) delete Value;
  OwnsResult = true;
}

// ---------------------------------------------------------------------------
// TVXLExpr

TVXLExpr::~TVXLExpr() { FreeRoot(); }

std::string TVXLExpr::GetDescription() const { return "expression"; }

bool TVXLExpr::OwnsTree() const { return true; }

void TVXLExpr::ErrorAt(const std::string&, int32_t, int32_t) {}

void TVXLExpr::SetRoot(TVXLExprToken* Token) {
  if (OwnsTree()) {
    // Copy first: Token may lie inside the tree about to be freed.
    AdoptRoot(CloneTree(Token));
    return;
  }
  // Also lets go of a shared tree, so SharedRoot answers nullptr for the referenced one set next.
  FreeRoot();
  Root_ = Token;
  RootOwned_ = false;
}

void TVXLExpr::Assign(const TVXLExpr& Source) { SetRoot(Source.Root()); }

bool TVXLExpr::IsEqual(const TVXLExpr& Other) const { return TreesEqual(Root_, Other.Root_); }

void TVXLExpr::SaveToStream(TVXLMemoryStream&) {}

void TVXLExpr::LoadFromStream(TVXLMemoryStream&) {}

namespace {

void FreeSubtreeValues(TVXLExprToken* Token) noexcept {
  if (!Token) return;
  auto Rest = [](TVXLExprToken* T) {
    FreeSubtreeValues(T->Right.get());
    for (const auto& A : T->Args()) FreeSubtreeValues(A.get());
    T->FreeResult();
  };
  if (Token->Kind == TokenKind::BinaryOperator) {
    // For a + b + c the values go in the order a, b, a + b, c, a + b + c, and recursion enters
    // only the operands, not the links.
    WalkChainUp(Token, [](TVXLExprToken* First) { FreeSubtreeValues(First); }, Rest);
    return;
  }
  // A derived table's value goes before those of its query (the free order
  // of vxltoken.h).
  if (Token->Kind == TokenKind::TableReference && Token->Code == ClauseCode::DerivedTable) Token->FreeResult();
  FreeSubtreeValues(Token->Left.get());
  // For a derived table the value is already gone, and the second FreeResult inside Rest finds
  // nullptr.
  Rest(Token);
}

}  // namespace

TVXLSharedTree ShareTree(std::unique_ptr<TVXLExprToken> Tree) {
  if (!Tree) return nullptr;
  // Should shared_ptr fail to allocate its count, it runs this deleter itself, so the released
  // tree is still freed.
  return TVXLSharedTree(Tree.release(), [](TVXLExprToken* Token) {
    FreeSubtreeValues(Token);
    delete Token;
  });
}

void TVXLExpr::FreeValues() noexcept {
  // Referenced and shared trees both have RootOwned_ false; a shared tree's values go in
  // ShareTree's deleter.
  if (RootOwned_) FreeSubtreeValues(Root_);
}

void TVXLExpr::FreeRoot() {
  FreeValues();
  if (Root_) RootFreeing();
  TVXLExprToken* Old = std::exchange(Root_, nullptr);
  if (RootOwned_) delete Old;
  RootOwned_ = false;
  // RootOwned_ and SharedRoot_ are not both set, so a shared tree is skipped by the delete above
  // and goes here if this was its last holder.
  SharedRoot_.reset();
}

void TVXLExpr::AdoptRoot(std::unique_ptr<TVXLExprToken> Token) {
  FreeRoot();
  Root_ = Token.release();
  RootOwned_ = Root_ != nullptr;
}

TVXLSharedTree TVXLExpr::SharedRoot() {
  if (RootOwned_) {
    // Root_ keeps its pointer while ownership moves to SharedRoot_; clearing RootOwned_ prevents a
    // second free, and a later call returns the same shared tree.
    SharedRoot_ = ShareTree(std::unique_ptr<TVXLExprToken>(Root_));
    RootOwned_ = false;
  }
  return SharedRoot_;
}

void TVXLExpr::ShareRoot(TVXLSharedTree Tree) {
  // Tree is held by the parameter, so sharing the tree this expression already holds does not
  // destroy it here.
  FreeRoot();
  Root_ = Tree.get();
  SharedRoot_ = std::move(Tree);
}

}  // namespace vxl
