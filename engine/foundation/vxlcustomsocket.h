// The socket objects that the remote session and the database server hold:
// host, address, port and service settings, an Active switch and events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vxlsocket.h"
#include "foundation/vxlsocketserver.h"

namespace vxl {

// Settings change only while the socket is closed: changing one while Active
// raises EVXLPlatformError "Cannot perform this operation when the socket is
// open"; setting a text to the same value (ignoring case and trailing blanks)
// is no change. Active follows the wrapper's events: set on connect and
// listen, cleared on disconnect.
class TVXLCustomSocket {
 public:
  using TVXLSocketNotify = std::function<void(TVXLCustomSocket* Sender, TVXLSocket Socket)>;
  using TVXLSocketErrorNotify = std::function<void(TVXLCustomSocket* Sender, TVXLSocket Socket,
                                                   TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode)>;

  TVXLCustomSocket() = default;
  TVXLCustomSocket(const TVXLCustomSocket&) = delete;
  TVXLCustomSocket& operator=(const TVXLCustomSocket&) = delete;
  virtual ~TVXLCustomSocket() = default;

  bool Active() const { return Active_.load(); }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  int32_t Port() const { return Port_; }
  void SetPort(int32_t Value);
  const std::string& Address() const { return Address_; }
  void SetAddress(const std::string& Value);
  const std::string& Host() const { return Host_; }
  void SetHost(const std::string& Value);
  const std::string& Service() const { return Service_; }
  void SetService(const std::string& Value);

  // Events; set them while the socket is closed. OnAccept runs on the
  // server's accept thread.
  TVXLSocketNotify OnConnect, OnLookup, OnDisconnect, OnListen, OnAccept;
  TVXLSocketErrorNotify OnError;

 protected:
  virtual void DoSetActive(bool Value) = 0;
  virtual void DoSocketEvent(TVXLSocket Socket, TVXLSocketEvent Event);
  virtual void DoSocketError(TVXLSocket Socket, TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode);
  void CheckClosed();
  // Points the wrapper's callbacks at this object.
  void Attach(TVXLSocketWrapper& Wrapper);
  // The port as a 16-bit port number; raises when it lies outside 0..65535.
  uint16_t CheckedPort() const;

 private:
  void SetText(std::string& Setting, const std::string& Value);

  std::atomic<bool> Active_{false};
  int32_t Port_ = 0;
  std::string Address_;
  std::string Host_;
  std::string Service_;
};

// A client connection: Open connects to Host or Address at Service or Port.
class TVXLClientSocket : public TVXLCustomSocket {
 public:
  TVXLClientSocket();
  ~TVXLClientSocket() override;

  TVXLClientSocketWrapper& Wrapper() { return *Wrapper_; }

 protected:
  void DoSetActive(bool Value) override;

 private:
  std::unique_ptr<TVXLClientSocketWrapper> Wrapper_;
};

// A server: Open listens (on every local address when neither host nor
// address is set) and starts accepting; Close shuts the server down.
class TVXLServerSocket : public TVXLCustomSocket {
 public:
  // Thread cache size 10.
  TVXLServerSocket();
  ~TVXLServerSocket() override;

  TVXLServerSocketWrapper& Wrapper() { return *Wrapper_; }
  void SetOnGetThread(TVXLServerSocketWrapper::TVXLGetThread Callback) { Wrapper_->SetOnGetThread(std::move(Callback)); }
  int32_t ThreadCacheSize() const { return Wrapper_->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { Wrapper_->SetThreadCacheSize(Value); }

 protected:
  void DoSetActive(bool Value) override;

 private:
  std::unique_ptr<TVXLServerSocketWrapper> Wrapper_;
};

}  // namespace vxl
