/*
 * Writes and reads the debugger's record of a declared name, builds the texts it shows for cursors
 * and statements, and gives a script manager its parameter list.
 */
#include "model/vxlscriptmgr.h"

namespace vxl {

// Fields carry no tags, so order and type must match LoadFromStream exactly; one field out of step
// shifts every later read.
void TVXLVariableData::SaveToStream(TVXLMemoryStream& Stream) const {
  Stream.WriteString(Name);
  Stream.WriteInt32(Kind);
  Stream.WriteInt32(Line);
  Stream.WriteInt32(Column);
  Stream.WriteString(DataType);
  Stream.WriteInt32(Count);
  Stream.WriteString(Value);
}

void TVXLVariableData::LoadFromStream(TVXLMemoryStream& Stream) {
  Stream.ReadString(Name);
  Kind = Stream.ReadInt32();
  Line = Stream.ReadInt32();
  Column = Stream.ReadInt32();
  Stream.ReadString(DataType);
  Count = Stream.ReadInt32();
  Stream.ReadString(Value);
}

std::string TVXLVariableData::CursorValueText(bool Sensitive, bool Bof, bool Eof) {
  auto Word = [](bool B) { return B ? "TRUE" : "FALSE"; };
  return std::string("Sensitive=") + Word(Sensitive) + ", BOF=" + Word(Bof) + ", EOF=" + Word(Eof);
}

std::string TVXLVariableData::StatementValueText(const std::string& SQL) {
  std::string Result;
  Result.reserve(SQL.size());
  for (size_t I = 0; I < SQL.size(); ++I) {
    // Only the pair is replaced: "A\r\nB" becomes "A B", while a lone CR or LF is copied
    // unchanged.
    if (SQL[I] == '\r' && I + 1 < SQL.size() && SQL[I + 1] == '\n') {
      Result += ' ';
      ++I;
    } else {
      Result += SQL[I];
    }
  }
  return Result;
}

// Replacing nil here lets Params() dereference without a test.
TVXLScriptManager::TVXLScriptManager(std::unique_ptr<TVXLParamValues> Params)
    : Params_(Params ? std::move(Params) : std::make_unique<TVXLParamValues>()) {}

TVXLScriptManager::~TVXLScriptManager() = default;

}  // namespace vxl
