// The two general-purpose value cells: one that holds its own data and one
// that forwards to another value.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "foundation/vxlmemstream.h"
#include "sql/vxlvalue.h"

namespace vxl {

// A value that keeps its NULL flag and its data itself: constants,
// parameters, variables, results and keys.
//
// The data lives in a memory stream it owns, laid out by type from offset 0
// (numbers little-endian):
//   VarChar, VarByte   32-bit length, then the characters or bytes
//   Char, GUID         at most DeclaredSize characters; the value reads
//                      padded with blanks to exactly DeclaredSize
//   Byte               at most DeclaredSize bytes; the value reads padded
//                      with zero bytes to exactly DeclaredSize
//   BLOB, CLOB         the bytes themselves; the stream's size is the length
//   Boolean 1 byte, SmallInt 2, Integer/Date/Time/year-month interval 4,
//   BigInt/Timestamp/day-time interval 8, Float 8 (double), Decimal 8
// The stream may be longer than the layout needs; bytes beyond are not part
// of the value. A type change keeps the data bytes: callers store new data or
// make the value NULL right after changing the type.
//
// The stream holds what the value holds, never what its declared size could
// hold: a VarChar(1000000000) with three characters keeps seven bytes, and a
// Char(1000000000) given three characters keeps three. The padding of a
// Char, GUID or Byte is added when the value is read whole (GetRawString,
// GetRawBytes and the views, which pad the stream in place once so that
// later reads copy nothing); GetRawTextHeld reads a Char or GUID without
// spelling out its padding. A Char or Byte that has never been given data
// reads as empty. The declared size is what callers read as the value's
// size; GetStorageSize gives the bytes its layout takes at that size, for
// buffers a caller sizes itself.
//
// A text (Char, GUID or VarChar) set through SetRawTextSpaced keeps a run of
// blanks between its characters as a count: the stream holds the
// characters before and after it, and the run is spelled out in place the
// first time the value is read or changed other than through
// GetRawTextHeld, GetLength or GetIsNull. A concatenation whose first
// operand is a Char of a large declared length is kept so, in memory in
// proportion to its characters.
//
// Size limits apply to VarChar and VarByte of a size-limited value (a
// parameter or a variable: SizeLimited passed at construction):
//   - with CheckSize (the default) and a declared size N > 0, a text longer
//     than N once its trailing blanks are cut, or more than N bytes, raises
//     the truncation error and stores nothing; a longer text of trailing
//     blanks is cut to N;
//   - without CheckSize, a text is cut to N characters; bytes are stored whole.
// A value that is not size-limited stores texts and bytes whole. Char, GUID
// and Byte are always cut to their declared size (and read padded to it),
// without error.
class TVXLContainedValue : public TVXLValue {
 public:
  // A NULL value of type 0.
  explicit TVXLContainedValue(bool SizeLimited = false);

  bool GetSizeLimited() const { return SizeLimited_; }
  // The declared size when size-limited, else 0.
  int32_t GetDeclaredSize() const { return SizeLimited_ ? DeclaredSize_ : 0; }
  bool GetCheckSize() const { return CheckSize_; }
  void SetCheckSize(bool Value) { CheckSize_ = Value; }

  // Type changes keep the attributes normalised and the data stream sized
  // for the new layout.
  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;
  void SetScale(int32_t Value) override;
  void SetCollation(int32_t Value) override;

  bool GetIsNull() override { return IsNull_; }
  void SetNullFlag(bool Value) override { IsNull_ = Value; }
  int32_t GetDataSize() override {
    SpellOutGap();
    return static_cast<int32_t>(Data_.GetSize());
  }
  void SetDataSize(int32_t Value) override {
    SpellOutGap();
    Data_.SetSize(Value);
  }
  int32_t GetLength() override;
  // Declared size N of character, bytes and large objects (0 for the other
  // types). A size outside 0 .. MaxDeclaredSize raises the range error and
  // changes nothing. No storage is reserved: data beyond a smaller size is
  // cut (a Char or Byte that holds data reads cut or padded to exactly N),
  // and a VarChar or VarByte keeps its content as it is.
  void SetSize(int32_t Value) override;
  // The bytes the layout takes at the declared size, by the type rules with
  // the 4-byte prefix: VarChar(20) 24, Char(20) 20, Integer 4, BLOB(N) N.
  int32_t GetStorageSize() const;
  TVXLMemoryStream* GetDataStream() override {
    SpellOutGap();
    return &Data_;
  }

  void GetRawString(std::string& S) override;
  void GetRawBytes(TVXLBytes& B) override;
  bool GetRawBoolean() override { return ReadAt<uint8_t>() != 0; }
  int16_t GetRawSmallInt() override { return ReadAt<int16_t>(); }
  int32_t GetRawInteger() override { return ReadAt<int32_t>(); }
  int64_t GetRawLargeInt() override { return ReadAt<int64_t>(); }
  Decimal GetRawDecimal() override { return ReadAt<int64_t>(); }
  double GetRawFloat() override { return ReadAt<double>(); }
  void SetRawString(std::string_view S) override;
  void SetRawBytes(const TVXLBytes& B) override;
  void SetRawStream(TVXLStream& Source, int32_t Count) override;
  void SetRawBoolean(bool V) override { WriteAt<uint8_t>(V ? 1 : 0); }
  void SetRawSmallInt(int16_t V) override { WriteAt(V); }
  void SetRawInteger(int32_t V) override { WriteAt(V); }
  void SetRawLargeInt(int64_t V) override { WriteAt(V); }
  void SetRawDecimal(Decimal V) override { WriteAt<int64_t>(V); }
  void SetRawFloat(double V) override { WriteAt(V); }

  std::string_view GetRawTextView(std::string& Scratch) override;
  std::span<const uint8_t> GetRawBytesView(TVXLBytes& Scratch) override;
  TVXLHeldText GetRawTextHeld(std::string& Scratch) override;
  void SetRawTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail) override;

  // SetNull (False), then SetRawTextSpaced (Left's text followed by Head,
  // Blanks, Tail), in time that grows with what is added rather than with
  // Left's text: the storage holding Left's text is taken over and the rest
  // appended to it (growing by doubling), and Left is left holding this
  // value's former storage, a text of its own type that is not to be read
  // before it is set again. Done only where it sets what SetRawTextSpaced
  // would: a character type on both sides with the same layout (VarChar,
  // or Char and GUID), Left not NULL and holding its whole text (no blanks
  // kept as a count, a Char held to its length), a result spelled out (as
  // few blanks as SetRawTextSpaced spells out) and, for a VarChar, no size
  // limit; else answers False and changes nothing.
  bool TakeTextAppending(TVXLContainedValue& Left, std::string_view Head, int64_t Blanks, std::string_view Tail);

  // SetAsBytes (Left's bytes followed by Tail) the same way: Left's
  // storage taken over and Tail appended, Left left holding this value's
  // former storage, not to be read before it is set again. Done only for a
  // VarByte with no size limit or a byte large object, of the same type
  // and subtype on both sides, Left not NULL; else answers False and
  // changes nothing.
  bool TakeBytesAppending(TVXLContainedValue& Left, std::span<const uint8_t> Tail);

 private:
  // The blanks kept as a count (Gap_ after the first GapAt_ held
  // characters) written out into the stream.
  void SpellOutGap();
  // The stored content of a text or byte type, without copying; for Char,
  // GUID and Byte only what is held, without the padding.
  std::span<const uint8_t> Content();
  // Char, GUID and Byte: the characters or bytes still to add to Content to
  // make the declared size; 0 for the other types.
  int64_t PadCount();
  // Char, GUID, Byte: the stream padded in place to the declared size.
  void PadInPlace();

  // Fixed-width numbers at offset 0; a short stream reads as 0.
  template <typename T>
  T ReadAt() {
    T V{};
    if (Data_.GetSize() >= static_cast<int64_t>(sizeof(T))) std::memcpy(&V, Data_.GetBuffer().data(), sizeof(T));
    return V;
  }
  template <typename T>
  void WriteAt(T V) {
    Gap_ = 0;
    Data_.SetPosition(0);
    Data_.WriteRaw(&V, static_cast<int32_t>(sizeof(T)));
  }

  // After a type change to (Size, Storage): the data stream sized for the
  // new layout, or the declared size set again when the length moved.
  void KeepLayout(int32_t Size, int32_t Storage);
  void WriteVarText(std::string_view S);
  void WriteVarBytes(const TVXLBytes& B);
  // Char, GUID, Byte: the first Count bytes of Data, at most the declared
  // size, become the held content.
  void WriteFixed(const void* Data, size_t Count);

  bool IsNull_ = true;
  bool SizeLimited_;
  bool CheckSize_ = true;
  int32_t DeclaredSize_ = 0;
  TVXLMemoryStream Data_;
  // Blanks not held in Data_, read after the first GapAt_ characters of the
  // content; 0 for a value held whole.
  int64_t Gap_ = 0;
  int32_t GapAt_ = 0;
};

// A value that owns nothing: every storage operation goes to the value it
// references, which can be swapped at any time (an expression node bound in
// turn to the columns of successive rows). With no reference it reads as
// NULL (0, False, empty) and ignores every write.
//
// The referenced value is not owned; whoever frees it clears the reference
// first.
class TVXLReferencedValue : public TVXLValue {
 public:
  TVXLReferencedValue() = default;

  TVXLValue* GetReferencedValue() const { return Referenced_; }
  // References Value; when it is not nil, this value's type attributes become
  // Value's (copied, without the setters). nil keeps the attributes.
  virtual void SetReferencedValue(TVXLValue* Value);

  // Set the referenced value's attribute (when there is one), then this one's.
  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;
  void SetScale(int32_t Value) override;
  void SetCollation(int32_t Value) override;

  bool GetIsNull() override { return Referenced_ ? Referenced_->GetIsNull() : true; }
  void SetNullFlag(bool Value) override {
    if (Referenced_) Referenced_->SetNullFlag(Value);
  }
  int32_t GetDataSize() override { return Referenced_ ? Referenced_->GetDataSize() : 0; }
  void SetDataSize(int32_t Value) override {
    if (Referenced_) Referenced_->SetDataSize(Value);
  }
  int32_t GetLength() override { return Referenced_ ? Referenced_->GetLength() : 0; }
  void SetSize(int32_t Value) override {
    if (Referenced_) Referenced_->SetSize(Value);
  }
  TVXLMemoryStream* GetDataStream() override { return Referenced_ ? Referenced_->GetDataStream() : nullptr; }

  void GetRawString(std::string& S) override {
    if (Referenced_) Referenced_->GetRawString(S);
  }
  void GetRawBytes(TVXLBytes& B) override {
    if (Referenced_) Referenced_->GetRawBytes(B);
  }
  bool GetRawBoolean() override { return Referenced_ ? Referenced_->GetRawBoolean() : false; }
  int16_t GetRawSmallInt() override { return Referenced_ ? Referenced_->GetRawSmallInt() : 0; }
  int32_t GetRawInteger() override { return Referenced_ ? Referenced_->GetRawInteger() : 0; }
  int64_t GetRawLargeInt() override { return Referenced_ ? Referenced_->GetRawLargeInt() : 0; }
  Decimal GetRawDecimal() override { return Referenced_ ? Referenced_->GetRawDecimal() : 0; }
  double GetRawFloat() override { return Referenced_ ? Referenced_->GetRawFloat() : 0.0; }
  void SetRawString(std::string_view S) override {
    if (Referenced_) Referenced_->SetRawString(S);
  }
  void SetRawBytes(const TVXLBytes& B) override {
    if (Referenced_) Referenced_->SetRawBytes(B);
  }
  void SetRawStream(TVXLStream& Source, int32_t Count) override {
    if (Referenced_) Referenced_->SetRawStream(Source, Count);
  }
  void SetRawBoolean(bool V) override {
    if (Referenced_) Referenced_->SetRawBoolean(V);
  }
  void SetRawSmallInt(int16_t V) override {
    if (Referenced_) Referenced_->SetRawSmallInt(V);
  }
  void SetRawInteger(int32_t V) override {
    if (Referenced_) Referenced_->SetRawInteger(V);
  }
  void SetRawLargeInt(int64_t V) override {
    if (Referenced_) Referenced_->SetRawLargeInt(V);
  }
  void SetRawDecimal(Decimal V) override {
    if (Referenced_) Referenced_->SetRawDecimal(V);
  }
  void SetRawFloat(double V) override {
    if (Referenced_) Referenced_->SetRawFloat(V);
  }

  std::string_view GetRawTextView(std::string& Scratch) override {
    if (Referenced_) return Referenced_->GetRawTextView(Scratch);
    return {};
  }
  std::span<const uint8_t> GetRawBytesView(TVXLBytes& Scratch) override {
    if (Referenced_) return Referenced_->GetRawBytesView(Scratch);
    return {};
  }
  TVXLHeldText GetRawTextHeld(std::string& Scratch) override {
    if (Referenced_) return Referenced_->GetRawTextHeld(Scratch);
    return {};
  }
  void SetRawTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail) override {
    if (Referenced_) Referenced_->SetRawTextSpaced(Head, Blanks, Tail);
  }

 private:
  TVXLValue* Referenced_ = nullptr;
};

}  // namespace vxl
