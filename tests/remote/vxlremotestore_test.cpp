// Store files through a server: a remote store manager on the client, the
// store-file handlers on the server, and between them a store the test
// keeps in memory and hands to the server session by handle.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/vxlpattern.h"
#include "model/vxlstoremgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotestore.h"

namespace vxl::loopback {
namespace remotestore_test {
namespace {

// Runs store-file operations from a remote store manager through the loopback server into a store
// kept in a map, so a test can look straight at what the server did. The fixture adds that store
// to the server's handles for the client's session and builds the remote manager on the same
// handle. Requests then end in the Do methods here, which hold one open read and one open write;
// each needs its begin call first. Two tests send raw requests instead, to meet the server's own
// checks and to measure a read reply exactly.
class TMemoryStore : public TVXLStoreManager {
 public:
  std::map<std::string, std::string> Files;

 protected:
  // Starts from an empty list, so a second listing replaces the first instead of adding to it.
  void DoListFiles(const std::string& Mask) override {
    GetFiles().Clear();
    for (auto& [Name, Data] : Files) {
      if (!WildcardMatch(Name, Mask, std::nullopt, false)) continue;
      auto F = std::make_unique<TVXLStoreFile>();
      F->Name = Name;
      F->Size = static_cast<int64_t>(Data.size());
      GetFiles().Add(std::move(F));
    }
  }
  int64_t DoBeginReadFile(const std::string& Name) override {
    // A std::map keeps its entries in place when others are added, so the pointer holds until this
    // very file is erased. An unknown name throws from at().
    Reading_ = &Files.at(Name);
    ReadAt_ = 0;
    return static_cast<int64_t>(Reading_->size());
  }
  int32_t DoReadFile(TVXLMemoryStream& Stream, int32_t Count) override {
    // Cuts the count to what is left: with 300 bytes and ReadAt_ at 200, an ask for 1000 gives
    // 100, and the next one 0.
    const auto N = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(Count), Reading_->size() - ReadAt_));
    Stream.WriteRaw(Reading_->data() + ReadAt_, N);
    ReadAt_ += static_cast<size_t>(N);
    return N;
  }
  void DoCancelReadFile() override { Reading_ = nullptr; }
  void DoEndReadFile() override { Reading_ = nullptr; }
  void DoBeginWriteFile(const std::string& Name) override {
    Writing_ = Name;
    Written_.clear();
  }
  int32_t DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) override {
    // Copies straight from the buffer at the stream's position, which does not move it; the
    // SetPosition below does, so the next piece starts after this one. Count must not exceed the
    // bytes left in the stream.
    Written_.append(reinterpret_cast<const char*>(Stream.GetBuffer().data() + Stream.GetPosition()),
                    static_cast<size_t>(Count));
    Stream.SetPosition(Stream.GetPosition() + Count);
    return Count;
  }
  void DoCancelWriteFile() override { Written_.clear(); }
  // The file appears in the map only here, replacing one of the same name; until then the bytes
  // wait in Written_.
  void DoEndWriteFile() override { Files[Writing_] = Written_; }
  void DoCopyFile(const std::string& From, const std::string& To) override { Files[To] = Files.at(From); }
  void DoRenameFile(const std::string& From, const std::string& To) override {
    Files[To] = Files.at(From);
    Files.erase(From);
  }
  void DoDeleteFile(const std::string& Name) override { Files.erase(Name); }

 private:
  std::string* Reading_ = nullptr;
  size_t ReadAt_ = 0;
  std::string Writing_;
  std::string Written_;
};

class RemoteStore : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    Client = AdminClient();
    Store.Files["a.txt"] = std::string(300, 'a');
    Store.Files["b.bin"] = "bee";
    auto S = Server.FindServerSession(Client->ServerSessionID());
    // The handle belongs to this client's session, which is what makes it useless to another peer
    // later on.
    Handle = Server.Handles().Add(&Store, hkStore, S.get());
    Remote = std::make_unique<TVXLRemoteStoreManager>(*Client, Handle);
  }
  void TearDown() override {
    // The remote manager refers to the client, so it goes first. The handle is removed while the
    // server still runs and before Store, which it points to, is destroyed.
    Remote.reset();
    Server.Handles().Remove(Handle);
    Client.reset();
    Loopback::TearDown();
  }

  TMemoryStore Store;
  int32_t Handle = 0;
  std::unique_ptr<TVXLRemoteSessionManager> Client;
  std::unique_ptr<TVXLRemoteStoreManager> Remote;
};

TEST_F(RemoteStore, ListReadWriteCopyRenameDelete) {
  Remote->ListFiles("*.txt");
  ASSERT_EQ(Remote->GetFiles().Count(), 1);
  EXPECT_EQ(Remote->GetFiles().Item(0).Name, "a.txt");
  EXPECT_EQ(Remote->GetFiles().Item(0).Size, 300);

  // 1,000 bytes asked of a 300-byte file: 300 come, then none.
  EXPECT_EQ(Remote->BeginReadFile("a.txt"), 300);
  TVXLMemoryStream Data;
  EXPECT_EQ(Remote->ReadFile(Data, 1000), 300);
  EXPECT_EQ(Data.GetSize(), 300);
  EXPECT_EQ(Remote->ReadFile(Data, 1000), 0);
  EXPECT_EQ(Data.GetSize(), 300);
  Remote->EndReadFile();

  Remote->BeginWriteFile("c.txt");
  TVXLMemoryStream Out;
  Out.WriteRaw("hello world", 11);
  Out.SetPosition(0);
  EXPECT_EQ(Remote->WriteFile(Out, 5), 5);
  EXPECT_EQ(Remote->WriteFile(Out, 100), 6);  // only what the stream holds
  Remote->EndWriteFile();
  EXPECT_EQ(Store.Files.at("c.txt"), "hello world");

  Remote->CopyFile("c.txt", "d.txt");
  Remote->RenameFile("d.txt", "e.txt");
  Remote->DeleteFile("c.txt");
  Remote->ListFiles("*");
  // a.txt, b.bin and e.txt: c.txt was copied to d.txt and then deleted, and d.txt became e.txt.
  EXPECT_EQ(Remote->GetFiles().Count(), 3);
  EXPECT_EQ(Store.Files.count("e.txt"), 1u);
  EXPECT_EQ(Store.Files.count("c.txt"), 0u);
}

TEST_F(RemoteStore, NamesThatLeaveTheStoreAndForeignHandlesAreRefused) {
  EXPECT_EQ(SessionErrorOf([&] { Remote->DeleteFile("../a.txt"); }).ErrorCode(), 600);
  // A peer that skips the client's check meets the server's.
  TRawPeer Peer(Engine.Settings(), Port);
  TVXLWireReader C = Peer.Connect();
  TVXLConnectReply Reply;
  Reply.Read(C);
  Peer.Request(rcLoginToSession, [](TVXLMemoryStream& S) {
    S.WriteString("Administrator");
    S.WriteString(DefaultAdministratorPassword);
  });
  auto Delete = [&](int32_t H, const char* Name) {
    Peer.Request(rcDeleteFileInStore, [&](TVXLMemoryStream& S) {
      S.WriteInt32(H);
      S.WriteString(Name);
    });
    return Peer.Code();
  };
  // The client's handle is not the peer's.
  EXPECT_EQ(Delete(Handle, "a.txt"), 1103);
  // The same store under a handle of the peer's own session: now the handle is accepted, and the
  // 600 below can only come from the name.
  const int32_t Own = Server.Handles().Add(&Store, hkStore, Server.FindServerSession(Reply.ServerSessionID).get());
  EXPECT_EQ(Delete(Own, "../a.txt"), 600);
  EXPECT_EQ(Store.Files.count("a.txt"), 1u);
  EXPECT_EQ(Delete(Own, "a.txt"), 0);
  EXPECT_EQ(Store.Files.count("a.txt"), 0u);
  Server.Handles().Remove(Own);
}

TEST_F(RemoteStore, AReadReplyEndsRightAfterItsBytes) {
  Remote->BeginReadFile("a.txt");
  std::lock_guard<TVXLCriticalSection> L(Client->SessionLock());
  TVXLMemoryStream& Out = Client->BeginRequest(rcReadFileFromStore);
  Out.WriteInt32(Handle);
  Out.WriteInt32(1000);
  TVXLWireReader R = Client->EndRequest();
  EXPECT_EQ(R.Int32(), 300);
  // The count has been read, so just the file's bytes remain; a reply padded to the ask would
  // leave 1000.
  EXPECT_EQ(R.Remaining(), 300);
}

}  // namespace
}  // namespace remotestore_test
}  // namespace vxl::loopback
