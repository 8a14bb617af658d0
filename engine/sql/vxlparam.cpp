/*
 * Adds a name and a direction to a contained value, and keeps lists of such parameters. Copying,
 * streaming and error reports each hand the value itself to the inherited code and deal here with
 * just the parameter's own fields. A list can stream only the values of its output parameters, for
 * which writer and reader must agree on order and directions beforehand.
 */
#include "sql/vxlparam.h"

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

namespace {

constexpr std::string_view ParamErrorText = "An error occurred with the %s %s (%s)";

}  // namespace

// ----------------------------------------------------------------- parameter

void TVXLParamValue::RaiseTruncationError(const std::string& ValueText, bool ShowValue) {
  // With ShowValue True the inherited error, which names the value's text, comes first; the
  // parameter's own error below serves a value being read out.
  if (ShowValue) TVXLContainedValue::RaiseTruncationError(ValueText, ShowValue);
  RaiseVXLError(ValueErrorCode, ParamErrorText, {"parameter", Name_, TruncationDetail()});
}

void TVXLParamValue::RaiseRangeError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLContainedValue::RaiseRangeError(ValueText, ShowValue);
  RaiseVXLError(ValueErrorCode, ParamErrorText, {"parameter", Name_, RangeDetail()});
}

void TVXLParamValue::RaiseConversionError(const std::string& ValueText, bool ShowValue) {
  if (ShowValue) TVXLContainedValue::RaiseConversionError(ValueText, ShowValue);
  RaiseVXLError(ValueErrorCode, ParamErrorText, {"parameter", Name_, ConversionDetail()});
}

void TVXLParamValue::CopyParamFields(TVXLValue& Source) {
  // Every execution of a prepared statement copies its parameters (and an
  // INSERT copies its row back into them): telling a parameter from another
  // value and an unchanged name cost nothing.
  const TVXLParamValue* From = Source.AsParam();
  // A source that is no parameter, or is this very one, leaves name and direction as they are.
  if (From == nullptr || From == this) return;
  const TVXLParamValue& Param = *From;
  ParamType_ = Param.ParamType_;
  if (Name_ != Param.Name_) Name_ = Param.Name_;
}

void TVXLParamValue::Assign(TVXLValue& Source) {
  // The value goes first: should the inherited copy throw, name and direction are still the old
  // ones.
  TVXLContainedValue::Assign(Source);
  CopyParamFields(Source);
}

void TVXLParamValue::AssignValue(TVXLValue& Source, bool WithType) {
  TVXLContainedValue::AssignValue(Source, WithType);
  CopyParamFields(Source);
}

void TVXLParamValue::SaveToStream(TVXLMemoryStream& Stream) { SaveToStreamInfo(Stream, true); }

void TVXLParamValue::LoadFromStream(TVXLMemoryStream& Stream) { LoadFromStreamInfo(Stream, true); }

void TVXLParamValue::SaveToStreamInfo(TVXLMemoryStream& Stream, bool WithInfo) {
  if (WithInfo) {
    Stream.WriteInt32(ParamType_);
    Stream.WriteString(Name_);
    Stream.WriteInt32(GetDataType());
    Stream.WriteInt32(GetSubType());
    Stream.WriteInt32(GetDeclaredSize());
    Stream.WriteInt32(GetScale());
    Stream.WriteInt32(GetCollation());
  }
  // The call names the base class because this class's own SaveToStream leads back here with
  // WithInfo True and would never end.
  TVXLContainedValue::SaveToStream(Stream);
}

void TVXLParamValue::LoadFromStreamInfo(TVXLMemoryStream& Stream, bool WithInfo) {
  // Nothing in the stream tells which form was written, so WithInfo must match the writer's. When
  // False, the current type attributes, name and direction stay. The reads follow the order of the
  // writes in SaveToStreamInfo, so change both together.
  if (WithInfo) {
    ParamType_ = Stream.ReadInt32();
    Stream.ReadString(Name_);
    SetDataType(Stream.ReadInt32());
    SetSubType(Stream.ReadInt32());
    SetSize(Stream.ReadInt32());
    SetScale(Stream.ReadInt32());
    SetCollation(Stream.ReadInt32());
  }
  TVXLContainedValue::LoadFromStream(Stream);
}

// ------------------------------------------------------------ parameter list

TVXLValue* TVXLParamValues::CreateValue(int32_t /*Index*/) { return new TVXLParamValue(); }

void TVXLParamValues::RaiseParamNotFound(const std::string& Name) {
  RaiseVXLError(401, "The %s %s does not exist", {"parameter", Name});
}

TVXLParamValue* TVXLParamValues::ParamByName(const std::string& Name) {
  for (int32_t I = 0; I < Count_; ++I)
    if (TVXLParamValue* Param = GetParam(I); Param && SameText(Param->GetName(), Name)) return Param;
  RaiseParamNotFound(Name);
  return nullptr;
}

void TVXLParamValues::FreeParams() {
  // A list that only points at its parameters, such as TVXLReferencedParamValues, frees nothing
  // here.
  if (GetOwnsValues()) FreeValues();
}

void TVXLParamValues::SaveOutputToStream(TVXLMemoryStream& Stream) {
  for (int32_t I = 0; I < Count_; ++I)
    if (TVXLParamValue* Param = GetParam(I); Param && IsOutputParamType(Param->GetParamType()))
      Param->SaveToStreamInfo(Stream, false);
}

void TVXLParamValues::LoadOutputFromStream(TVXLMemoryStream& Stream) {
  // The receiver's own directions decide what is read: with types 1, 2, 3 the stream holds the
  // second and third values, and a differing direction would give a parameter another one's data.
  for (int32_t I = 0; I < Count_; ++I)
    if (TVXLParamValue* Param = GetParam(I); Param && IsOutputParamType(Param->GetParamType()))
      Param->LoadFromStreamInfo(Stream, false);
}

}  // namespace vxl
