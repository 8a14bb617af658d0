// The TCP server side: a listening wrapper with its accept thread, the
// wrappers of accepted connections, and a cache of connection threads that
// serve one connection at a time and then wait for the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/vxlsocket.h"
#include "foundation/vxlthread.h"

namespace vxl {

class TVXLServerSocketWrapper;
class TVXLServerClientThread;

// The wrapper of one accepted connection. It is listed with its server from
// construction to destruction. The thread that serves it frees it when the
// connection is done; the server frees those left at shutdown.
class TVXLServerClientSocketWrapper : public TVXLSocketWrapper {
 public:
  TVXLServerClientSocketWrapper(TVXLSocket Socket, TVXLServerSocketWrapper* Server);
  ~TVXLServerClientSocketWrapper() override;

  TVXLServerSocketWrapper* Server() const { return Server_; }

 private:
  TVXLServerSocketWrapper* const Server_;
};

// Accepts connections for its server until terminated.
class TVXLServerAcceptThread : public TVXLThread {
 public:
  TVXLServerAcceptThread(bool CreateSuspended, TVXLServerSocketWrapper* Server)
      : TVXLThread(CreateSuspended), Server_(Server) {}
  ~TVXLServerAcceptThread() override { TerminateAndWait(); }

  TVXLServerSocketWrapper* Server() const { return Server_; }

 protected:
  void Execute() override;

 private:
  TVXLServerSocketWrapper* const Server_;
};

// Serves connections of one server, one at a time: ClientExecute serves the
// current connection (nothing in the base; the database server's thread class
// implements its request loop there). Afterwards the thread frees the
// connection's wrapper and either ends or, while it is Cached, waits for the
// server to hand it the next connection. It frees itself when it ends, except
// while the server shuts down. A failure that escapes ClientExecute ends that
// connection, is kept in FatalException, and the thread goes on.
class TVXLServerClientThread : public TVXLThread {
 public:
  // Created suspended, FreeOnTerminate set, then given ClientSocket (when not
  // null); started through TVXLThread::Create unless CreateSuspended.
  TVXLServerClientThread(bool CreateSuspended, TVXLServerClientSocketWrapper* ClientSocket);
  ~TVXLServerClientThread() override;

  // Gives the thread a connection: its server, its place in the server's
  // thread list, the connection's callbacks, and the signal to serve it.
  void SetClientSocket(TVXLServerClientSocketWrapper* ClientSocket);

  // The connection being served; stable on the thread itself while it
  // serves. Other threads read it under the server's list lock.
  TVXLServerClientSocketWrapper* ClientSocket() const { return ClientSocket_.load(); }
  TVXLServerSocketWrapper* Server() const { return Server_.load(); }
  TVXLEvent& Event() { return Event_; }

 protected:
  void Execute() override;
  void DoTerminate() override;
  virtual void ClientExecute();
  // skConnect goes to the server's DoClientConnect, skDisconnect to its
  // DoClientDisconnect, other events nowhere.
  virtual void DoSocketEvent(TVXLSocketEvent Event);
  virtual void DoSocketError(TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode);

 private:
  friend class TVXLServerSocketWrapper;

  bool WaitForClient();
  bool EndClient();

  std::atomic<TVXLServerClientSocketWrapper*> ClientSocket_{nullptr};
  std::atomic<TVXLServerSocketWrapper*> Server_{nullptr};
  TVXLEvent Event_;
  bool Cached_ = false;  // under the server's list lock
  bool Ending_ = false;  // under the server's list lock: takes no more connections
};

// A listening socket with its accept thread, the list of accepted connections
// and the list of connection threads (a cache of at most ThreadCacheSize idle
// ones).
//
// Locking: the wrapper's own lock before the list lock, never the other way
// round. Callbacks of a connection run on the thread that serves it; the
// accept callbacks on the accept thread.
class TVXLServerSocketWrapper : public TVXLSocketWrapper {
 public:
  using TVXLCreateClientSocket = std::function<void(TVXLServerSocketWrapper* Sender, TVXLSocket Socket,
                                                    TVXLServerClientSocketWrapper*& ClientSocket)>;
  using TVXLGetThread = std::function<void(TVXLServerSocketWrapper* Sender,
                                           TVXLServerClientSocketWrapper* ClientSocket,
                                           TVXLServerClientThread*& Thread)>;
  using TVXLThreadNotify = std::function<void(TVXLServerSocketWrapper* Sender, TVXLServerClientThread* Thread)>;
  using TVXLClientNotify =
      std::function<void(TVXLServerSocketWrapper* Sender, TVXLServerClientSocketWrapper* ClientSocket)>;
  using TVXLClientError = std::function<void(TVXLServerSocketWrapper* Sender,
                                             TVXLServerClientSocketWrapper* ClientSocket,
                                             TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode)>;

  TVXLServerSocketWrapper() : TVXLSocketWrapper(VXLInvalidSocket) {}
  // Shuts the server down (see Disconnect).
  ~TVXLServerSocketWrapper() override;

  // Listens, then starts the accept thread.
  void Listen(const std::string& Host, const std::string& Address, uint16_t Port,
              const std::string& Service) override;
  // Shuts down: stops accepting, ends every connection thread (waking those
  // blocked on their connection), frees the remaining connection wrappers,
  // then closes the listening socket.
  void Disconnect(TVXLSocket Socket) override;

  int32_t ThreadCacheSize() const;
  void SetThreadCacheSize(int32_t Value);

  void AddThread(TVXLServerClientThread* Thread);
  void RemoveThread(TVXLServerClientThread* Thread);
  void AddClient(TVXLServerClientSocketWrapper* ClientSocket);
  void RemoveClient(TVXLServerClientSocketWrapper* ClientSocket);
  int32_t ThreadCount();
  int32_t ClientCount();
  // Listed threads waiting for a connection.
  int32_t IdleThreadCount();

  // The wrapper for an accepted socket: from the create-client-socket
  // callback, or a new TVXLServerClientSocketWrapper.
  virtual TVXLServerClientSocketWrapper* GetClientSocket(TVXLSocket Socket);
  // Hands ClientSocket to an idle listed thread, or to the thread of the
  // get-thread callback, or to a new thread from CreateClientThread.
  virtual void GetThread(TVXLServerClientSocketWrapper* ClientSocket);
  // A new running TVXLServerClientThread; it frees itself, so the result is
  // only for identity.
  virtual TVXLServerClientThread* CreateClientThread(TVXLServerClientSocketWrapper* ClientSocket);

  virtual void DoThreadStart(TVXLServerClientThread* Thread);
  virtual void DoThreadEnd(TVXLServerClientThread* Thread);
  virtual void DoClientConnect(TVXLServerClientSocketWrapper* ClientSocket);
  virtual void DoClientDisconnect(TVXLServerClientSocketWrapper* ClientSocket);
  virtual void DoClientError(TVXLServerClientSocketWrapper* ClientSocket, TVXLSocketErrorEvent ErrorEvent,
                             int32_t& ErrorCode);

  // Set these while the server is closed.
  void SetOnCreateClientSocket(TVXLCreateClientSocket Callback) { OnCreateClientSocket_ = std::move(Callback); }
  void SetOnGetThread(TVXLGetThread Callback) { OnGetThread_ = std::move(Callback); }
  void SetOnThreadStart(TVXLThreadNotify Callback) { OnThreadStart_ = std::move(Callback); }
  void SetOnThreadEnd(TVXLThreadNotify Callback) { OnThreadEnd_ = std::move(Callback); }
  void SetOnClientConnect(TVXLClientNotify Callback) { OnClientConnect_ = std::move(Callback); }
  void SetOnClientDisconnect(TVXLClientNotify Callback) { OnClientDisconnect_ = std::move(Callback); }
  void SetOnClientError(TVXLClientError Callback) { OnClientError_ = std::move(Callback); }

 protected:
  // Accepts one connection (blocking) and dispatches it to a thread.
  void Accept(TVXLSocket ListenSocket) override;

 private:
  friend class TVXLServerAcceptThread;
  friend class TVXLServerClientThread;

  mutable TVXLCriticalSection ListLock_;
  int32_t ThreadCacheSize_ = 0;
  std::vector<TVXLServerClientSocketWrapper*> Clients_;
  std::vector<TVXLServerClientThread*> Threads_;
  std::unique_ptr<TVXLServerAcceptThread> AcceptThread_;
  TVXLCreateClientSocket OnCreateClientSocket_;
  TVXLGetThread OnGetThread_;
  TVXLThreadNotify OnThreadStart_;
  TVXLThreadNotify OnThreadEnd_;
  TVXLClientNotify OnClientConnect_;
  TVXLClientNotify OnClientDisconnect_;
  TVXLClientError OnClientError_;
};

}  // namespace vxl
