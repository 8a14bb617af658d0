// The work lists the sessions of the process leave for one another: a piece
// is found only at the table's counter it was kept at, a piece of a later
// counter is not replaced by one of an earlier counter, and the pieces stay
// within the budget, the least recently found or kept going first.
#include <gtest/gtest.h>

#include <memory>

#include "local/storage/vxltablemgr.h"

namespace vxl::test {
namespace sharedtablework_test {
namespace {

struct TPiece final : TVXLTableWork {
  explicit TPiece(size_t Bytes) : Bytes_(Bytes) {}
  size_t GetBytes() const override { return Bytes_; }
  size_t Bytes_;
};

using W = TVXLSharedTableWork;

TEST(SharedTableWork, APieceIsFoundAtItsCounterOnly) {
  W::Clear();
  auto A = std::make_shared<TPiece>(100);
  W::Keep("a", 5, A, 1000);
  EXPECT_EQ(W::Find("a", 5), A);
  // An asker that has not seen the latest commit yet: not found, kept.
  EXPECT_EQ(W::Find("a", 4), nullptr);
  EXPECT_EQ(W::Find("a", 5), A);
  // An asker past it: the piece never serves again and goes.
  EXPECT_EQ(W::Find("a", 6), nullptr);
  EXPECT_EQ(W::Find("a", 5), nullptr);
  EXPECT_EQ(W::Bytes(), 0u);
  // A piece of an earlier counter leaves one of a later counter in place.
  auto Later = std::make_shared<TPiece>(100), Earlier = std::make_shared<TPiece>(100);
  W::Keep("b", 7, Later, 1000);
  W::Keep("b", 6, Earlier, 1000);
  EXPECT_EQ(W::Find("b", 7), Later);
  W::Clear();
}

TEST(SharedTableWork, ThePiecesStayWithinTheBudgetTheLeastRecentlyUsedGoingFirst) {
  W::Clear();
  // 99 bytes and a key of one: 100 each, room for three in 300.
  auto P = [] { return std::make_shared<TPiece>(99); };
  auto A = P(), B = P(), C = P(), D = P();
  W::Keep("a", 1, A, 300);
  W::Keep("b", 1, B, 300);
  W::Keep("c", 1, C, 300);
  EXPECT_EQ(W::Bytes(), 300u);
  EXPECT_EQ(W::Find("a", 1), A);  // now b is the least recently used
  W::Keep("d", 1, D, 300);
  EXPECT_EQ(W::Bytes(), 300u);
  EXPECT_EQ(W::Find("b", 1), nullptr);
  EXPECT_EQ(W::Find("a", 1), A);
  EXPECT_EQ(W::Find("c", 1), C);
  EXPECT_EQ(W::Find("d", 1), D);
  // A piece larger than the budget is not kept, and drops its key's
  // earlier piece.
  W::Keep("a", 2, std::make_shared<TPiece>(400), 300);
  EXPECT_EQ(W::Find("a", 2), nullptr);
  EXPECT_EQ(W::Bytes(), 200u);
  W::Clear();
}

}  // namespace
}  // namespace sharedtablework_test
}  // namespace vxl::test
