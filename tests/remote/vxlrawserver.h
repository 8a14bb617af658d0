// A server that speaks frames by hand, to meet the client with replies that
// this engine's server never sends: the variants of older servers, and
// replies that lie.
//
// It listens on 127.0.0.1 (a free port) and serves one connection at a time
// on a thread of its own, answering as a server of Version:
//   - on its own, it takes the connect and login exchanges itself (session
//     id 1; a reconnect token only from 2.02 on) and hands every other
//     request to OnRequest, which writes the reply;
//   - as a relay (RelayTo), it hands every frame on to a real server through
//     a peer that says it is a client of Version, so that the real server
//     answers with that version's variants, and hands callbacks and their
//     answers back and forth. OnReply may change a reply before the client
//     sees it.
// Requests are recorded by code. Ping and logout get no reply, as from
// every server.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/vxlsocket.h"
#include "remote/vxlrequests.h"
#include "remote/vxlwiretest.h"
#include "support/vxlwaitlimit.h"

namespace vxl::wiretest {

class TRawServer {
 public:
  // Writes the reply of Code (BeginMessage, then the body); False: the
  // server answers 1103 as to an unknown request.
  using TRequestHandler = std::function<bool(int32_t Code, TVXLWireReader& Request, TVXLCommsManager& Reply)>;
  // Sees each reply the real server sent to a request of RequestCode (not
  // the callbacks): its code and body (position 0), both of which it may
  // change.
  using TReplyHandler = std::function<void(int32_t RequestCode, int32_t& ReplyCode, TVXLMemoryStream& Body)>;

  TRawServer(const TVXLEngineManagerSettings& Settings, Decimal Version)
      : Settings_(Settings), Version_(Version), Listener_(VXLInvalidSocket) {
    Listener_.Listen("", "127.0.0.1", 0, "");
    Port_ = Listener_.GetLocalPort();
    Thread_ = std::thread([this] { Serve(); });
  }
  ~TRawServer() {
    Stopping_ = true;
    Listener_.ShutdownSocket(Listener_.Socket());
    {
      std::lock_guard<std::mutex> L(Lock_);
      if (Current_) Current_->ShutdownSocket(Current_->Socket());
    }
    if (Thread_.joinable()) Thread_.join();
  }
  TRawServer(const TRawServer&) = delete;
  TRawServer& operator=(const TRawServer&) = delete;

  uint16_t Port() const { return Port_; }
  Decimal Version() const { return Version_; }
  // Relay every connection to the real server on UpstreamPort (set before
  // the first connection).
  void RelayTo(uint16_t UpstreamPort) { UpstreamPort_ = UpstreamPort; }

  TRequestHandler OnRequest;
  TReplyHandler OnReply;

  // The codes of the requests received since the last call, in order.
  std::vector<int32_t> TakeCodes() {
    std::lock_guard<std::mutex> L(Lock_);
    std::vector<int32_t> Codes;
    Codes.swap(Codes_);
    return Codes;
  }

 private:
  static bool NoReply(int32_t Code) { return Code == rcPingServer || Code == rcLogoutFromSession; }
  static bool IsCallback(int32_t Code) { return Code >= cbLogin && Code <= cbDebugEnd; }

  // Copies the body of From's current frame into To's new message of Code.
  static void CopyBody(TVXLCommsManager& From, TVXLCommsManager& To, int32_t Code) {
    TVXLCommsMemoryStream& In = From.CurrentStream();
    To.BeginMessage(Code);
    const int32_t N = static_cast<int32_t>(In.GetSize()) - VXLFrameHeaderSize;
    if (N > 0) To.CurrentStream().WriteRaw(In.GetBuffer().data() + VXLFrameHeaderSize, N);
  }
  static void SendFrame(TVXLCommsManager& Comms) {
    Comms.PrepareSend();
    Comms.Send();
  }
  static bool ReceiveFrame(TVXLCommsManager& Comms) {
    bool Stay = true;
    Comms.Receive(Stay);
    if (!Stay) return false;
    Comms.ProcessReceived();
    return true;
  }

  void Serve() {
    while (!Stopping_) {
      const int Fd = ::accept(Listener_.Socket(), nullptr, nullptr);
      if (Fd < 0) return;
      auto Socket = std::make_unique<TVXLSocketWrapper>(Fd);
      {
        std::lock_guard<std::mutex> L(Lock_);
        Current_ = Socket.get();
      }
      try {
        ServeConnection(*Socket);
      } catch (const std::exception&) {
        // The connection ends; the next one is served.
      }
      std::lock_guard<std::mutex> L(Lock_);
      Current_ = nullptr;
    }
  }

  void ServeConnection(TVXLSocketWrapper& Socket) {
    TTestCommsManager Down(Settings_, wsServer);
    Down.Timeout = test::WaitLimitSeconds;
    Down.SetSocket(&Socket);
    Down.Handshake = true;
    std::unique_ptr<TVXLClientSocketWrapper> UpSocket;
    std::unique_ptr<TTestCommsManager> Up;
    if (UpstreamPort_ != 0) {
      UpSocket = std::make_unique<TVXLClientSocketWrapper>();
      UpSocket->Connect("", "127.0.0.1", UpstreamPort_, "");
      Up = std::make_unique<TTestCommsManager>(Settings_, wsClient);
      Up->Timeout = test::WaitLimitSeconds;
      Up->SetSocket(UpSocket.get());
    }
    while (!Stopping_ && ReceiveFrame(Down)) {
      const int32_t Code = Down.CurrentStream().Code;
      {
        std::lock_guard<std::mutex> L(Lock_);
        Codes_.push_back(Code);
      }
      if (Code == rcConnectSession)
        Connect(Down, Up.get());
      else if (Up)
        Relay(Code, Down, *Up);
      else
        Answer(Code, Down);
      Down.Handshake = false;
    }
  }

  void Connect(TVXLCommsManager& Down, TVXLCommsManager* Up) {
    TVXLWireReader R(Down.CurrentStream(), wsServer);
    TVXLConnectRequest Request;
    Request.Read(R);
    Down.Encrypted = Request.Encrypted;
    TVXLConnectReply Reply;
    Reply.ServerSessionID = 1;
    Reply.ServerEdition = VXLProtocolEdition;
    int32_t ReplyCode = 0;
    if (Up) {
      Request.ClientVersion = Version_;
      Up->Handshake = true;
      Up->BeginMessage(rcConnectSession);
      Request.Write(Up->CurrentStream(), Version_);
      SendFrame(*Up);
      if (!ReceiveFrame(*Up)) return;
      Up->Handshake = false;
      Up->Encrypted = Request.Encrypted;
      ReplyCode = Up->CurrentStream().Code;
      if (ReplyCode != 0) {
        CopyBody(*Up, Down, ReplyCode);
        SendFrame(Down);
        return;
      }
      TVXLWireReader UR(Up->CurrentStream(), wsClient);
      Reply.Read(UR);
    }
    Reply.ServerVersion = Version_;
    Down.BeginMessage(0);
    Reply.Write(Down.CurrentStream());
    SendFrame(Down);
  }

  void Answer(int32_t Code, TVXLCommsManager& Down) {
    TVXLWireReader R(Down.CurrentStream(), wsServer);
    if (NoReply(Code)) return;
    if (Code == rcLoginToSession) {
      TVXLLoginRequest Request;
      Request.Read(R);
      Down.LoggedIn = true;
      Down.BeginMessage(0);
      if (Version_ >= VXLVersion202) WriteSessionToken(Down.CurrentStream(), NewSessionToken());
    } else if (!OnRequest || !OnRequest(Code, R, Down)) {
      Down.BeginMessage(VXLErrorInvalidRequest);
      Down.CurrentStream().WriteString("An invalid or unknown request was sent to the server");
    }
    SendFrame(Down);
  }

  void Relay(int32_t Code, TVXLCommsManager& Down, TVXLCommsManager& Up) {
    CopyBody(Down, Up, Code);
    SendFrame(Up);
    if (NoReply(Code)) return;
    for (;;) {
      if (!ReceiveFrame(Up)) return;
      const int32_t ReplyCode = Up.CurrentStream().Code;
      if (IsCallback(ReplyCode)) {
        CopyBody(Up, Down, ReplyCode);
        SendFrame(Down);
        // The client's answer, or a request it sends while it answers.
        if (!ReceiveFrame(Down)) return;
        CopyBody(Down, Up, Down.CurrentStream().Code);
        SendFrame(Up);
        continue;
      }
      int32_t Sent = ReplyCode;
      TVXLMemoryStream Body;
      const int32_t N = static_cast<int32_t>(Up.CurrentStream().GetSize()) - VXLFrameHeaderSize;
      if (N > 0) Body.WriteRaw(Up.CurrentStream().GetBuffer().data() + VXLFrameHeaderSize, N);
      Body.SetPosition(0);
      if (OnReply) OnReply(Code, Sent, Body);
      Down.BeginMessage(Sent);
      if (Body.GetSize() > 0) Down.CurrentStream().WriteRaw(Body.GetBuffer().data(), static_cast<int32_t>(Body.GetSize()));
      SendFrame(Down);
      if (Sent == 0 && (Code == rcLoginToSession || Code == rcReconnectSession)) Up.LoggedIn = Down.LoggedIn = true;
      return;
    }
  }

  const TVXLEngineManagerSettings& Settings_;
  const Decimal Version_;
  TVXLSocketWrapper Listener_;
  uint16_t Port_ = 0;
  uint16_t UpstreamPort_ = 0;
  std::atomic<bool> Stopping_{false};
  std::mutex Lock_;
  TVXLSocketWrapper* Current_ = nullptr;
  std::vector<int32_t> Codes_;
  std::thread Thread_;
};

}  // namespace vxl::wiretest
