// The growable text buffer behind the engine's string routines.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/vxltype.h"

namespace vxl {

// Positions are 0-based. Capacity rule, applied on every change of the length
// to a new value N: the step is the larger of 32 and the current length / 32,
// and the buffer grows (zero-filled) to N rounded up to a multiple of the step
// when that exceeds the capacity. The buffer never shrinks, except that a
// length of 0 releases it. Lengths are limited to 2^31 - 1 characters
// (std::length_error beyond).
class TVXLStringBuilder {
 public:
  explicit TVXLStringBuilder(const std::string& Initial = std::string());

  int32_t Length() const { return Length_; }
  int32_t Capacity() const { return static_cast<int32_t>(Buffer_.size()); }
  const TVXLChars& Buffer() const { return Buffer_; }

  // Sets the length by the capacity rule; the characters kept keep their
  // values. 0 or less empties the builder and releases the buffer.
  void SetLength(int32_t N);
  // Grows the buffer to at least Characters (never shrinks it).
  void SetCapacity(int32_t Characters);
  void Clear() { SetLength(0); }

  // Characters outside 0 .. Length - 1 read as '\0' and are never written.
  char GetChar(int32_t Index) const { return InRange(Index) ? Buffer_[Index] : '\0'; }
  void SetChar(int32_t Index, char C) {
    if (InRange(Index)) Buffer_[Index] = C;
  }

  void Append(const std::string& S);
  void AppendChar(char C);
  // Inserts at Position (clamped to 0 .. Length), moving the tail up; nothing
  // for an empty S.
  void Insert(int32_t Position, const std::string& S);
  void InsertChar(int32_t Position, char C);
  // Removes up to Count characters from Position on, moving the tail down;
  // nothing for a Count of 0 or less or a Position outside the text.
  void Delete(int32_t Position, int32_t Count);

  // The first Length characters.
  std::string ToString() const { return std::string(Buffer_.data(), static_cast<size_t>(Length_)); }

 private:
  bool InRange(int32_t Index) const { return Index >= 0 && Index < Length_; }
  // Length + Extra, refusing lengths beyond the 32-bit range.
  int32_t GrownLength(size_t Extra) const;
  void InsertBytes(int32_t Position, const char* Bytes, int32_t Count);

  TVXLChars Buffer_;
  int32_t Length_ = 0;
};

}  // namespace vxl
