// The engine's typed SQL value cell.
//
// A TVXLValue carries the type attributes of a value (data type, subtype,
// scale, collation; see vxldatatype.h) and reaches its NULL flag and data
// only through the abstract storage operations that each kind of value
// implements: a value holding its own data (TVXLContainedValue), one that
// forwards to another value (TVXLReferencedValue), parameters, row-buffer
// values. On top of that contract the cell gives every value the same
// behaviour: NULL handling, the three value errors, exact and converting
// copies, conversions to and from every representation, the binary stream
// form and the exchange with the dataset components' record buffers.
//
// Errors: every failure is EVXLException 1011 "An error occurred with the
// value <text> (<detail>)" raised through the three virtual raisers, which a
// parameter overrides to name itself.
//
// A value is used by one thread at a time. Whoever creates a value frees it,
// unless a list that owns its values holds it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/vxlmemstream.h"
#include "foundation/vxltype.h"
#include "sql/vxldatatype.h"
#include "sql/vxlvariant.h"

namespace vxl {

inline constexpr int32_t ValueErrorCode = 1011;

class TVXLParamValue;

class TVXLValue {
 public:
  TVXLValue() = default;
  TVXLValue(const TVXLValue&) = delete;
  TVXLValue& operator=(const TVXLValue&) = delete;
  virtual ~TVXLValue() = default;

  int32_t GetDataType() const { return DataType_; }
  int32_t GetSubType() const { return SubType_; }
  int32_t GetScale() const { return Scale_; }
  int32_t GetCollation() const { return Collation_; }

  // ---- Errors (each raises EVXLException 1011) ----
  // ValueText is the value's own text when a read fails (ShowValue False) or
  // the incoming value's text when a store fails (ShowValue True). The base
  // names "value" and ValueText in both cases.
  // Detail "The value would result in truncation".
  [[noreturn]] virtual void RaiseTruncationError(const std::string& ValueText, bool ShowValue);
  // Detail "The value is out of the range of permissible values for the
  // <type> type", naming this value's type.
  [[noreturn]] virtual void RaiseRangeError(const std::string& ValueText, bool ShowValue);
  // Detail "A conversion error occurred".
  [[noreturn]] virtual void RaiseConversionError(const std::string& ValueText, bool ShowValue);

  // ---- Type attributes ----
  // The base stores the attribute as given; a contained value normalises the
  // others and resizes its data, a referenced value also sets its target's.
  virtual void SetDataType(int32_t Value) { DataType_ = Value; }
  virtual void SetSubType(int32_t Value) { SubType_ = Value; }
  virtual void SetScale(int32_t Value) { Scale_ = Value; }
  virtual void SetCollation(int32_t Value) { Collation_ = Value; }
  // The collation back to the one the value has of its own when a reference
  // that reads it names none: a row value's column's, a parameter's or a
  // variable's declared one. Other values keep the collation they have.
  virtual void RestoreOwnCollation() {}
  // This value when it is a parameter, else nullptr: a statement run for
  // every row tells its parameters apart without a walk of the class
  // hierarchy.
  virtual TVXLParamValue* AsParam() { return nullptr; }

  // ---- Storage contract ----
  virtual bool GetIsNull() = 0;
  // Stores the flag only; SetNull also resets the data.
  virtual void SetNullFlag(bool Value) = 0;
  // Bytes of stored data.
  virtual int32_t GetDataSize() = 0;
  virtual void SetDataSize(int32_t Value) = 0;
  // Character and bytes: the current length (the declared size for Char,
  // GUID and Byte); large objects: the length of the data; else 0.
  virtual int32_t GetLength() = 0;
  // Sets the declared size.
  virtual void SetSize(int32_t Value) = 0;
  // The stream holding a large object's data; nullptr when there is none.
  virtual TVXLMemoryStream* GetDataStream() = 0;

  // Raw accessors: the data in the representation of the value's own type,
  // no conversion, NULL flag untouched. The string and byte readers fill S
  // and B, reusing their storage; a type without text or bytes leaves them
  // as passed.
  virtual void GetRawString(std::string& S) = 0;
  virtual void GetRawBytes(TVXLBytes& B) = 0;
  virtual bool GetRawBoolean() = 0;
  virtual int16_t GetRawSmallInt() = 0;
  virtual int32_t GetRawInteger() = 0;
  virtual int64_t GetRawLargeInt() = 0;
  virtual Decimal GetRawDecimal() = 0;
  virtual double GetRawFloat() = 0;
  virtual void SetRawString(std::string_view S) = 0;
  virtual void SetRawBytes(const TVXLBytes& B) = 0;
  // A large object's data becomes Count bytes read from Source's position.
  virtual void SetRawStream(TVXLStream& Source, int32_t Count) = 0;
  virtual void SetRawBoolean(bool V) = 0;
  virtual void SetRawSmallInt(int16_t V) = 0;
  virtual void SetRawInteger(int32_t V) = 0;
  virtual void SetRawLargeInt(int64_t V) = 0;
  virtual void SetRawDecimal(Decimal V) = 0;
  virtual void SetRawFloat(double V) = 0;

  // The raw text (or bytes) without copying where the storage allows it. A
  // value that cannot expose its storage fills Scratch and returns a view of
  // it. The view is valid until the value or Scratch changes. Comparisons
  // read through these so that a compare allocates nothing.
  virtual std::string_view GetRawTextView(std::string& Scratch);
  virtual std::span<const uint8_t> GetRawBytesView(TVXLBytes& Scratch);

  // The raw text as the value holds it: Held, then Blanks blank characters,
  // then Tail and TailBlanks blanks. Together they are GetRawTextView. A
  // fixed-length text (Char, GUID) may hold less than its length and read
  // the rest as blanks; a concatenation may keep the blanks of its first
  // operand as a count before the second (Tail). Tail is empty and
  // TailBlanks 0 unless Blanks stand between characters. Readers that can
  // work on these parts (comparisons that ignore trailing blanks, a
  // substring, a concatenation, a copy into another text) use this so that
  // a large declared length is never spelled out.
  struct TVXLHeldText {
    std::string_view Held;
    int64_t Blanks = 0;
    std::string_view Tail{};
    int64_t TailBlanks = 0;

    int64_t Size() const {
      return static_cast<int64_t>(Held.size()) + Blanks + static_cast<int64_t>(Tail.size()) + TailBlanks;
    }
    // The characters from 0-based Start, at most Count of them, spelled out.
    std::string Spell(int64_t Start, int64_t Count) const;
  };
  virtual TVXLHeldText GetRawTextHeld(std::string& Scratch) { return {GetRawTextView(Scratch), 0}; }
  // The text where trailing blanks do not count: the held part when all its
  // blanks trail, else the whole text.
  std::string_view GetRawTextUnpadded(std::string& Scratch);
  // A text type's raw text set to Head, Blanks blanks, then Tail, as far as
  // the type keeps it (a Char is cut to its length). A value that can keep
  // the blanks as a count does; this one spells out only what it keeps.
  virtual void SetRawTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail);
  // A text type's raw text set to Source's text (a text type too), its
  // blanks carried as counts where this value keeps them so.
  void SetRawTextFrom(TVXLValue& Source);

  std::string RawString();
  TVXLBytes RawBytes();

  // ---- Copies ----
  // Source converted into this value's own type; NULL makes this NULL.
  virtual void Assign(TVXLValue& Source);
  // WithType False: Assign. WithType True: an exact copy of Source's type
  // attributes and data (a Decimal rounded to the copied scale; Char, GUID
  // and Byte also take Source's declared size).
  virtual void AssignValue(TVXLValue& Source, bool WithType);
  // An SQL assignment (SET, RETURN, FETCH INTO): Assign, but the target
  // stays what it was declared as. A parameter's Assign from another
  // parameter also takes that one's name and direction, as a copy of a
  // parameter list wants; an OUT parameter set from an IN one must stay OUT.
  virtual void AssignContent(TVXLValue& Source) { Assign(Source); }

  // ---- Stream form ----
  // A Boolean NULL flag (1 = NULL, nothing follows); then by own type:
  // character and bytes a 32-bit length and the bytes; large objects a
  // 32-bit count and the data; Boolean 1 byte; SmallInt 2; Integer, Date,
  // Time, year-month interval 4; BigInt, Timestamp, day-time interval 8;
  // Float an 8-byte double; Decimal 8 bytes. The form carries no type: the
  // reader must hold a value of the writer's type.
  virtual void SaveToStream(TVXLMemoryStream& Stream);
  // Reads the form; a Decimal is rounded to this value's scale. A large
  // object's count is bounded by the bytes the stream still holds.
  virtual void LoadFromStream(TVXLMemoryStream& Stream);

  // Makes the value NULL (its data reset to the empty default of its type
  // first) or non-NULL (flag only: the data is then the empty default, or
  // what was stored while NULL).
  void SetNull(bool Value);

  // ---- Record buffers of the dataset components ----
  // Copies the value into the field buffer of BufferSize bytes and returns
  // True when the value is not NULL; with a nil Buffer (or a NULL value)
  // nothing is written. Layout by own type: character the characters and a
  // 0 byte, cut to fit; bytes the bytes, cut to fit; Boolean 1 byte (native:
  // 2 bytes, FFFF for True); SmallInt 2; Integer, Date, Time, year-month
  // interval 4; BigInt, day-time interval 8; Float 8; Decimal 8 (native: a
  // TVXLBcd of precision 32 at the value's scale); Timestamp 8 (native: the
  // milliseconds as a double). A fixed-width field is written only when the
  // buffer holds its whole width. Large objects and unknown types write
  // nothing. Nothing is ever written beyond BufferSize bytes.
  bool GetFieldData(void* Buffer, int32_t BufferSize, bool NativeFormat);
  // Sets the value from such a buffer (never reading beyond BufferSize);
  // a nil Buffer makes the value NULL. Otherwise the value becomes non-NULL
  // first. Character: up to the first 0 byte; VarByte: a 16-bit length and
  // the bytes; Byte: the declared size from the start; the others as
  // written. A buffer too short for a fixed-width field stores nothing.
  void SetFieldData(const void* Buffer, int32_t BufferSize, bool NativeFormat);

  // ---- Conversions ----
  // GetAs: the value read as the representation, converted from its own
  // type; the NULL flag is not looked at (a NULL value reads as the empty
  // default of its type), except by GetAsVariant. A failure raises with
  // ShowValue False and the value's own text.
  std::string GetAsString();
  TVXLBytes GetAsBytes();
  bool GetAsBoolean();
  int16_t GetAsSmallInt();
  int32_t GetAsInteger();
  int64_t GetAsLargeInt();
  Decimal GetAsDecimal();
  double GetAsFloat();
  int32_t GetAsDate();
  int32_t GetAsTime();
  int64_t GetAsTimestamp();
  double GetAsDateTime();
  int32_t GetAsYearMonthInterval();
  int64_t GetAsDayTimeInterval();
  int32_t GetAsYearMonthIntervalIn(TVXLDataSubTypeCode InSubType);
  int64_t GetAsDayTimeIntervalIn(TVXLDataSubTypeCode InSubType);
  TVXLVariant GetAsVariant();

  // SetAs: the value made non-NULL, then given the representation converted
  // into its own type. A failure raises with ShowValue True and the text of
  // the incoming value, leaving the value non-NULL with its previous data.
  void SetAsString(std::string_view V);
  // Head, Blanks blanks and Tail: a text type takes them through
  // SetRawTextSpaced, any other type as the spelled-out text.
  void SetAsTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail);
  void SetAsBytes(const TVXLBytes& V);
  void SetAsBoolean(bool V);
  void SetAsSmallInt(int16_t V);
  void SetAsInteger(int32_t V);
  void SetAsLargeInt(int64_t V);
  void SetAsDecimal(Decimal V);
  // SetAsDecimal of V, the four-place form of an exact value that lies
  // Rest's side of it (the sign of the exact value less V): a DECIMAL of
  // fewer places is rounded once, from the exact value.
  void SetAsDecimalRounded(Decimal V, int32_t Rest);
  // Where the exact value of a computed DECIMAL lies against the four
  // places it holds, as KeepDecimalRest recorded it; 0 (on them) once the
  // value holds anything else.
  int32_t GetDecimalRest();
  // Records Rest for the DECIMAL V this value holds now (nothing when it
  // holds another value): a computation's result keeps what its rounding
  // to four places dropped for the value it is stored into.
  void KeepDecimalRest(Decimal V, int32_t Rest);
  // Into a DECIMAL of fewer than four places, text and a Float are rounded
  // once, from the decimal value they spell or stand for.
  void SetAsFloat(double V);
  // A day number or timestamp off the calendar (before 0001-01-01, after
  // 9999-12-31), or a time off the day (below 0 or from 86,400,000 ms on),
  // raises the range error and leaves the value as it was; so does
  // SetAsInteger of such a time into a TIME value.
  void SetAsDate(int32_t V);
  void SetAsTime(int32_t V);
  void SetAsTimestamp(int64_t V);
  // SetAsDate, SetAsTime and SetAsTimestamp for a value the engine holds
  // already, taken as it is even off the calendar or the day: a copy or a
  // step of a value read back never fails on what an older release stored.
  void CarryDate(int32_t V);
  void CarryTime(int32_t V);
  void CarryTimestamp(int64_t V);
  void SetAsDateTime(double V);
  void SetAsYearMonthInterval(int32_t V);
  void SetAsDayTimeInterval(int64_t V);
  void SetAsYearMonthIntervalFrom(int32_t V, TVXLDataSubTypeCode FromSubType);
  void SetAsDayTimeIntervalFrom(int64_t V, TVXLDataSubTypeCode FromSubType);
  // Null and Empty make the value NULL.
  void SetAsVariant(const TVXLVariant& V);

  // A plain number stored into an interval of a single-field subtype, in
  // that field's unit (YEAR, MONTH; DAY, HOUR, MINUTE, SECOND, MSECOND). A
  // composite subtype raises the conversion error; a count the interval
  // cannot hold raises the range error.
  void SetYearMonthIntervalUnits(int32_t N);
  void SetDayTimeIntervalUnits(int64_t N);

 protected:
  // The detail texts of the three value errors (the range detail names this
  // value's type).
  static std::string TruncationDetail();
  std::string RangeDetail() const;
  static std::string ConversionDetail();

  // Raise through the virtual raisers (the calls value code makes, so that
  // control never continues past a failure whatever an override does).
  [[noreturn]] void FailTruncation(const std::string& ValueText, bool ShowValue);
  [[noreturn]] void FailRange(const std::string& ValueText, bool ShowValue);
  [[noreturn]] void FailConversion(const std::string& ValueText, bool ShowValue);

  // The text naming the value in a read error: its own text, or the empty
  // text when even that cannot be formed.
  std::string ErrorText();

  int32_t DataType_ = 0;
  int32_t SubType_ = 0;
  int32_t Scale_ = 0;
  int32_t Collation_ = 0;

 private:
  // KeepDecimalRest's record: valid while the value holds RestOf_.
  Decimal RestOf_ = 0;
  int32_t Rest_ = 0;

  // I stored into this whole-number value (SMALLINT, INTEGER or BIGINT):
  // false, with nothing stored, when I does not fit the type.
  bool SetRawWhole(int64_t I);
};

// ---- Equality and order ----

// Both NULL: True; one NULL: False. Text compares ignoring case and trailing
// blanks in the engine's own order; bytes and BLOBs bytewise; numbers of
// different types by their numeric values; other type pairs convert B to A's
// type (a conversion that fails raises its error).
bool ValuesEqual(TVXLValue& A, TVXLValue& B);

// -1, 0 or 1. NULL sorts before every value. Text compares under Collation
// (the values' own collations are not consulted), over at most
// PartialLength characters when it is above 0; bytes unsigned bytewise, the
// longer greater on a common prefix; Boolean False before True; numbers of
// different types by their numeric values; other type pairs convert B to A's
// type first. Unknown types compare equal. Allocates nothing when both values
// have the same type.
int32_t CompareValues(TVXLValue& A, TVXLValue& B, int32_t PartialLength, bool CaseInsensitive,
                      int32_t Collation);

}  // namespace vxl
