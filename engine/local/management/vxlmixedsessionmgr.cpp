#include "local/management/vxlmixedsessionmgr.h"

#include "foundation/vxlenv.h"
#include "model/vxlstore.h"
#include "remote/vxlremotesession.h"

namespace vxl {

// ------------------------------------------------------- TVXLMixedStoreManager

TVXLMixedStoreManager::TVXLMixedStoreManager(TVXLStore& Store, TVXLFileManager& FileManager,
                                             TVXLLocalSessionManager& Session)
    : TVXLLocalStoreManager(Store, FileManager, Session),
      RemoteSession_(std::make_unique<TVXLRemoteSessionManager>(Session.EngineManager())) {
  // The engine's Stop frees registered sessions; this one goes only with
  // its manager, which would otherwise free it a second time.
  RemoteSession_->FreedByOwner = true;
  // There is nobody to ask: a lost connection is taken up again at the
  // next request, so that the cancel or close after a cut write still
  // reaches the other server (a request whose reply was lost is never sent
  // twice all the same).
  RemoteSession_->ReconnectCallback = [](bool& Handled, bool& Continue, bool&) {
    Handled = true;
    Continue = true;
  };
}

TVXLMixedStoreManager::~TVXLMixedStoreManager() {
  // Closed here, while this class's FreeFileStream can still run: the base
  // destructor's close would reach only its own.
  try {
    Close(true);
  } catch (...) {
  }
  FreeFileStream();
  RemoteSession_.reset();
}

void TVXLMixedStoreManager::ConnectRemote(TVXLStore& Store) {
  TVXLLocalSessionManager& Owner = GetSession();
  TVXLRemoteSessionManager& R = *RemoteSession_;
  R.KeepTablesOpen = Owner.KeepTablesOpen;
  R.RecordLockProtocol = Owner.RecordLockProtocol;
  R.RecordLockRetryCount = Owner.RecordLockRetryCount;
  R.RecordLockWaitTime = Owner.RecordLockWaitTime;
  R.RecordChangeDetection = Owner.RecordChangeDetection;
  R.ForceBufferFlush = Owner.ForceBufferFlush;
  R.SetProgressTimeInterval(Owner.GetProgressTimeInterval());
  R.SetRemoteCompression(Store.Compression());
  R.Settings().SetSignature(Store.Signature().empty() ? Owner.Settings().GetSignature() : Store.Signature());
  R.SetRemoteEncryption(Store.Encrypted());
  R.Settings().SetEncryptionPassword(Store.Encrypted() ? Store.EncryptionPassword()
                                                       : Owner.Settings().GetEncryptionPassword());
  R.RemoteHost = Store.Host();
  R.RemoteAddress = Store.Address();
  R.RemotePort = Store.Port();
  R.RemoteService = Store.Service();
  R.SetRemoteTimeout(Store.Timeout());
  R.SetRemotePing(Store.Ping());
  R.SetRemotePingInterval(Store.PingInterval());
  const std::string ClientIdent =
      TVXLEnvironment::GetComputerName() + ":" + std::to_string(TVXLEnvironment::GetProcessId());
  try {
    R.Connect(ClientIdent, Owner.SessionName(), Owner.SessionDescription());
    R.Login(Store.UserName(), Store.Password());
  } catch (...) {
    try {
      R.Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TVXLMixedStoreManager::EndRemote() noexcept {
  try {
    RemoteSession_->Logout();
  } catch (...) {
  }
  try {
    RemoteSession_->Disconnect();
  } catch (...) {
  }
}

void TVXLMixedStoreManager::EnsureFolder() {
  TVXLStore& Store = GetStore();
  ConnectRemote(Store);
  try {
    RemoteStoreManager_ = RemoteSession_->OpenStore(Store.RemoteStore(), ltShared, false);
  } catch (...) {
    RemoteStoreManager_ = nullptr;
    EndRemote();
    throw;
  }
}

void TVXLMixedStoreManager::FreeFileStream() noexcept {
  if (RemoteStoreManager_) {
    // A write cut here would leave the other server's store with the file
    // half-replaced until its session went: cancel it while the store is
    // still open there.
    if (RemoteWriting_) {
      try {
        RemoteStoreManager_->CancelWriteFile();
      } catch (...) {
      }
    }
    if (RemoteReading_) {
      try {
        RemoteStoreManager_->CancelReadFile();
      } catch (...) {
      }
    }
    try {
      TVXLStoreManager* Store = RemoteStoreManager_;
      RemoteSession_->CloseStore(Store);
    } catch (...) {
    }
    RemoteStoreManager_ = nullptr;
  }
  RemoteWriting_ = false;
  RemoteReading_ = false;
  if (RemoteSession_) EndRemote();
}

TVXLStoreManager& TVXLMixedStoreManager::Remote(const char* Op) {
  if (!Opened || !RemoteStoreManager_) RaiseNotOpen(Op);
  return *RemoteStoreManager_;
}

void TVXLMixedStoreManager::DoListFiles(const std::string& Mask) {
  TVXLStoreManager& R = Remote("ListFiles");
  GetFiles().Clear();
  R.ListFiles(Mask);
  GetFiles().Assign(R.GetFiles());
}

int64_t TVXLMixedStoreManager::DoBeginReadFile(const std::string& Name) {
  TVXLStoreManager& R = Remote("BeginReadFile");
  const int64_t Size = R.BeginReadFile(Name);
  RemoteReading_ = true;
  return Size;
}

int32_t TVXLMixedStoreManager::DoReadFile(TVXLMemoryStream& Stream, int32_t Count) {
  return Remote("ReadFile").ReadFile(Stream, Count);
}

void TVXLMixedStoreManager::DoCancelReadFile() {
  TVXLStoreManager& R = Remote("CancelReadFile");
  RemoteReading_ = false;
  R.CancelReadFile();
}

void TVXLMixedStoreManager::DoEndReadFile() {
  TVXLStoreManager& R = Remote("EndReadFile");
  RemoteReading_ = false;
  R.EndReadFile();
}

void TVXLMixedStoreManager::DoBeginWriteFile(const std::string& Name) {
  TVXLStoreManager& R = Remote("BeginWriteFile");
  R.BeginWriteFile(Name);
  RemoteWriting_ = true;
}

int32_t TVXLMixedStoreManager::DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) {
  return Remote("WriteFile").WriteFile(Stream, Count);
}

void TVXLMixedStoreManager::DoCancelWriteFile() {
  TVXLStoreManager& R = Remote("CancelWriteFile");
  RemoteWriting_ = false;
  R.CancelWriteFile();
}

void TVXLMixedStoreManager::DoEndWriteFile() {
  TVXLStoreManager& R = Remote("EndWriteFile");
  // Still open for a cancel when the end fails.
  R.EndWriteFile();
  RemoteWriting_ = false;
}

void TVXLMixedStoreManager::DoCopyFile(const std::string& FromName, const std::string& ToName) {
  Remote("CopyFile").CopyFile(FromName, ToName);
}

void TVXLMixedStoreManager::DoRenameFile(const std::string& FromName, const std::string& ToName) {
  Remote("RenameFile").RenameFile(FromName, ToName);
}

void TVXLMixedStoreManager::DoDeleteFile(const std::string& Name) { Remote("DeleteFile").DeleteFile(Name); }

// ------------------------------------------------------ TVXLMixedSessionManager

std::unique_ptr<TVXLStoreManager> TVXLMixedSessionManager::CreateStoreManager(TVXLStore& Store) {
  if (Store.StoreType() != srRemote) return TVXLLocalSessionManager::CreateStoreManager(Store);
  return std::make_unique<TVXLMixedStoreManager>(
      Store, EngineManager().GetFileManager(Settings().GetLargeFileSupport()), *this);
}

}  // namespace vxl
