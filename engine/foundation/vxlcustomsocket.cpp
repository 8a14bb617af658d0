/*
 * Keeps the settings and the Active flag that client and server sockets share, and turns wrapper
 * events into calls of the user's handlers. SetActive passes through the virtual DoSetActive to
 * the owned wrapper, which opens or closes the connection. The wrapper reports back through the
 * callbacks installed by Attach, and DoSocketEvent then moves the flag, so SetActive itself does
 * not write it.
 */
#include "foundation/vxlcustomsocket.h"

#include <cerrno>

#include "foundation/vxlerror.h"
#include "foundation/vxlthread.h"

namespace vxl {

namespace {

// Equal ignoring letter case and trailing blanks (host, address and service
// texts are plain ASCII).
bool SameSetting(const std::string& A, const std::string& B) {
  // Gives the length without trailing blanks, so "db1 " and "DB1" both count 3 and match. Control
  // characters count as blanks too, and the unsigned cast keeps bytes above 127 from comparing as
  // negative.
  auto Trimmed = [](const std::string& S) {
    size_t N = S.size();
    while (N > 0 && static_cast<unsigned char>(S[N - 1]) <= ' ') --N;
    return N;
  };
  const size_t NA = Trimmed(A), NB = Trimmed(B);
  if (NA != NB) return false;
  for (size_t I = 0; I < NA; ++I) {
    unsigned char CA = static_cast<unsigned char>(A[I]), CB = static_cast<unsigned char>(B[I]);
    if (CA >= 'a' && CA <= 'z') CA = static_cast<unsigned char>(CA - 32);
    if (CB >= 'a' && CB <= 'z') CB = static_cast<unsigned char>(CB - 32);
    if (CA != CB) return false;
  }
  return true;
}

}  // namespace

void TVXLCustomSocket::SetActive(bool Value) {
  if (Value != Active()) DoSetActive(Value);
}

void TVXLCustomSocket::CheckClosed() {
  if (Active()) throw EVXLPlatformError("Cannot perform this operation when the socket is open");
}

void TVXLCustomSocket::SetText(std::string& Setting, const std::string& Value) {
  // Compared before CheckClosed, so setting an equal text on an open socket does not raise. The
  // stored spelling then stays as it was.
  if (SameSetting(Setting, Value)) return;
  CheckClosed();
  Setting = Value;
}

void TVXLCustomSocket::SetPort(int32_t Value) {
  if (Value == Port_) return;
  CheckClosed();
  Port_ = Value;
}

void TVXLCustomSocket::SetAddress(const std::string& Value) { SetText(Address_, Value); }
void TVXLCustomSocket::SetHost(const std::string& Value) { SetText(Host_, Value); }
void TVXLCustomSocket::SetService(const std::string& Value) { SetText(Service_, Value); }

uint16_t TVXLCustomSocket::CheckedPort() const {
  // SetPort stores any number, so the range is tested here, on opening. The bare cast would turn
  // 70000 into 4464.
  if (Port_ < 0 || Port_ > 65535) RaiseSocketError(SystemErrorMessage(EINVAL), EINVAL, "htons");
  return static_cast<uint16_t>(Port_);
}

void TVXLCustomSocket::DoSocketEvent(TVXLSocket Socket, TVXLSocketEvent Event) {
  switch (Event) {
    case skLookup:
      if (OnLookup) OnLookup(this, Socket);
      break;
    case skConnect:
      Active_.store(true);
      if (OnConnect) OnConnect(this, Socket);
      break;
    case skDisconnect:
      // Cleared before the handler runs, so OnDisconnect may already change settings.
      Active_.store(false);
      if (OnDisconnect) OnDisconnect(this, Socket);
      break;
    case skListen:
      Active_.store(true);
      if (OnListen) OnListen(this, Socket);
      break;
    case skAccept:
      if (OnAccept) OnAccept(this, Socket);
      break;
  }
}

void TVXLCustomSocket::DoSocketError(TVXLSocket Socket, TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode) {
  if (OnError) OnError(this, Socket, ErrorEvent, ErrorCode);
}

void TVXLCustomSocket::Attach(TVXLSocketWrapper& Wrapper) {
  // The callbacks hold a bare this; both derived classes own their wrapper, so it goes before the
  // base object does.
  Wrapper.SetOnSocketEvent(
      [this](TVXLSocketWrapper*, TVXLSocket Socket, TVXLSocketEvent Event) { DoSocketEvent(Socket, Event); });
  Wrapper.SetOnSocketError([this](TVXLSocketWrapper*, TVXLSocket Socket, TVXLSocketErrorEvent ErrorEvent,
                                  int32_t& ErrorCode) { DoSocketError(Socket, ErrorEvent, ErrorCode); });
}

// ----------------------------------------------------------- TVXLClientSocket

TVXLClientSocket::TVXLClientSocket() : Wrapper_(std::make_unique<TVXLClientSocketWrapper>()) { Attach(*Wrapper_); }

TVXLClientSocket::~TVXLClientSocket() = default;

void TVXLClientSocket::DoSetActive(bool Value) {
  // Asks the wrapper, not Active, because the flag moves only when an event arrives.
  if (Value == Wrapper_->Open()) return;
  if (Wrapper_->Open())
    Wrapper_->Disconnect(Wrapper_->Socket());
  else
    Wrapper_->Connect(Host(), Address(), CheckedPort(), Service());
}

// ----------------------------------------------------------- TVXLServerSocket

TVXLServerSocket::TVXLServerSocket() : Wrapper_(std::make_unique<TVXLServerSocketWrapper>()) {
  Wrapper_->SetThreadCacheSize(10);
  Attach(*Wrapper_);
}

TVXLServerSocket::~TVXLServerSocket() {
  try {
    // Called directly, since Close would do nothing while Active is false. Wrapper and handlers
    // still exist at this point.
    DoSetActive(false);
  } catch (...) {
    // Only a failed close of the listening socket can raise; it is gone.
  }
}

void TVXLServerSocket::DoSetActive(bool Value) {
  if (Value == Wrapper_->Open()) return;
  if (Wrapper_->Open())
    Wrapper_->Disconnect(Wrapper_->Socket());
  else
    Wrapper_->Listen(Host(), Address(), CheckedPort(), Service());
}

}  // namespace vxl
