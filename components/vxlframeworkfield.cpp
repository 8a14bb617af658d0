// Field and index definitions, fields and the field list.
#include <algorithm>
#include <cstring>

#include "components/vxlframeworkdataset.h"
#include "foundation/vxlstring.h"
#include "sql/vxlbcd.h"
#include "sql/vxldatatype.h"

namespace vxl {

using enum TVXLFieldType;
using enum TVXLDataSetState;

// Character types and ftVarBytes need more than Size: a ftString of Size 20 takes 21 bytes, a
// ftVarBytes of 20 takes 22. Fixed-width types ignore Size; blobs, memos and unknown types give 0.
int32_t FieldDataSize(TVXLFieldType DataType, int32_t Size) {
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return Size + 1;
    case ftBytes: return Size;
    case ftVarBytes: return Size + 2;
    case ftBoolean:
    case ftSmallint: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftDateTime: return 8;
    case ftBCD: return static_cast<int32_t>(sizeof(TVXLBcd));
    default: return 0;
  }
}

std::string FieldTypeName(TVXLFieldType DataType) {
  static constexpr const char* Names[] = {"Unknown", "String",  "FixedChar", "Guid",     "VarBytes", "Bytes",
                                          "Blob",    "Memo",    "Boolean",   "Smallint", "Integer",  "AutoInc",
                                          "Largeint", "Float",  "BCD",       "Date",     "Time",     "DateTime"};
  // The number of the enum value picks the name, so the table must follow the order of
  // TVXLFieldType; a value past its end gives "Unknown".
  const auto I = static_cast<size_t>(DataType);
  return I < std::size(Names) ? Names[I] : "Unknown";
}

namespace {

// The engine type a calculated field of that field type holds.
int32_t EngineTypeOf(TVXLFieldType T, int32_t& SubType) {
  SubType = 0;
  switch (T) {
    case ftString: return DataTypeCharacter;
    case ftFixedChar: SubType = SubTypeChar; return DataTypeCharacter;
    case ftGuid: SubType = SubTypeGUID; return DataTypeCharacter;
    case ftVarBytes: return DataTypeBytes;
    case ftBytes: SubType = SubTypeByte; return DataTypeBytes;
    case ftBlob: return DataTypeLargeObject;
    case ftMemo: SubType = SubTypeCLOB; return DataTypeLargeObject;
    case ftBoolean: return DataTypeBoolean;
    case ftSmallint: return DataTypeSmallInt;
    case ftInteger:
    case ftAutoInc: return DataTypeInteger;
    case ftLargeint: return DataTypeBigInt;
    case ftFloat: return DataTypeFloat;
    case ftBCD: return DataTypeDecimal;
    case ftDate: return DataTypeDate;
    case ftTime: return DataTypeTime;
    case ftDateTime: return DataTypeTimestamp;
    default: return DataTypeUnknown;
  }
}

// Strips spaces and control characters from both ends. The cast to unsigned keeps bytes from 128
// up, such as those of UTF-8 letters, from comparing as negative and being cut.
std::string Trimmed(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

}  // namespace

// Splits a list at semicolons and drops blank parts: "A; B;;C" gives A, B and C. An empty list
// gives an empty result.
std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start <= Names.size()) {
    size_t End = Names.find(';', Start);
    if (End == std::string::npos) End = Names.size();
    std::string Name = Trimmed(Names.substr(Start, End - Start));
    if (!Name.empty()) Result.push_back(std::move(Name));
    Start = End + 1;
  }
  return Result;
}

// ---------------------------------------------------------------- definitions

const TVXLFieldDef* TVXLFieldDefs::Find(const std::string& Name) const {
  for (const TVXLFieldDef& D : Items_)
    if (SameText(D.Name, Name)) return &D;
  return nullptr;
}

const TVXLIndexDef* TVXLIndexDefs::Find(const std::string& Name) const {
  for (const TVXLIndexDef& D : Items_)
    if (SameText(D.Name, Name)) return &D;
  return nullptr;
}

// An index serves the wanted fields when they are its leading fields in the same order: an index
// on City;Name fits "City" and "City;Name" but not "Name". The first that fits wins, and an empty
// list fits none.
const TVXLIndexDef* TVXLIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const {
  const std::vector<std::string> Wanted = SplitFieldNames(Fields);
  if (Wanted.empty()) return nullptr;
  for (const TVXLIndexDef& D : Items_) {
    const std::vector<std::string> Have = SplitFieldNames(D.Fields);
    if (Have.size() < Wanted.size()) continue;
    if (CaseInsensitive) {
      const std::vector<std::string> Ci = SplitFieldNames(D.CaseInsFields);
      bool AllCi = true;
      for (const std::string& W : Wanted)
        if (std::none_of(Ci.begin(), Ci.end(), [&](const std::string& C) { return SameText(C, W); })) AllCi = false;
      if (!AllCi) continue;
    }
    bool Match = true;
    for (size_t I = 0; I < Wanted.size() && Match; ++I) Match = SameText(Have[I], Wanted[I]);
    if (Match) return &D;
  }
  return nullptr;
}

// Raises a database error where GetIndexForFields gives null, so callers need no null check.
const TVXLIndexDef& TVXLIndexDefs::FindIndexForFields(const std::string& Fields) const {
  const TVXLIndexDef* D = GetIndexForFields(Fields, false);
  if (!D) DatabaseError("No index for fields '" + Fields + "'");
  return *D;
}

// Types is a bit mask: an index is taken if it shares at least one bit, so 3 takes Options 1 and 2
// but not 4. Zero takes all indexes.
TVXLIndexDefs SelectIndexDefs(const TVXLIndexDefs& Defs, TVXLIndexOptions Types) {
  TVXLIndexDefs R;
  for (int32_t I = 0; I < Defs.Count(); ++I)
    if (Types == 0 || (Defs.Item(I).Options & Types) != 0) R.Add(Defs.Item(I));
  R.Updated = true;
  return R;
}

// ---------------------------------------------------------------- fields

TVXLField::TVXLField(TVXLComponent* Owner) : TVXLComponent(Owner) {}

// The field leaves the dataset's list before it is torn down, otherwise the list would keep a
// dangling pointer. The inactive check of SetDataSet is not made here.
TVXLField::~TVXLField() {
  BeginDestroy();
  if (DataSet_) DataSet_->Fields_.Remove(this);
  DataSet_ = nullptr;
  ReleaseComponent();
}

void TVXLField::SetDataSet(TVXLBaseDataSet* Value) {
  if (Value == DataSet_) return;
  // Both datasets are checked before anything changes, so a check that throws leaves the field in
  // its old list.
  if (DataSet_) DataSet_->CheckInactive();
  if (Value) Value->CheckInactive();
  if (DataSet_) DataSet_->Fields_.Remove(this);
  DataSet_ = Value;
  if (Value) Value->Fields_.Add(this);
}

void TVXLField::Bind(int32_t FieldNo, int32_t Offset, int32_t EngineType, int32_t EngineSubType,
                     int32_t EngineScale) {
  FieldNo_ = FieldNo;
  Offset_ = Offset;
  // With no engine type given, both type and subtype are derived from DataType, and the passed
  // subtype is overwritten.
  if (EngineType == DataTypeUnknown) EngineType = EngineTypeOf(DataType, EngineSubType);
  EngineType_ = EngineType;
  EngineSubType_ = EngineSubType;
  EngineScale_ = EngineScale;
  // The scratch value was set up with the old type, subtype and scale, so it is dropped and
  // rebuilt on next use.
  Scratch_.reset();
  // At least one byte, so data() stays a real address for types whose size is 0.
  Native_.assign(static_cast<size_t>(std::max(DataSize(), 1)), 0);
}

TVXLContainedValue& TVXLField::Scratch() {
  if (!Scratch_) {
    Scratch_ = std::make_unique<TVXLContainedValue>();
    // EngineTypeOf may write EngineSubType_ here, so this call must come before SetSubType.
    Scratch_->SetDataType(EngineType_ ? EngineType_ : EngineTypeOf(DataType, EngineSubType_));
    Scratch_->SetSubType(EngineSubType_);
    if (Size > 0 && (DataType == ftString || DataType == ftFixedChar || DataType == ftGuid ||
                     DataType == ftBytes || DataType == ftVarBytes))
      Scratch_->SetSize(Size);
    // A BCD field with no engine scale uses Size as its scale: engine scale 0 and Size 4 give 4,
    // while engine scale 2 and Size 4 give 2.
    Scratch_->SetScale(DataType == ftBCD ? (EngineScale_ ? EngineScale_ : Size) : EngineScale_);
  }
  return *Scratch_;
}

// The getters read through here. A stored field yields what the dataset returns; a calculated one
// is fetched into Native_ and loaded into the scratch value, which the next read or write of this
// field overwrites. A null result means no dataset or no data.
TVXLValue* TVXLField::CurrentValue() {
  if (!DataSet_) return nullptr;
  if (!Calculated()) return DataSet_->GetFieldValue(*this);
  if (Native_.empty()) Native_.assign(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  if (!DataSet_->GetFieldData(*this, Native_.data())) return nullptr;
  TVXLContainedValue& V = Scratch();
  V.SetFieldData(Native_.data(), DataSize(), true);
  return &V;
}

bool TVXLField::IsNull() {
  TVXLValue* V = CurrentValue();
  return !V || V->GetIsNull();
}

// Null gives an empty string, so use IsNull to tell the two apart. A blob's content is read whole
// through a stream.
std::string TVXLField::AsString() {
  TVXLValue* V = CurrentValue();
  if (!V || V->GetIsNull()) return "";
  if (IsBlob()) {
    std::unique_ptr<TVXLStream> Stream = DataSet_->CreateBlobStream(*this, TVXLBlobStreamMode::bmRead);
    std::string Result(static_cast<size_t>(Stream->GetSize()), '\0');
    if (!Result.empty()) Stream->ReadRaw(Result.data(), static_cast<int32_t>(Result.size()));
    return Result;
  }
  return V->GetAsString();
}

int32_t TVXLField::AsInteger() {
  TVXLValue* V = CurrentValue();
  return !V || V->GetIsNull() ? 0 : V->GetAsInteger();
}

int64_t TVXLField::AsLargeInt() {
  TVXLValue* V = CurrentValue();
  return !V || V->GetIsNull() ? 0 : V->GetAsLargeInt();
}

double TVXLField::AsFloat() {
  TVXLValue* V = CurrentValue();
  return !V || V->GetIsNull() ? 0 : V->GetAsFloat();
}

bool TVXLField::AsBoolean() {
  TVXLValue* V = CurrentValue();
  return V && !V->GetIsNull() && V->GetAsBoolean();
}

TVXLVariant TVXLField::AsVariant() {
  TVXLValue* V = CurrentValue();
  if (!V || V->GetIsNull()) return TVXLVariant::Null();
  if (IsBlob()) return TVXLVariant::String(AsString());
  return V->GetAsVariant();
}

// Shared by the setters that do not write a stream: Store puts the new value into the scratch
// value, whose native bytes are then handed to SetData.
template <typename F>
void TVXLField::SetThroughScratch(F&& Store) {
  if (!DataSet_) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  TVXLContainedValue& V = Scratch();
  Store(V);
  if (Native_.size() < static_cast<size_t>(std::max(DataSize(), 1)))
    Native_.assign(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  // Cleared so that a shorter value leaves no bytes of a longer earlier one behind.
  std::fill(Native_.begin(), Native_.end(), 0);
  if (V.GetIsNull()) {
    // A null pointer, not a zeroed buffer, tells the dataset that the field is null.
    SetData(nullptr);
    return;
  }
  V.GetFieldData(Native_.data(), DataSize(), true);
  SetData(Native_.data());
}

void TVXLField::SetAsString(const std::string& Value) {
  if (IsBlob()) {
    if (!DataSet_) DatabaseError("Field '" + DisplayName() + "' has no dataset");
    std::unique_ptr<TVXLStream> S = DataSet_->CreateBlobStream(*this, TVXLBlobStreamMode::bmWrite);
    if (!Value.empty()) S->WriteRaw(Value.data(), static_cast<int32_t>(Value.size()));
    return;
  }
  SetThroughScratch([&](TVXLValue& V) { V.SetAsString(Value); });
}
void TVXLField::SetAsInteger(int32_t Value) {
  SetThroughScratch([&](TVXLValue& V) { V.SetAsInteger(Value); });
}
void TVXLField::SetAsLargeInt(int64_t Value) {
  SetThroughScratch([&](TVXLValue& V) { V.SetAsLargeInt(Value); });
}
void TVXLField::SetAsFloat(double Value) {
  SetThroughScratch([&](TVXLValue& V) { V.SetAsFloat(Value); });
}
void TVXLField::SetAsBoolean(bool Value) {
  SetThroughScratch([&](TVXLValue& V) { V.SetAsBoolean(Value); });
}
void TVXLField::SetAsVariant(const TVXLVariant& Value) {
  if (IsBlob() && !Value.IsNull() && !Value.IsEmpty()) {
    SetAsString(Value.VarType == varString ? Value.Str
                                           : std::string(Value.Bytes.begin(), Value.Bytes.end()));
    return;
  }
  if (IsBlob()) {
    if (!DataSet_) return;
    // Null for a blob: the write stream is opened and destroyed at once, with no bytes written.
    DataSet_->CreateBlobStream(*this, TVXLBlobStreamMode::bmWrite);
    return;
  }
  SetThroughScratch([&](TVXLValue& V) { V.SetAsVariant(Value); });
}
void TVXLField::Clear() { SetAsVariant(TVXLVariant::Null()); }

void TVXLField::Assign(TVXLField& Source) { SetAsVariant(Source.AsVariant()); }

// Reads the field while the dataset is in dsOldValue. The result is taken before the state goes
// back, and the state is restored on an exception too, or later reads would still run in
// dsOldValue.
TVXLVariant TVXLField::OldValue() {
  if (!DataSet_) return TVXLVariant::Null();
  const TVXLDataSetState Saved = DataSet_->SetTempState(dsOldValue);
  TVXLVariant Result;
  try {
    Result = AsVariant();
  } catch (...) {
    DataSet_->RestoreState(Saved);
    throw;
  }
  DataSet_->RestoreState(Saved);
  return Result;
}

bool TVXLField::GetData(void* Buffer) { return DataSet_ && DataSet_->GetFieldData(*this, Buffer); }

void TVXLField::SetData(const void* Buffer) {
  if (!DataSet_) return;
  DataSet_->SetFieldData(*this, Buffer);
}

void TVXLField::Validate(const void*) {
  if (OnValidate) OnValidate(*this);
}

// ---------------------------------------------------------------- field list

TVXLFields::~TVXLFields() {
  // The fields can outlive the list; without this their destructors would call Remove on a list
  // that is gone.
  for (TVXLField* F : Items_) F->DataSet_ = nullptr;
}

TVXLField* TVXLFields::FindField(const std::string& Name) const {
  for (TVXLField* F : Items_)
    if (SameText(F->FieldName, Name)) return F;
  return nullptr;
}

TVXLField* TVXLFields::FieldByNumber(int32_t FieldNo) const {
  for (TVXLField* F : Items_)
    if (F->FieldNo_ == FieldNo) return F;
  return nullptr;
}

int32_t TVXLFields::IndexOf(const TVXLField* Field) const {
  auto It = std::find(Items_.begin(), Items_.end(), Field);
  return It == Items_.end() ? -1 : static_cast<int32_t>(It - Items_.begin());
}

// Keeps the order of the remaining fields; a field that is not in the list changes nothing.
void TVXLFields::Remove(TVXLField* Field) { Items_.erase(std::remove(Items_.begin(), Items_.end(), Field), Items_.end()); }

}  // namespace vxl
