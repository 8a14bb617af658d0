/*
 * Keeps text at the front of a larger byte buffer, with Length_ marking where the text ends and
 * the spare room begins. An insertion or append first gets its new length from GrownLength, which
 * throws before anything has changed, then has SetLength make room, and only then copies bytes,
 * because growing can relocate the buffer. Deletion runs the other way: the tail moves down before
 * the length is cut.
 */
#include "foundation/vxlstrbuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vxl {

TVXLStringBuilder::TVXLStringBuilder(const std::string& Initial) { Append(Initial); }

void TVXLStringBuilder::SetLength(int32_t N) {
  if (N <= 0) {
    TVXLChars().swap(Buffer_);
    Length_ = 0;
    return;
  }
  if (N == Length_) return;
  // The step comes from the old length: going from 3200 to 3201 gives a step of 100 and a wanted
  // size of 3300. The sums are 64-bit because N plus the step can pass the int32_t range.
  const int64_t Step = std::max<int64_t>(32, Length_ / 32);
  const int64_t Wanted = (static_cast<int64_t>(N) + Step - 1) / Step * Step;
  if (Wanted > Capacity()) {
    // Past the 32-bit range only the step's rounding is given up.
    const int64_t Limit = std::numeric_limits<int32_t>::max();
    Buffer_.resize(static_cast<size_t>(std::min(Wanted, Limit)), '\0');
  }
  Length_ = N;
}

void TVXLStringBuilder::SetCapacity(int32_t Characters) {
  if (Characters > Capacity()) Buffer_.resize(static_cast<size_t>(Characters), '\0');
}

int32_t TVXLStringBuilder::GrownLength(size_t Extra) const {
  const size_t Limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  // Subtracting from the limit, rather than adding to Length_, keeps a huge Extra from wrapping
  // around.
  if (Extra > Limit - static_cast<size_t>(Length_))
    throw std::length_error("TVXLStringBuilder: text longer than 2147483647 characters");
  return static_cast<int32_t>(static_cast<size_t>(Length_) + Extra);
}

void TVXLStringBuilder::Append(const std::string& S) {
  if (S.empty()) return;
  const int32_t Old = Length_;
  SetLength(GrownLength(S.size()));
  std::memcpy(Buffer_.data() + Old, S.data(), S.size());
}

void TVXLStringBuilder::AppendChar(char C) {
  const int32_t Old = Length_;
  SetLength(GrownLength(1));
  Buffer_[Old] = C;
}

// Bytes must not point into Buffer_, which may move and is shifted before Bytes is read. Count
// must not be negative.
void TVXLStringBuilder::InsertBytes(int32_t Position, const char* Bytes, int32_t Count) {
  Position = std::clamp(Position, 0, Length_);
  const int32_t Old = Length_;
  SetLength(GrownLength(static_cast<size_t>(Count)));
  // Length_ already includes Count here, so the tail is measured with Old. Inserting 2 bytes at 1
  // in "abcd" moves 3 bytes from 1 to 3; the ranges overlap, hence memmove.
  std::memmove(Buffer_.data() + Position + Count, Buffer_.data() + Position,
               static_cast<size_t>(Old - Position));
  std::memcpy(Buffer_.data() + Position, Bytes, static_cast<size_t>(Count));
}

void TVXLStringBuilder::Insert(int32_t Position, const std::string& S) {
  if (S.empty()) return;
  GrownLength(S.size());  // refuses a text that could not fit before casting its size
  InsertBytes(Position, S.data(), static_cast<int32_t>(S.size()));
}

void TVXLStringBuilder::InsertChar(int32_t Position, char C) { InsertBytes(Position, &C, 1); }

void TVXLStringBuilder::Delete(int32_t Position, int32_t Count) {
  if (Count <= 0 || !InRange(Position)) return;
  // Comparing with what is left after Position avoids computing Position + Count, which could
  // overflow for a large Count.
  Count = std::min(Count, Length_ - Position);
  std::memmove(Buffer_.data() + Position, Buffer_.data() + Position + Count,
               static_cast<size_t>(Length_ - Position - Count));
  SetLength(Length_ - Count);
}

}  // namespace vxl
