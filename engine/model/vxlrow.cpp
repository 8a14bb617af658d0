#include "model/vxlrow.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

constexpr std::string_view RowValueErrorText = "An error occurred with the %s %s (%s)";

bool IsCharacterOrClob(TVXLValue& V) {
  return V.GetDataType() == DataTypeCharacter ||
         (V.GetDataType() == DataTypeLargeObject && V.GetSubType() == SubTypeCLOB);
}

bool HasDataStream(int32_t DataType) {
  return DataType == DataTypeCharacter || DataType == DataTypeBytes || DataType == DataTypeLargeObject;
}

// Clears a flag when the scope ends, also on an exception.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : Flag_(Flag) { Flag_ = true; }
  ~TFlagGuard() { Flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& Flag_;
};

}  // namespace

void RaiseRowBindingError() { RaiseVXLError(RowBindingErrorCode, "A row binding error occurred", {}); }

// ------------------------------------------------------------ TVXLRowValue

void TVXLRowValue::RaiseColumnValueError(const std::string& Detail) {
  RaiseVXLError(ValueErrorCode, RowValueErrorText, {"column", Column_ ? Column_->Name() : std::string(), Detail});
}

void TVXLRowValue::RaiseTruncationError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLValue::RaiseTruncationError(ValueText, ShowValue);
  RaiseColumnValueError(TruncationDetail());
}

void TVXLRowValue::RaiseRangeError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLValue::RaiseRangeError(ValueText, ShowValue);
  RaiseColumnValueError(RangeDetail());
}

void TVXLRowValue::RaiseConversionError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLValue::RaiseConversionError(ValueText, ShowValue);
  RaiseColumnValueError(ConversionDetail());
}

void TVXLRowValue::RaiseBindingError() { RaiseRowBindingError(); }

void TVXLRowValue::Bind(TVXLColumn& Column) {
  Column_ = &Column;
  Position_ = Column.Index();
  BoundCollation_ = Column.Collation();
  DataType_ = Column.DataType();
  SubType_ = Column.SubType();
  Scale_ = Column.Scale();
  Collation_ = Column.Collation();
  SetModified(false);
}

void TVXLRowValue::Unbind() {
  Column_ = nullptr;
  Position_ = -1;
  BoundCollation_ = 0;
}

void TVXLRowValue::CommitModified() {
  WasModified_ = IsModified();
  SetModified(false);
}

bool TVXLRowValue::HasModifiedDependency() {
  if (!Column_) return false;
  if (Column_->UsesFunctions()) return true;
  // Most computed columns read stored columns only: their flags answer.
  bool ReadsComputed = false;
  for (TVXLColumn* Referenced : Column_->ReferencedColumns()) {
    TVXLRowValue* V = RowValues_.GetRowValue(Referenced->Index());
    if (!V || V == this) continue;
    if (V->Computes_) {
      ReadsComputed = true;
    } else if (V->IsModified()) {
      return true;
    }
  }
  return ReadsComputed && HasModifiedDependencyThroughComputed();
}

bool TVXLRowValue::HasModifiedDependencyThroughComputed() {
  // The computed columns read are followed by a walk of their own, each
  // once: columns that read each other in a circle (which a description
  // from elsewhere may claim) end the walk instead of recursing without
  // end, and a long chain of them takes no stack.
  std::vector<bool> Seen(static_cast<size_t>(std::max(RowValues_.GetCount(), 0)), false);
  auto Visit = [&Seen](TVXLRowValue* V) {
    const int32_t At = V->Position();
    if (At < 0 || static_cast<size_t>(At) >= Seen.size() || Seen[static_cast<size_t>(At)]) return false;
    Seen[static_cast<size_t>(At)] = true;
    return true;
  };
  Visit(this);
  std::vector<TVXLRowValue*> Pending{this};
  while (!Pending.empty()) {
    TVXLRowValue* Current = Pending.back();
    Pending.pop_back();
    TVXLColumn* Column = Current->Column_;
    if (!Column) continue;
    if (Column->UsesFunctions()) return true;
    for (TVXLColumn* Referenced : Column->ReferencedColumns()) {
      TVXLRowValue* V = RowValues_.GetRowValue(Referenced->Index());
      if (!V || !Visit(V)) continue;
      if (V->Computes_)
        Pending.push_back(V);
      else if (V->IsModified())
        return true;
    }
  }
  return false;
}

// ------------------------------------------------ blob stream of a value

void TVXLStaticRowValueBlobMemoryStream::Touch() {
  if (Loading) return;
  Owner_.SetNullFlag(false);
}

void TVXLStaticRowValueBlobMemoryStream::SetSize(int64_t Value) {
  TVXLMemoryStream::SetSize(Value);
  Touch();
}

int32_t TVXLStaticRowValueBlobMemoryStream::Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t Written = TVXLMemoryStream::Write(Buffer, Offset, Count);
  Touch();
  return Written;
}

int32_t TVXLStaticRowValueBlobMemoryStream::WriteRaw(const void* Buffer, int32_t Count) {
  const int32_t Written = TVXLMemoryStream::WriteRaw(Buffer, Count);
  Touch();
  return Written;
}

void TVXLStaticRowValueBlobMemoryStream::WriteInt32(int32_t Value) {
  TVXLMemoryStream::WriteInt32(Value);
  Touch();
}

// ------------------------------------------------------ TVXLStaticRowValue

TVXLStaticRowValue::~TVXLStaticRowValue() = default;

TVXLMemoryStream& TVXLStaticRowValue::Row() const { return RowValues_.RowStream(); }

int64_t TVXLStaticRowValue::FlagPosition() const {
  return static_cast<int64_t>(RowValues_.RowOffset()) + DataOffset_;
}

void TVXLStaticRowValue::Bind(TVXLColumn& Column) {
  DataOffset_ = Column.RowOffset();
  Length_ = Column.Length();
  DataSize_ = Column.DataSize();
  Fixed_ = (Column.DataType() == DataTypeCharacter &&
            (Column.SubType() == SubTypeChar || Column.SubType() == SubTypeGUID)) ||
           (Column.DataType() == DataTypeBytes && Column.SubType() == SubTypeByte);
  TVXLRowValue::Bind(Column);
  Blob_.reset();
  BlobLoaded_ = false;
  if (HasDataStream(Column.DataType())) Blob_ = std::make_unique<TVXLStaticRowValueBlobMemoryStream>(*this);
}

void TVXLStaticRowValue::Unbind() {
  Blob_.reset();
  BlobLoaded_ = false;
  TVXLRowValue::Unbind();
}

void TVXLStaticRowValue::SetModified(bool Flag) {
  if (Flag != Modified_) {
    Modified_ = Flag;
    if (Flag) RowValues_.RowModified = true;
  }
  RowValues_.ComputeColumns();
}

uint8_t* TVXLStaticRowValue::RowSpan(size_t Count) const {
  TVXLMemoryStream& S = Row();
  const int64_t Start = FlagPosition();
  const int64_t End = Start + static_cast<int64_t>(Count);
  if (Start < 0 || End > S.GetSize() || End > static_cast<int64_t>(S.GetBuffer().size())) return nullptr;
  return S.GetBuffer().data() + Start;
}

template <typename T>
void TVXLStaticRowValue::PutNumber(T V) {
  if (uint8_t* P = RowSpan(1 + sizeof V)) {
    P[0] = 1;
    std::memcpy(P + 1, &V, sizeof V);
  } else {
    TVXLMemoryStream& S = Row();
    S.SetPosition(FlagPosition());
    S.WriteByte(1);
    S.WriteRaw(&V, static_cast<int32_t>(sizeof V));
  }
  SetModified(true);
}

bool TVXLStaticRowValue::PutVarText(TVXLValue& Source) {
  if (DataType_ != DataTypeCharacter || SubType_ != SubTypeVarChar || Fixed_ ||
      Source.GetSubType() != SubTypeVarChar)
    return false;
  std::string Scratch;
  const TVXLHeldText T = Source.GetRawTextHeld(Scratch);
  // Blanks held as counts, or a text longer than the column (an error or a
  // cut, as the row's truncation check says): the general copy decides.
  if (T.Blanks != 0 || !T.Tail.empty() || T.Held.size() > static_cast<size_t>(std::max(Length_, 0))) return false;
  const uint16_t Length = static_cast<uint16_t>(T.Held.size());
  uint8_t* P = RowSpan(1 + sizeof Length + T.Held.size());
  if (!P) return false;
  P[0] = 1;
  std::memcpy(P + 1, &Length, sizeof Length);
  if (Length > 0) std::memcpy(P + 1 + sizeof Length, T.Held.data(), T.Held.size());
  // A loaded copy of the old data is stale now.
  BlobLoaded_ = false;
  SetModified(true);
  return true;
}

void TVXLStaticRowValue::Assign(TVXLValue& Source) {
  // A value of the column's own type (a parameter or another row's value
  // copied into a row being built, row after row): its flag and its bytes
  // go into the row buffer as they are, the bytes SetNull (False) and the
  // raw setter would write.
  if (&Source != this && Source.GetDataType() == DataType_ && !Source.GetIsNull()) {
    switch (DataType_) {
      case DataTypeSmallInt: PutNumber(Source.GetRawSmallInt()); return;
      case DataTypeInteger: PutNumber(Source.GetRawInteger()); return;
      case DataTypeBigInt: PutNumber(Source.GetRawLargeInt()); return;
      case DataTypeFloat: PutNumber(Source.GetRawFloat()); return;
      case DataTypeCharacter:
        if (PutVarText(Source)) return;
        break;
      default: break;
    }
  }
  TVXLValue::Assign(Source);
  SetModified(true);
}

bool TVXLStaticRowValue::GetIsNull() {
  if (const uint8_t* P = RowSpan(1)) return P[0] == 0;
  TVXLMemoryStream& S = Row();
  S.SetPosition(FlagPosition());
  return S.ReadByte() == 0;
}

void TVXLStaticRowValue::SetNullFlag(bool Value) {
  if (uint8_t* P = RowSpan(1)) {
    P[0] = Value ? 0 : 1;
  } else {
    TVXLMemoryStream& S = Row();
    S.SetPosition(FlagPosition());
    S.WriteByte(Value ? 0 : 1);
  }
  SetModified(true);
}

int32_t TVXLStaticRowValue::StoredLength() {
  TVXLMemoryStream& S = Row();
  int32_t Length = Length_;
  if (!Fixed_) {
    S.SetPosition(FlagPosition() + 1);
    Length = std::min<int32_t>(S.ReadUInt16(), Length_);
  } else {
    S.SetPosition(FlagPosition() + 1);
  }
  // Never beyond the buffer.
  return std::clamp(Length, 0, S.GetRemaining());
}

std::span<const uint8_t> TVXLStaticRowValue::RowBytes() {
  const int32_t Length = StoredLength();
  TVXLMemoryStream& S = Row();
  if (Length <= 0) return {};
  return {S.GetBuffer().data() + S.GetPosition(), static_cast<size_t>(Length)};
}

int32_t TVXLStaticRowValue::GetDataSize() {
  if (DataType_ == DataTypeLargeObject) {
    if (BlobLoaded_) return static_cast<int32_t>(Blob_->GetSize());
    TVXLMemoryStream& S = Row();
    S.SetPosition(FlagPosition() + 5);
    return S.ReadInt32();
  }
  return DataSize_;
}

int32_t TVXLStaticRowValue::GetLength() {
  switch (DataType_) {
    case DataTypeCharacter:
    case DataTypeBytes:
      if (Fixed_) return Length_;
      {
        TVXLMemoryStream& S = Row();
        S.SetPosition(FlagPosition() + 1);
        return std::min<int32_t>(S.ReadUInt16(), Length_);
      }
    case DataTypeLargeObject: return GetDataSize();
    default: return 0;
  }
}

TVXLMemoryStream* TVXLStaticRowValue::GetBlobStream() {
  LoadBlob();
  return Blob_.get();
}

TVXLMemoryStream* TVXLStaticRowValue::GetDataStream() { return GetBlobStream(); }

void TVXLStaticRowValue::LoadBlob() {
  if (!Blob_ || BlobLoaded_) return;
  Blob_->Loading = true;
  TFlagGuard Loading(Blob_->Loading);
  if (DataType_ == DataTypeLargeObject) {
    TVXLMemoryStream& S = Row();
    S.SetPosition(FlagPosition());
    const bool IsNull = S.ReadByte() == 0;
    const int32_t Reference = S.ReadInt32();
    const int32_t Length = S.ReadInt32();
    if (!IsNull && Reference != 0) {
      Blob_->SetSize(std::max(Length, 0));
      if (Length > 0) {
        Blob_->SetPosition(0);
        RowValues_.ReadBlob(Reference, *Blob_, Column_ && Column_->BlobCompression() > 0);
      }
    } else {
      Blob_->SetSize(0);
    }
  } else if (GetIsNull()) {
    Blob_->SetSize(0);
  } else {
    const std::span<const uint8_t> Bytes = RowBytes();
    Blob_->SetSize(static_cast<int64_t>(Bytes.size()));
    if (!Bytes.empty()) std::memcpy(Blob_->GetBuffer().data(), Bytes.data(), Bytes.size());
  }
  BlobLoaded_ = true;
  Blob_->SetPosition(0);
}

void TVXLStaticRowValue::SaveBlob(int32_t Flag) {
  if (DataType_ != DataTypeLargeObject || !BlobLoaded_ || !Modified_) return;
  TVXLMemoryStream& S = Row();
  S.SetPosition(FlagPosition() + 1);
  int32_t Reference = S.ReadInt32();
  int32_t Length = 0;
  const int32_t Level = Column_ ? Column_->BlobCompression() : 0;
  RowValues_.WriteBlob(Flag, Reference, *Blob_, Level, Length);
  S.SetPosition(FlagPosition() + 1);
  S.WriteInt32(Reference);
  S.WriteInt32(Length);
}

void TVXLStaticRowValue::DetachBlob() {
  if (DataType_ != DataTypeLargeObject || !Blob_) return;
  TVXLMemoryStream& S = Row();
  S.SetPosition(FlagPosition());
  const bool IsNull = S.ReadByte() == 0;
  if (IsNull || S.ReadInt32() == 0) return;
  LoadBlob();
  S.SetPosition(FlagPosition() + 1);
  S.WriteInt32(0);
  SetModified(true);
}

void TVXLStaticRowValue::ReleaseBlob() {
  if (!Blob_ || !BlobLoaded_) return;
  BlobLoaded_ = false;
  Blob_->Loading = true;
  TFlagGuard Loading(Blob_->Loading);
  Blob_->SetSize(0);
}

void TVXLStaticRowValue::GetRawString(std::string& S) {
  if (DataType_ == DataTypeLargeObject) {
    LoadBlob();
    S.assign(reinterpret_cast<const char*>(Blob_->GetBuffer().data()), static_cast<size_t>(Blob_->GetSize()));
    return;
  }
  const std::span<const uint8_t> Bytes = RowBytes();
  S.assign(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

void TVXLStaticRowValue::GetRawBytes(TVXLBytes& B) {
  if (DataType_ == DataTypeLargeObject) {
    LoadBlob();
    B.assign(Blob_->GetBuffer().begin(), Blob_->GetBuffer().begin() + Blob_->GetSize());
    return;
  }
  const std::span<const uint8_t> Bytes = RowBytes();
  B.assign(Bytes.begin(), Bytes.end());
}

std::string_view TVXLStaticRowValue::GetRawTextView(std::string& Scratch) {
  if (DataType_ == DataTypeLargeObject) {
    LoadBlob();
    return {reinterpret_cast<const char*>(Blob_->GetBuffer().data()), static_cast<size_t>(Blob_->GetSize())};
  }
  if (DataType_ != DataTypeCharacter) return TVXLValue::GetRawTextView(Scratch);
  const std::span<const uint8_t> Bytes = RowBytes();
  return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
}

std::span<const uint8_t> TVXLStaticRowValue::GetRawBytesView(TVXLBytes& Scratch) {
  if (DataType_ == DataTypeLargeObject) {
    LoadBlob();
    return {Blob_->GetBuffer().data(), static_cast<size_t>(Blob_->GetSize())};
  }
  if (DataType_ != DataTypeBytes) return TVXLValue::GetRawBytesView(Scratch);
  return RowBytes();
}

void TVXLStaticRowValue::WriteRowBytes(const void* Data, int32_t Count, uint8_t Pad) {
  TVXLMemoryStream& S = Row();
  S.SetPosition(FlagPosition() + 1);
  if (Fixed_) {
    const int32_t Written = std::min(Count, Length_);
    S.WriteRaw(Data, Written);
    for (int32_t I = Written; I < Length_; ++I) S.WriteByte(Pad);
  } else {
    const int32_t Written = std::min(Count, Length_);
    S.WriteUInt16(static_cast<uint16_t>(Written));
    S.WriteRaw(Data, Written);
  }
  // A loaded copy of the old data is stale now.
  BlobLoaded_ = false;
  SetModified(true);
}

void TVXLStaticRowValue::WriteStream(const void* Data, int32_t Count) {
  LoadBlob();
  {
    Blob_->Loading = true;
    TFlagGuard Loading(Blob_->Loading);
    const int64_t Position = Blob_->GetPosition();
    Blob_->SetSize(Count);
    Blob_->SetPosition(0);
    Blob_->WriteRaw(Data, Count);
    Blob_->SetPosition(std::min<int64_t>(Position, Count));
  }
  TVXLMemoryStream& S = Row();
  S.SetPosition(FlagPosition() + 5);
  S.WriteInt32(Count);
  SetModified(true);
}

void TVXLStaticRowValue::SetRawString(std::string_view Text) {
  if (DataType_ == DataTypeLargeObject) {
    WriteStream(Text.data(), static_cast<int32_t>(Text.size()));
    return;
  }
  if (!Fixed_ && RowValues_.CheckTruncation) {
    size_t Trimmed = Text.size();
    while (Trimmed > 0 && Text[Trimmed - 1] == ' ') --Trimmed;
    if (Trimmed > static_cast<size_t>(Length_)) FailTruncation(std::string(Text), true);
  }
  WriteRowBytes(Text.data(), static_cast<int32_t>(std::min<size_t>(Text.size(), INT32_MAX)), ' ');
}

void TVXLStaticRowValue::SetRawBytes(const TVXLBytes& B) {
  if (DataType_ == DataTypeLargeObject) {
    WriteStream(B.data(), static_cast<int32_t>(B.size()));
    return;
  }
  if (!Fixed_ && RowValues_.CheckTruncation && B.size() > static_cast<size_t>(Length_))
    FailTruncation(BytesToHex(B), true);
  WriteRowBytes(B.data(), static_cast<int32_t>(std::min<size_t>(B.size(), INT32_MAX)), 0);
}

void TVXLStaticRowValue::SetRawStream(TVXLStream& Source, int32_t Count) {
  if (!Blob_ || &Source == Blob_.get()) return;
  LoadBlob();
  Count = std::max(Count, 0);
  {
    Blob_->Loading = true;
    TFlagGuard Loading(Blob_->Loading);
    Blob_->SetSize(Count);
    if (Count > 0) Blob_->LoadFromStream(Source, Count);
    Blob_->SetPosition(0);
  }
  if (DataType_ == DataTypeLargeObject) {
    TVXLMemoryStream& S = Row();
    S.SetPosition(FlagPosition() + 5);
    S.WriteInt32(static_cast<int32_t>(Blob_->GetSize()));
  }
  // The stream's own rule: modified and non-NULL.
  SetNullFlag(false);
}

// ---------------------------------------------------- TVXLComputedRowValue

TVXLComputedRowValue::~TVXLComputedRowValue() = default;

void TVXLComputedRowValue::Bind(TVXLColumn& Column) {
  Result_ = std::make_unique<TVXLContainedRowExprValue>();
  Result_->SetDataType(Column.DataType());
  Result_->SetSubType(Column.SubType());
  Result_->SetSize(Column.Length());
  Result_->SetScale(Column.Scale());
  Result_->SetCollation(Column.Collation());
  TVXLRowValue::Bind(Column);
  Valid_ = true;
  Recalculate(false);
}

void TVXLComputedRowValue::Unbind() {
  Result_.reset();
  Valid_ = false;
  TVXLRowValue::Unbind();
}

void TVXLComputedRowValue::Recalculate(bool Force) {
  if (Running_) return;
  TFlagGuard Running(Running_);
  if (Force == Valid_) return;
  if (Force && Result_) {
    // The column's tree as it is now: a column compiled again evaluates
    // its new tree.
    TVXLExprToken* Root = Column_ && !RowValues_.NoRow() ? Column_->ComputedExpr().Root() : nullptr;
    if (Root) {
      RowValues_.Evaluator().Evaluate(Root);
      ++EvaluationCount_;
      if (Root->ResultValue)
        Result_->Assign(*Root->ResultValue);
      else
        Result_->SetNull(true);
    } else {
      Result_->SetNull(true);
    }
    StreamPositioned_ = false;
  }
  Valid_ = Force;
}

void TVXLComputedRowValue::CommitModified() {
  Recalculate(false);
  TVXLRowValue::CommitModified();
}

TVXLMemoryStream* TVXLComputedRowValue::PositionedStream() {
  Recalculate(true);
  if (!Result_) return nullptr;
  TVXLMemoryStream* S = Result_->GetDataStream();
  if (!StreamPositioned_ && S) {
    S->SetPosition(0);
    StreamPositioned_ = true;
  }
  return S;
}

TVXLMemoryStream* TVXLComputedRowValue::GetBlobStream() { return PositionedStream(); }
TVXLMemoryStream* TVXLComputedRowValue::GetDataStream() { return PositionedStream(); }

bool TVXLComputedRowValue::GetIsNull() {
  Recalculate(true);
  return Result_ ? Result_->GetIsNull() : true;
}

int32_t TVXLComputedRowValue::GetDataSize() {
  Recalculate(true);
  return Result_ ? Result_->GetDataSize() : 0;
}

int32_t TVXLComputedRowValue::GetLength() {
  Recalculate(true);
  return Result_ ? Result_->GetLength() : 0;
}

void TVXLComputedRowValue::GetRawString(std::string& S) {
  Recalculate(true);
  if (Result_) Result_->GetRawString(S);
}

void TVXLComputedRowValue::GetRawBytes(TVXLBytes& B) {
  Recalculate(true);
  if (Result_) Result_->GetRawBytes(B);
}

bool TVXLComputedRowValue::GetRawBoolean() {
  Recalculate(true);
  return Result_ ? Result_->GetRawBoolean() : false;
}

int16_t TVXLComputedRowValue::GetRawSmallInt() {
  Recalculate(true);
  return Result_ ? Result_->GetRawSmallInt() : 0;
}

int32_t TVXLComputedRowValue::GetRawInteger() {
  Recalculate(true);
  return Result_ ? Result_->GetRawInteger() : 0;
}

int64_t TVXLComputedRowValue::GetRawLargeInt() {
  Recalculate(true);
  return Result_ ? Result_->GetRawLargeInt() : 0;
}

Decimal TVXLComputedRowValue::GetRawDecimal() {
  Recalculate(true);
  return Result_ ? Result_->GetRawDecimal() : 0;
}

double TVXLComputedRowValue::GetRawFloat() {
  Recalculate(true);
  return Result_ ? Result_->GetRawFloat() : 0.0;
}

std::string_view TVXLComputedRowValue::GetRawTextView(std::string& Scratch) {
  Recalculate(true);
  return Result_ ? Result_->GetRawTextView(Scratch) : std::string_view();
}

TVXLValue::TVXLHeldText TVXLComputedRowValue::GetRawTextHeld(std::string& Scratch) {
  Recalculate(true);
  return Result_ ? Result_->GetRawTextHeld(Scratch) : TVXLHeldText{};
}

std::span<const uint8_t> TVXLComputedRowValue::GetRawBytesView(TVXLBytes& Scratch) {
  Recalculate(true);
  return Result_ ? Result_->GetRawBytesView(Scratch) : std::span<const uint8_t>();
}

// ---------------------------------------------------- TVXLRowExprEvaluator

std::unique_ptr<TVXLValue> TVXLRowExprEvaluator::CreateResultValue() {
  auto Value = std::make_unique<TVXLContainedValue>();
  Value->SetCheckSize(false);
  return Value;
}

void TVXLRowExprEvaluator::PrepareResult(TVXLExprToken* Token) {
  if (Token->Kind == TokenKind::ColumnReference) {
    // The position comes from the token: never index outside the row.
    if (Token->ColumnNo() < 0 || Token->ColumnNo() >= RowValues_.GetCount()) RaiseRowBindingError();
    TVXLValue* Own = RowValues_.GetValue(Token->ColumnNo());
    if (Token->ResultValue != Own) Token->BindResultValue(Own);
    return;
  }
  TVXLExprEvaluator::PrepareResult(Token);
}

// ----------------------------------------------------------- TVXLRowValues

TVXLRowValues::TVXLRowValues(TVXLMemoryStream& RowStream, int32_t RowOffset)
    : TVXLValues(true), RowStream_(&RowStream), RowOffset_(RowOffset) {}

TVXLRowValues::~TVXLRowValues() {
  // The computed values free their trees through the evaluator.
  for (int32_t I = 0; I < GetCount(); ++I)
    if (TVXLRowValue* V = GetRowValue(I)) V->Unbind();
  FreeValues();
  Evaluator_.reset();
}

TVXLRowExprEvaluator& TVXLRowValues::Evaluator() {
  if (!Evaluator_) Evaluator_ = CreateEvaluator();
  return *Evaluator_;
}

std::unique_ptr<TVXLRowExprEvaluator> TVXLRowValues::CreateEvaluator() {
  return std::make_unique<TVXLRowExprEvaluator>(*this);
}

TVXLValue* TVXLRowValues::CreateValue(int32_t Index) {
  TVXLColumns& Columns = GetColumns();
  if (Index < 0 || Index >= Columns.Count()) RaiseRowBindingError();
  if (Columns.GetItem(Index)->Computed()) return new TVXLComputedRowValue(*this);
  return new TVXLStaticRowValue(*this);
}

void TVXLRowValues::BindColumns() {
  TVXLColumns& Columns = GetColumns();
  if (!Evaluator_) Evaluator_ = CreateEvaluator();
  for (int32_t I = 0; I < GetCount(); ++I)
    if (TVXLRowValue* V = GetRowValue(I)) V->Unbind();
  FreeValues();
  TFlagGuard Binding(Binding_);
  SetCapacity(Columns.Count());
  for (int32_t I = 0; I < Columns.Count(); ++I) Add(CreateValue(I));
  for (int32_t I = 0; I < Columns.Count(); ++I) GetRowValue(I)->Bind(*Columns.GetItem(I));
}

void TVXLRowValues::ComputeColumns() {
  if (Binding_) return;
  TVXLSelectedColumns& Computed = GetColumns().ComputedColumns();
  for (int32_t I = 0; I < Computed.Count(); ++I)
    if (TVXLRowValue* V = GetRowValue(Computed.GetItem(I)->Index())) V->CommitModified();
}

int32_t TVXLRowValues::RowRemainder() const {
  const int64_t Size = RowStream_->GetSize();
  return Size > RowOffset_ && RowOffset_ >= 0 ? static_cast<int32_t>(Size - RowOffset_) : 0;
}

void TVXLRowValues::SetAllNull() {
  CommitModified(true);
  RowStream_->SetPosition(0);
  RowStream_->ZeroFill(0);
}

void TVXLRowValues::Assign(TVXLValues& Source) {
  auto* Row = dynamic_cast<TVXLRowValues*>(&Source);
  if (!Row) {
    TVXLValues::Assign(Source);
    return;
  }
  if (Row == this) return;
  CommitModified(true);
  const int32_t Count = std::min(RowRemainder(), Row->RowRemainder());
  if (Count > 0)
    std::memmove(RowStream_->GetBuffer().data() + RowOffset_, Row->RowStream_->GetBuffer().data() + Row->RowOffset_,
                 static_cast<size_t>(Count));
}

int32_t TVXLRowValues::Compare(TVXLValues& Other, int32_t PartialLength, bool CaseInsensitive) {
  int32_t Result = 0;
  const int32_t Last = Other.GetCount() - 1;
  for (int32_t I = 0; I < GetCount(); ++I) {
    TVXLRowValue* V = GetRowValue(I);
    if (!V || (V->GetColumn() && V->GetColumn()->Hidden())) continue;
    TVXLValue* OtherValue = Other.GetValue(I);
    TVXLValue& B = OtherValue && I < Other.GetCount() ? *OtherValue : NullStandIn();
    if (IsCharacterOrClob(*V))
      Result = CompareValues(*V, B, I == Last ? PartialLength : 0, CaseInsensitive, V->GetCollation());
    else
      Result = CompareValues(*V, B, 0, false, 0);
    if (Result != 0) return Result;
  }
  return Result;
}

int32_t TVXLRowValues::CompareKey(TVXLValues& Other, int32_t PartialLength, TVXLIndexColumns& KeyColumns,
                                  bool CaseInsensitive) {
  for (int32_t I = 0; I < KeyColumns.Count(); ++I) {
    // The position comes from the index's column: never outside the row.
    const int32_t Position = KeyColumns.GetItem(I)->GetColumn()->Index();
    if (Position < 0 || Position >= GetCount() || !GetValue(Position)) RaiseRowBindingError();
    TVXLValue& A = *GetValue(Position);
    TVXLValue* OtherValue = Other.GetValue(I);
    TVXLValue& B = OtherValue && I < Other.GetCount() ? *OtherValue : NullStandIn();
    const bool LastKey = I == KeyColumns.Count() - 1;
    const int32_t Result = IsCharacterOrClob(A)
                               ? CompareValues(A, B, LastKey ? PartialLength : 0, CaseInsensitive, A.GetCollation())
                               : CompareValues(A, B, 0, false, 0);
    if (Result != 0) return Result;
  }
  return 0;
}

void TVXLRowValues::SaveToStream(TVXLMemoryStream& Stream, bool WithFlags) {
  const int32_t Count = RowRemainder();
  if (Count > 0) {
    if (&Stream == RowStream_) {
      const TVXLBytes Copy(RowStream_->GetBuffer().begin() + RowOffset_,
                           RowStream_->GetBuffer().begin() + RowOffset_ + Count);
      Stream.WriteRaw(Copy.data(), Count);
    } else {
      Stream.WriteRaw(RowStream_->GetBuffer().data() + RowOffset_, Count);
    }
  }
  if (WithFlags)
    for (int32_t I = 0; I < GetCount(); ++I) {
      TVXLRowValue* V = GetRowValue(I);
      Stream.WriteBoolean(V && V->IsModified());
    }
}

void TVXLRowValues::LoadFromStream(TVXLMemoryStream& Stream, bool WithFlags) {
  CommitModified(true);
  const int32_t Count = std::min(RowRemainder(), Stream.GetRemaining());
  if (Count > 0 && &Stream != RowStream_) Stream.ReadRaw(RowStream_->GetBuffer().data() + RowOffset_, Count);
  if (WithFlags)
    for (int32_t I = 0; I < GetCount(); ++I) {
      const bool Flag = Stream.ReadBoolean();
      if (TVXLRowValue* V = GetRowValue(I)) V->SetModified(Flag);
    }
}

void TVXLRowValues::SaveBlobs(int32_t Flag) {
  TVXLSelectedColumns& Blobs = GetColumns().BlobColumns();
  for (int32_t I = 0; I < Blobs.Count(); ++I)
    if (TVXLRowValue* V = GetRowValue(Blobs.GetItem(I)->Index())) V->SaveBlob(Flag);
}

void TVXLRowValues::DetachBlobs() {
  TVXLSelectedColumns& Blobs = GetColumns().BlobColumns();
  for (int32_t I = 0; I < Blobs.Count(); ++I)
    if (TVXLRowValue* V = GetRowValue(Blobs.GetItem(I)->Index())) V->DetachBlob();
}

void TVXLRowValues::ReleaseBlobs() {
  TVXLSelectedColumns& Blobs = GetColumns().BlobColumns();
  for (int32_t I = 0; I < Blobs.Count(); ++I)
    if (TVXLRowValue* V = GetRowValue(Blobs.GetItem(I)->Index())) V->ReleaseBlob();
}

void TVXLRowValues::CommitModified(bool ReleaseBlobs) {
  for (int32_t I = 0; I < GetCount(); ++I) {
    TVXLRowValue* V = GetRowValue(I);
    if (!V) continue;
    V->CommitModified();
    if (ReleaseBlobs) V->ReleaseBlob();
  }
  RowModified = false;
}

}  // namespace vxl
