#include "remote/vxlcommsmgr.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "foundation/vxlcommon.h"
#include "foundation/vxlerror.h"

namespace vxl {

namespace {

// Ends a progress bracket on every way out of a transfer.
class TCommsProgressBracket {
 public:
  explicit TCommsProgressBracket(TVXLCommsProgress& Progress) : Progress_(Progress) { Progress_.BeginProgress(); }
  ~TCommsProgressBracket() { Progress_.EndProgress(); }
  TCommsProgressBracket(const TCommsProgressBracket&) = delete;
  TCommsProgressBracket& operator=(const TCommsProgressBracket&) = delete;

 private:
  TVXLCommsProgress& Progress_;
};

// Empties a work stream, giving its storage back, on every way out.
class TWorkStreamGuard {
 public:
  explicit TWorkStreamGuard(TVXLMemoryStream& Stream) : Stream_(Stream) { Stream_.Clear(); }
  ~TWorkStreamGuard() { Stream_.Clear(); }
  TWorkStreamGuard(const TWorkStreamGuard&) = delete;
  TWorkStreamGuard& operator=(const TWorkStreamGuard&) = delete;

 private:
  TVXLMemoryStream& Stream_;
};

int32_t PercentOf(int64_t Part, int64_t Whole) {
  return Whole > 0 ? static_cast<int32_t>(Part * 100 / Whole) : 100;
}

// The message an error is passed on with: an engine error's own text (not
// its displayed form), so that nested messages read as sentences.
std::string MessageOf(const std::exception& E) {
  if (const auto* V = dynamic_cast<const EVXLException*>(&E)) return V->ErrorMessage();
  return E.what();
}

}  // namespace

// ------------------------------------------------------ TVXLCommsMemoryStream

TVXLCommsMemoryStream::TVXLCommsMemoryStream(const TVXLEngineManagerSettings& Settings) : Settings_(Settings) {
  Digest_.Assign(Settings.GetSignatureDigest());
  OwnDigest_.Assign(Settings.GetSignatureDigest());
  SetKey(Settings.GetPasswordDigest());
  Reset();
}

void TVXLCommsMemoryStream::Reset() {
  if (GetCapacity() > VXLFrameBufferCapacity) {
    // A frame that grew the buffer does not keep its memory for the next.
    SetShrinkCapacity(true);
    Clear();
    SetShrinkCapacity(false);
  }
  if (GetCapacity() < VXLFrameBufferCapacity) SetSize(VXLFrameBufferCapacity);
  SetSize(VXLFrameHeaderSize);
  PaddedSize = VXLFrameHeaderSize;
  UnpaddedSize = VXLFrameHeaderSize;
  Compression = 0;
  Code = 0;
  SetPosition(VXLFrameHeaderSize);
}

void TVXLCommsMemoryStream::WriteDigest() {
  const int64_t Saved = GetPosition();
  SetPosition(0);
  Digest_.WriteToStream(*this);
  SetPosition(Saved);
}

void TVXLCommsMemoryStream::ReadDigest() {
  const int64_t Saved = GetPosition();
  SetPosition(0);
  Digest_.ReadFromStream(*this);
  SetPosition(Saved);
}

void TVXLCommsMemoryStream::WriteHeader() {
  const int64_t Saved = GetPosition();
  UnpaddedSize = static_cast<int32_t>(GetSize());
  PaddedSize = RoundUpToMultiple(UnpaddedSize, 8);
  SetSize(PaddedSize);
  // The padding is zeros, never the bytes an earlier frame left in the storage.
  SetPosition(UnpaddedSize);
  ZeroFill(PaddedSize - UnpaddedSize);
  Digest_.Assign(OwnDigest_);
  WriteDigest();
  SetPosition(TVXLDigest::DigestSize);
  WriteInt32(PaddedSize);
  WriteInt32(UnpaddedSize);
  WriteInt32(Compression);
  WriteInt32(Code);
  SetPosition(Saved);
}

void TVXLCommsMemoryStream::ReadHeader(int32_t MaxFrameSize) {
  SetPosition(0);
  Digest_.ReadFromStream(*this);
  if (!Digest_.IsEqual(OwnDigest_)) throw EVXLPlatformError("The stream signature received is invalid");
  PaddedSize = ReadInt32();
  UnpaddedSize = ReadInt32();
  Compression = ReadInt32();
  Code = ReadInt32();
  const int32_t Bound = std::clamp(MaxFrameSize, VXLFrameHeaderSize, TVXLMemoryStream::MaxSize);
  if (PaddedSize < VXLFrameHeaderSize || PaddedSize > Bound || PaddedSize % 8 != 0 ||
      UnpaddedSize < VXLFrameHeaderSize || UnpaddedSize > PaddedSize || PaddedSize - UnpaddedSize > 7)
    throw EVXLPlatformError("The stream size received is invalid");
}

void TVXLCommsMemoryStream::EncryptBody() {
  SetPosition(VXLFrameHeaderSize);
  Encrypt(0);
}

void TVXLCommsMemoryStream::DecryptBody() {
  SetPosition(VXLFrameHeaderSize);
  Decrypt(0);
}

// ---------------------------------------------------------- progress

std::unique_ptr<TVXLProgressInfo> TVXLCommsProgress::CreateProgressInfo() {
  return std::make_unique<TVXLCommsProgressInfo>();
}

bool TVXLCommsSendProgress::DoProgress() {
  CommsManager_.DoSendProgress(Info().NumBytes, Info().PercentDone);
  return true;
}

bool TVXLCommsReceiveProgress::DoProgress() {
  CommsManager_.DoReceiveProgress(Info().NumBytes, Info().PercentDone);
  return true;
}

// ----------------------------------------------------------- TVXLCommsManager

TVXLCommsManager::TVXLCommsManager(TVXLEnvironment* Environment, const TVXLEngineManagerSettings& Settings,
                                   TVXLCompressionManager& CompressionManager, TVXLWireSide Side)
    : Environment_(Environment),
      Settings_(Settings),
      CompressionManager_(CompressionManager),
      Side_(Side),
      SendStream_(std::make_unique<TVXLCommsMemoryStream>(Settings)),
      ReceiveStream_(std::make_unique<TVXLCommsMemoryStream>(Settings)),
      SendProgress_(std::make_unique<TVXLCommsSendProgress>(*this)),
      ReceiveProgress_(std::make_unique<TVXLCommsReceiveProgress>(*this)) {
  // An uncompressed frame can be large; it is not kept between frames.
  WorkStream_.SetShrinkCapacity(true);
}

TVXLCommsManager::~TVXLCommsManager() = default;

void TVXLCommsManager::SetSocket(TVXLSocketWrapper* Socket) {
  if (Socket_ != nullptr || Socket == nullptr) return;
  Socket_ = Socket;
  // Best effort: a socket that is not TCP (a local pair) has no such option.
  const int One = 1;
  if (Socket->Socket() != VXLInvalidSocket)
    (void)::setsockopt(Socket->Socket(), IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
}

void TVXLCommsManager::ClearSocket() { Socket_ = nullptr; }

void TVXLCommsManager::BeginMessage(int32_t Code) {
  Direction_ = cdSend;
  SendStream_->Reset();
  SendStream_->Code = Code;
  SendStream_->SetPosition(VXLFrameHeaderSize);
}

void TVXLCommsManager::PrepareSend() {
  TVXLCommsMemoryStream& S = *SendStream_;
  const int32_t Requested = Compression;
  // An enciphered body is never compressed: its compressed length would
  // tell an observer about its content. Nor is a body beyond what the peer
  // expands.
  const bool TooLarge = MaxCompressedBodySize >= 0 && S.GetBodySize() > MaxCompressedBodySize;
  const int32_t Used = IsEnciphered(S.Code) || TooLarge ? 0 : CompressionLevelFor(Requested, S.GetBodySize());
  S.Compression = MakeCompressionField(Requested, Used);
  if (Used == 0) {
    S.WriteHeader();
  } else {
    TWorkStreamGuard Guard(WorkStream_);
    S.SetPosition(VXLFrameHeaderSize);
    CompressionManager_.SetLevel(Used);
    CompressionManager_.Compress(S, WorkStream_);
    const int32_t Count = static_cast<int32_t>(WorkStream_.GetSize());
    S.SetSize(VXLFrameHeaderSize);
    S.SetPosition(VXLFrameHeaderSize);
    S.WriteRaw(WorkStream_.GetBuffer().data(), Count);
    S.WriteHeader();
  }
  if (IsEnciphered(S.Code)) S.EncryptBody();
}

void TVXLCommsManager::Send() {
  if (!HasSocket()) return;
  TVXLCommsMemoryStream& S = *SendStream_;
  try {
    TVXLCommsProgressInfo& Info = SendProgress_->Info();
    TCommsProgressBracket Bracket(*SendProgress_);
    const int64_t Size = S.GetSize();
    S.SetPosition(0);
    while (SocketOpen() && S.GetPosition() < Size) {
      const int32_t Count = std::min<int32_t>(S.GetRemaining(), VXLFramePieceSize);
      if (Socket_->Send(S, Count) <= 0) break;
      Info.NumBytes = static_cast<int32_t>(S.GetPosition());
      Info.PercentDone = PercentOf(S.GetPosition(), Size);
      SendProgress_->UpdateProgress();
    }
    if (S.GetPosition() != Size) DoError("There was an error while sending the stream");
    Info.NumBytes = static_cast<int32_t>(Size);
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    DoError(MessageOf(E));
  }
}

bool TVXLCommsManager::WaitForData(bool& StayConnected) {
  int64_t Ms = std::clamp<int64_t>(int64_t{Timeout} * 1000, 0, int64_t{UINT32_MAX} - 1);
  const int64_t Budget = WaitBudgetMs();
  if (Budget >= 0) Ms = std::min(Ms, Budget);
  if (Budget != 0 && Socket_->WaitForData(static_cast<uint32_t>(Ms))) return true;
  if (!DoTimeout(StayConnected)) DoError("Timed out while receiving stream");
  return false;
}

void TVXLCommsManager::Receive(bool& StayConnected) {
  StayConnected = true;
  if (!HasSocket()) return;
  try {
    while (HasSocket() && StayConnected && SocketOpen()) {
      if (!WaitForData(StayConnected)) continue;
      ReceiveFrame(StayConnected);
      if (StayConnected) return;
    }
    // A closed socket is no frame: the caller must not read the last one again.
    if (StayConnected) DoError("There was an error while receiving the stream");
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    DoError(MessageOf(E));
  }
}

// One frame, the first byte known to be there. StayConnected False: the
// owner gave up waiting and there is no frame.
void TVXLCommsManager::ReceiveFrame(bool& StayConnected) {
  TVXLCommsMemoryStream& R = *ReceiveStream_;
  TVXLCommsProgressInfo& Info = ReceiveProgress_->Info();
  TCommsProgressBracket Bracket(*ReceiveProgress_);
  R.Reset();
  R.SetPosition(0);
  // The header may come in pieces like any other bytes.
  bool First = true;
  while (R.GetPosition() < VXLFrameHeaderSize) {
    if (!First && !WaitForData(StayConnected)) {
      if (!StayConnected) return;
      continue;
    }
    First = false;
    if (!SocketOpen() || Socket_->Receive(R, VXLFrameHeaderSize - static_cast<int32_t>(R.GetPosition())) <= 0)
      throw EVXLPlatformError("The stream signature was not received");
  }
  R.ReadHeader(FrameBound());

  // The body: the buffer grows by what arrives, never to the announced size
  // at once, so a peer cannot make this side reserve memory it never sends.
  const int32_t Padded = R.PaddedSize;
  while (SocketOpen() && StayConnected && R.GetPosition() < Padded) {
    if (!WaitForData(StayConnected)) continue;
    const int32_t Position = static_cast<int32_t>(R.GetPosition());
    const int32_t Count = std::min(Padded - Position, VXLFramePieceSize);
    R.SetSize(Position + Count);
    const int32_t Done = Socket_->Receive(R, Count);
    if (Done <= 0) break;
    R.SetSize(Position + Done);
    Info.NumBytes = static_cast<int32_t>(R.GetPosition());
    Info.PercentDone = PercentOf(R.GetPosition(), Padded);
    ReceiveProgress_->UpdateProgress();
  }
  if (!StayConnected) return;
  if (R.GetPosition() != Padded) DoError("There was an error while receiving the stream");
  Info.NumBytes = Padded;
}

void TVXLCommsManager::ProcessReceived() {
  TVXLCommsMemoryStream& R = *ReceiveStream_;
  Direction_ = cdReceived;
  if (IsEnciphered(R.Code)) R.DecryptBody();
  R.SetSize(R.UnpaddedSize);
  if (R.Compression < 0 || R.Compression > 99) {
    R.SetPosition(VXLFrameHeaderSize);
    RaiseVXLError(1201, "An error occurred while uncompressing data (%s)", {"Invalid compression level"});
  }
  const int32_t Used = CompressionUsedLevel(R.Compression);
  if (AdoptCompression) Compression = CompressionRequestedLevel(R.Compression);
  if (Used != 0) {
    TWorkStreamGuard Guard(WorkStream_);
    R.SetPosition(VXLFrameHeaderSize);
    // The expanded frame obeys the same bound as the frame received, or the
    // smaller one of what its kind can carry.
    const int32_t Code = R.Code;
    const int32_t HeadSize = ExpandedHeadSize(Code);
    CompressionManager_.Uncompress(
        R, WorkStream_, std::min(FrameBound(), ExpandedBound(Code)) - VXLFrameHeaderSize, HeadSize,
        HeadSize <= 0 ? TVXLCompressionManager::TExpandedBound{}
                      : [this, Code](const uint8_t* Head, int32_t Count) { return ExpandedBodyBound(Code, Head, Count); });
    const int32_t Count = static_cast<int32_t>(WorkStream_.GetSize());
    R.SetSize(VXLFrameHeaderSize);
    R.SetPosition(VXLFrameHeaderSize);
    R.WriteRaw(WorkStream_.GetBuffer().data(), Count);
  }
  R.SetPosition(VXLFrameHeaderSize);
}

}  // namespace vxl
