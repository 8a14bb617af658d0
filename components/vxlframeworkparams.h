// The parameters of the dataset components: a named value (a TVXLVariant)
// with a direction, a field type and a size, and the list that holds them.
// The statement and routine components hand them to the engine's parameter
// values and back (vxlcomperror.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/vxlframeworkfields.h"
#include "sql/vxlvariant.h"

namespace vxl {

enum class TVXLParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

class TVXLParam {
 public:
  TVXLParam() = default;
  TVXLParam(std::string Name, TVXLParamDirection Direction) : Name(std::move(Name)), Direction(Direction) {}

  bool IsNull() const { return Value.IsNull() || Value.IsEmpty(); }
  void Clear() { Value = TVXLVariant(); }
  // Every field of Source.
  void Assign(const TVXLParam& Source) { *this = Source; }

  std::string Name;
  TVXLParamDirection Direction = TVXLParamDirection::pdUnknown;
  TVXLFieldType DataType = TVXLFieldType::ftUnknown;
  int32_t Size = 0;
  TVXLVariant Value;
  // Set by the application for a value it gave on purpose: a detail query
  // then keeps it instead of the master's field value (once).
  bool Bound = false;
};

// Owns its parameters; positions count from 0.
class TVXLParams {
 public:
  TVXLParams() = default;
  TVXLParams(const TVXLParams&) = delete;
  TVXLParams& operator=(const TVXLParams&) = delete;

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  TVXLParam& Item(int32_t Index) const { return *Items_.at(static_cast<size_t>(Index)); }
  // Appends a parameter and answers it.
  TVXLParam& Add(const std::string& Name, TVXLParamDirection Direction);
  // The first parameter of that name (ignoring case), or nil.
  TVXLParam* FindParam(const std::string& Name) const;
  // FindParam, and EVXLDatabaseError "Parameter '<Name>' not found" when nil.
  TVXLParam& ParamByName(const std::string& Name) const;
  void Clear() { Items_.clear(); }
  // A copy of every parameter of Source.
  void Assign(const TVXLParams& Source);
  // The values (and types) of Source's parameters of the same names.
  void AssignValues(const TVXLParams& Source);

 private:
  std::vector<std::unique_ptr<TVXLParam>> Items_;
};

}  // namespace vxl
