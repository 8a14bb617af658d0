// Every test talks only to 127.0.0.1, on ports the system chooses, and every
// wait is bounded.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlcustomsocket.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlsocket.h"
#include "foundation/vxlsocketserver.h"
#include "foundation/vxlthread.h"
#include "support/vxlthreadstate.h"
#include "support/vxlwaitlimit.h"

namespace vxl {
namespace socket_test {
namespace {

using Clock = std::chrono::steady_clock;
const char* const Loopback = "127.0.0.1";

// The condition is tested before the clock, so it is tried at least once even with a limit of 0.
// It runs on the calling thread, so whatever it reads from other threads has to be atomic or
// locked.
bool WaitUntil(const std::function<bool()>& Condition, int Ms = test::WaitLimitSeconds * 1000) {
  const auto End = Clock::now() + std::chrono::milliseconds(Ms);
  while (!Condition()) {
    if (Clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Sends all of Text, then receives as many bytes back (bounded waits).
std::string Exchange(TVXLSocketWrapper& Socket, const std::string& Text) {
  // The whole text goes out before any of the echo is read, so the echo has to fit into the socket
  // buffers meanwhile. A much larger text could stall both ends.
  TVXLMemoryStream Out;
  Out.WriteRaw(Text.data(), static_cast<int32_t>(Text.size()));
  Out.SetPosition(0);
  // Send may take fewer bytes than asked. The loop relies on it moving the stream position by what
  // it took, so GetRemaining is what is still to go.
  while (Out.GetRemaining() > 0)
    if (Socket.Send(Out, Out.GetRemaining()) <= 0) return "<send failed>";
  TVXLMemoryStream In;
  // The size is set in advance so that GetRemaining counts the bytes still expected.
  In.SetSize(static_cast<int64_t>(Text.size()));
  In.SetPosition(0);
  while (In.GetRemaining() > 0) {
    // The limit holds for each piece received, not for the exchange as a whole.
    if (!Socket.WaitForData(5000)) return "<timed out>";
    if (Socket.Receive(In, In.GetRemaining()) <= 0) break;
  }
  // Only the bytes up to the position have arrived. If the peer closes early the result is shorter
  // than Text, and the caller's comparison fails.
  return std::string(In.GetBuffer().begin(), In.GetBuffer().begin() + static_cast<int32_t>(In.GetPosition()));
}

// What the serving threads of a test saw.
struct TServeLog {
  // Guards ServingThreads, which several serving threads append to. Serving is atomic instead, so
  // that tests can poll it without the lock.
  std::mutex Lock;
  std::vector<uint32_t> ServingThreads;
  // Connections being served right now: raised once the thread has recorded its id, lowered after
  // its receive loop has ended.
  std::atomic<int> Serving{0};
};

// Echoes whatever arrives until the peer closes.
class TEchoThread : public TVXLServerClientThread {
 public:
  // Only the pointer to the log is kept, so the log has to outlive the thread.
  TEchoThread(bool CreateSuspended, TVXLServerClientSocketWrapper* Client, TServeLog* Log)
      : TVXLServerClientThread(CreateSuspended, Client), Log_(Log) {}
  // The thread has to end here, while this class is still whole: after this destructor the
  // override of ClientExecute and Log_ are gone, and a running thread would still use both.
  ~TEchoThread() override { TerminateAndWait(); }

 protected:
  // One call serves one connection. A cached thread comes back here for a later one, so a thread
  // id can appear in the log more than once.
  void ClientExecute() override {
    TVXLServerClientSocketWrapper* Client = ClientSocket();
    {
      std::lock_guard<std::mutex> L(Log_->Lock);
      Log_->ServingThreads.push_back(ThreadID());
    }
    ++Log_->Serving;
    TVXLMemoryStream Buffer;
    Buffer.SetSize(256);
    for (;;) {
      // The same 256 bytes serve every round. Without the rewind, the next receive would start
      // where the last send stopped.
      Buffer.SetPosition(0);
      const int32_t N = Client->Receive(Buffer, 256);
      if (N <= 0) break;
      Buffer.SetPosition(0);
      int32_t Sent = 0;
      while (Sent < N) {
        // Send may accept only part, so the rest is asked for again: if 100 of 256 bytes go out,
        // the next call asks for 156.
        const int32_t R = Client->Send(Buffer, N - Sent);
        if (R <= 0) break;
        Sent += R;
      }
    }
    --Log_->Serving;
  }

 private:
  TServeLog* const Log_;
};

// A loopback echo server on a port of the system's choice.
struct TEchoServer {
  // Declared before Server and therefore destroyed after it: the serving threads write to the log
  // until the server's destructor has shut them down.
  TServeLog Log;
  TVXLServerSocketWrapper Server;
  uint16_t Port = 0;

  explicit TEchoServer(int32_t CacheSize = 10) {
    Server.SetThreadCacheSize(CacheSize);
    // The handler must be in place before Listen, because a client may connect as soon as the port
    // is open.
    Server.SetOnGetThread([this](TVXLServerSocketWrapper*, TVXLServerClientSocketWrapper* Client,
                                 TVXLServerClientThread*& Thread) {
      Thread = TVXLThread::Create<TEchoThread>(false, Client, &Log);
    });
    Server.Listen("", Loopback, 0, "");
    // Port 0 asked the system to choose, so the real number is known only after Listen.
    Port = Server.GetLocalPort();
  }
};

// Runs Call and returns the text of the platform error it raises. If nothing is raised, the result
// is a text that no expected message equals, so a missing error fails the comparison. Exceptions
// of other types pass through to the test framework.
template <typename F>
std::string PlatformMessage(F&& Call) {
  try {
    Call();
  } catch (const EVXLPlatformError& E) {
    return E.what();
  }
  return "<no error>";
}

TEST(TVXLSocketWrapper, WrongUseAndUnknownNamesAreErrors) {
  TVXLClientSocketWrapper C;
  std::vector<TVXLSocketEvent> Events;
  C.SetOnSocketEvent([&](TVXLSocketWrapper*, TVXLSocket, TVXLSocketEvent E) { Events.push_back(E); });

  EXPECT_EQ(PlatformMessage([&] { C.Connect("", "", 1, ""); }), "No socket address specified");
  EXPECT_FALSE(C.Open());
  EXPECT_EQ(C.Socket(), VXLInvalidSocket);

  // Never address 0.0.0.0 or port 0 for a name that is not known. ("a..b"
  // is refused by the resolver itself, without asking any name server.)
  struct Case {
    const char* Host;
    const char* Address;
    const char* Service;
    const char* Api;
  } Cases[] = {
      {"a..b", "", "", "getaddrinfo"},
      {"", Loopback, "no-such-vexalon-service", "getaddrinfo"},
      {"", "300.1.2.3", "", "inet_pton"},
  };
  for (const auto& K : Cases) {
    // Each row runs once for connecting and once for listening. The server wrapper is new each
    // time, but C is used again, so a failed Connect must also leave it fit for the next attempt.
    for (bool Listening : {false, true}) {
      TVXLServerSocketWrapper S;
      const std::string Msg = PlatformMessage([&] {
        if (Listening)
          S.Listen(K.Host, K.Address, 1, K.Service);
        else
          C.Connect(K.Host, K.Address, 1, K.Service);
      });
      // Finding the text at position 0 makes this a test of the prefix. The system's wording and
      // error number in the middle vary, so only the fixed start and the API name at the end are
      // compared.
      EXPECT_EQ(Msg.rfind("Socket error: ", 0), 0u) << Msg;
      EXPECT_NE(Msg.find(std::string("), on API '") + K.Api + "'"), std::string::npos) << Msg;
      EXPECT_FALSE(Listening ? S.Open() : C.Open());
      EXPECT_EQ(Listening ? S.Socket() : C.Socket(), VXLInvalidSocket);
    }
  }

  // A closed wrapper sends and receives nothing and leaves the stream alone.
  TVXLMemoryStream Stream;
  Stream.WriteRaw("abc", 3);
  // Position 1 of 3 leaves two bytes to send and room to receive, so a move in either direction
  // would show.
  Stream.SetPosition(1);
  EXPECT_EQ(C.Send(Stream, 2), 0);
  EXPECT_EQ(C.Receive(Stream, 2), 0);
  EXPECT_EQ(Stream.GetPosition(), 1);
  EXPECT_EQ(C.GetRemoteAddress(), "");
  EXPECT_FALSE(C.WaitForData(0));
}

TEST(TVXLSocketWrapper, ServicePortsComeFromTheServicesList) {
  TVXLServerSocketWrapper S;
  try {
    // Port 0 is passed along with the service name, so the port expected below can only come from
    // the name.
    S.Listen("", Loopback, 0, "socks");  // 1080/tcp in the services list
  } catch (const EVXLPlatformError& E) {
    GTEST_SKIP() << E.what();  // no such entry, or the port is taken here
  }
  EXPECT_EQ(S.GetLocalPort(), 1080);
}

TEST(TVXLSocketWrapper, LoopbackExchangeWithEvents) {
  TEchoServer E;
  ASSERT_NE(E.Port, 0);
  EXPECT_TRUE(E.Server.Open());
  // Open twice is wrong use.
  EXPECT_EQ(PlatformMessage([&] { E.Server.Listen("", Loopback, 0, ""); }), "Cannot listen on an open socket");

  TVXLClientSocketWrapper C;
  std::vector<TVXLSocketEvent> Events;
  C.SetOnSocketEvent([&](TVXLSocketWrapper*, TVXLSocket, TVXLSocketEvent Ev) { Events.push_back(Ev); });
  C.Connect("", Loopback, E.Port, "");
  EXPECT_TRUE(C.Open());
  EXPECT_EQ(PlatformMessage([&] { C.Connect("", Loopback, E.Port, ""); }), "Socket already open");
  EXPECT_EQ(C.GetRemoteAddress(), Loopback);

  EXPECT_EQ(Exchange(C, "hello"), "hello");
  // The text is far longer than the echo thread's 256-byte buffer, so it takes at least 40 rounds
  // and tests the loops for partial transfers on both sides.
  const std::string Long(10000, '\xE9');
  EXPECT_EQ(Exchange(C, Long), Long);

  C.Close();
  EXPECT_FALSE(C.Open());
  // An address instead of a name still gives the lookup event. The refused second Connect has
  // added nothing to the list.
  EXPECT_EQ(Events, (std::vector<TVXLSocketEvent>{skLookup, skConnect, skDisconnect}));

  // The host name is looked up (in the hosts file) instead of an address.
  TVXLClientSocketWrapper ByName;
  ByName.Connect("localhost", "", E.Port, "");
  EXPECT_EQ(ByName.GetRemoteAddress(), Loopback);
  EXPECT_EQ(Exchange(ByName, "x"), "x");
}

TEST(TVXLSocketWrapper, ConnectionRefusedClosesTheNewSocket) {
  uint16_t FreePort;
  {
    // Listening briefly finds a port that was free. The wrapper closes at the end of the block, so
    // nothing listens there when the client connects.
    TVXLServerSocketWrapper S;
    S.Listen("", Loopback, 0, "");
    FreePort = S.GetLocalPort();
  }
  TVXLClientSocketWrapper C;
  const std::string Msg = PlatformMessage([&] { C.Connect("", Loopback, FreePort, ""); });
  EXPECT_NE(Msg.find("on API 'connect'"), std::string::npos) << Msg;
  EXPECT_FALSE(C.Open());
  EXPECT_EQ(C.Socket(), VXLInvalidSocket);
}

TEST(TVXLSocketWrapper, CloseWakesABlockedReceive) {
  TEchoServer E;
  TVXLClientSocketWrapper C;
  C.Connect("", Loopback, E.Port, "");
  // Starts at a value Receive would not return here, so the 0 checked at the end must have come
  // from the call.
  std::atomic<int32_t> Result{99};
  std::atomic<bool> Returned{false};
  std::atomic<pid_t> ReaderTid{0};
  std::thread Reader([&] {
    TVXLMemoryStream In;
    In.SetSize(16);
    In.SetPosition(0);
    ReaderTid = test::CurrentThreadId();
    Result = C.Receive(In, 16);  // nothing will come
    Returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return E.Log.Serving.load() == 1; }));
  // The receive blocks: the reader thread sleeps in the system.
  EXPECT_TRUE(WaitUntil([&] { return ReaderTid.load() != 0 && test::ThreadState(ReaderTid.load()) == 'S'; }));
  EXPECT_FALSE(Returned.load());
  // Nothing will ever come: the join returns only because Close woke it.
  C.Close();
  Reader.join();
  EXPECT_EQ(Result.load(), 0);
  EXPECT_FALSE(C.Open());
}

TEST(TVXLServerSocketWrapper, ShutdownWakesThreadsBlockedInReceive) {
  TVXLClientSocketWrapper A, B;
  std::atomic<int> Ended{0};
  // Held by pointer so that the test can free the server while it is open. It is declared after
  // Ended, which its callback counts in, and so goes first.
  auto E = std::make_unique<TEchoServer>();
  E->Server.SetOnThreadEnd([&](TVXLServerSocketWrapper*, TVXLServerClientThread*) { ++Ended; });
  A.Connect("", Loopback, E->Port, "");
  B.Connect("", Loopback, E->Port, "");
  EXPECT_EQ(Exchange(A, "a"), "a");
  // B has sent nothing, so only this wait shows that its thread is serving too before Close is
  // called.
  ASSERT_TRUE(WaitUntil([&] { return E->Log.Serving.load() == 2; }));
  EXPECT_EQ(E->Server.ThreadCount(), 2);
  EXPECT_EQ(E->Server.ClientCount(), 2);

  // Both serving threads sit in a receive that nothing will answer: Close
  // returns only by waking them.
  E->Server.Close();
  EXPECT_FALSE(E->Server.Open());
  EXPECT_EQ(E->Server.ThreadCount(), 0);
  EXPECT_EQ(E->Server.ClientCount(), 0);
  // No waiting here: both end callbacks must have run by the time Close returns.
  EXPECT_EQ(Ended.load(), 2);

  // The clients see the end of their connections.
  for (TVXLClientSocketWrapper* C : {&A, &B}) {
    // The end of a connection counts as something to read: the wait succeeds, and the receive then
    // returns 0.
    ASSERT_TRUE(C->WaitForData(5000));
    TVXLMemoryStream In;
    In.SetSize(4);
    In.SetPosition(0);
    EXPECT_EQ(C->Receive(In, 4), 0);
  }
  // The server can listen again, and freeing it while open shuts it down.
  E->Server.Listen("", Loopback, 0, "");
  TVXLClientSocketWrapper C;
  C.Connect("", Loopback, E->Server.GetLocalPort(), "");
  EXPECT_EQ(Exchange(C, "again"), "again");
  E.reset();
}

TEST(TVXLServerSocketWrapper, ThreadCacheKeepsIdleThreadsForLaterConnections) {
  TEchoServer E(2);
  std::vector<std::unique_ptr<TVXLClientSocketWrapper>> Clients;
  for (int I = 0; I < 3; ++I) {
    Clients.push_back(std::make_unique<TVXLClientSocketWrapper>());
    Clients.back()->Connect("", Loopback, E.Port, "");
    // The exchange proves that this client has its own thread. All clients stay connected, so none
    // of the threads becomes free for the next one.
    EXPECT_EQ(Exchange(*Clients.back(), "ping"), "ping");
  }
  EXPECT_EQ(E.Server.ThreadCount(), 3);  // three at once: three threads
  Clients.clear();                       // the connections end

  // Two threads stay and wait; the third ends and frees itself.
  EXPECT_TRUE(WaitUntil([&] { return E.Server.ThreadCount() == 2 && E.Server.IdleThreadCount() == 2; }));
  std::set<uint32_t> Earlier;
  {
    // The block releases the lock before the next connection. Held longer, it would stop the
    // serving thread at its log entry, and the exchange below would time out.
    std::lock_guard<std::mutex> L(E.Log.Lock);
    Earlier.insert(E.Log.ServingThreads.begin(), E.Log.ServingThreads.end());
  }

  TVXLClientSocketWrapper Later;
  Later.Connect("", Loopback, E.Port, "");
  EXPECT_EQ(Exchange(Later, "pong"), "pong");
  EXPECT_EQ(E.Server.ThreadCount(), 2);  // served by a cached thread
  std::lock_guard<std::mutex> L(E.Log.Lock);
  // The id is logged before the echo starts, so after the exchange the last entry belongs to
  // Later's connection.
  EXPECT_EQ(Earlier.count(E.Log.ServingThreads.back()), 1u);
}

// A bare loopback peer that accepts one connection and resets it (an abortive
// close), so that the next send or receive on the other end fails.
class TResettingPeer {
 public:
  TResettingPeer() {
    Listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof A;
    // Port stays 0 unless all three calls succeed, and the test checks for that before it
    // connects.
    if (::bind(Listener_, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 && ::listen(Listener_, 1) == 0 &&
        ::getsockname(Listener_, reinterpret_cast<sockaddr*>(&A), &Length) == 0)
      Port = ntohs(A.sin_port);
  }
  ~TResettingPeer() { ::close(Listener_); }

  bool AcceptAndReset() {
    // The wait is bounded because accept alone would block forever if no client came.
    pollfd P{Listener_, POLLIN, 0};
    if (::poll(&P, 1, 5000) != 1) return false;
    const int S = ::accept(Listener_, nullptr, nullptr);
    if (S < 0) return false;
    // Lingering switched on with a time of zero makes close send a reset instead of ending the
    // connection in the normal order.
    const linger Abort{1, 0};
    ::setsockopt(S, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
    ::close(S);
    return true;
  }

  uint16_t Port = 0;

 private:
  int Listener_;
};

TEST(TVXLSocketWrapper, FailedTransfersCloseAndRaiseUnlessTheCallbackClearsTheCode) {
  struct Case {
    bool Sending;
    bool ClearCode;
  } Cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& K : Cases) {
    TResettingPeer Peer;
    ASSERT_NE(Peer.Port, 0);
    TVXLClientSocketWrapper C;
    std::vector<std::pair<TVXLSocketErrorEvent, int32_t>> Errors;
    // The code comes by reference. If the callback sets it to 0, the transfer returns -1 instead
    // of raising; the code is recorded first, since clearing it would lose it.
    C.SetOnSocketError([&](TVXLSocketWrapper*, TVXLSocket, TVXLSocketErrorEvent Ev, int32_t& Code) {
      Errors.emplace_back(Ev, Code);
      if (K.ClearCode) Code = 0;
    });
    C.Connect("", Loopback, Peer.Port, "");
    ASSERT_TRUE(Peer.AcceptAndReset());
    // Without this wait a send could still succeed, because the reset might not have come in yet.
    ASSERT_TRUE(C.WaitForData(5000));  // the reset has arrived

    TVXLMemoryStream Buffer;
    Buffer.SetSize(64);
    Buffer.SetPosition(0);
    int32_t Result = 0;
    std::string Msg;
    try {
      Result = K.Sending ? C.Send(Buffer, 64) : C.Receive(Buffer, 64);
    } catch (const EVXLPlatformError& Ex) {
      Msg = Ex.what();
    }
    ASSERT_EQ(Errors.size(), 1u) << K.Sending;
    EXPECT_EQ(Errors[0].first, K.Sending ? eeSend : eeReceive);
    EXPECT_EQ(Errors[0].second, ECONNRESET);
    // LastError keeps the system's code even when the callback has cleared its own copy.
    EXPECT_EQ(C.LastError(), ECONNRESET);
    EXPECT_FALSE(C.Open());  // closed in either case
    EXPECT_EQ(Buffer.GetPosition(), 0);
    if (K.ClearCode) {
      EXPECT_EQ(Result, -1);
      EXPECT_EQ(Msg, "");
    } else {
      EXPECT_EQ(Msg, "Socket error: " + SystemErrorMessage(ECONNRESET) + " (" + std::to_string(ECONNRESET) +
                         "), on API '" + (K.Sending ? "send" : "recv") + "'");
    }
  }
}

TEST(TVXLCustomSocket, ActiveFollowsTheConnectionAndGuardsTheSettings) {
  TVXLServerSocket Server;
  EXPECT_EQ(Server.ThreadCacheSize(), 10);
  TServeLog Log;
  Server.SetOnGetThread([&](TVXLServerSocketWrapper*, TVXLServerClientSocketWrapper* Client,
                            TVXLServerClientThread*& Thread) {
    Thread = TVXLThread::Create<TEchoThread>(false, Client, &Log);
  });
  // Atomic because the events may be raised on a thread of the server while the test reads the
  // counts.
  std::atomic<int> Listens{0}, Accepts{0};
  Server.OnListen = [&](TVXLCustomSocket*, TVXLSocket) { ++Listens; };
  Server.OnAccept = [&](TVXLCustomSocket*, TVXLSocket) { ++Accepts; };
  Server.SetAddress(Loopback);
  Server.Open();
  EXPECT_TRUE(Server.Active());
  EXPECT_EQ(Listens.load(), 1);

  TVXLClientSocket Client;
  std::vector<std::string> Seen;
  Client.OnLookup = [&](TVXLCustomSocket*, TVXLSocket) { Seen.push_back("lookup"); };
  Client.OnConnect = [&](TVXLCustomSocket*, TVXLSocket) { Seen.push_back("connect"); };
  Client.OnDisconnect = [&](TVXLCustomSocket*, TVXLSocket) { Seen.push_back("disconnect"); };
  Client.SetHost("LocalHost");
  // The server was given no port, so the number in use is read from its wrapper, which knows it
  // only once open.
  Client.SetPort(Server.Wrapper().GetLocalPort());
  Client.Open();
  EXPECT_TRUE(Client.Active());
  EXPECT_EQ(Exchange(Client.Wrapper(), "via components"), "via components");
  EXPECT_TRUE(WaitUntil([&] { return Accepts.load() == 1; }));

  // Settings are fixed while open, but the same text is no change.
  const std::string Closed = "Cannot perform this operation when the socket is open";
  EXPECT_EQ(PlatformMessage([&] { Client.SetHost("otherhost"); }), Closed);
  EXPECT_EQ(PlatformMessage([&] { Client.SetPort(1); }), Closed);
  EXPECT_EQ(PlatformMessage([&] { Client.SetService("socks"); }), Closed);
  EXPECT_EQ(PlatformMessage([&] { Server.SetAddress("127.0.0.2"); }), Closed);
  // Host names are compared without regard to case and trailing blanks. This one counts as
  // unchanged, so it raises nothing and the first spelling stays.
  Client.SetHost("LOCALHOST  ");
  EXPECT_EQ(Client.Host(), "LocalHost");
  Client.SetPort(Client.Port());

  Client.Close();
  EXPECT_FALSE(Client.Active());
  EXPECT_EQ(Seen, (std::vector<std::string>{"lookup", "connect", "disconnect"}));
  Client.SetHost("otherhost");  // closed: allowed
  EXPECT_EQ(Client.Host(), "otherhost");

  // Log is declared after Server and is destroyed before it, so the serving threads must be gone
  // before the test ends.
  Server.Close();
  EXPECT_FALSE(Server.Active());
  Server.SetAddress("127.0.0.2");

  // A port outside 16 bits is refused, not cut to another port.
  TVXLClientSocket Bad;
  Bad.SetAddress(Loopback);
  // Cut to 16 bits, 65616 would become 80, a valid port for something else.
  Bad.SetPort(65536 + 80);
  EXPECT_EQ(PlatformMessage([&] { Bad.Open(); }).rfind("Socket error: ", 0), 0u);
  EXPECT_FALSE(Bad.Active());
}

}  // namespace
}  // namespace socket_test
}  // namespace vxl
