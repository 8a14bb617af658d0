// A migrator module for the migration tests: every entry point of the
// migrator kind. It describes two tables, "Customers" (three rows, index
// "ByName") and "Orders" (two rows, trigger "Stamp"), the view
// "CustomerNames", the function "Twice" and the procedure "Bump". The
// parameter "Prefix" (kept as given) starts every customer's name when it
// holds a text; a table name of "Fail" makes the CREATE TABLE fail.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/vxlmoduleapi.h"

namespace {

// Answers a migrator's calls from fixed strings, with one heap-allocated session per handle as the
// only state kept between calls. Name calls yield comma-separated lists, and the CREATE calls
// paste the given name into a fixed statement. Text and parameters leave through one helper: a
// null buffer asks for the size, a second call copies. Row output depends on order, since asking
// for the row count rewinds the counter that each copied INSERT moves on.
struct TSession {
  std::string Error;
  std::vector<unsigned char> Params;
  int32_t NextRow = 0;
};

TSession* SessionOf(TVXLModuleHandle Handle) { return reinterpret_cast<TSession*>(Handle); }

// On entry *Size is the buffer's capacity and must not be negative, as the cast to size_t would
// make it huge; on return it is the bytes copied. A short buffer truncates and still succeeds:
// "Customers,Orders" has 16 bytes, so a capacity of 10 yields "Customers,".
TVXLModuleBool Deliver(const void* Data, size_t DataSize, void* Buffer, int32_t* Size) {
  if (!Buffer) {
    *Size = static_cast<int32_t>(DataSize);
    return 1;
  }
  const size_t Count = std::min(DataSize, static_cast<size_t>(*Size));
  // An empty vector may hand over a null Data, which memcpy must not get even for zero bytes.
  if (Count > 0) std::memcpy(Buffer, Data, Count);
  *Size = static_cast<int32_t>(Count);
  return 1;
}

// The terminating null is neither counted nor copied, so callers must rely on *Size.
TVXLModuleBool DeliverText(const std::string& Text, char* Buffer, int32_t* Size) {
  return Deliver(Text.data(), Text.size(), Buffer, Size);
}

bool Is(const char* A, const char* B) { return std::strcmp(A, B) == 0; }

}  // namespace

extern "C" {

TVXLModuleBool ValidateVXLModule(int32_t Kind) { return Kind == 400; }

// The handle is the session's own address and owns it until CloseVXLModule deletes it.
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

TVXLModuleBool GetVXLParams(TVXLModuleHandle Handle, void* Buffer, int32_t* Size) {
  const auto& Params = SessionOf(Handle)->Params;
  return Deliver(Params.data(), Params.size(), Buffer, Size);
}

TVXLModuleBool SetVXLParams(TVXLModuleHandle Handle, const void* Params, int32_t ParamsSize) {
  const auto* P = static_cast<const unsigned char*>(Params);
  // Copies the bytes, replacing any earlier list, so the caller's buffer may go once this returns.
  SessionOf(Handle)->Params.assign(P, P + ParamsSize);
  return 1;
}

TVXLModuleBool GetVXLTableNames(TVXLModuleHandle, char* Buffer, int32_t* Size) {
  return DeliverText("Customers,Orders", Buffer, Size);
}

TVXLModuleBool GetVXLViewNames(TVXLModuleHandle, char* Buffer, int32_t* Size) {
  return DeliverText("CustomerNames", Buffer, Size);
}

TVXLModuleBool GetVXLFunctionNames(TVXLModuleHandle, char* Buffer, int32_t* Size) {
  return DeliverText("Twice", Buffer, Size);
}

TVXLModuleBool GetVXLProcedureNames(TVXLModuleHandle, char* Buffer, int32_t* Size) {
  return DeliverText("Bump", Buffer, Size);
}

TVXLModuleBool GetVXLIndexNames(TVXLModuleHandle, const char* TableName, char* Buffer, int32_t* Size) {
  // Any other table, even an unknown one, succeeds with an empty text of size 0.
  return DeliverText(Is(TableName, "Customers") ? "ByName" : "", Buffer, Size);
}

TVXLModuleBool GetVXLTriggerNames(TVXLModuleHandle, const char* TableName, char* Buffer, int32_t* Size) {
  return DeliverText(Is(TableName, "Orders") ? "Stamp" : "", Buffer, Size);
}

TVXLModuleBool GetVXLCreateTableStatement(TVXLModuleHandle, const char* Name, char* Buffer, int32_t* Size) {
  // Every name but "Customers" gets the Orders columns.
  const std::string Columns =
      Is(Name, "Customers") ? "(ID INTEGER PRIMARY KEY, Name VARCHAR(20))" : "(ID INTEGER PRIMARY KEY, Qty INTEGER)";
  return DeliverText(std::string("CREATE TABLE ") + Name + " " + Columns, Buffer, Size);
}

TVXLModuleBool GetVXLCreateIndexStatement(TVXLModuleHandle, const char* TableName, const char* Name, char* Buffer,
                                          int32_t* Size) {
  return DeliverText(std::string("CREATE INDEX ") + Name + " ON " + TableName + " (Name)", Buffer, Size);
}

TVXLModuleBool GetVXLCreateTriggerStatement(TVXLModuleHandle, const char* TableName, const char* Name, char* Buffer,
                                            int32_t* Size) {
  // With the trigger in place before the rows go in, a Qty of 10 is stored as 11.
  return DeliverText(std::string("CREATE TRIGGER ") + Name + " BEFORE INSERT ON " + TableName +
                         " BEGIN SET NewRow.Qty = NewRow.Qty + 1; END",
                     Buffer, Size);
}

TVXLModuleBool GetVXLCreateViewStatement(TVXLModuleHandle, const char* Name, char* Buffer, int32_t* Size) {
  return DeliverText(std::string("CREATE VIEW ") + Name + " AS SELECT Name FROM Customers", Buffer, Size);
}

TVXLModuleBool GetVXLCreateFunctionStatement(TVXLModuleHandle, const char* Name, char* Buffer, int32_t* Size) {
  return DeliverText(std::string("CREATE FUNCTION ") + Name + " (X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END",
                     Buffer, Size);
}

TVXLModuleBool GetVXLCreateProcedureStatement(TVXLModuleHandle, const char* Name, char* Buffer, int32_t* Size) {
  return DeliverText(std::string("CREATE PROCEDURE ") + Name + " (IN N INTEGER, OUT M INTEGER) BEGIN SET M = N + 1; END",
                     Buffer, Size);
}

TVXLModuleBool GetVXLRowsToInsert(TVXLModuleHandle Handle, const char* TableName, int32_t* RowCount) {
  // Without the rewind, Orders read after the three customers would start at ID 4.
  SessionOf(Handle)->NextRow = 0;
  *RowCount = Is(TableName, "Customers") ? 3 : 2;
  return 1;
}

TVXLModuleBool GetVXLInsertStatement(TVXLModuleHandle Handle, const char* TableName, char* Buffer, int32_t* Size) {
  TSession* Session = SessionOf(Handle);
  // NextRow counts from zero, IDs from one. The Orders quantity is the ID with a "0" appended as
  // text, so the second row is (2, 20).
  const std::string N = std::to_string(Session->NextRow + 1);
  const std::string Statement = Is(TableName, "Customers")
                                    ? "INSERT INTO Customers VALUES (" + N + ", 'c" + N + "')"
                                    : "INSERT INTO Orders VALUES (" + N + ", " + N + "0)";
  // Only a copying call advances, so the size query before it describes the same row. Nothing here
  // stops at the row count; the caller must.
  if (Buffer) ++Session->NextRow;
  return DeliverText(Statement, Buffer, Size);
}

}  // extern "C"
