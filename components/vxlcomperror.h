// The components' error class and the conversions between the components'
// parameters and the engine's parameter values.
//
// Every component operation that calls into the engine runs those calls in
// one of three forms, so that the application sees engine failures only as
// EVXLError:
//   abort form (EngineCall): the engine's abort becomes the silent abort;
//     any other failure an EVXLError;
//   quiet-abort form (QuietEngineCall): the engine's abort is dropped and
//     the operation goes on from that point; any other failure an EVXLError;
//   start form (StartEngineCall): every failure becomes an EVXLError.
// In every form the silent abort and an EVXLError already made pass as they
// are.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "components/vxlframeworkerror.h"
#include "components/vxlframeworkparams.h"
#include "foundation/vxlerror.h"
#include "sql/vxlparam.h"

namespace vxl {

// The code of a failure that did not come from the engine.
inline constexpr int32_t NonEngineErrorCode = 9999;

class EVXLError : public EVXLDatabaseError {
 public:
  // The message of E; from an EVXLException (or another EVXLError) its
  // code, message, line and column, else code 9999, E's message, line and
  // column 0.
  explicit EVXLError(const std::exception& E);

  int32_t ErrorCode() const noexcept { return ErrorCode_; }
  const std::string& ErrorMessage() const noexcept { return ErrorMessage_; }
  int32_t ErrorLine() const noexcept { return ErrorLine_; }
  int32_t ErrorColumn() const noexcept { return ErrorColumn_; }

 private:
  int32_t ErrorCode_ = NonEngineErrorCode;
  std::string ErrorMessage_;
  int32_t ErrorLine_ = 0;
  int32_t ErrorColumn_ = 0;
};

// ---- The three forms ----

template <typename F>
void EngineCall(F&& Action) {
  try {
    Action();
  } catch (const EVXLAbortException&) {
    SilentAbort();
  } catch (const EVXLSilentAbort&) {
    throw;
  } catch (const EVXLError&) {
    throw;
  } catch (const std::exception& E) {
    throw EVXLError(E);
  }
}

// False when the engine aborted (and the abort was dropped).
template <typename F>
bool QuietEngineCall(F&& Action) {
  try {
    Action();
    return true;
  } catch (const EVXLAbortException&) {
    return false;
  } catch (const EVXLSilentAbort&) {
    throw;
  } catch (const EVXLError&) {
    throw;
  } catch (const std::exception& E) {
    throw EVXLError(E);
  }
}

template <typename F>
void StartEngineCall(F&& Action) {
  try {
    Action();
  } catch (const EVXLError&) {
    throw;
  } catch (const std::exception& E) {
    throw EVXLError(E);
  }
}

// ---- Types and parameters ----

// The field type of an engine data type code (ftUnknown for 0 and for codes
// of 15 or more), before any refinement by subtype.
TVXLFieldType FieldTypeMap(TVXLDataTypeCode DataType);
// The field type of a value of that type and subtype: Char ftFixedChar,
// GUID ftGuid, Byte ftBytes, CLOB ftMemo; an identity column's Integer
// ftAutoInc (field definitions only).
TVXLFieldType FieldTypeOf(TVXLDataTypeCode DataType, int32_t SubType, bool Identity = false);

// Engine parameter kinds 1 to 4 and the directions correspond one to one;
// any other kind is unknown.
TVXLParamDirection ConvertParamType(TVXLParamType Kind);
TVXLParamType ConvertParamType(TVXLParamDirection Direction);

// Param's type and size from Value: characters their current length,
// bytes their data size, Decimal its scale, every other type 0.
void SetParamDataType(TVXLParam& Param, TVXLValue& Value);
// For each position below both counts: an input or input-output parameter
// gives its value to the engine value; others leave it unchanged.
void CopyParamsToValues(const TVXLParams& Params, TVXLValues& Values);
// For each position below both counts: an output or input-output parameter
// takes the engine value; others are untouched.
void CopyValuesToParams(TVXLParams& Params, TVXLValues& Values);
// Every parameter of unknown direction becomes an input parameter.
void DefaultParamTypes(TVXLParams& Params);
// Appends a parameter named Name of the engine's kind Kind (what the SQL
// preprocessor calls once per parameter marker).
void AddEngineParam(TVXLParams& Params, const std::string& Name, TVXLParamType Kind);

}  // namespace vxl
