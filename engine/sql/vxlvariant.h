// The tagged value through which the dataset components hand single values
// (parameters, locate keys) to the engine and back. Its type codes are the
// OLE Automation variant codes the components speak; only the kinds the
// engine exchanges are represented.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/vxltype.h"

namespace vxl {

using TVXLVarType = uint16_t;

inline constexpr TVXLVarType varEmpty = 0;
inline constexpr TVXLVarType varNull = 1;
inline constexpr TVXLVarType varSmallint = 2;   // 16-bit signed
inline constexpr TVXLVarType varInteger = 3;    // 32-bit signed
inline constexpr TVXLVarType varSingle = 4;
inline constexpr TVXLVarType varDouble = 5;
inline constexpr TVXLVarType varCurrency = 6;   // Decimal: value times 10,000
inline constexpr TVXLVarType varDate = 7;       // days since 1899-12-30, a double
inline constexpr TVXLVarType varOleStr = 8;
inline constexpr TVXLVarType varBoolean = 11;
inline constexpr TVXLVarType varShortInt = 16;  // 8-bit signed
inline constexpr TVXLVarType varByte = 17;      // 8-bit unsigned
inline constexpr TVXLVarType varWord = 18;      // 16-bit unsigned
inline constexpr TVXLVarType varLongWord = 19;  // 32-bit unsigned
inline constexpr TVXLVarType varInt64 = 20;
inline constexpr TVXLVarType varStrArg = 72;
inline constexpr TVXLVarType varString = 256;
// Flag on the element type of an array; the engine exchanges byte arrays only.
inline constexpr TVXLVarType varArray = 0x2000;

// One variant. VarType says which member holds the value:
//   integer kinds (2, 3, 16 .. 20) and Boolean (11): Int (Boolean 0 or 1)
//   varSingle, varDouble, varDate: Float
//   varCurrency: Int, the Decimal's raw scaled integer
//   string kinds (8, 72, 256): Str
//   varArray | varByte: Bytes
// Empty and Null hold nothing. Any other code is a kind the engine cannot
// store; it converts to nothing.
struct TVXLVariant {
  TVXLVarType VarType = varEmpty;
  int64_t Int = 0;
  double Float = 0.0;
  std::string Str;
  TVXLBytes Bytes;

  static TVXLVariant Null() { return Make(varNull); }
  static TVXLVariant Boolean(bool V) { return WithInt(varBoolean, V ? 1 : 0); }
  static TVXLVariant SmallInt(int16_t V) { return WithInt(varSmallint, V); }
  static TVXLVariant Integer(int32_t V) { return WithInt(varInteger, V); }
  static TVXLVariant LargeInt(int64_t V) { return WithInt(varInt64, V); }
  static TVXLVariant Double(double V) { return WithFloat(varDouble, V); }
  static TVXLVariant Currency(Decimal V) { return WithInt(varCurrency, V); }
  static TVXLVariant DateTime(double V) { return WithFloat(varDate, V); }
  static TVXLVariant String(std::string V) {
    TVXLVariant R = Make(varString);
    R.Str = std::move(V);
    return R;
  }
  static TVXLVariant ByteArray(TVXLBytes V) {
    TVXLVariant R = Make(varArray | varByte);
    R.Bytes = std::move(V);
    return R;
  }

  bool IsNull() const { return VarType == varNull; }
  bool IsEmpty() const { return VarType == varEmpty; }
  bool operator==(const TVXLVariant&) const = default;

 private:
  static TVXLVariant Make(TVXLVarType T) {
    TVXLVariant R;
    R.VarType = T;
    return R;
  }
  static TVXLVariant WithInt(TVXLVarType T, int64_t V) {
    TVXLVariant R = Make(T);
    R.Int = V;
    return R;
  }
  static TVXLVariant WithFloat(TVXLVarType T, double V) {
    TVXLVariant R = Make(T);
    R.Float = V;
    return R;
  }
};

// True when V holds an array.
inline bool IsVariantArray(const TVXLVariant& V) { return (V.VarType & varArray) != 0; }

}  // namespace vxl
