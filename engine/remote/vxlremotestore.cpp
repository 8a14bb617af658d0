/*
 * Carries out the file operations of a store by sending its handle with a name, a count or a block
 * of bytes and reading the answer. A transfer spans several requests: the begin request names the
 * file, and the blocks after it carry only the handle, so they depend on that begin. The lock is
 * held for one request at a time, so other requests of the session may run between two blocks.
 */
#include "remote/vxlremotestore.h"

#include <algorithm>
#include <mutex>

#include "foundation/vxllogmgr.h"
#include "remote/vxlremotesession.h"

namespace vxl {

// Closes here and not in the base destructor, where virtual calls would no longer reach the
// overrides of this class. Errors are dropped, since a destructor must not throw.
TVXLRemoteStoreManager::~TVXLRemoteStoreManager() {
  try {
    Close(true);
  } catch (...) {
  }
}

// EndRequest is needed although its reader is unused: it sends the frame and raises an error
// reply.
void TVXLRemoteStoreManager::HandleOnly(int32_t Code) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  Session_.BeginRequest(Code).WriteInt32(Handle_);
  Session_.EndRequest();
}

// For requests whose reply holds nothing the caller needs; listing and begin-read write the same
// fields themselves because they read the reply.
void TVXLRemoteStoreManager::HandleText(int32_t Code, const std::string& Text) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = Text;
  Request.Write(Session_.BeginRequest(Code));
  Session_.EndRequest();
}

void TVXLRemoteStoreManager::DoListFiles(const std::string& Mask) {
  // Cleared before the request, so a request that fails leaves an empty list and not the previous
  // listing.
  GetFiles().Clear();
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = Mask;
  Request.Write(Session_.BeginRequest(rcListStoreFiles));
  TVXLWireReader Reader = Session_.EndRequest();
  ReadStoreFilesList(Reader, GetFiles());
}

int64_t TVXLRemoteStoreManager::DoBeginReadFile(const std::string& Name) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleTextRequest Request;
  Request.Handle = Handle_;
  Request.Text = Name;
  Request.Write(Session_.BeginRequest(rcBeginReadingFileFromStore));
  return Session_.EndRequest().Int64();
}

int32_t TVXLRemoteStoreManager::DoReadFile(TVXLMemoryStream& Stream, int32_t Count) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleIntRequest Request;
  Request.Handle = Handle_;
  Request.Value = Count;
  Request.Write(Session_.BeginRequest(rcReadFileFromStore));
  TVXLWireReader Reader = Session_.EndRequest();
  // With Count 4096, a block of 1000 bytes is appended and 1000 answered; a block of 5000 raises
  // before Stream is touched.
  const int32_t N = ReadByteBlockCount(Reader);
  // A server does not send more than was asked.
  if (N > Count) Reader.RaiseMalformed("More bytes than were asked for");
  TVXLMemoryStream& In = Reader.Stream();
  if (N > 0) Stream.WriteRaw(In.GetBuffer().data() + In.GetPosition(), N);
  return N;
}

void TVXLRemoteStoreManager::DoCancelReadFile() { HandleOnly(rcCancelReadingFileFromStore); }

void TVXLRemoteStoreManager::DoEndReadFile() { HandleOnly(rcEndReadingFileFromStore); }

void TVXLRemoteStoreManager::DoBeginWriteFile(const std::string& Name) { HandleText(rcBeginWritingFileToStore, Name); }

int32_t TVXLRemoteStoreManager::DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) {
  // With Count 4096 and 1500 bytes remaining, N is 1500; a negative Count gives 0, and an empty
  // block is sent.
  const int32_t N = std::max(0, std::min(Count, Stream.GetRemaining()));
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLMemoryStream& Out = Session_.BeginRequest(rcWriteFileToStore);
  Out.WriteInt32(Handle_);
  WriteByteBlock(Out, Stream.GetBuffer().data() + Stream.GetPosition(), N);
  // The block is already in the request, so the position moves by N before the exchange, whatever
  // number the server then answers.
  Stream.SetPosition(Stream.GetPosition() + N);
  return Session_.EndRequest().Int32();
}

void TVXLRemoteStoreManager::DoCancelWriteFile() { HandleOnly(rcCancelWritingFileToStore); }

void TVXLRemoteStoreManager::DoEndWriteFile() { HandleOnly(rcEndWritingFileToStore); }

// Only the two names travel; the file's bytes do not pass through the client.
void TVXLRemoteStoreManager::DoCopyFile(const std::string& FromName, const std::string& ToName) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleNamesRequest Request;
  Request.Handle = Handle_;
  Request.FromName = FromName;
  Request.ToName = ToName;
  Request.Write(Session_.BeginRequest(rcCopyFileInStore));
  Session_.EndRequest();
}

void TVXLRemoteStoreManager::DoRenameFile(const std::string& FromName, const std::string& ToName) {
  std::lock_guard<TVXLCriticalSection> L(Session_.SessionLock());
  TVXLHandleNamesRequest Request;
  Request.Handle = Handle_;
  Request.FromName = FromName;
  Request.ToName = ToName;
  Request.Write(Session_.BeginRequest(rcRenameFileInStore));
  Session_.EndRequest();
}

void TVXLRemoteStoreManager::DoDeleteFile(const std::string& Name) { HandleText(rcDeleteFileInStore, Name); }

}  // namespace vxl
