// A routine and migrator module for the tests. Its probe accepts 100 and 400
// (so it lists as an external routines module).
//
// Routine "Twice": the first parameter of the list must be an Integer; the
// single output parameter comes back as twice its value. Any other routine
// fails with an error text. The migrator keeps the parameter list it is given
// and hands it back; it reports two tables, "Customers" with two rows to
// insert and "Orders" with none.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/vxlmoduleapi.h"

namespace {

struct TSession {
  std::string Error;
  std::vector<unsigned char> Params;
  std::vector<unsigned char> Output;
  int32_t NextRow = 0;
};

TSession* SessionOf(TVXLModuleHandle Handle) { return reinterpret_cast<TSession*>(Handle); }

TVXLModuleBool Deliver(const void* Data, size_t DataSize, void* Buffer, int32_t* Size) {
  if (!Buffer) {
    *Size = static_cast<int32_t>(DataSize);
    return 1;
  }
  const size_t Count = std::min(DataSize, static_cast<size_t>(*Size));
  if (Count > 0) std::memcpy(Buffer, Data, Count);
  *Size = static_cast<int32_t>(Count);
  return 1;
}

TVXLModuleBool DeliverText(const std::string& Text, char* Buffer, int32_t* Size) {
  return Deliver(Text.data(), Text.size(), Buffer, Size);
}

int32_t ReadInt32(const unsigned char* P) {
  int32_t V;
  std::memcpy(&V, P, 4);
  return V;
}

}  // namespace

extern "C" {

TVXLModuleBool ValidateVXLModule(int32_t Kind) { return Kind == 100 || Kind == 400; }

TVXLModuleBool OpenVXLModule(TVXLModuleHandle* Handle) {
  *Handle = reinterpret_cast<TVXLModuleHandle>(new TSession);
  return 1;
}

TVXLModuleBool CloseVXLModule(TVXLModuleHandle Handle) {
  delete SessionOf(Handle);
  return 1;
}

TVXLModuleBool GetVXLModuleErrorMsg(TVXLModuleHandle Handle, char* Buffer, int32_t* Size) {
  return DeliverText(SessionOf(Handle)->Error, Buffer, Size);
}

// The parameter record: type, name (length, characters), data type, subtype,
// size, scale, collation, then the value: a NULL flag byte and, for an
// Integer, its four bytes.
TVXLModuleBool CallVXLRoutine(TVXLModuleHandle Handle, const char* RoutineName, const void* Params,
                              int32_t ParamsSize) {
  TSession* Session = SessionOf(Handle);
  if (std::strcmp(RoutineName, "Twice") != 0) {
    Session->Error = std::string("Unknown routine ") + RoutineName;
    return 0;
  }
  const auto* P = static_cast<const unsigned char*>(Params);
  if (ParamsSize < 12 || ReadInt32(P) < 1) {
    Session->Error = "Twice needs a parameter";
    return 0;
  }
  const int32_t NameLength = ReadInt32(P + 8);
  const int32_t ValueAt = 12 + NameLength + 20;
  if (NameLength < 0 || ValueAt + 5 > ParamsSize || P[ValueAt] != 0) {
    Session->Error = "Twice needs an Integer";
    return 0;
  }
  const int32_t Result = ReadInt32(P + ValueAt + 1) * 2;
  Session->Output.assign(5, 0);
  std::memcpy(Session->Output.data() + 1, &Result, 4);
  return 1;
}

TVXLModuleBool GetVXLOutputParams(TVXLModuleHandle Handle, void* Buffer, int32_t* Size) {
  const auto& Output = SessionOf(Handle)->Output;
  return Deliver(Output.data(), Output.size(), Buffer, Size);
}

TVXLModuleBool GetVXLParams(TVXLModuleHandle Handle, void* Buffer, int32_t* Size) {
  const auto& Params = SessionOf(Handle)->Params;
  return Deliver(Params.data(), Params.size(), Buffer, Size);
}

TVXLModuleBool SetVXLParams(TVXLModuleHandle Handle, const void* Params, int32_t ParamsSize) {
  const auto* P = static_cast<const unsigned char*>(Params);
  SessionOf(Handle)->Params.assign(P, P + ParamsSize);
  return 1;
}

TVXLModuleBool GetVXLTableNames(TVXLModuleHandle, char* Buffer, int32_t* Size) {
  return DeliverText("Customers,Orders", Buffer, Size);
}

TVXLModuleBool GetVXLIndexNames(TVXLModuleHandle Handle, const char* TableName, char* Buffer, int32_t* Size) {
  if (std::strcmp(TableName, "Customers") != 0) {
    SessionOf(Handle)->Error = std::string("No table ") + TableName;
    return 0;
  }
  return DeliverText("ByName,\"By City\"", Buffer, Size);
}

TVXLModuleBool GetVXLCreateTableStatement(TVXLModuleHandle, const char* Name, char* Buffer, int32_t* Size) {
  return DeliverText(std::string("CREATE TABLE \"") + Name + "\" (ID INTEGER)", Buffer, Size);
}

TVXLModuleBool GetVXLCreateIndexStatement(TVXLModuleHandle, const char* TableName, const char* Name, char* Buffer,
                                          int32_t* Size) {
  return DeliverText(std::string("CREATE INDEX \"") + Name + "\" ON \"" + TableName + "\" (ID)", Buffer, Size);
}

TVXLModuleBool GetVXLRowsToInsert(TVXLModuleHandle Handle, const char* TableName, int32_t* RowCount) {
  SessionOf(Handle)->NextRow = 0;
  *RowCount = std::strcmp(TableName, "Customers") == 0 ? 2 : 0;
  return 1;
}

TVXLModuleBool GetVXLInsertStatement(TVXLModuleHandle Handle, const char* TableName, char* Buffer, int32_t* Size) {
  TSession* Session = SessionOf(Handle);
  const std::string Statement =
      std::string("INSERT INTO \"") + TableName + "\" VALUES (" + std::to_string(Session->NextRow + 1) + ")";
  if (Buffer) ++Session->NextRow;
  return DeliverText(Statement, Buffer, Size);
}

}  // extern "C"
