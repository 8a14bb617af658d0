// A statement of the differential test as a tree that prints in two
// dialects and knows its own simpler forms.
//
// A leaf holds the text of each dialect; an inner node is the concatenation
// of its parts. Alts lists replacements for the node that keep the statement
// valid (a condition for a conjunction, nothing for an optional clause, an
// operand for an expression of the same type); the shrinker tries them to
// find the smallest statement that still fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vxl::diff {

enum class TDialect { Vexalon, SQLite };

struct TNode {
  std::string V;  // leaf text for our engine
  std::string L;  // leaf text for SQLite
  std::vector<TNode> Parts;
  std::vector<TNode> Alts;
  // On the top-level ORDER BY clause: how many of its leading items are the
  // leading columns of the select list, in order (their order is checked).
  int32_t OrderKeys = -1;
  // A node that the checks of our engine alone rewrite (TSlot): Other holds
  // what a hint or a term slot becomes; a reorder slot prints its Parts in
  // the sequence Order gives.
  int32_t Slot = 0;
  std::vector<TNode> Other;
  std::vector<int32_t> Order;

  static TNode Text(std::string Both) {
    TNode N;
    N.V = Both;
    N.L = std::move(Both);
    return N;
  }
  static TNode Dual(std::string Vexalon, std::string SQLite) {
    TNode N;
    N.V = std::move(Vexalon);
    N.L = std::move(SQLite);
    return N;
  }
  static TNode Seq(std::vector<TNode> Parts) {
    TNode N;
    N.Parts = std::move(Parts);
    return N;
  }
  bool Empty() const { return Parts.empty() && V.empty() && L.empty(); }

  void Render(TDialect D, std::string& Out) const {
    if (Parts.empty()) {
      Out += D == TDialect::Vexalon ? V : L;
      return;
    }
    for (const TNode& P : Parts) P.Render(D, Out);
  }
  std::string Render(TDialect D) const {
    std::string Out;
    Render(D, Out);
    return Out;
  }
  // The checked ORDER BY keys of the statement: -1 when it has no ORDER BY.
  int32_t CheckedOrderKeys() const {
    if (OrderKeys >= 0) return OrderKeys;
    for (const TNode& P : Parts)
      if (int32_t K = P.CheckedOrderKeys(); K >= 0) return K;
    return -1;
  }
  // Removes every simpler form below (and of) this node, so that a shrink
  // never leaves the shape the generator chose for it.
  void Freeze() {
    Alts.clear();
    for (TNode& P : Parts) P.Freeze();
  }
};

// The rewrites of a statement that must not change its answer on our engine.
enum TSlot : int32_t {
  SlotNone = 0,
  SlotHint = 1,     // NOJOINOPTIMIZE: the tables walked in their written order
  SlotKeyTerm = 2,  // AND (x.k + 0) = x.k over a table whose k is never NULL
  SlotReorder = 3,  // inner-joined FROM items in another order
};

// Root with every node of the slot kind rewritten; false when it holds
// none (the statement has no such form).
inline bool Variant(const TNode& Root, int32_t Slot, TNode& Out) {
  bool Found = false;
  std::function<TNode(const TNode&)> Copy = [&](const TNode& N) {
    if (N.Slot == Slot && Slot != SlotReorder && !N.Other.empty()) {
      Found = true;
      return Copy(N.Other[0]);
    }
    TNode R = N;
    R.Slot = SlotNone;
    R.Other.clear();
    R.Order.clear();
    R.Parts.clear();
    if (N.Slot == Slot && Slot == SlotReorder && N.Order.size() == N.Parts.size()) {
      Found = true;
      for (int32_t I : N.Order) R.Parts.push_back(Copy(N.Parts[static_cast<size_t>(I)]));
    } else {
      for (const TNode& P : N.Parts) R.Parts.push_back(Copy(P));
    }
    return R;
  };
  Out = Copy(Root);
  return Found;
}

// The smallest form of Root for which Fails still holds: each simpler form
// is tried in pre-order and kept when the failure stays; the walk restarts
// after every success, at most MaxTries candidates in all.
inline TNode Shrink(TNode Root, const std::function<bool(const TNode&)>& Fails, int32_t MaxTries = 400) {
  int32_t Tries = 0;
  bool Progress = true;
  while (Progress && Tries < MaxTries) {
    Progress = false;
    // The paths of every node, in pre-order.
    std::vector<std::vector<size_t>> Paths;
    std::function<void(const TNode&, std::vector<size_t>&)> Walk = [&](const TNode& N, std::vector<size_t>& Path) {
      Paths.push_back(Path);
      for (size_t I = 0; I < N.Parts.size(); ++I) {
        Path.push_back(I);
        Walk(N.Parts[I], Path);
        Path.pop_back();
      }
    };
    std::vector<size_t> Start;
    Walk(Root, Start);
    for (const auto& Path : Paths) {
      const TNode* At = &Root;
      for (size_t I : Path) At = &At->Parts[I];
      for (size_t A = 0; A < At->Alts.size() && Tries < MaxTries; ++A) {
        TNode Candidate = Root;
        TNode* Slot = &Candidate;
        for (size_t I : Path) Slot = &Slot->Parts[I];
        TNode Replacement = At->Alts[A];
        *Slot = std::move(Replacement);
        ++Tries;
        if (Fails(Candidate)) {
          Root = std::move(Candidate);
          Progress = true;
          break;
        }
      }
      if (Progress || Tries >= MaxTries) break;
    }
  }
  return Root;
}

}  // namespace vxl::diff
