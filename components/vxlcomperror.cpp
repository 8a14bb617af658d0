/*
 * Translates between the engine's terms and the components' terms: exceptions into EVXLError, type
 * codes into field types, parameter kinds into directions, and parameter values both ways.
 * Parameters start in AddEngineParam; their inputs go to the engine through CopyParamsToValues and
 * their outputs come back through CopyValuesToParams. Both copies select by direction and skip an
 * unknown one, so DefaultParamTypes has to run before the input copy if such a parameter is to be
 * passed.
 */
#include "components/vxlcomperror.h"

#include "sql/vxldatatype.h"
#include "sql/vxlvalues.h"

namespace vxl {

EVXLError::EVXLError(const std::exception& E) : EVXLDatabaseError(E.what()) {
  // The dynamic type of E decides what is kept. In the last branch the code stays at its initial
  // 9999 and line and column at 0.
  if (const auto* Engine = dynamic_cast<const EVXLException*>(&E)) {
    ErrorCode_ = Engine->ErrorCode();
    ErrorMessage_ = Engine->ErrorMessage();
    ErrorLine_ = Engine->ErrorLine();
    ErrorColumn_ = Engine->ErrorColumn();
  } else if (const auto* Component = dynamic_cast<const EVXLError*>(&E)) {
    // Wrapping an error that is already an EVXLError keeps its code and position instead of
    // falling back to 9999.
    ErrorCode_ = Component->ErrorCode_;
    ErrorMessage_ = Component->ErrorMessage_;
    ErrorLine_ = Component->ErrorLine_;
    ErrorColumn_ = Component->ErrorColumn_;
  } else {
    ErrorMessage_ = E.what();
  }
}

TVXLFieldType FieldTypeMap(TVXLDataTypeCode DataType) {
  using enum TVXLFieldType;
  // Indexed directly by type code, so the order of the entries matters. Codes 13 and 14 repeat the
  // integer types of 6 and 7.
  static constexpr TVXLFieldType Map[] = {
      ftUnknown,  ftString, ftVarBytes, ftBlob, ftBoolean, ftSmallint, ftInteger, ftLargeint,
      ftFloat,    ftBCD,    ftDate,     ftTime, ftDateTime, ftInteger, ftLargeint,
  };
  // The table has 15 entries, so 14 is the last code looked up; 15 or a negative code returns here
  // before the array is read.
  if (DataType < 0 || DataType >= static_cast<TVXLDataTypeCode>(std::size(Map))) return ftUnknown;
  return Map[DataType];
}

TVXLFieldType FieldTypeOf(TVXLDataTypeCode DataType, int32_t SubType, bool Identity) {
  using enum TVXLFieldType;
  switch (DataType) {
    case DataTypeCharacter:
      if (SubType == SubTypeChar) return ftFixedChar;
      if (SubType == SubTypeGUID) return ftGuid;
      return ftString;
    case DataTypeBytes:
      return SubType == SubTypeByte ? ftBytes : ftVarBytes;
    case DataTypeLargeObject:
      return SubType == SubTypeCLOB ? ftMemo : ftBlob;
    case DataTypeInteger:
      // Identity matters for this type alone; an identity column of another type gets its usual
      // field type.
      return Identity ? ftAutoInc : ftInteger;
    default:
      return FieldTypeMap(DataType);
  }
}

TVXLParamDirection ConvertParamType(TVXLParamType Kind) {
  switch (Kind) {
    case ptInput: return TVXLParamDirection::pdInput;
    case ptOutput: return TVXLParamDirection::pdOutput;
    case ptInputOutput: return TVXLParamDirection::pdInputOutput;
    case ptResult: return TVXLParamDirection::pdResult;
    default: return TVXLParamDirection::pdUnknown;
  }
}

TVXLParamType ConvertParamType(TVXLParamDirection Direction) {
  switch (Direction) {
    case TVXLParamDirection::pdInput: return ptInput;
    case TVXLParamDirection::pdOutput: return ptOutput;
    case TVXLParamDirection::pdInputOutput: return ptInputOutput;
    case TVXLParamDirection::pdResult: return ptResult;
    default: return ptUnknown;
  }
}

void SetParamDataType(TVXLParam& Param, TVXLValue& Value) {
  const TVXLDataTypeCode Type = Value.GetDataType();
  // Identity is left at its default of false, so an Integer parameter becomes ftInteger and never
  // ftAutoInc.
  Param.DataType = FieldTypeOf(Type, Value.GetSubType());
  // Cleared first because most types set no size: a parameter that held 20 characters and now
  // takes an Integer must not keep the 20.
  Param.Size = 0;
  switch (Type) {
    case DataTypeCharacter: Param.Size = Value.GetLength(); break;
    case DataTypeBytes: Param.Size = Value.GetDataSize(); break;
    case DataTypeDecimal: Param.Size = Value.GetScale(); break;
    default: break;
  }
}

void CopyParamsToValues(const TVXLParams& Params, TVXLValues& Values) {
  // Pairs by position, not by name. With three parameters and two values the third parameter is
  // skipped without an error.
  for (int32_t I = 0; I < Params.Count() && I < Values.GetCount(); ++I) {
    const TVXLParam& P = Params.Item(I);
    if (P.Direction == TVXLParamDirection::pdInput || P.Direction == TVXLParamDirection::pdInputOutput)
      if (TVXLValue* V = Values.GetValue(I)) V->SetAsVariant(P.Value);
  }
}

void CopyValuesToParams(TVXLParams& Params, TVXLValues& Values) {
  for (int32_t I = 0; I < Params.Count() && I < Values.GetCount(); ++I) {
    TVXLParam& P = Params.Item(I);
    if (P.Direction == TVXLParamDirection::pdOutput || P.Direction == TVXLParamDirection::pdInputOutput)
      if (TVXLValue* V = Values.GetValue(I)) P.Value = V->GetAsVariant();
  }
}

void DefaultParamTypes(TVXLParams& Params) {
  // Directions already set are kept, so a second call changes nothing.
  for (int32_t I = 0; I < Params.Count(); ++I)
    if (Params.Item(I).Direction == TVXLParamDirection::pdUnknown) Params.Item(I).Direction = TVXLParamDirection::pdInput;
}

void AddEngineParam(TVXLParams& Params, const std::string& Name, TVXLParamType Kind) {
  Params.Add(Name, ConvertParamType(Kind));
}

}  // namespace vxl
