// A store opened on a database server, known by the handle the server gave
// it. Every file operation is one request under the session's lock; names
// are checked by the base before anything is sent, and a received listing
// is checked entry by entry as it is read.
#pragma once

#include <cstdint>
#include <string>

#include "model/vxlstoremgr.h"

namespace vxl {

class TVXLRemoteSessionManager;

class TVXLRemoteStoreManager : public TVXLStoreManager {
 public:
  TVXLRemoteStoreManager(TVXLRemoteSessionManager& Session, int32_t Handle) : Session_(Session), Handle_(Handle) {}
  ~TVXLRemoteStoreManager() override;

  TVXLRemoteSessionManager& Session() const { return Session_; }
  int32_t Handle() const { return Handle_; }

 protected:
  void DoListFiles(const std::string& Mask) override;                          // 401
  int64_t DoBeginReadFile(const std::string& Name) override;                   // 402
  // Appends the bytes the server sends (at most Count) to Stream.
  int32_t DoReadFile(TVXLMemoryStream& Stream, int32_t Count) override;       // 403
  void DoCancelReadFile() override;                                            // 404
  void DoEndReadFile() override;                                               // 405
  void DoBeginWriteFile(const std::string& Name) override;                     // 406
  // Sends Count bytes of Stream from its position (fewer when it holds
  // fewer), which advances; answers what the server wrote.
  int32_t DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) override;      // 407
  void DoCancelWriteFile() override;                                           // 408
  void DoEndWriteFile() override;                                              // 409
  void DoCopyFile(const std::string& FromName, const std::string& ToName) override;    // 410
  void DoRenameFile(const std::string& FromName, const std::string& ToName) override;  // 411
  void DoDeleteFile(const std::string& Name) override;                         // 412

 private:
  // A request with the handle and nothing else.
  void HandleOnly(int32_t Code);
  void HandleText(int32_t Code, const std::string& Text);

  TVXLRemoteSessionManager& Session_;
  const int32_t Handle_;
};

}  // namespace vxl
