// Parameters of statements and routines, and parameter lists with their
// stream forms.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/vxlmemstream.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxlvalues.h"

namespace vxl {

using TVXLParamType = int32_t;

inline constexpr TVXLParamType ptUnknown = 0;
inline constexpr TVXLParamType ptInput = 1;
inline constexpr TVXLParamType ptOutput = 2;
inline constexpr TVXLParamType ptInputOutput = 3;
inline constexpr TVXLParamType ptResult = 4;  // the result of a function, named "Result"

// Output, input-output and result parameters come back after an execution.
constexpr bool IsOutputParamType(TVXLParamType T) { return T == ptOutput || T == ptInputOutput || T == ptResult; }

// A named parameter: a size-limited contained value (VarChar and VarByte
// data is checked against the declared size) with a direction.
//
// Its stream record (WithInfo) is: 32-bit ParamType, Name (32-bit length and
// characters), 32-bit DataType, SubType, declared size, Scale, Collation,
// then the value's stream form. Without info only the value's form.
// A copy tells another parameter from any other value by AsParam, which
// costs no walk of the class hierarchy.
class TVXLParamValue final : public TVXLContainedValue {
 public:
  TVXLParamValue() : TVXLContainedValue(true) {}

  TVXLParamType GetParamType() const { return ParamType_; }
  void SetParamType(TVXLParamType Value) { ParamType_ = Value; }
  const std::string& GetName() const { return Name_; }
  void SetName(std::string Value) { Name_ = std::move(Value); }
  // The collation the parameter was declared with.
  int32_t GetDeclaredCollation() const { return DeclaredCollation_; }
  void SetDeclaredCollation(int32_t Value) { DeclaredCollation_ = Value; }
  // SetCollation (DeclaredCollation).
  void RestoreCollation() { SetCollation(DeclaredCollation_); }
  void RestoreOwnCollation() override { RestoreCollation(); }
  TVXLParamValue* AsParam() override { return this; }

  // A value being read out (ShowValue False) is named as the parameter:
  // "An error occurred with the parameter <Name> (<detail>)". A value being
  // stored (ShowValue True) is named by its text, as for any value.
  [[noreturn]] void RaiseTruncationError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] void RaiseRangeError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] void RaiseConversionError(const std::string& ValueText, bool ShowValue) override;

  // The inherited copy; from another parameter also ParamType and Name (not
  // the declared collation).
  void Assign(TVXLValue& Source) override;
  void AssignValue(TVXLValue& Source, bool WithType) override;
  // The inherited copy alone: name and direction stay.
  void AssignContent(TVXLValue& Source) override { TVXLContainedValue::Assign(Source); }

  // SaveToStreamInfo / LoadFromStreamInfo with WithInfo True.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  virtual void SaveToStreamInfo(TVXLMemoryStream& Stream, bool WithInfo);
  // The attributes are set through the type setters as they arrive, so the
  // data is laid out for them before the value part is read.
  virtual void LoadFromStreamInfo(TVXLMemoryStream& Stream, bool WithInfo);

 private:
  void CopyParamFields(TVXLValue& Source);

  TVXLParamType ParamType_ = ptUnknown;
  std::string Name_;
  int32_t DeclaredCollation_ = 0;
};

// A list of parameters, looked up by name. It streams whole (count, then one
// parameter record each) or only the value parts of its output parameters.
// Loading makes a TVXLParamValue for each empty entry of an owning list.
class TVXLParamValues : public TVXLValues {
 public:
  explicit TVXLParamValues(bool OwnsValues = true) : TVXLValues(OwnsValues) {}

  TVXLValue* CreateValue(int32_t Index) override;

  // The parameter at Index when the entry is one; nil otherwise.
  TVXLParamValue* GetParam(int32_t Index) const { return dynamic_cast<TVXLParamValue*>(GetValue(Index)); }

  // EVXLException 401 "The parameter <Name> does not exist".
  virtual void RaiseParamNotFound(const std::string& Name);
  // The value parts of the output parameters (types 2, 3, 4) in list order,
  // no count. Both sides must hold the same parameter list.
  virtual void SaveOutputToStream(TVXLMemoryStream& Stream);
  virtual void LoadOutputFromStream(TVXLMemoryStream& Stream);

  // The first parameter whose name equals Name ignoring case and trailing
  // blanks; when none, RaiseParamNotFound (and nil should it return).
  TVXLParamValue* ParamByName(const std::string& Name);
  // Frees the parameters when the list owns them.
  void FreeParams();
};

// A parameter list pointing at parameters owned elsewhere.
class TVXLReferencedParamValues : public TVXLParamValues {
 public:
  TVXLReferencedParamValues() : TVXLParamValues(false) {}
};

}  // namespace vxl
