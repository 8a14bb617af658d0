// Helpers of the wire tests: an allocation counter, a comms manager with
// recording events, local socket pairs and raw frames written by hand.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlsocket.h"
#include "model/vxlsettings.h"
#include "remote/vxlcommsmgr.h"

namespace vxl::wiretest {

// Bytes held through operator new by the whole program (every thread), and
// the most held since the last ResetPeakBytes.
int64_t CurrentBytes();
int64_t PeakBytes();
void ResetPeakBytes();

// The peak of the bytes held while Body runs, above what was held before.
inline int64_t PeakGrowthDuring(const std::function<void()>& Body) {
  const int64_t Before = CurrentBytes();
  ResetPeakBytes();
  Body();
  return PeakBytes() - Before;
}

inline constexpr int32_t LostConnectionCode = 1102;

struct TCompressionHolder {
  TVXLCompressionManager Compressor;
};

// A comms manager whose errors raise 1102 with the message, whose time-outs
// are decided by OnTimeout (unhandled when unset) and whose progress reports
// are recorded.
class TTestCommsManager : private TCompressionHolder, public TVXLCommsManager {
 public:
  TTestCommsManager(const TVXLEngineManagerSettings& Settings, TVXLWireSide Side)
      : TVXLCommsManager(nullptr, Settings, Compressor, Side) {}

  bool DoTimeout(bool& StayConnected) override {
    ++TimeoutCalls;
    return OnTimeout ? OnTimeout(StayConnected) : false;
  }
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override {
    SendReports.emplace_back(NumBytes, PercentDone);
  }
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    ReceiveReports.emplace_back(NumBytes, PercentDone);
  }
  void DoError(const std::string& Msg) override {
    RaiseVXLError(LostConnectionCode, "The client connection has been lost ('%s')", {Msg});
  }

  std::function<bool(bool&)> OnTimeout;
  int32_t TimeoutCalls = 0;
  std::vector<std::pair<int32_t, int32_t>> SendReports;
  std::vector<std::pair<int32_t, int32_t>> ReceiveReports;
};

// Two connected local stream sockets, each in a wrapper.
struct TSocketPair {
  TSocketPair() {
    int Fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) != 0) throw EVXLPlatformError("socketpair");
    A = std::make_unique<TVXLSocketWrapper>(Fds[0]);
    B = std::make_unique<TVXLSocketWrapper>(Fds[1]);
  }
  std::unique_ptr<TVXLSocketWrapper> A;
  std::unique_ptr<TVXLSocketWrapper> B;
};

// Writes all of Bytes to Socket's handle; false when the peer went away.
inline bool SendRaw(TVXLSocketWrapper& Socket, const void* Bytes, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Bytes);
  while (Count > 0) {
    const ssize_t N = ::send(Socket.Socket(), P, Count, MSG_NOSIGNAL);
    if (N <= 0) return false;
    P += N;
    Count -= static_cast<size_t>(N);
  }
  return true;
}

// A frame written by hand: header fields as given, then Body as it is.
inline std::vector<uint8_t> RawFrame(const TVXLDigest& Digest, int32_t Padded, int32_t Unpadded,
                                     int32_t Compression, int32_t Code, const std::vector<uint8_t>& Body = {}) {
  TVXLMemoryStream S;
  Digest.WriteToStream(S);
  S.WriteInt32(Padded);
  S.WriteInt32(Unpadded);
  S.WriteInt32(Compression);
  S.WriteInt32(Code);
  if (!Body.empty()) S.WriteRaw(Body.data(), static_cast<int32_t>(Body.size()));
  return std::vector<uint8_t>(S.GetBuffer().begin(), S.GetBuffer().begin() + S.GetSize());
}

// Runs Body on a thread of its own and keeps its failure for Join.
class TBackground {
 public:
  explicit TBackground(std::function<void()> Body)
      : Thread_([this, Body = std::move(Body)] {
          try {
            Body();
          } catch (const std::exception& E) {
            Failure_ = E.what();
          }
        }) {}
  ~TBackground() {
    if (Thread_.joinable()) Thread_.join();
  }
  // Waits for the thread; its failure's text, empty when none.
  std::string Join() {
    if (Thread_.joinable()) Thread_.join();
    return Failure_;
  }

 private:
  std::string Failure_;
  std::thread Thread_;
};

}  // namespace vxl::wiretest
