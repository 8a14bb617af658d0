// Small builders and a printer for hand-made token trees in the tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "sql/vxltoken.h"

namespace vxl::testing {

using TokenPtr = std::unique_ptr<TVXLExprToken>;

// The other builders start from this token; what is not set here keeps the value the token's own
// constructor gives it, so Parent is left for whoever takes the token in.
inline TokenPtr MakeToken(TVXLTokenKind Kind, uint8_t Code = 0, std::string Name = std::string()) {
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = Kind;
  T->Code = Code;
  T->Name = std::move(Name);
  return T;
}

inline TokenPtr At(TokenPtr T, int32_t Line, int32_t Column) {
  T->Line = Line;
  T->Column = Column;
  return T;
}

// A column reference, bound to Table when given.
inline TokenPtr Col(std::string Name, TVXLExprToken* Table = nullptr) {
  // Table is named through a bare pointer while another token owns it, so the tree that holds
  // Table has to outlive each use of the reference.
  TokenPtr T = MakeToken(TokenKind::ColumnReference, 0, std::move(Name));
  T->SetTableRef(Table);
  return T;
}

inline TokenPtr Lit(std::string Text, int32_t DataType = 0) {
  TokenPtr T = MakeToken(TokenKind::Constant);
  T->Text = std::move(Text);
  T->DataType = DataType;
  return T;
}

inline TokenPtr Bin(uint8_t Code, TokenPtr L, TokenPtr R) {
  TokenPtr T = MakeToken(TokenKind::BinaryOperator, Code);
  // Parent is set before the operands are moved into T, because L and R are empty afterwards. A
  // null operand is accepted and leaves that side missing.
  if (L) L->Parent = T.get();
  if (R) R->Parent = T.get();
  T->Left = std::move(L);
  T->Right = std::move(R);
  return T;
}

inline TokenPtr Un(uint8_t Code, TokenPtr L) {
  TokenPtr T = MakeToken(TokenKind::UnaryOperator, Code);
  if (L) L->Parent = T.get();
  T->Left = std::move(L);
  return T;
}

inline TokenPtr Not(TokenPtr L) { return Un(OperatorCode::Not, std::move(L)); }

// Appends each argument (nullptr allowed), setting its Parent.
template <typename... Args>
TokenPtr WithArgs(TokenPtr T, Args&&... A) {
  auto Add = [&T](TokenPtr Arg) {
    // A null entry still takes up a position in the list, so later arguments keep their index.
    if (Arg) Arg->Parent = T.get();
    T->AddArg(std::move(Arg));
  };
  (Add(TokenPtr(std::forward<Args>(A))), ...);
  (void)Add;  // unused when there are no arguments
  // Returning moves the pointer and not the token, so the Parent addresses stored above stay
  // right.
  return T;
}

template <typename... Args>
TokenPtr Node(TVXLTokenKind Kind, uint8_t Code, Args&&... A) {
  return WithArgs(MakeToken(Kind, Code), std::forward<Args>(A)...);
}

template <typename... Args>
TokenPtr Pred(uint8_t Code, Args&&... A) {
  return Node(TokenKind::Predicate, Code, std::forward<Args>(A)...);
}

template <typename... Args>
TokenPtr Func(uint8_t Code, Args&&... A) {
  return Node(TokenKind::Function, Code, std::forward<Args>(A)...);
}

template <typename... Args>
TokenPtr Clause(uint8_t Code, Args&&... A) {
  return Node(TokenKind::Clause, Code, std::forward<Args>(A)...);
}

// The tree as compact text: operators infix in parentheses, predicates as
// (x NAME args...), functions as F<code>(args), nil for an empty entry.
inline std::string Show(const TVXLExprToken* T) {
  // Indexed by operator code, 0 to 16: code 4 gives "=" and 14 gives "OR". Codes 12, 15 and 16 all
  // print as "-", so a test that must tell them apart has to look at Code.
  static const char* const Ops[] = {"?",  "+",   "AND", "/",  "=",   ">=", ">", "<=", "<",
                                    "MOD", "*",  "<>",  "-",  "NOT", "OR", "-", "-"};
  // Indexed by predicate code less 97, so 100 gives entry 3, "IS NOT NULL". The order must follow
  // the codes.
  static const char* const Preds[] = {"BETWEEN", "CONTAINS",    "IN",               "IS NOT NULL", "IS NULL",
                                      "LIKE",    "NOT BETWEEN", "DOES NOT CONTAIN", "NOT IN",      "NOT LIKE"};
  if (T == nullptr) return "nil";
  auto ArgsText = [T](size_t From) {
    std::string S;
    for (int32_t I = static_cast<int32_t>(From); I < T->ArgCount(); ++I) S += " " + Show(T->Arg(I));
    return S;
  };
  switch (T->Kind) {
    case TokenKind::ColumnReference:
      return T->Name;
    case TokenKind::Constant:
      return T->Text;
    case TokenKind::BinaryOperator:
      return "(" + Show(T->Left.get()) + " " + (T->Code <= 16 ? Ops[T->Code] : "?") + " " + Show(T->Right.get()) +
             ")";
    case TokenKind::UnaryOperator:
      return "(" + std::string(T->Code <= 16 ? Ops[T->Code] : "?") + " " + Show(T->Left.get()) + ")";
    case TokenKind::Predicate:
      if (T->Code >= 97 && T->Code <= 106)
        return "(" + Show(T->Arg(0)) + " " + Preds[T->Code - 97] + ArgsText(1) + ")";
      return "(?" + ArgsText(0) + ")";
    case TokenKind::Function:
      // ArgsText starts each argument with a space and substr(1) drops the first one. The count is
      // tested beforehand because substr(1) on an empty string throws.
      return "F" + std::to_string(T->Code) + "(" + (T->ArgCount() > 0 ? ArgsText(0).substr(1) : "") + ")";
    default:
      return "K" + std::to_string(T->Kind) + ":" + std::to_string(T->Code) + (T->Name.empty() ? "" : "'" + T->Name) +
             "[" + ArgsText(0) + " ]";
  }
}

// Every child's Parent is the token that holds it.
inline bool ParentsConsistent(const TVXLExprToken* T) {
  if (T == nullptr) return true;
  // Checks the links below T and not T's own Parent, so a copied or detached subtree passes even
  // when its top points at a token outside it.
  if (T->Left && (T->Left->Parent != T || !ParentsConsistent(T->Left.get()))) return false;
  if (T->Right && (T->Right->Parent != T || !ParentsConsistent(T->Right.get()))) return false;
  for (const auto& A : T->Args())
    if (A && (A->Parent != T || !ParentsConsistent(A.get()))) return false;
  return true;
}

}  // namespace vxl::testing
