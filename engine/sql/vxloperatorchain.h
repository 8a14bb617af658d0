// A long chain of arithmetic operators held as one token once compiled.
//
// The parser makes a + b - c + ... a tree of one operator token a link, and
// each operand a token of its own, so a chain of short terms costs a
// statement two tokens for every two or three characters of its text. Once
// a tree is validated nothing reads the links of such a chain one by one
// but the evaluator and the text builder, so a chain of at least
// OperatorChainPackLinks() links of one level (+ and -, or *, / and MOD) is
// packed: its top token becomes a function token of code
// FunctionCode::OperatorChain whose arguments are the chain's operands, and
// its links (each one's operator code and type attributes) are held in a
// TVXLOperatorChain of a few bytes a link. Operands that are the same
// constant or the same column reference (same text, type and column) are
// held once: every link reads the one token.
//
// The packed token keeps the top link's type attributes, position, parent
// and parentheses. A walk that visits a function's arguments reaches every
// operand; the evaluator runs the links in order, bottom first, through two
// link tokens of its own, exactly as it runs the tree's links; the builder
// prints the chain as its text was. A pass that needs the links as tokens
// (validating a compiled tree again) unpacks it first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/vxltoken.h"

namespace vxl {

struct TVXLOperatorChain {
  TVXLOperatorChain() = default;
  TVXLOperatorChain(const TVXLOperatorChain&) = delete;
  TVXLOperatorChain& operator=(const TVXLOperatorChain&) = delete;

  // The type attributes of a run of links: from link From on, up to the
  // next run's From.
  struct TLinkType {
    uint32_t From = 0;
    int32_t Size = 0;
    int32_t Collation = 0;
    int16_t SubType = 0;
    int8_t DataType = 0;
    int8_t Scale = 0;
    bool operator==(const TLinkType&) const = default;
  };
  // The operands, first operand first: indexes into the packed token's
  // arguments. One more than there are links.
  std::vector<uint32_t> Operands;
  // Each link's operator code, bottom link (the first operator of the text)
  // first.
  std::vector<uint8_t> Codes;
  // Runs of links of equal type attributes, by From ascending; the first
  // starts at link 0.
  std::vector<TLinkType> Types;

  size_t Links() const { return Codes.size(); }
  // The same links over the same operands.
  bool operator==(const TVXLOperatorChain& Other) const {
    return Operands == Other.Operands && Codes == Other.Codes && Types == Other.Types;
  }

 private:
  friend class TVXLOperatorChainRef;
  // The TVXLOperatorChainRef that hold it; it goes with the last.
  mutable std::atomic<int32_t> Holders_{0};
};

// Whether Token is a packed chain.
inline bool IsOperatorChain(const TVXLExprToken* Token) {
  return Token != nullptr && Token->Kind == TokenKind::Function && Token->Code == FunctionCode::OperatorChain &&
         Token->OperatorChain() != nullptr;
}

// The fewest links a chain is packed with: 32, or what the environment
// variable VXL_OPERATOR_CHAIN_LINKS says (at least 1) when the process
// starts, so that a whole suite may run with every chain packed. A test may
// set it (0 restores the default).
int32_t OperatorChainPackLinks();
void SetOperatorChainPackLinks(int32_t Links);

// Packs every chain of arithmetic operators in the tree under Root that has
// at least OperatorChainPackLinks() links of one level, whose links are
// plain operators: no parentheses below the top, no text or name, no fields
// held apart, no arguments, no value. Meant for a validated tree that no
// one points into yet but its owner: the links below each top are freed.
// Returns the number of chains packed.
int32_t PackOperatorChains(TVXLExprToken* Root);

// Turns the packed chain Token back into its tree of operator tokens in
// place (Token becomes the top link again), an operand read by several links
// copied for each of them. Nothing for a token that is no packed chain.
void UnpackOperatorChain(TVXLExprToken* Token);

}  // namespace vxl
