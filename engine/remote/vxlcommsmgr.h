// Wire frames and the comms manager of one client/server connection.
//
// Every exchange travels as frames over one TCP connection. A frame is a
// 32-byte header and a body, padded to a multiple of 8 bytes:
//
//   offset  width  field
//   0       16     signature digest: MD5 of the sender's Signature setting
//   16      4      padded size: the whole frame, header included, a multiple of 8
//   20      4      unpadded size: the whole frame before padding
//   24      4      compression field: u when u = r, else r * 10 + u, where r is
//                  the level the sender asks for and u the level it used
//   28      4      code: request, reply (0 success, else an error code) or callback
//   32      ...    body (a zlib stream of the body when u is not 0), then
//                  0 to 7 padding bytes that receivers drop
//
// Enciphered frames have bytes 32 to the padded size enciphered in place with
// Blowfish in cipher-block chaining (key: the digest of the EncryptionPassword
// setting, zero initialisation vector, a new chain per frame). The header is
// never enciphered. An enciphered frame is sent uncompressed (used level 0),
// so that its length tells nothing of its content; compressed enciphered
// frames of other peers are still read.
//
// What a receiver accepts (a peer is not trusted):
//   - the signature digest must be that of the receiver's own Signature
//     setting (the built-in signature only when it is the setting);
//   - the padded size must lie between 32 and the frame bound (64 KiB until
//     the connection has logged in, then MaxFrameSize, 256 MiB unless the
//     owner sets another), be a multiple of 8, and hold the unpadded size;
//   - the buffer grows as the bytes arrive, never to the announced size first;
//   - an uncompressed body may not take the frame beyond the same bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxldigest.h"
#include "foundation/vxlenv.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxlprogress.h"
#include "foundation/vxlsocket.h"
#include "model/vxlsettings.h"

namespace vxl {

inline constexpr int32_t VXLFrameHeaderSize = 32;
// Frames move in pieces of this size so that progress can be reported.
inline constexpr int32_t VXLFramePieceSize = 65536;
// The initial (and reset) capacity of a frame buffer.
inline constexpr int32_t VXLFrameBufferCapacity = 8192;
// The largest frame a receiver accepts before its connection has logged in.
inline constexpr int32_t VXLMaxLoginFrameSize = 65536;
// The default largest frame after login (the owner's setting).
inline constexpr int32_t VXLDefaultMaxFrameSize = 256 * 1024 * 1024;
// The most that the large objects of one compressed request expand to on a
// server of default settings: well below the frame bound, so that a small
// compressed frame cannot make a server hold hundreds of megabytes. A
// remote session sends a larger body uncompressed.
inline constexpr int32_t VXLDefaultMaxExpandedObjectSize = 16 * 1024 * 1024;

// Which end of the connection a comms manager serves. It decides how a
// malformed body is reported: 1101 on the client, 1103 on the server.
enum TVXLWireSide : int32_t {
  wsClient = 0,
  wsServer = 1,
};

// The compression field for requested level Requested and used level Used.
constexpr int32_t MakeCompressionField(int32_t Requested, int32_t Used) {
  return Used == Requested ? Used : Requested * 10 + Used;
}
// The used and requested levels of a received field (0 .. 99).
constexpr int32_t CompressionUsedLevel(int32_t Field) { return Field > 9 ? Field % 10 : Field; }
constexpr int32_t CompressionRequestedLevel(int32_t Field) { return Field > 9 ? Field / 10 : Field; }
// The level a body of BodySize bytes is sent with when Requested is asked:
// small bodies do not pay for compression.
constexpr int32_t CompressionLevelFor(int32_t Requested, int32_t BodySize) {
  if (Requested == 0 || BodySize <= 16) return 0;
  if (BodySize <= 1024) return 1;
  return Requested;
}
// Codes whose frames carry credentials and are enciphered even on sessions
// that are not encrypted: login (3), the login callback (9000) and its
// answer (9998).
constexpr bool IsCredentialCode(int32_t Code) { return Code == 3 || Code == 9000 || Code == 9998; }

// One frame buffer. At creation it copies the settings' signature digest and
// keys its cipher with the settings' password digest; later changes of the
// settings do not reach it.
class TVXLCommsMemoryStream : public TVXLMemoryStream {
 public:
  explicit TVXLCommsMemoryStream(const TVXLEngineManagerSettings& Settings);

  // UnpaddedSize = size, PaddedSize = size rounded up to 8; the buffer takes
  // PaddedSize (padding zero-filled) and the header is written at offset 0.
  // The position does not move.
  virtual void WriteHeader();
  // Reads the header from the first 32 bytes and checks it (see the file
  // comment) against MaxFrameSize. Raises EVXLPlatformError "The stream
  // signature received is invalid" or "The stream size received is invalid".
  // The buffer is not grown: the receiver grows it as the body arrives.
  virtual void ReadHeader(int32_t MaxFrameSize);

  int32_t GetBodySize() { return static_cast<int32_t>(GetSize()) - VXLFrameHeaderSize; }
  // Capacity 8,192 (a larger buffer gives its storage back), size 32, both
  // sizes 32, Compression and Code 0, position 32.
  void Reset();
  void WriteDigest();
  void ReadDigest();
  // Enciphers / deciphers bytes 32 to the end (whole 8-byte blocks).
  void EncryptBody();
  void DecryptBody();

  const TVXLEngineManagerSettings& Settings() const { return Settings_; }
  const TVXLDigest& Digest() const { return Digest_; }
  int32_t PaddedSize = VXLFrameHeaderSize;
  int32_t UnpaddedSize = VXLFrameHeaderSize;
  int32_t Compression = 0;
  int32_t Code = 0;

 private:
  const TVXLEngineManagerSettings& Settings_;
  TVXLDigest Digest_;
  TVXLDigest OwnDigest_;  // the Signature setting's digest at creation
};

class TVXLCommsManager;

// Progress of one transfer: the bytes of the frame handled so far.
class TVXLCommsProgressInfo : public TVXLProgressInfo {
 public:
  void Start() override {
    TVXLProgressInfo::Start();
    NumBytes = 0;
  }
  int32_t NumBytes = 0;
};

// Reports a transfer to its comms manager; never cancels it.
class TVXLCommsProgress : public TVXLProgress {
 public:
  explicit TVXLCommsProgress(TVXLCommsManager& CommsManager) : CommsManager_(CommsManager) {}
  TVXLCommsProgressInfo& Info() { return static_cast<TVXLCommsProgressInfo&>(ProgressInfo()); }

 protected:
  std::unique_ptr<TVXLProgressInfo> CreateProgressInfo() override;
  uint32_t GetTickCount() override { return TVXLEnvironment::GetTickCount(); }
  uint32_t GetElapsedTime(uint32_t StartTime, uint32_t EndTime) override {
    return TVXLEnvironment::TickDifference(StartTime, EndTime);
  }
  void DoStatusMessage(const std::string&) override {}
  void DoLogMessage(const std::string&) override {}

  TVXLCommsManager& CommsManager_;
};

class TVXLCommsSendProgress : public TVXLCommsProgress {
 public:
  using TVXLCommsProgress::TVXLCommsProgress;

 protected:
  bool DoProgress() override;
};

class TVXLCommsReceiveProgress : public TVXLCommsProgress {
 public:
  using TVXLCommsProgress::TVXLCommsProgress;

 protected:
  bool DoProgress() override;
};

enum TVXLCommsDirection : int32_t {
  cdSend = 0,
  cdReceived = 1,
};

// Builds, sends and receives the frames of one connection. The client's
// remote session and the server's connection thread each own one per
// connection and supply the four events.
//
// One exchange: BeginMessage, the body written into CurrentStream,
// PrepareSend, Send; then per received frame Receive and ProcessReceived,
// reading the code and body from CurrentStream.
//
// Used by one thread at a time. Environment, Settings and CompressionManager
// are not owned and outlive the manager; the socket is attached, not owned.
class TVXLCommsManager {
 public:
  TVXLCommsManager(TVXLEnvironment* Environment, const TVXLEngineManagerSettings& Settings,
                   TVXLCompressionManager& CompressionManager, TVXLWireSide Side);
  TVXLCommsManager(const TVXLCommsManager&) = delete;
  TVXLCommsManager& operator=(const TVXLCommsManager&) = delete;
  virtual ~TVXLCommsManager();

  // --- Events of the owner.
  // No data within Timeout seconds. True when the owner handled the event
  // (keep waiting, or stop when it set StayConnected False); False makes the
  // wait a failure ("Timed out while receiving stream").
  virtual bool DoTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  // A transfer failed; expected to raise the owner's connection error. The
  // caught error is passed once more, so the final message nests the first.
  virtual void DoError(const std::string& Msg) = 0;
  // Milliseconds the connection may still wait for data, whatever Timeout
  // says; negative: no such bound. Asked before every wait, also inside a
  // frame; at 0 the wait ends as a time-out at once (DoTimeout).
  virtual int64_t WaitBudgetMs() { return -1; }
  // The largest body a received frame of Code may expand to; the frame
  // bound unless the owner knows the kind to carry less.
  virtual int32_t ExpandedBound(int32_t Code) {
    (void)Code;
    return FrameBound();
  }
  // How many first bytes of a body of Code tell how much more it may carry
  // (0: none do), and the most the body may expand to given those bytes
  // (negative: no bound but ExpandedBound).
  virtual int32_t ExpandedHeadSize(int32_t Code) {
    (void)Code;
    return 0;
  }
  virtual int64_t ExpandedBodyBound(int32_t Code, const uint8_t* Head, int32_t Count) {
    (void)Code;
    (void)Head;
    (void)Count;
    return -1;
  }

  // --- Frames.
  // Direction := send; SendStream reset with Code; positioned at 32.
  void BeginMessage(int32_t Code);
  TVXLCommsMemoryStream& CurrentStream() { return Direction_ == cdSend ? *SendStream_ : *ReceiveStream_; }
  // Compresses (a frame that is not enciphered, nor a body beyond
  // MaxCompressedBodySize), writes the header and enciphers SendStream;
  // once per frame.
  void PrepareSend();
  // Sends SendStream whole; failures go to DoError.
  void Send();
  // Waits for one whole frame into ReceiveStream; StayConnected is False
  // afterwards when the owner gave up waiting (no frame then). Failures and
  // refused headers go to DoError.
  void Receive(bool& StayConnected);
  // Deciphers, drops the padding and uncompresses ReceiveStream (at most
  // ExpandedBound of its code: 1201 beyond it), Direction := received,
  // positioned at the first body byte.
  void ProcessReceived();

  // True when a frame of Code is enciphered on this connection now.
  bool IsEnciphered(int32_t Code) const { return !Handshake && (Encrypted || IsCredentialCode(Code)); }
  // The largest frame accepted now: 64 KiB until LoggedIn, then MaxFrameSize.
  int32_t FrameBound() const { return LoggedIn ? MaxFrameSize : VXLMaxLoginFrameSize; }

  // Attaches a connected socket when none is attached; turns Nagle's
  // algorithm off on it (request and reply are single writes that must not
  // wait for each other's acknowledgement).
  void SetSocket(TVXLSocketWrapper* Socket);
  void ClearSocket();
  TVXLSocketWrapper* Socket() const { return Socket_; }
  bool HasSocket() const { return Socket_ != nullptr; }

  uint32_t GetSendTime() { return SendProgress_->GetLastElapsedTime(); }
  uint32_t GetReceiveTime() { return ReceiveProgress_->GetLastElapsedTime(); }

  TVXLCommsMemoryStream& SendStream() { return *SendStream_; }
  TVXLCommsMemoryStream& ReceiveStream() { return *ReceiveStream_; }
  TVXLMemoryStream& WorkStream() { return WorkStream_; }
  TVXLCommsDirection Direction() const { return Direction_; }
  TVXLWireSide Side() const { return Side_; }
  TVXLEnvironment* Environment() const { return Environment_; }
  const TVXLEngineManagerSettings& Settings() const { return Settings_; }

  // --- Owner's state.
  bool Handshake = false;      // set while the connection is being set up
  int32_t Timeout = 180;       // seconds to wait for data
  bool Encrypted = false;      // the session's frames are enciphered
  int32_t Compression = 0;     // the requested level, 0 .. 9
  bool AdoptCompression = false;  // take the requested level from each received frame
  bool LoggedIn = false;       // the connection has logged in: MaxFrameSize applies
  int32_t MaxFrameSize = VXLDefaultMaxFrameSize;  // 32 .. 2^31 - 8
  // Bodies larger than this are sent uncompressed (the peer would refuse
  // to expand them); negative: no such limit.
  int32_t MaxCompressedBodySize = -1;

 private:
  friend class TVXLCommsSendProgress;
  friend class TVXLCommsReceiveProgress;

  bool SocketOpen() const { return Socket_ != nullptr && Socket_->Open(); }
  // Waits for data; false after a handled or failed time-out.
  bool WaitForData(bool& StayConnected);
  void ReceiveFrame(bool& StayConnected);

  TVXLEnvironment* Environment_;
  const TVXLEngineManagerSettings& Settings_;
  TVXLCompressionManager& CompressionManager_;
  const TVXLWireSide Side_;
  TVXLSocketWrapper* Socket_ = nullptr;
  TVXLCommsDirection Direction_ = cdSend;
  std::unique_ptr<TVXLCommsMemoryStream> SendStream_;
  std::unique_ptr<TVXLCommsMemoryStream> ReceiveStream_;
  TVXLMemoryStream WorkStream_;
  std::unique_ptr<TVXLCommsSendProgress> SendProgress_;
  std::unique_ptr<TVXLCommsReceiveProgress> ReceiveProgress_;
};

}  // namespace vxl
