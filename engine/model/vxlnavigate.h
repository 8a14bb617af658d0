// The positioning object that the engine's cursors use over one row source.
#pragma once

#include <cstdint>

namespace vxl {

class TVXLValues;

// Find modes a navigator is asked for.
inline constexpr uint8_t fmKey = 1;    // the row (or first key at or after it) of Key; 0 only for an equal key
inline constexpr uint8_t fmFirst = 3;  // the first row: afterwards Bof True, Eof False
inline constexpr uint8_t fmLast = 6;   // the last row: afterwards Bof False, Eof True

// Positions over the rows of one row source (physical order, an index, a
// filter's row set). Implementations set Bof and Eof after each move.
//
// Direction of a skip: below 2 forward first (0 after positioning, 1 after
// moving forward); 2 and above backward first. Restart is set by a move that
// met a change of the row source underneath it: the caller re-synchronises
// and repeats the whole operation. Row numbers are numbers of rows in their
// table; 0 is no row.
//
// Not synchronised: one thread at a time.
class TVXLNavigator {
 public:
  virtual ~TVXLNavigator() = default;

  bool Bof() const { return Bof_; }
  bool Eof() const { return Eof_; }
  void SetBof(bool Value) { Bof_ = Value; }
  void SetEof(bool Value) { Eof_ = Value; }

  // Rows of the source.
  virtual int32_t GetRowCount() = 0;
  // Positions on no row.
  virtual void Reset() = 0;
  // Whether the row passes the navigator's own restriction (a range, a
  // filter's row set). True here.
  virtual bool IsRowAccepted(int32_t RowNo);
  // The current row's number, 0 when none.
  virtual int32_t GetRowNo() = 0;
  // Rows that can be read in one batch in Direction, at most MaxCount. 1
  // here.
  virtual int32_t GetSkipCount(int32_t Direction, int32_t MaxCount);
  // Positions by Mode (Key may be nil for the modes that need none);
  // 0 when positioned on a row that satisfies the request.
  virtual int32_t Find(uint8_t Mode, TVXLValues* Key, int32_t PartialLength, bool CaseInsensitive,
                       bool& Restart) = 0;
  // Positions on the row numbered RowNo; True when it exists.
  virtual bool GoToRowNo(int32_t RowNo, bool& Restart) = 0;
  // Positions on the SeqNo-th row of the navigator's order.
  virtual void GoToSequenceNo(int32_t SeqNo, bool& Restart) = 0;
  // Find (first / last); True when positioned on a row.
  virtual bool First(bool& Restart);
  virtual void Next(bool& Restart) = 0;
  virtual void Prior(bool& Restart) = 0;
  virtual bool Last(bool& Restart);
  // Moves from the current row to the nearest accepted row, first in
  // Direction, then the other way. Going forward past the last accepted row
  // it ends on that row with Eof True (going backward, with Bof True); the
  // flag of the first direction keeps the value it had before the skip.
  // With no accepted row (or an empty source): Reset, Bof and Eof True. On
  // Restart it stops at once and leaves Bof and Eof as they are.
  virtual void SkipRejectedRows(int32_t Direction, bool& Restart);

 private:
  bool Bof_ = false;
  bool Eof_ = false;
};

}  // namespace vxl
