/*
 * Carries out the storage-independent part of a value: raising its errors, holding text with
 * blanks as counts, switching NULL, exact copies and the binary stream form. SetNull, AssignValue,
 * SaveToStream and LoadFromStream each switch on DataType_ and move the data through the raw
 * accessor of matching width, so a new data type needs a case in all four. The raw accessors leave
 * the NULL flag alone, which is why the copying and loading paths settle the flag through SetNull
 * before they store data. Text copies go through GetRawTextHeld and SetRawTextSpaced, so that long
 * runs of blanks travel as numbers until a target has to spell them out.
 */
#include "sql/vxlvalue.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "foundation/vxlmath.h"

namespace vxl {

namespace {

constexpr std::string_view ValueErrorText = "An error occurred with the %s %s (%s)";

// Fills the three places of the message in order. A failed conversion of abc reads "An error
// occurred with the value abc (A conversion error occurred)".
[[noreturn]] void RaiseValueError(const std::string& ValueText, const std::string& Detail) {
  RaiseVXLError(ValueErrorCode, ValueErrorText, {"value", ValueText, Detail});
}

}  // namespace

std::string TVXLValue::TruncationDetail() { return "The value would result in truncation"; }

// Names the type this value has at the moment of the call, so a range error raised after a type
// change reports the new type.
std::string TVXLValue::RangeDetail() const {
  return FormatVXLMessage("The value is out of the range of permissible values for the %s type",
                          {DataTypeName(DataType_, SubType_)});
}

std::string TVXLValue::ConversionDetail() { return "A conversion error occurred"; }

void TVXLValue::RaiseTruncationError(const std::string& ValueText, bool /*ShowValue*/) {
  RaiseValueError(ValueText, TruncationDetail());
}

void TVXLValue::RaiseRangeError(const std::string& ValueText, bool /*ShowValue*/) {
  RaiseValueError(ValueText, RangeDetail());
}

void TVXLValue::RaiseConversionError(const std::string& ValueText, bool /*ShowValue*/) {
  RaiseValueError(ValueText, ConversionDetail());
}

void TVXLValue::FailTruncation(const std::string& ValueText, bool ShowValue) {
  RaiseTruncationError(ValueText, ShowValue);
  RaiseValueError(ValueText, TruncationDetail());
}

void TVXLValue::FailRange(const std::string& ValueText, bool ShowValue) {
  RaiseRangeError(ValueText, ShowValue);
  RaiseValueError(ValueText, RangeDetail());
}

void TVXLValue::FailConversion(const std::string& ValueText, bool ShowValue) {
  RaiseConversionError(ValueText, ShowValue);
  RaiseValueError(ValueText, ConversionDetail());
}

// The raw reader leaves the string as passed for a type without text, so clearing Scratch first
// makes such a value read as empty rather than as what an earlier call left there.
std::string_view TVXLValue::GetRawTextView(std::string& Scratch) {
  Scratch.clear();
  GetRawString(Scratch);
  return Scratch;
}

// Scratch is cleared for the same reason as in GetRawTextView: a type without bytes must give an
// empty span.
std::span<const uint8_t> TVXLValue::GetRawBytesView(TVXLBytes& Scratch) {
  Scratch.clear();
  GetRawBytes(Scratch);
  return Scratch;
}

// Walks the four parts in order, using up Start as parts are skipped and Count as characters are
// taken. With Held "ab", 3 blanks and Tail "c", Spell(1, 4) takes "b" from Held, then the 3
// blanks, and never reaches the tail.
std::string TVXLValue::TVXLHeldText::Spell(int64_t Start, int64_t Count) const {
  std::string S;
  Start = std::max<int64_t>(Start, 0);
  // The inner max keeps the upper bound at 0 when Start lies past the end; clamp needs its bounds
  // in order, and the result is then an empty string.
  Count = std::clamp<int64_t>(Count, 0, std::max<int64_t>(Size() - Start, 0));
  S.reserve(static_cast<size_t>(Count));
  // Each part in turn: the characters of it that fall in [Start, Start + Count).
  auto Take = [&](std::string_view Text, int64_t Blanks) {
    for (int Part = 0; Part < 2 && Count > 0; ++Part) {
      const int64_t Length = Part == 0 ? static_cast<int64_t>(Text.size()) : Blanks;
      if (Start >= Length) {
        Start -= Length;
        continue;
      }
      const int64_t N = std::min(Count, Length - Start);
      if (Part == 0)
        S.append(Text.substr(static_cast<size_t>(Start), static_cast<size_t>(N)));
      else
        S.append(static_cast<size_t>(N), ' ');
      // Only the first part taken from can begin in its middle; the parts after it are read from
      // their first character.
      Start = 0;
      Count -= N;
    }
  };
  Take(Held, Blanks);
  Take(Tail, TailBlanks);
  return S;
}

// "ab" with 3 counted blanks comes back as "ab", while "a", 2 blanks and "b" must be spelled out
// whole. Held may itself end in blanks, so the caller still has to disregard those.
std::string_view TVXLValue::GetRawTextUnpadded(std::string& Scratch) {
  const TVXLHeldText T = GetRawTextHeld(Scratch);
  return T.Tail.empty() ? T.Held : GetRawTextView(Scratch);
}

// For a fixed length of 4, "ab", 3 blanks and "c" make 6 characters, of which "ab" and 2 blanks
// are kept. A text of varying length is passed whole to SetRawString.
void TVXLValue::SetRawTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail) {
  const TVXLHeldText T{Head, Blanks, Tail};
  // A fixed-length text keeps no more than its length.
  const int64_t Keep = IsFixedTextType(DataType_, SubType_) ? std::min<int64_t>(T.Size(), GetLength()) : T.Size();
  SetRawString(T.Spell(0, Keep));
}

void TVXLValue::SetRawTextFrom(TVXLValue& Source) {
  std::string Scratch;
  const TVXLHeldText T = Source.GetRawTextHeld(Scratch);
  if (T.Blanks == 0 && T.Tail.empty()) {
    SetRawString(T.Held);
  } else if (IsFixedTextType(DataType_, SubType_)) {
    // A fixed-length text pads itself: the blanks after the last character
    // are its own.
    if (T.Tail.empty())
      SetRawString(T.Held);
    else
      SetRawTextSpaced(T.Held, T.Blanks, T.Tail);
  } else if (T.Tail.empty()) {
    // In a text of varying length the trailing blanks belong to the value, so they are handed over
    // as a count instead of being dropped.
    SetRawTextSpaced(T.Held, T.Blanks, {});
  } else {
    // SetRawTextSpaced has no argument for blanks after the tail, so they are spelled into a copy
    // of it.
    std::string Tail(T.Tail);
    Tail.append(static_cast<size_t>(T.TailBlanks), ' ');
    SetRawTextSpaced(T.Held, T.Blanks, Tail);
  }
}

void TVXLValue::SetAsTextSpaced(std::string_view Head, int64_t Blanks, std::string_view Tail) {
  if (!IsTextType(DataType_, SubType_)) {
    SetAsString(TVXLHeldText{Head, Blanks, Tail}.Spell(0, static_cast<int64_t>(Head.size()) + Blanks + Tail.size()));
    return;
  }
  // The raw setter does not touch the flag, so without this a NULL value would take the text and
  // still read as NULL.
  SetNull(false);
  SetRawTextSpaced(Head, Blanks, Tail);
}

std::string TVXLValue::RawString() {
  std::string S;
  GetRawString(S);
  return S;
}

TVXLBytes TVXLValue::RawBytes() {
  TVXLBytes B;
  GetRawBytes(B);
  return B;
}

// Does nothing when the flag already has the wanted state, so data stored while the value was NULL
// is not reset by a second SetNull(true). Each case uses the setter of the type's storage width:
// dates and times as 32-bit integers, timestamps as 64-bit ones.
void TVXLValue::SetNull(bool Value) {
  if (Value == GetIsNull()) return;
  if (Value) {
    switch (DataType_) {
      case DataTypeCharacter: SetRawString({}); break;
      case DataTypeBytes: SetRawBytes({}); break;
      case DataTypeLargeObject:
        if (SubType_ == SubTypeCLOB)
          SetRawString({});
        else
          SetRawBytes({});
        break;
      case DataTypeBoolean: SetRawBoolean(false); break;
      case DataTypeSmallInt: SetRawSmallInt(0); break;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval: SetRawInteger(0); break;
      case DataTypeBigInt:
      case DataTypeTimestamp:
      case DataTypeDayTimeInterval: SetRawLargeInt(0); break;
      case DataTypeFloat: SetRawFloat(0.0); break;
      case DataTypeDecimal: SetRawDecimal(0); break;
      default: break;
    }
  }
  SetNullFlag(Value);
}

void TVXLValue::AssignValue(TVXLValue& Source, bool WithType) {
  if (!WithType) {
    Assign(Source);
    return;
  }
  // Copying a value onto itself would read the data while replacing it.
  if (&Source == this) return;
  // Type and subtype go first because a value may normalise its other attributes when they change;
  // scale and collation set earlier could be lost.
  SetDataType(Source.GetDataType());
  SetSubType(Source.GetSubType());
  SetScale(Source.GetScale());
  SetCollation(Source.GetCollation());
  // Char, GUID and Byte read as exactly their declared size, which the type
  // setters leave as whatever the old type had: the copy takes Source's, or
  // its data would read cut or padded to the wrong length.
  if ((DataType_ == DataTypeCharacter && SubType_ != SubTypeVarChar) ||
      (DataType_ == DataTypeBytes && SubType_ != SubTypeVarByte))
    SetSize(Source.GetLength());
  if (Source.GetIsNull()) {
    SetNull(true);
    return;
  }
  SetNull(false);
  switch (DataType_) {
    case DataTypeCharacter: {
      // A fixed-length copy pads itself: only what Source holds is read.
      SetRawTextFrom(Source);
      break;
    }
    case DataTypeBytes: SetRawBytes(Source.RawBytes()); break;
    case DataTypeLargeObject: {
      TVXLMemoryStream* Stream = Source.GetDataStream();
      if (!Stream) {
        SetRawBytes({});
        break;
      }
      // The whole of Source's data, whatever its stream's position.
      const int64_t Saved = Stream->GetPosition();
      Stream->SetPosition(0);
      SetRawStream(*Stream, static_cast<int32_t>(Stream->GetSize()));
      // Puts the stream back where Source's reader had left it.
      Stream->SetPosition(Saved);
      break;
    }
    case DataTypeBoolean: SetRawBoolean(Source.GetRawBoolean()); break;
    case DataTypeSmallInt: SetRawSmallInt(Source.GetRawSmallInt()); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: SetRawInteger(Source.GetRawInteger()); break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: SetRawLargeInt(Source.GetRawLargeInt()); break;
    case DataTypeFloat: SetRawFloat(Source.GetRawFloat()); break;
    case DataTypeDecimal: {
      // A copy of a computed result keeps what its rounding dropped.
      const Decimal V = Source.GetRawDecimal();
      const int32_t Rest = Source.GetDecimalRest();
      SetRawDecimal(RoundCurrency(Scale_, V, Rest));
      // Must follow the store, since the remainder is recorded only if the value still holds V. An
      // exact 1.23449 is held as 1.2345 with a negative Rest: a copy at scale 4 keeps both, while
      // one at scale 3 has already used Rest in its rounding and records nothing.
      KeepDecimalRest(V, Rest);
      break;
    }
    default: break;
  }
}

void TVXLValue::SaveToStream(TVXLMemoryStream& Stream) {
  const bool IsNull = GetIsNull();
  Stream.WriteBoolean(IsNull);
  if (IsNull) return;
  switch (DataType_) {
    case DataTypeCharacter: {
      std::string Scratch;
      Stream.WriteString(GetRawTextView(Scratch));
      break;
    }
    case DataTypeBytes: {
      TVXLBytes Scratch;
      const std::span<const uint8_t> B = GetRawBytesView(Scratch);
      Stream.WriteInt32(static_cast<int32_t>(B.size()));
      Stream.WriteRaw(B.data(), static_cast<int32_t>(B.size()));
      break;
    }
    case DataTypeLargeObject: {
      TVXLMemoryStream* Data = GetDataStream();
      // A large object without a stream is written as a count of 0, so it loads as empty data and
      // not as NULL.
      const int32_t Count = Data ? static_cast<int32_t>(Data->GetSize()) : 0;
      Stream.WriteInt32(Count);
      if (Count > 0) Data->SaveToStream(Stream, Count);
      break;
    }
    case DataTypeBoolean: Stream.WriteBoolean(GetRawBoolean()); break;
    case DataTypeSmallInt: Stream.WriteInt16(GetRawSmallInt()); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: Stream.WriteInt32(GetRawInteger()); break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: Stream.WriteInt64(GetRawLargeInt()); break;
    case DataTypeFloat: Stream.WriteFloat64(GetRawFloat()); break;
    // Only the four-place number is written; what GetDecimalRest reports is not part of the stream
    // form.
    case DataTypeDecimal: Stream.WriteCurrency(GetRawDecimal()); break;
    default: break;
  }
}

// The cases must mirror SaveToStream in order and width, because a mismatch would shift the
// reading of whatever follows in the stream.
void TVXLValue::LoadFromStream(TVXLMemoryStream& Stream) {
  const bool IsNull = Stream.ReadBoolean();
  SetNull(IsNull);
  if (IsNull) return;
  switch (DataType_) {
    case DataTypeCharacter: {
      std::string S;
      Stream.ReadString(S);
      SetRawString(S);
      break;
    }
    case DataTypeBytes: {
      TVXLBytes B;
      Stream.ReadBytes(B);
      SetRawBytes(B);
      break;
    }
    case DataTypeLargeObject: {
      // A damaged count cannot make the value larger than the stream.
      const int32_t Stored = Stream.ReadInt32();
      // With 120 bytes remaining, a stored count of 500 becomes 120 and one of -5 becomes 0.
      const int32_t Count = std::clamp(Stored, 0, Stream.GetRemaining());
      // Taken after the count has been read, so that it marks the first byte of the data.
      const int64_t DataStart = Stream.GetPosition();
      SetRawStream(Stream, Count);
      // Past the data whether or not the storage consumed it.
      Stream.SetPosition(DataStart + Count);
      break;
    }
    case DataTypeBoolean: SetRawBoolean(Stream.ReadBoolean()); break;
    case DataTypeSmallInt: SetRawSmallInt(Stream.ReadInt16()); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: SetRawInteger(Stream.ReadInt32()); break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval: SetRawLargeInt(Stream.ReadInt64()); break;
    case DataTypeFloat: SetRawFloat(Stream.ReadFloat64()); break;
    // The stream does not carry the writer's scale, so the number is fitted to this value's own.
    case DataTypeDecimal: SetRawDecimal(RoundCurrency(Scale_, Stream.ReadCurrency())); break;
    default: break;
  }
}

}  // namespace vxl
