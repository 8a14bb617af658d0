// The cursors a local database hands out (OpenTable, OpenRoutineCursor).
//
// Such a cursor is registered in its database's cursor list from its
// construction on, so that whatever its user has not freed when the
// database closes is freed then; freeing it first takes it out of the list,
// so it is never freed twice.
#pragma once

#include <string>

#include "local/management/vxllocaldbmgr.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxllocalcursor.h"

namespace vxl {

template <class TBase>
class TVXLDatabaseCursor : public TBase {
 public:
  TVXLDatabaseCursor(TVXLLocalDatabaseManager& Database, TVXLTableManager& Manager, const std::string& Name,
                     bool ReadOnly, bool Exclusive)
      : TBase(Manager, Name, ReadOnly, Exclusive), Database_(Database) {
    Database_.Cursors().Add(this);
  }
  ~TVXLDatabaseCursor() override { Database_.Cursors().Remove(this); }

 private:
  TVXLLocalDatabaseManager& Database_;
};

// Ordered by the primary key (OpenTable).
using TVXLDatabaseIndexedCursor = TVXLDatabaseCursor<TVXLIndexedLocalCursor>;
// In physical row order (cursor variables of routines).
using TVXLDatabasePhysicalCursor = TVXLDatabaseCursor<TVXLLocalCursor>;

}  // namespace vxl
