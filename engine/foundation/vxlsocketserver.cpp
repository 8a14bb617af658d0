#include "foundation/vxlsocketserver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace vxl {

namespace {

// Lists grow their capacity in steps of 64 entries.
template <typename T>
void Add(std::vector<T*>& List, T* Item) {
  if (List.size() == List.capacity())
    List.reserve(static_cast<size_t>(RoundUpToMultiple(static_cast<int32_t>(List.size()) + 1, 64)));
  List.push_back(Item);
}

template <typename T>
void RemoveItem(std::vector<T*>& List, T* Item) {
  auto It = std::find(List.begin(), List.end(), Item);
  if (It != List.end()) List.erase(It);
}

}  // namespace

// ----------------------------------------------- TVXLServerClientSocketWrapper

TVXLServerClientSocketWrapper::TVXLServerClientSocketWrapper(TVXLSocket Socket, TVXLServerSocketWrapper* Server)
    : TVXLSocketWrapper(Socket), Server_(Server) {
  if (Server_) Server_->AddClient(this);
  // No callback is attached yet at this point; a subclass may listen.
  if (Open()) DoSocketEvent(Socket, skConnect);
}

TVXLServerClientSocketWrapper::~TVXLServerClientSocketWrapper() {
  if (Server_) Server_->RemoveClient(this);
}

// ------------------------------------------------------ TVXLServerAcceptThread

void TVXLServerAcceptThread::Execute() {
  while (!Terminated()) Server_->Accept(Server_->Socket());
}

// ------------------------------------------------------ TVXLServerClientThread

TVXLServerClientThread::TVXLServerClientThread(bool CreateSuspended, TVXLServerClientSocketWrapper* ClientSocket)
    : TVXLThread(CreateSuspended) {
  SetFreeOnTerminate(true);
  SetClientSocket(ClientSocket);
}

TVXLServerClientThread::~TVXLServerClientThread() {
  TerminateAndWait();
  // A thread that never ran never left the list by itself. One that ran left
  // it in DoTerminate, after which its server may already be gone.
  if (!Started())
    if (TVXLServerSocketWrapper* S = Server()) S->RemoveThread(this);
}

void TVXLServerClientThread::SetClientSocket(TVXLServerClientSocketWrapper* ClientSocket) {
  if (ClientSocket == nullptr) {
    ClientSocket_.store(nullptr);
    return;
  }
  TVXLServerSocketWrapper* S = ClientSocket->Server();
  Server_.store(S);
  ClientSocket->SetOnSocketEvent(
      [this](TVXLSocketWrapper*, TVXLSocket, TVXLSocketEvent Event) { DoSocketEvent(Event); });
  ClientSocket->SetOnSocketError([this](TVXLSocketWrapper*, TVXLSocket, TVXLSocketErrorEvent ErrorEvent,
                                        int32_t& ErrorCode) { DoSocketError(ErrorEvent, ErrorCode); });
  if (S) {
    std::lock_guard<TVXLCriticalSection> L(S->ListLock_);
    ClientSocket_.store(ClientSocket);
    S->AddThread(this);
  } else {
    ClientSocket_.store(ClientSocket);
  }
  Event_.SetEvent();
}

bool TVXLServerClientThread::WaitForClient() {
  Event_.WaitFor(VXLInfinite);
  Event_.ResetEvent();
  return !Terminated();
}

bool TVXLServerClientThread::EndClient() {
  TVXLServerClientSocketWrapper* Done;
  bool End;
  TVXLServerSocketWrapper* S = Server();
  if (S) {
    // Decided under the list lock, so the server never hands a connection
    // to a thread that is about to end.
    std::lock_guard<TVXLCriticalSection> L(S->ListLock_);
    Done = ClientSocket_.exchange(nullptr);
    End = Terminated() || !Cached_;
    if (End) Ending_ = true;
  } else {
    Done = ClientSocket_.exchange(nullptr);
    End = true;
  }
  delete Done;
  return End;
}

void TVXLServerClientThread::Execute() {
  auto Guarded = [this](auto&& Step) {
    try {
      Step();
    } catch (...) {
      KeepFailure(std::current_exception());
    }
  };
  if (TVXLServerSocketWrapper* S = Server()) Guarded([&] { S->DoThreadStart(this); });
  do {
    if (WaitForClient() && ClientSocket() != nullptr) Guarded([&] { ClientExecute(); });
  } while (!EndClient());
  if (TVXLServerSocketWrapper* S = Server()) Guarded([&] { S->DoThreadEnd(this); });
}

void TVXLServerClientThread::ClientExecute() {}

void TVXLServerClientThread::DoTerminate() {
  TVXLThread::DoTerminate();
  if (TVXLServerSocketWrapper* S = Server()) S->RemoveThread(this);
}

void TVXLServerClientThread::DoSocketEvent(TVXLSocketEvent Event) {
  TVXLServerSocketWrapper* S = Server();
  if (!S) return;
  if (Event == skConnect)
    S->DoClientConnect(ClientSocket());
  else if (Event == skDisconnect)
    S->DoClientDisconnect(ClientSocket());
}

void TVXLServerClientThread::DoSocketError(TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode) {
  if (TVXLServerSocketWrapper* S = Server()) S->DoClientError(ClientSocket(), ErrorEvent, ErrorCode);
}

// ----------------------------------------------------- TVXLServerSocketWrapper

TVXLServerSocketWrapper::~TVXLServerSocketWrapper() {
  try {
    Disconnect(Socket());
  } catch (...) {
    // Only a failed close of the listening socket can raise; it is gone.
  }
}

void TVXLServerSocketWrapper::Listen(const std::string& Host, const std::string& Address, uint16_t Port,
                                     const std::string& Service) {
  TVXLSocketWrapper::Listen(Host, Address, Port, Service);
  if (Open()) AcceptThread_.reset(TVXLThread::Create<TVXLServerAcceptThread>(false, this));
}

void TVXLServerSocketWrapper::Accept(TVXLSocket ListenSocket) {
  TVXLSocket S;
  do {
    S = ::accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
  } while (S < 0 && errno == EINTR);
  if (S < 0) {
    // EINVAL follows the shutdown of the listening socket, when the thread
    // is about to end; a lack of descriptors or memory may persist, so it
    // does not make the loop spin.
    if (errno != EINVAL && errno != ECONNABORTED)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  TVXLServerClientSocketWrapper* Client = nullptr;
  try {
    Client = GetClientSocket(S);
  } catch (...) {
    TVXLSocketWrapper Orphan(S);  // closes the connection
    return;
  }
  try {
    if (OnSocketEvent()) OnSocketEvent()(Client, S, skAccept);
    GetThread(Client);
  } catch (...) {
    // No thread took the connection (no thread could be started, or a
    // callback failed): it is closed, and the server goes on accepting.
    {
      std::lock_guard<TVXLCriticalSection> L(ListLock_);
      for (TVXLServerClientThread* T : Threads_)
        if (T->ClientSocket() == Client) return;  // a thread took it after all
    }
    delete Client;
  }
}

TVXLServerClientSocketWrapper* TVXLServerSocketWrapper::GetClientSocket(TVXLSocket Socket) {
  TVXLServerClientSocketWrapper* Client = nullptr;
  if (OnCreateClientSocket_) OnCreateClientSocket_(this, Socket, Client);
  if (!Client) Client = new TVXLServerClientSocketWrapper(Socket, this);
  return Client;
}

void TVXLServerSocketWrapper::GetThread(TVXLServerClientSocketWrapper* ClientSocket) {
  {
    std::lock_guard<TVXLCriticalSection> L(ListLock_);
    for (TVXLServerClientThread* T : Threads_) {
      if (T->ClientSocket() == nullptr && !T->Ending_ && !T->Terminated()) {
        T->SetClientSocket(ClientSocket);
        return;
      }
    }
  }
  TVXLServerClientThread* Thread = nullptr;
  if (OnGetThread_) OnGetThread_(this, ClientSocket, Thread);
  if (!Thread) CreateClientThread(ClientSocket);
}

TVXLServerClientThread* TVXLServerSocketWrapper::CreateClientThread(TVXLServerClientSocketWrapper* ClientSocket) {
  return TVXLThread::Create<TVXLServerClientThread>(false, ClientSocket);
}

int32_t TVXLServerSocketWrapper::ThreadCacheSize() const {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  return ThreadCacheSize_;
}

void TVXLServerSocketWrapper::SetThreadCacheSize(int32_t Value) {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  if (Value == ThreadCacheSize_) return;
  const size_t Keep = static_cast<size_t>(std::max(0, std::min(ThreadCacheSize_, Value)));
  for (size_t I = 0; I < Threads_.size(); ++I) Threads_[I]->Cached_ = I < Keep;
  ThreadCacheSize_ = Value;
}

void TVXLServerSocketWrapper::AddThread(TVXLServerClientThread* Thread) {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  if (std::find(Threads_.begin(), Threads_.end(), Thread) != Threads_.end()) return;
  Add(Threads_, Thread);
  Thread->Cached_ = static_cast<int64_t>(Threads_.size()) <= ThreadCacheSize_;
}

void TVXLServerSocketWrapper::RemoveThread(TVXLServerClientThread* Thread) {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  RemoveItem(Threads_, Thread);
}

void TVXLServerSocketWrapper::AddClient(TVXLServerClientSocketWrapper* ClientSocket) {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  if (std::find(Clients_.begin(), Clients_.end(), ClientSocket) == Clients_.end()) Add(Clients_, ClientSocket);
}

void TVXLServerSocketWrapper::RemoveClient(TVXLServerClientSocketWrapper* ClientSocket) {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  RemoveItem(Clients_, ClientSocket);
}

int32_t TVXLServerSocketWrapper::ThreadCount() {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  return static_cast<int32_t>(Threads_.size());
}

int32_t TVXLServerSocketWrapper::ClientCount() {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  return static_cast<int32_t>(Clients_.size());
}

int32_t TVXLServerSocketWrapper::IdleThreadCount() {
  std::lock_guard<TVXLCriticalSection> L(ListLock_);
  int32_t Count = 0;
  for (TVXLServerClientThread* T : Threads_)
    if (T->ClientSocket() == nullptr && !T->Ending_ && !T->Finished()) ++Count;
  return Count;
}

void TVXLServerSocketWrapper::DoThreadStart(TVXLServerClientThread* Thread) {
  if (OnThreadStart_) OnThreadStart_(this, Thread);
}

void TVXLServerSocketWrapper::DoThreadEnd(TVXLServerClientThread* Thread) {
  if (OnThreadEnd_) OnThreadEnd_(this, Thread);
}

void TVXLServerSocketWrapper::DoClientConnect(TVXLServerClientSocketWrapper* ClientSocket) {
  if (OnClientConnect_) OnClientConnect_(this, ClientSocket);
}

void TVXLServerSocketWrapper::DoClientDisconnect(TVXLServerClientSocketWrapper* ClientSocket) {
  if (OnClientDisconnect_) OnClientDisconnect_(this, ClientSocket);
}

void TVXLServerSocketWrapper::DoClientError(TVXLServerClientSocketWrapper* ClientSocket,
                                            TVXLSocketErrorEvent ErrorEvent, int32_t& ErrorCode) {
  if (OnClientError_) OnClientError_(this, ClientSocket, ErrorEvent, ErrorCode);
}

void TVXLServerSocketWrapper::Disconnect(TVXLSocket Socket) {
  std::lock_guard<TVXLCriticalSection> Guard(WrapperLock());

  // Accepting stops first, so that no connection arrives while the threads
  // are ended. The shutdown wakes the blocked accept; the listening handle
  // stays valid until the accept thread is gone.
  if (AcceptThread_) {
    AcceptThread_->Terminate();
    ShutdownSocket(Socket);
    AcceptThread_->WaitFor();
    AcceptThread_.reset();
  }

  const int32_t CacheSize = ThreadCacheSize();
  SetThreadCacheSize(0);

  // End the connection threads, last first. FreeOnTerminate is cleared while
  // the thread is still listed, that is before it reads the flag (after its
  // DoTerminate), so the thread is waited for and freed here instead.
  for (;;) {
    TVXLServerClientThread* Thread;
    {
      std::lock_guard<TVXLCriticalSection> L(ListLock_);
      if (Threads_.empty()) break;
      Thread = Threads_.back();
      Thread->SetFreeOnTerminate(false);
      Thread->Terminate();
      Thread->Event().SetEvent();
      if (TVXLServerClientSocketWrapper* Client = Thread->ClientSocket())
        Client->ShutdownSocket(Client->Socket());  // wakes a blocked receive
    }
    Thread->WaitFor();
    RemoveThread(Thread);
    delete Thread;
  }

  // Connections no thread took.
  for (;;) {
    TVXLServerClientSocketWrapper* Client;
    {
      std::lock_guard<TVXLCriticalSection> L(ListLock_);
      if (Clients_.empty()) break;
      Client = Clients_.back();
    }
    RemoveClient(Client);  // also when its destructor would not
    delete Client;
  }

  TVXLSocketWrapper::Disconnect(Socket);
  SetThreadCacheSize(CacheSize);
}

}  // namespace vxl
