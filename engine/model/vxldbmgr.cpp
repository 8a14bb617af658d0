#include "model/vxldbmgr.h"

namespace vxl {

TVXLDatabaseManager::TVXLDatabaseManager()
    : Cursors_(std::make_unique<TVXLCursorsManager>()),
      Statements_(std::make_unique<TVXLStatementsManager>()),
      Procedures_(std::make_unique<TVXLProceduresManager>()),
      Scripts_(std::make_unique<TVXLScriptsManager>()) {}

TVXLDatabaseManager::~TVXLDatabaseManager() {
  // Every object goes while all four lists still exist, so that a
  // destructor may unregister any object it frees, then the empty lists.
  FreeObjects();
  Scripts_.reset();
  Procedures_.reset();
  Statements_.reset();
  Cursors_.reset();
}

void TVXLDatabaseManager::Open(TVXLLockType /*LockType*/) { Opened_ = true; }

void TVXLDatabaseManager::Close(bool /*Force*/) {
  Opened_ = false;
  FreeObjects();
}

void TVXLDatabaseManager::FreeObjects() {
  // Scripts, procedures and statements may hold result cursors: the cursors
  // go last.
  Scripts_->FreeAll();
  Procedures_->FreeAll();
  Statements_->FreeAll();
  Cursors_->FreeAll();
}

}  // namespace vxl
