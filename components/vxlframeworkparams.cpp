/*
 * Fills, searches and copies a parameter list in which each entry has its own heap allocation, so
 * a reference from Add or ParamByName survives later growth and ends when Clear or Assign drops
 * the entry.
 */
#include "components/vxlframeworkparams.h"

#include "components/vxlframeworkerror.h"
#include "foundation/vxlstring.h"

namespace vxl {

TVXLParam& TVXLParams::Add(const std::string& Name, TVXLParamDirection Direction) {
  Items_.push_back(std::make_unique<TVXLParam>(Name, Direction));
  return *Items_.back();
}

TVXLParam* TVXLParams::FindParam(const std::string& Name) const {
  for (const auto& P : Items_)
    if (SameText(P->Name, Name)) return P.get();
  return nullptr;
}

TVXLParam& TVXLParams::ParamByName(const std::string& Name) const {
  TVXLParam* P = FindParam(Name);
  if (!P) DatabaseError("Parameter '" + Name + "' not found");
  return *P;
}

void TVXLParams::Assign(const TVXLParams& Source) {
  // Clearing first would destroy the source of a self-assignment.
  if (&Source == this) return;
  Items_.clear();
  for (const auto& P : Source.Items_) Items_.push_back(std::make_unique<TVXLParam>(*P));
}

// Parameters without a namesake in Source stay as they are.
void TVXLParams::AssignValues(const TVXLParams& Source) {
  for (int32_t I = 0; I < Source.Count(); ++I) {
    const TVXLParam& S = Source.Item(I);
    if (TVXLParam* P = FindParam(S.Name)) {
      P->Value = S.Value;
      // An untyped source value leaves the type and size already known here.
      if (S.DataType != TVXLFieldType::ftUnknown) {
        P->DataType = S.DataType;
        P->Size = S.Size;
      }
      P->Bound = S.Bound;
    }
  }
}

}  // namespace vxl
