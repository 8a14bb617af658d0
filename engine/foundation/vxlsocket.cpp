/*
 * Opens, uses and closes one blocking IPv4 stream socket. Connecting and listening follow one
 * path: create the handle, resolve address and port into network byte order, make the system
 * calls, then mark the wrapper open; a failure on the way closes the handle again. Sending and
 * receiving share one routine that holds the re-entrant lock through the blocking call. Closing
 * therefore tries that lock first and, when another thread has it, shuts the socket down to wake
 * the holder. A second, briefly held mutex guards the handle value itself, so a shutdown cannot
 * meet a close halfway.
 */
#include "foundation/vxlsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "foundation/vxlerror.h"
#include "foundation/vxlthread.h"

namespace vxl {

namespace {

sockaddr_in MakeAddress(uint32_t Address, uint16_t Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  // Port and Address arrive in network byte order, as InitAddress stores them, so nothing is
  // converted here.
  A.sin_port = Port;
  A.sin_addr.s_addr = Address;
  return A;
}

// Raises the socket error of a failed name look-up.
[[noreturn]] void RaiseLookupError(int Result) {
  // EAI_SYSTEM means the cause is in errno; other results are getaddrinfo's own codes, which only
  // gai_strerror can put into words.
  if (Result == EAI_SYSTEM) {
    const int Code = errno;
    RaiseSocketError(SystemErrorMessage(Code), Code, "getaddrinfo");
  }
  RaiseSocketError(gai_strerror(Result), Result, "getaddrinfo");
}

}  // namespace

void RaiseSocketError(const std::string& Message, int32_t Code, const std::string& APIName) {
  throw EVXLPlatformError(
      FormatVXLMessage("Socket error: %s (%s), on API '%s'", {Message, std::to_string(Code), APIName}));
}

void CheckSocketError(int Result, const std::string& APIName) {
  if (Result == 0) return;
  const int Code = errno;
  RaiseSocketError(SystemErrorMessage(Code), Code, APIName);
}

TVXLSocketWrapper::TVXLSocketWrapper(TVXLSocket Socket)
    : Socket_(Socket), Open_(Socket != VXLInvalidSocket) {}

TVXLSocketWrapper::~TVXLSocketWrapper() {
  // Cleared first, so that the skDisconnect of the close below does not hand a half-destroyed
  // object to the handler.
  OnSocketEvent_ = nullptr;
  try {
    TVXLSocketWrapper::Disconnect(Socket());
  } catch (...) {
    // A failed close cannot be reported from a destructor; the handle is gone.
  }
}

void TVXLSocketWrapper::DoSocketEvent(TVXLSocket Socket, TVXLSocketEvent Event) {
  if (OnSocketEvent_) OnSocketEvent_(this, Socket, Event);
}

void TVXLSocketWrapper::DoSocketError(TVXLSocket Socket, TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode) {
  if (OnSocketError_) OnSocketError_(this, Socket, ErrorEvent, ErrorCode);
}

void TVXLSocketWrapper::Accept(TVXLSocket /*ListenSocket*/) {}

// Host wins over Address and Service over Port. Results are gathered in locals and stored at the
// end, so a failed look-up leaves Address_ and Port_ as they were.
void TVXLSocketWrapper::InitAddress(const std::string& Host, const std::string& Address,
                                    const std::string& Service, uint16_t Port, bool Required) {
  // An unknown name is an error: connecting to or listening on a made-up
  // address or port would go somewhere nobody asked for.
  uint32_t NewAddress = 0;
  if (!Host.empty()) {
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    const int Result = getaddrinfo(Host.c_str(), nullptr, &Hints, &Found);
    if (Result != 0) RaiseLookupError(Result);
    NewAddress = reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(Found);
  } else if (Address.empty()) {
    if (Required) throw EVXLPlatformError("No socket address specified");
    NewAddress = htonl(INADDR_ANY);
  } else {
    in_addr Parsed{};
    // inet_pton returns 0 for malformed text without setting errno, hence the explicit EINVAL.
    if (inet_pton(AF_INET, Address.c_str(), &Parsed) != 1)
      RaiseSocketError(SystemErrorMessage(EINVAL), EINVAL, "inet_pton");
    NewAddress = Parsed.s_addr;
  }

  // Port 80 is 0x0050; on a little-endian machine the stored value reads as 0x5000, or 20480. The
  // port of a service look-up already has this order and is copied unchanged.
  uint16_t NewPort = htons(Port);
  if (!Service.empty()) {
    // A passive look-up without a host consults only the services list.
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_protocol = IPPROTO_TCP;
    Hints.ai_flags = AI_PASSIVE;
    addrinfo* Found = nullptr;
    const int Result = getaddrinfo(nullptr, Service.c_str(), &Hints, &Found);
    if (Result != 0) RaiseLookupError(Result);
    NewPort = reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_port;
    freeaddrinfo(Found);
  }
  Address_ = NewAddress;
  Port_ = NewPort;
}

TVXLSocket TVXLSocketWrapper::NewSocket() {
  const TVXLSocket S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S == VXLInvalidSocket) throw EVXLPlatformError("Cannot create new socket");
  // Published before the socket is connected or bound, while Open() still says false. From here on
  // ShutdownSocket and Disconnect accept this handle.
  std::lock_guard<std::mutex> H(HandleLock_);
  Socket_.store(S);
  return S;
}

// Disconnect goes by the handle, not by Open_, so it also closes a socket that never got as far as
// being open.
void TVXLSocketWrapper::FailAfterCreate(TVXLSocket Socket) {
  try {
    Disconnect(Socket);
  } catch (...) {
    // The first failure is the one to report.
  }
}

void TVXLSocketWrapper::Connect(const std::string& Host, const std::string& Address, uint16_t Port,
                                const std::string& Service) {
  if (Open()) throw EVXLPlatformError("Socket already open");
  const TVXLSocket S = NewSocket();
  try {
    InitAddress(Host, Address, Service, Port, true);
    DoSocketEvent(S, skLookup);
    const sockaddr_in A = MakeAddress(Address_, Port_);
    CheckSocketError(::connect(S, reinterpret_cast<const sockaddr*>(&A), sizeof A), "connect");
    // Set before the event, so that an skConnect handler can already send and receive. If the
    // handler throws, the new connection is closed again.
    Open_.store(true);
    DoSocketEvent(S, skConnect);
  } catch (...) {
    FailAfterCreate(S);
    throw;
  }
}

void TVXLSocketWrapper::Listen(const std::string& Host, const std::string& Address, uint16_t Port,
                               const std::string& Service) {
  if (Open()) throw EVXLPlatformError("Cannot listen on an open socket");
  const TVXLSocket S = NewSocket();
  try {
    InitAddress(Host, Address, Service, Port, false);
    // A restarted server must be able to bind again while connections of its
    // previous run linger in TIME_WAIT.
    const int One = 1;
    setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    const sockaddr_in A = MakeAddress(Address_, Port_);
    CheckSocketError(::bind(S, reinterpret_cast<const sockaddr*>(&A), sizeof A), "bind");
    // The socket is bound but not yet open: a handler can already read a system-chosen port
    // through GetLocalPort.
    DoSocketEvent(S, skListen);
    // A queue as long as the system allows: with a short one, a burst of
    // connections beyond it is dropped and each dropped client retries only
    // after a second or more.
    CheckSocketError(::listen(S, SOMAXCONN), "listen");
    Open_.store(true);
  } catch (...) {
    FailAfterCreate(S);
    throw;
  }
}

int32_t TVXLSocketWrapper::Transfer(TVXLMemoryStream& Stream, int32_t Count, TVXLSocketErrorEvent Kind) {
  std::lock_guard<TVXLCriticalSection> L(Lock_);
  // Checked under the lock, because a Disconnect may have finished while this call waited for it.
  if (!Open()) return 0;
  const TVXLSocket S = Socket();
  // Never beyond the stream's content: the send reads it, the receive
  // fills it in place.
  const int32_t Position = static_cast<int32_t>(Stream.GetPosition());
  // With 10 bytes remaining and a Count of 64, N is 10.
  const int32_t N = Count < Stream.GetRemaining() ? Count : Stream.GetRemaining();
  if (N <= 0) return 0;
  uint8_t* Data = Stream.GetBuffer().data() + Position;
  ssize_t Done;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    Done = Kind == eeSend ? ::send(S, Data, static_cast<size_t>(N), MSG_NOSIGNAL)
                          : ::recv(S, Data, static_cast<size_t>(N), 0);
  } while (Done < 0 && errno == EINTR);
  if (Done >= 0) {
    Stream.SetPosition(Position + static_cast<int32_t>(Done));
    return static_cast<int32_t>(Done);
  }
  int32_t ErrorCode = errno;
  // Keeps the system's code even when the error handler sets its own copy to 0. The socket is
  // closed in both cases; the handler decides only between raising and returning -1.
  LastError_.store(ErrorCode);
  DoSocketError(S, Kind, ErrorCode);
  Disconnect(S);
  if (ErrorCode != 0) RaiseSocketError(SystemErrorMessage(ErrorCode), ErrorCode, Kind == eeSend ? "send" : "recv");
  return -1;
}

int32_t TVXLSocketWrapper::Send(TVXLMemoryStream& Stream, int32_t Count) { return Transfer(Stream, Count, eeSend); }

int32_t TVXLSocketWrapper::Receive(TVXLMemoryStream& Stream, int32_t Count) {
  return Transfer(Stream, Count, eeReceive);
}

bool TVXLSocketWrapper::WaitForData(uint32_t Timeout) {
  const TVXLSocket S = Socket();
  if (S == VXLInvalidSocket) return false;
  pollfd P{};
  P.fd = S;
  P.events = POLLIN;
  // poll takes a signed int, with -1 for no limit. A Timeout of 3000000000 is cut to 2147483647,
  // as a plain cast would make it negative.
  const int Wait = Timeout == VXLInfinite ? -1 : (Timeout > INT_MAX ? INT_MAX : static_cast<int>(Timeout));
  int Result;
  do {
    Result = ::poll(&P, 1, Wait);
  } while (Result < 0 && errno == EINTR);
  return Result > 0 && (P.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string TVXLSocketWrapper::GetRemoteAddress() {
  std::lock_guard<TVXLCriticalSection> L(Lock_);
  if (!Open()) return std::string();
  sockaddr_in A{};
  socklen_t Length = sizeof A;
  CheckSocketError(::getpeername(Socket(), reinterpret_cast<sockaddr*>(&A), &Length), "getpeername");
  char Text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &A.sin_addr, Text, sizeof Text);
  return Text;
}

uint16_t TVXLSocketWrapper::GetLocalPort() {
  std::lock_guard<TVXLCriticalSection> L(Lock_);
  // Tests the handle instead of Open(), so the port can be read between bind and listen.
  const TVXLSocket S = Socket();
  if (S == VXLInvalidSocket) return 0;
  sockaddr_in A{};
  socklen_t Length = sizeof A;
  CheckSocketError(::getsockname(S, reinterpret_cast<sockaddr*>(&A), &Length), "getsockname");
  return ntohs(A.sin_port);
}

void TVXLSocketWrapper::ShutdownSocket(TVXLSocket Socket) {
  // The comparison and the shutdown must be one step: once closed, the same number may be given to
  // an unrelated descriptor.
  std::lock_guard<std::mutex> H(HandleLock_);
  if (Socket != VXLInvalidSocket && Socket == Socket_.load()) ::shutdown(Socket, SHUT_RDWR);
}

void TVXLSocketWrapper::Disconnect(TVXLSocket Socket) {
  if (Socket == VXLInvalidSocket) return;
  std::unique_lock<TVXLCriticalSection> L(Lock_, std::try_to_lock);
  if (!L.owns_lock()) {
    // Another thread holds the lock, most likely blocked in a receive: wake
    // it so that it lets the lock go.
    ShutdownSocket(Socket);
    L.lock();
  }
  // While this thread waited for the lock, another may have closed the socket, or a new one may
  // have taken its place.
  if (Socket != Socket_.load()) return;
  auto CloseHandle = [&] {
    std::lock_guard<std::mutex> H(HandleLock_);
    ::shutdown(Socket, SHUT_RDWR);
    const int Result = ::close(Socket);
    // Saved at once and put back at the end, since CheckSocketError reads errno after the lambda
    // has returned.
    const int Code = errno;
    Socket_.store(VXLInvalidSocket);
    Open_.store(false);
    Port_ = 0;
    Address_ = 0;
    errno = Code;
    return Result;
  };
  try {
    // Sent while the handle is still valid, so a handler can still ask for the remote address; the
    // lock is re-entrant.
    DoSocketEvent(Socket, skDisconnect);
  } catch (...) {
    // A throwing handler does not keep the socket open, and its exception takes precedence over a
    // close error.
    CloseHandle();
    throw;
  }
  CheckSocketError(CloseHandle(), "close");
}

}  // namespace vxl
