// TCP sockets: a thin object layer over blocking IPv4 stream sockets that
// sends and receives bytes straight from and into memory streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/vxlcommon.h"
#include "foundation/vxlmemstream.h"

namespace vxl {

// A socket handle; VXLInvalidSocket when there is none.
using TVXLSocket = int;
inline constexpr TVXLSocket VXLInvalidSocket = -1;

// What a wrapper reports through its event callback.
enum TVXLSocketEvent : int32_t {
  skLookup = 0,      // a connection is about to be made
  skConnect = 1,     // connected
  skDisconnect = 2,  // about to close
  skListen = 3,      // listening
  skAccept = 4,      // a connection was accepted
};

// Where a send or receive failed, for the error callback.
enum TVXLSocketErrorEvent : int32_t {
  eeSend = 1,
  eeReceive = 2,
};

// Raises EVXLPlatformError "Socket error: <message> (<code>), on API '<api>'".
[[noreturn]] void RaiseSocketError(const std::string& Message, int32_t Code, const std::string& APIName);
// When Result is not 0, raises the socket error for the last system error
// (errno) and APIName.
void CheckSocketError(int Result, const std::string& APIName);

// Owns one socket: connects or listens, sends and receives, and reports its
// events and errors through callbacks.
//
// Locking: one re-entrant lock serialises Send, Receive, Disconnect and
// GetRemoteAddress. A Disconnect from another thread while a Send or Receive
// blocks first shuts the socket down, which wakes the blocked call; the
// socket is closed only once no call uses it. WaitForData takes no lock.
//
// Wrong use ("Socket already open", "Cannot listen on an open socket",
// "Cannot create new socket", "No socket address specified") and system
// failures raise EVXLPlatformError.
class TVXLSocketWrapper {
 public:
  using TVXLSocketEventHandler =
      std::function<void(TVXLSocketWrapper* Sender, TVXLSocket Socket, TVXLSocketEvent Event)>;
  using TVXLSocketErrorHandler = std::function<void(TVXLSocketWrapper* Sender, TVXLSocket Socket,
                                                    TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode)>;

  // Wraps Socket (VXLInvalidSocket for none); open when it is valid.
  explicit TVXLSocketWrapper(TVXLSocket Socket);
  TVXLSocketWrapper(const TVXLSocketWrapper&) = delete;
  TVXLSocketWrapper& operator=(const TVXLSocketWrapper&) = delete;
  // Clears the event callback (not the error callback) and closes an open
  // socket.
  virtual ~TVXLSocketWrapper();

  // Connects to Host (looked up, first IPv4 address) or else to the dotted
  // Address, at the port of Service ("tcp") or else Port. Raises when the
  // wrapper is open, when neither host nor address is given, when a name is
  // unknown or when the connection fails (the socket is closed then).
  void Connect(const std::string& Host, const std::string& Address, uint16_t Port, const std::string& Service);
  // Binds and listens (backlog 5); with neither host nor address on every
  // local address. Port 0 lets the system choose (see GetLocalPort).
  virtual void Listen(const std::string& Host, const std::string& Address, uint16_t Port,
                      const std::string& Service);

  // One system send of up to Count bytes taken from Stream at its position
  // (never beyond its size); the position advances by what was sent, which is
  // the result. 0 when closed. A failure reports eeSend to the error callback,
  // closes the socket and raises, unless the callback set the code to 0:
  // then the result is -1.
  int32_t Send(TVXLMemoryStream& Stream, int32_t Count);
  // One system receive of up to Count bytes into Stream's storage at its
  // position; the stream must already hold the bytes there (its size does not
  // change; Count is cut to what it holds). 0 means the peer closed the
  // connection (or the socket is closed); failures as for Send, with
  // eeReceive.
  int32_t Receive(TVXLMemoryStream& Stream, int32_t Count);

  // True when the socket is readable (data, end of stream or an error to
  // collect) within Timeout milliseconds.
  bool WaitForData(uint32_t Timeout);
  // The peer's dotted address; empty when closed.
  std::string GetRemoteAddress();
  // The local port the socket is bound to; 0 when closed.
  uint16_t GetLocalPort();

  // Closes Socket when it is this wrapper's own: skDisconnect, then shutdown
  // and close; the wrapper is closed afterwards.
  virtual void Disconnect(TVXLSocket Socket);
  void Close() { Disconnect(Socket()); }

  // Shuts Socket down when it is still this wrapper's own, without the
  // wrapper's lock: a blocked receive, send or accept on it returns, and the
  // handle stays until Disconnect closes it.
  void ShutdownSocket(TVXLSocket Socket);

  void Lock() { Lock_.Enter(); }
  void Unlock() { Lock_.Leave(); }

  TVXLSocket Socket() const { return Socket_.load(); }
  bool Open() const { return Open_.load(); }
  int32_t LastError() const { return LastError_.load(); }

  // Set these before the socket is in use by another thread.
  void SetOnSocketEvent(TVXLSocketEventHandler Handler) { OnSocketEvent_ = std::move(Handler); }
  void SetOnSocketError(TVXLSocketErrorHandler Handler) { OnSocketError_ = std::move(Handler); }
  const TVXLSocketEventHandler& OnSocketEvent() const { return OnSocketEvent_; }

 protected:
  virtual void DoSocketEvent(TVXLSocket Socket, TVXLSocketEvent Event);
  virtual void DoSocketError(TVXLSocket Socket, TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode);
  // Accepts one connection on ListenSocket; nothing in the base.
  virtual void Accept(TVXLSocket ListenSocket);

  TVXLCriticalSection& WrapperLock() { return Lock_; }

 private:
  void InitAddress(const std::string& Host, const std::string& Address, const std::string& Service,
                   uint16_t Port, bool Required);
  TVXLSocket NewSocket();
  void FailAfterCreate(TVXLSocket Socket);
  int32_t Transfer(TVXLMemoryStream& Stream, int32_t Count, TVXLSocketErrorEvent Kind);

  std::atomic<TVXLSocket> Socket_;
  std::atomic<bool> Open_;
  // The socket address in network byte order: IPv4 family, port, address.
  uint16_t Port_ = 0;
  uint32_t Address_ = 0;
  TVXLSocketEventHandler OnSocketEvent_;
  TVXLSocketErrorHandler OnSocketError_;
  TVXLCriticalSection Lock_;
  std::mutex HandleLock_;  // held only around shutdown and close of the handle
  std::atomic<int32_t> LastError_{0};
};

// The wrapper of a client connection.
class TVXLClientSocketWrapper : public TVXLSocketWrapper {
 public:
  TVXLClientSocketWrapper() : TVXLSocketWrapper(VXLInvalidSocket) {}
  using TVXLSocketWrapper::TVXLSocketWrapper;
};

}  // namespace vxl
