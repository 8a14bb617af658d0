// Backup and restore of a database into a store file, and the checkpoint
// that makes the table files whole before they are copied or replaced.
#include "local/management/vxllocaldbmgr.h"

namespace vxl {

void TVXLLocalDatabaseManager::CheckpointTableFiles() {
  if (Journal_) Journal_->Checkpoint();
}

}  // namespace vxl
