/*
 * Copies and streams the data type and module objects, and finds the folder a module loads from.
 * Assign and the stream methods run the base part first and then their own fields, so saving and
 * loading must keep the same order.
 */
#include "model/vxlmodule.h"

#include "model/vxlfilename.h"

namespace vxl {

TVXLModuleRoot* GetModuleRoot(const TVXLConfigObject* Obj) {
  return Obj ? dynamic_cast<TVXLModuleRoot*>(Obj->Root()) : nullptr;
}

void TVXLDataType::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLDataType*>(&Source)) {
    SetDataType(S->DataType_);
    SetSubType(S->SubType_);
  }
}

void TVXLModule::ClearReferences() { UnloadLibrary(); }

void TVXLModule::Assign(const TVXLConfigObject& Source) {
  TVXLConfigObject::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLModule*>(&Source)) StoreModuleName(S->GetModuleName());
}

void TVXLModule::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::SaveToStream(Stream);
  Stream.WriteString(GetModuleName());
}

void TVXLModule::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLConfigObject::LoadFromStream(Stream);
  std::string Name;
  Stream.ReadString(Name);
  // Unlike SetModuleName, this neither checks the name nor calls ModuleChanged, so reading a name
  // back does not itself mark the module modified.
  StoreModuleName(Name);
}

void TVXLModule::GetModulePath(std::string& Path) {
  if (TVXLModuleRoot* ModuleRoot = GetModuleRoot(this))
    Path = ModuleRoot->GetModuleFolder();
  else
    TVXLModuleLibrary::GetModulePath(Path);
}

}  // namespace vxl
