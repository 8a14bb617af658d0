// Filling the rows of the system tables a session makes in memory (the
// Configuration database's tables and a database's Information tables).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlprivilege.h"
#include "model/vxluser.h"

namespace vxl {

// One table being filled: a row buffer reused for every row, the columns
// found by name (a name the table lacks raises).
class TVXLRowWriter {
 public:
  explicit TVXLRowWriter(TVXLTableManager& Manager) : Manager_(Manager), Row_(Manager.NewRowBuffer()) {}

  // Every column NULL.
  void Begin() { Row_->SetAllNull(); }
  TVXLValue& Column(const char* Name) {
    auto* C = static_cast<TVXLColumn*>(Manager_.GetColumns().FindByName(Name, true));
    return *Row_->GetValue(C->Index());
  }
  void Text(const char* Name, const std::string& Value) { Column(Name).SetAsString(Value); }
  // Left NULL for an empty text.
  void TextIfAny(const char* Name, const std::string& Value) {
    if (!Value.empty()) Text(Name, Value);
  }
  void Integer(const char* Name, int32_t Value) { Column(Name).SetAsInteger(Value); }
  void BigInt(const char* Name, int64_t Value) { Column(Name).SetAsLargeInt(Value); }
  void Boolean(const char* Name, bool Value) { Column(Name).SetAsBoolean(Value); }
  void Timestamp(const char* Name, int64_t Value) { Column(Name).SetAsTimestamp(Value); }
  void Insert() {
    int32_t RowNo = 0, Stamp = 0, Version = 0;
    Manager_.InsertRow(*Row_, RowNo, Stamp, Version, false);
  }

 private:
  TVXLTableManager& Manager_;
  std::unique_ptr<TVXLTableRow> Row_;
};

// A grant the reader User may see: one whose grantee still exists, to the
// user or to one of his roles (every such grant for an administrator).
inline bool ShowsGrant(const TVXLPrivilege& Privilege, const TVXLUser* User, bool Administrator) {
  TVXLAuthorization* Grantee = Privilege.GetGrantee();
  if (!Grantee) return false;
  if (Administrator || Grantee == User) return true;
  auto* Role = dynamic_cast<TVXLRole*>(Grantee);
  return Role != nullptr && User != nullptr && User->HasRole(Role);
}

// Replaces the rows of Manager's table with those Fill inserts, in one
// update: a failure leaves the table empty.
template <typename FillFn>
void RefillSystemTable(TVXLTableManager& Manager, FillFn Fill) {
  Manager.BeginUpdate();
  try {
    Manager.EmptyTable();
    Fill();
    Manager.EndUpdate();
  } catch (...) {
    try {
      Manager.CancelUpdate();
      Manager.EmptyTable();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace vxl
