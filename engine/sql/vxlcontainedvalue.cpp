#include "sql/vxlcontainedvalue.h"

#include <algorithm>
#include <cstring>

#include "foundation/vxlconvert.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

constexpr int32_t LengthPrefixSize = 4;
// Runs of blanks up to this long are spelled out in a text rather than kept
// as a count.
constexpr int64_t SpelledBlanks = 1024;

bool IsVarLength(int32_t DataType, int32_t SubType) {
  return (DataType == DataTypeCharacter && SubType == SubTypeVarChar) ||
         (DataType == DataTypeBytes && SubType == SubTypeVarByte);
}

// Char, GUID and Byte: held up to their declared size, read padded to it.
bool IsFixedLength(int32_t DataType, int32_t SubType) {
  return (DataType == DataTypeCharacter || DataType == DataTypeBytes) && !IsVarLength(DataType, SubType);
}

// What a fixed-length value reads as beyond what it holds.
uint8_t PadOf(int32_t DataType) { return DataType == DataTypeCharacter ? ' ' : 0; }

}  // namespace

TVXLContainedValue::TVXLContainedValue(bool SizeLimited) : SizeLimited_(SizeLimited) {}

// ---------------------------------------------------------------- attributes

void TVXLContainedValue::SetDataType(int32_t Value) {
  if (Value == DataType_) return;
  int32_t Size = GetLength();
  int32_t Storage = GetDataSize();
  SetTypeAttributes(Value, DataType_, SubType_, Size, Storage, Scale_, Collation_);
  KeepLayout(Size, Storage);
}

void TVXLContainedValue::SetSubType(int32_t Value) {
  if (Value == SubType_) return;
  int32_t Size = GetLength();
  int32_t Storage = GetDataSize();
  SetTypeSubType(DataType_, Value, SubType_, Size, Storage, Scale_, Collation_);
  KeepLayout(Size, Storage);
}

void TVXLContainedValue::KeepLayout(int32_t Size, int32_t Storage) {
  if (GetLength() != Size) {
    SetSize(Size);
    return;
  }
  // A type without a declared size keeps none from the type it had.
  if (DataType_ < DataTypeCharacter || DataType_ > DataTypeLargeObject) {
    DeclaredSize_ = 0;
    // A fixed-width type holds its width; the type rules gave it as Storage.
    if (Storage > 0 && Storage != GetDataSize()) Data_.SetSize(Storage);
  }
  // Character, bytes and large objects keep the bytes they hold: their
  // storage follows what is stored, never the declared size.
}

void TVXLContainedValue::SetScale(int32_t Value) {
  if (Value != Scale_) SetTypeScale(DataType_, SubType_, Value, Scale_);
}

void TVXLContainedValue::SetCollation(int32_t Value) {
  if (Value != Collation_) SetTypeCollation(DataType_, SubType_, Value, Collation_);
}

void TVXLContainedValue::SetSize(int32_t Value) {
  const bool Sized = DataType_ >= DataTypeCharacter && DataType_ <= DataTypeLargeObject;
  if (Sized && !IsValidDeclaredSize(Value)) FailRange(IntToStr(Value), true);
  int32_t Storage = 0;  // the layout's size, never reserved here
  SetTypeSize(DataType_, SubType_, Value, DeclaredSize_, Storage, false);
  if (!Sized) return;
  // The data follows the content, up to the declared size: nothing is
  // reserved for a size that is only declared (a VarChar(1000000000) holding
  // three characters holds seven bytes). Data beyond a smaller size is cut;
  // a Char or Byte reads padded to the new size without holding the padding.
  if (IsVarLength(DataType_, SubType_)) return;  // the prefix bounds the content
  const auto Held = static_cast<int32_t>(Data_.GetSize());
  if (Gap_ == 0) {
    if (Held > Value) Data_.SetSize(Value);
    return;
  }
  // Blanks kept as a count stay a count: a cut within them or before them
  // leaves the characters before them, one after them shortens the rest.
  if (GapAt_ + Gap_ >= Value) {
    Data_.SetSize(std::min(GapAt_, Value));
    Gap_ = 0;
  } else if (Held + Gap_ > Value) {
    Data_.SetSize(Value - Gap_);
  }
}

int32_t TVXLContainedValue::GetStorageSize() const {
  int32_t Size = 0, Storage = 0;
  switch (DataType_) {
    case DataTypeCharacter:
    case DataTypeBytes:
    case DataTypeLargeObject:
      SetTypeSize(DataType_, SubType_, DeclaredSize_, Size, Storage, false);
      return Storage;
    default: return DataTypeStorageSize(DataType_, 0);
  }
}

int32_t TVXLContainedValue::GetLength() {
  switch (DataType_) {
    case DataTypeCharacter:
    case DataTypeBytes:
      return IsVarLength(DataType_, SubType_) ? static_cast<int32_t>(ReadAt<int32_t>() + Gap_) : DeclaredSize_;
    case DataTypeLargeObject: return GetDataSize();
    default: return 0;
  }
}

// ------------------------------------------------------------------ raw data

std::span<const uint8_t> TVXLContainedValue::Content() {
  const auto Size = static_cast<int32_t>(Data_.GetSize());
  const uint8_t* Base = Data_.GetBuffer().data();
  if (DataType_ == DataTypeLargeObject) return {Base, static_cast<size_t>(Size)};
  if (IsVarLength(DataType_, SubType_)) {
    // The stored length, cut to what the stream holds.
    const int32_t Length = std::clamp(ReadAt<int32_t>(), 0, std::max(Size - LengthPrefixSize, 0));
    return {Base + (Length > 0 ? LengthPrefixSize : 0), static_cast<size_t>(Length)};
  }
  // Char, GUID, Byte: what is held, at most the declared size.
  return {Base, static_cast<size_t>(std::clamp(DeclaredSize_, 0, Size))};
}

int64_t TVXLContainedValue::PadCount() {
  if (!IsFixedLength(DataType_, SubType_)) return 0;
  return std::max<int64_t>(0, int64_t{DeclaredSize_} - Data_.GetSize() - Gap_);
}

void TVXLContainedValue::SpellOutGap() {
  if (Gap_ == 0) return;
  std::string Scratch;
  const TVXLHeldText T = GetRawTextHeld(Scratch);
  const std::string S = TVXLHeldText{T.Held, T.Blanks, T.Tail}.Spell(0, T.Size() - T.TailBlanks);
  Gap_ = 0;
  if (IsVarLength(DataType_, SubType_)) {
    Data_.SetPosition(0);
    Data_.WriteString(S);
    Data_.SetSize(Data_.GetPosition());
  } else {
    WriteFixed(S.data(), S.size());
  }
}

void TVXLContainedValue::PadInPlace() {
  const int64_t Count = PadCount();
  if (Count == 0) return;
  const int64_t Held = GetDataSize();
  Data_.SetSize(DeclaredSize_);
  std::memset(Data_.GetBuffer().data() + Held, PadOf(DataType_), static_cast<size_t>(Count));
}

std::string_view TVXLContainedValue::GetRawTextView(std::string& /*Scratch*/) {
  if (DataType_ != DataTypeCharacter && DataType_ != DataTypeLargeObject) return {};
  SpellOutGap();
  PadInPlace();
  const std::span<const uint8_t> C = Content();
  return {reinterpret_cast<const char*>(C.data()), C.size()};
}

std::span<const uint8_t> TVXLContainedValue::GetRawBytesView(TVXLBytes& /*Scratch*/) {
  if (DataType_ != DataTypeBytes && DataType_ != DataTypeLargeObject) return {};
  PadInPlace();
  return Content();
}

TVXLValue::TVXLHeldText TVXLContainedValue::GetRawTextHeld(std::string& /*Scratch*/) {
  if (DataType_ != DataTypeCharacter && DataType_ != DataTypeLargeObject) return {};
  const std::span<const uint8_t> C = Content();
  const std::string_view Text(reinterpret_cast<const char*>(C.data()), C.size());
  if (Gap_ == 0) return {Text, PadCount()};
  const size_t At = std::min(Text.size(), static_cast<size_t>(GapAt_));
  return {Text.substr(0, At), Gap_, Text.substr(At), PadCount()};
}

bool TVXLContainedValue::TakeTextAppending(TVXLContainedValue& Left, std::string_view Head, int64_t Blanks,
                                           std::string_view Tail) {
  const bool Fixed = IsFixedLength(DataType_, SubType_);
  if (&Left == this || DataType_ != DataTypeCharacter || Left.DataType_ != DataTypeCharacter ||
      IsFixedLength(Left.DataType_, Left.SubType_) != Fixed || Left.IsNull_ || Left.Gap_ != 0 ||
      Left.PadCount() != 0 || Blanks < 0 || Blanks > SpelledBlanks || (!Fixed && SizeLimited_ && DeclaredSize_ > 0))
    return false;
  const auto Held = static_cast<int64_t>(Left.Content().size());
  const int64_t Total = Held + static_cast<int64_t>(Head.size()) + Blanks + static_cast<int64_t>(Tail.size());
  // What SetRawTextSpaced keeps: a fixed-length text no more than its length.
  const int64_t Keep = Fixed ? std::min<int64_t>(Total, std::max(DeclaredSize_, 0)) : Total;
  const int64_t Prefix = Fixed ? 0 : LengthPrefixSize;
  if (Total > INT32_MAX || Prefix + Keep > TVXLMemoryStream::MaxSize) return false;
  Data_.SwapContent(Left.Data_);
  Gap_ = 0;
  IsNull_ = false;
  // Left's characters stand at Prefix (a VarChar of none may hold no prefix).
  Data_.SetSize(Prefix + std::min(Held, Keep));
  auto Append = [&](const char* Text, int64_t Count) {
    const int64_t At = Data_.GetSize();
    const int64_t N = std::min(Count, Prefix + Keep - At);
    if (N <= 0) return;
    Data_.SetSize(At + N);
    uint8_t* To = Data_.GetBuffer().data() + At;
    if (Text != nullptr)
      std::memcpy(To, Text, static_cast<size_t>(N));
    else
      std::memset(To, ' ', static_cast<size_t>(N));
  };
  Append(Head.data(), static_cast<int64_t>(Head.size()));
  Append(nullptr, Blanks);
  Append(Tail.data(), static_cast<int64_t>(Tail.size()));
  if (!Fixed) {
    const auto Length = static_cast<int32_t>(Keep);
    std::memcpy(Data_.GetBuffer().data(), &Length, sizeof Length);
  }
  Data_.SetPosition(Data_.GetSize());
  return true;
}

bool TVXLContainedValue::TakeBytesAppending(TVXLContainedValue& Left, std::span<const uint8_t> Tail) {
  const bool Var = DataType_ == DataTypeBytes && SubType_ == SubTypeVarByte;
  const bool Lob = DataType_ == DataTypeLargeObject && SubType_ != SubTypeCLOB;
  if (&Left == this || !(Var || Lob) || Left.DataType_ != DataType_ || Left.SubType_ != SubType_ || Left.IsNull_ ||
      Left.Gap_ != 0 || (Var && SizeLimited_ && DeclaredSize_ > 0))
    return false;
  const auto Held = static_cast<int64_t>(Left.Content().size());
  const int64_t Total = Held + static_cast<int64_t>(Tail.size());
  const int64_t Prefix = Var ? LengthPrefixSize : 0;
  if (Total > INT32_MAX || Prefix + Total > TVXLMemoryStream::MaxSize) return false;
  Data_.SwapContent(Left.Data_);
  Gap_ = 0;
  IsNull_ = false;
  // Left's bytes stand at Prefix (a VarByte of none may hold no prefix).
  Data_.SetSize(Prefix + Held);
  if (!Tail.empty()) {
    Data_.SetSize(Prefix + Total);
    std::memcpy(Data_.GetBuffer().data() + Prefix + Held, Tail.data(), Tail.size());
  }
  if (Var) {
    const auto Length = static_cast<int32_t>(Total);
    std::memcpy(Data_.GetBuffer().data(), &Length, sizeof Length);
  }
  Data_.SetPosition(Data_.GetSize());
  return true;
}

void TVXLContainedValue::SetRawTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail) {
  // A short run is spelled out at once; so is any text of a type that does
  // not keep the count (a size-limited VarChar checks and cuts the whole).
  const bool Fixed = IsFixedLength(DataType_, SubType_);
  const int64_t Total = static_cast<int64_t>(Head.size()) + Blanks + static_cast<int64_t>(Tail.size());
  if (DataType_ != DataTypeCharacter || Blanks <= SpelledBlanks || Total > INT32_MAX ||
      (!Fixed && SizeLimited_ && DeclaredSize_ > 0)) {
    TVXLValue::SetRawTextSpaced(Head, Blanks, Tail);
    return;
  }
  Gap_ = 0;
  if (Fixed && (Tail.empty() || static_cast<int64_t>(Head.size()) + Blanks >= DeclaredSize_)) {
    WriteFixed(Head.data(), Head.size());  // the blanks are the padding
    return;
  }
  std::string Held(Head);
  Held.append(Fixed ? Tail.substr(0, static_cast<size_t>(DeclaredSize_ - static_cast<int64_t>(Head.size()) - Blanks))
                    : Tail);
  if (Fixed) {
    WriteFixed(Held.data(), Held.size());
  } else {
    Data_.SetPosition(0);
    Data_.WriteString(Held);
    Data_.SetSize(Data_.GetPosition());
  }
  Gap_ = Blanks;
  GapAt_ = static_cast<int32_t>(Head.size());
}

void TVXLContainedValue::GetRawString(std::string& S) {
  if (DataType_ != DataTypeCharacter && DataType_ != DataTypeLargeObject) return;
  SpellOutGap();
  const std::span<const uint8_t> C = Content();
  S.assign(reinterpret_cast<const char*>(C.data()), C.size());
  S.append(static_cast<size_t>(PadCount()), ' ');
}

void TVXLContainedValue::GetRawBytes(TVXLBytes& B) {
  if (DataType_ != DataTypeBytes && DataType_ != DataTypeLargeObject) return;
  const std::span<const uint8_t> C = Content();
  B.assign(C.begin(), C.end());
  B.resize(B.size() + static_cast<size_t>(PadCount()), 0);
}

void TVXLContainedValue::WriteFixed(const void* Data, size_t Count) {
  Gap_ = 0;
  // Only what is given is held: the padding is added when the value is read.
  const int32_t Held = static_cast<int32_t>(std::min(Count, static_cast<size_t>(std::max(DeclaredSize_, 0))));
  Data_.SetSize(Held);
  Data_.SetPosition(0);
  Data_.WriteRaw(Data, Held);
}

void TVXLContainedValue::WriteVarText(std::string_view S) {
  Gap_ = 0;
  size_t Count = S.size();
  if (SizeLimited_ && DeclaredSize_ > 0) {
    const size_t Limit = static_cast<size_t>(DeclaredSize_);
    if (CheckSize_ && static_cast<size_t>(TrimmedLength(S)) > Limit) FailTruncation(std::string(S), true);
    Count = std::min(Count, Limit);
  }
  Data_.SetPosition(0);
  Data_.WriteString(S.substr(0, Count));
  Data_.SetSize(Data_.GetPosition());  // nothing of an earlier, longer text stays held
}

void TVXLContainedValue::WriteVarBytes(const TVXLBytes& B) {
  if (SizeLimited_ && CheckSize_ && DeclaredSize_ > 0 && B.size() > static_cast<size_t>(DeclaredSize_))
    FailTruncation(BytesToHex(B), true);
  Data_.SetPosition(0);
  Data_.WriteBytes(B);
  Data_.SetSize(Data_.GetPosition());
}

void TVXLContainedValue::SetRawString(std::string_view S) {
  Gap_ = 0;
  switch (DataType_) {
    case DataTypeCharacter:
      if (SubType_ == SubTypeVarChar) {
        WriteVarText(S);
      } else {
        WriteFixed(S.data(), S.size());
      }
      break;
    case DataTypeLargeObject:
      Data_.SetSize(static_cast<int64_t>(S.size()));
      Data_.SetPosition(0);
      Data_.WriteRaw(S.data(), static_cast<int32_t>(S.size()));
      break;
    default: break;
  }
}

void TVXLContainedValue::SetRawBytes(const TVXLBytes& B) {
  Gap_ = 0;
  switch (DataType_) {
    case DataTypeBytes:
      if (SubType_ == SubTypeVarByte) {
        WriteVarBytes(B);
      } else {
        WriteFixed(B.data(), B.size());
      }
      break;
    case DataTypeLargeObject:
      Data_.SetSize(static_cast<int64_t>(B.size()));
      Data_.SetPosition(0);
      Data_.WriteRaw(B.data(), static_cast<int32_t>(B.size()));
      break;
    default: break;
  }
}

void TVXLContainedValue::SetRawStream(TVXLStream& Source, int32_t Count) {
  if (&Source == &Data_) return;  // already its own data
  Gap_ = 0;
  Count = std::max(Count, 0);
  Data_.SetSize(Count);
  if (Count > 0) Data_.LoadFromStream(Source, Count);
}

// ---------------------------------------------------------- referenced value

void TVXLReferencedValue::SetReferencedValue(TVXLValue* Value) {
  Referenced_ = Value;
  if (!Value) return;
  DataType_ = Value->GetDataType();
  SubType_ = Value->GetSubType();
  Scale_ = Value->GetScale();
  Collation_ = Value->GetCollation();
}

void TVXLReferencedValue::SetDataType(int32_t Value) {
  if (Referenced_) Referenced_->SetDataType(Value);
  DataType_ = Value;
}

void TVXLReferencedValue::SetSubType(int32_t Value) {
  if (Referenced_) Referenced_->SetSubType(Value);
  SubType_ = Value;
}

void TVXLReferencedValue::SetScale(int32_t Value) {
  if (Referenced_) Referenced_->SetScale(Value);
  Scale_ = Value;
}

void TVXLReferencedValue::SetCollation(int32_t Value) {
  if (Referenced_) Referenced_->SetCollation(Value);
  Collation_ = Value;
}

}  // namespace vxl
