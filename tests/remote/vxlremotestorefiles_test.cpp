// Store files of a real store on a server: opened through Open Store,
// listed, read in chunks, written, cancelled, copied, renamed and deleted by
// a remote store manager; requests that bypass the client's checks (bad
// counts, names that leave the store) meet the server's; and a server that
// sends more bytes than were asked for is refused by the client.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/vxlstore.h"
#include "model/vxlstoremgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlrawserver.h"
#include "remote/vxlremotestore.h"
#include "support/vxlfiletext.h"

namespace vxl::loopback {
namespace remotestorefiles_test {
namespace {

namespace sfs = std::filesystem;

using test::ReadAll;
using test::WriteAll;

// Name and size of every entry of a folder.
std::map<std::string, int64_t> FolderFiles(const std::string& Path) {
  std::map<std::string, int64_t> Files;
  // Anything that is not a regular file gets -1, so a folder can never be mistaken for an empty
  // file.
  for (const auto& E : sfs::directory_iterator(Path))
    Files[E.path().filename().string()] = E.is_regular_file() ? static_cast<int64_t>(E.file_size()) : -1;
  return Files;
}

// A store on a real folder, opened by a remote client on a server with a small frame limit. The
// tests compare three views of it: what the client lists, what the folder holds, and the code the
// server gives to a request built by hand.
class StoreFiles : public Loopback {
 protected:
  // 1,048,576 bytes, small enough that a file of a few megabytes needs several replies.
  static constexpr int32_t FrameLimit = 1 << 20;

  void SetUp() override {
    Loopback::SetUp();
    Restart([](TVXLServerEngineManager& S) { S.ServerMaxFrameSize = FrameLimit; });
    StorePath = Folder.Path + "/store";
    sfs::create_directories(StorePath + "/sub");
    sfs::create_directories(Folder.Path + "/outside");
    // Sits beside the store's folder, so "../outside/secret" names it from inside the store; a
    // test later checks that it is unchanged.
    WriteAll(Folder.Path + "/outside/secret", "secret");
    Small = std::string(300, 's');
    for (int32_t I = 0; I < 300; ++I) Small[static_cast<size_t>(I)] = static_cast<char>('a' + I % 26);
    // Two and a half frames, 2,621,440 bytes, so no reading of it can finish in fewer than three
    // replies.
    Big.resize(static_cast<size_t>(FrameLimit) * 5 / 2);
    // The pattern repeats every 251 bytes, which does not divide a power of two, so chunks of such
    // a size that are swapped or sent twice change the content.
    for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I * 7 % 251);
    WriteAll(StorePath + "/a.txt", Small);
    WriteAll(StorePath + "/big.bin", Big);
    {
      // The store is defined in a local session, which must be finished before the remote client
      // can open the store by its name.
      auto Local = AdminSession("Setup");
      AddStore(*Local, "Files", StorePath);
      Local->Disconnect();
    }
    Client = AdminClient();
    Store = dynamic_cast<TVXLRemoteStoreManager*>(Client->OpenStore("Files", ltShared, false));
    ASSERT_NE(Store, nullptr);
  }
  void TearDown() override {
    // Client is still null when SetUp stopped before making it; then there is no store to close
    // either.
    if (Client) {
      TVXLStoreManager* S = Store;
      Client->CloseStore(S);
      Client.reset();
    }
    Loopback::TearDown();
  }

  // A request sent as a hostile client would, past the manager's checks;
  // the reply's code (0 for success).
  int32_t RawRequest(int32_t Code, const std::function<void(TVXLMemoryStream&)>& Write) {
    // The lock covers the request from its first byte to its reply, so no other request on this
    // session can mix with it. A refusal comes out of EndRequest as an exception, and
    // SessionErrorOf turns it into the code returned here.
    return SessionErrorOf([&] {
             std::lock_guard<TVXLCriticalSection> L(Client->SessionLock());
             TVXLMemoryStream& Out = Client->BeginRequest(Code);
             // The handle always goes first, so Write adds only the fields that follow it.
             Out.WriteInt32(Store->Handle());
             Write(Out);
             Client->EndRequest();
           })
        .ErrorCode();
  }

  std::map<std::string, int64_t> Listed(const std::string& Mask = "*") {
    // Asks the server anew each time, so the result shows the store as it is now and not an
    // earlier listing.
    Store->ListFiles(Mask);
    std::map<std::string, int64_t> Files;
    for (int32_t I = 0; I < Store->GetFiles().Count(); ++I)
      Files[Store->GetFiles().Item(I).Name] = Store->GetFiles().Item(I).Size;
    return Files;
  }

  std::string StorePath;
  std::string Small, Big;
  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLRemoteStoreManager* Store = nullptr;
};

TEST_F(StoreFiles, StoresAreHandlesOfTheirKindUntilClosed) {
  // Keeps hold of the session, because the handle has to be looked up in it again after the store
  // is closed.
  auto S = Server.FindServerSession(Client->ServerSessionID());
  ASSERT_NE(S, nullptr);
  const int32_t Handle = Store->Handle();
  EXPECT_NE(Server.Handles().Find(Handle, hkStore, S.get()), nullptr);
  // A handle is found only under the kind it was added with, so a store's handle cannot pass for a
  // database's.
  EXPECT_EQ(Server.Handles().Find(Handle, hkDatabase, S.get()), nullptr);
  TVXLStoreManager* Closing = Store;
  Client->CloseStore(Closing);
  // TearDown closes whatever Store points to, so it must not keep the manager that was just
  // closed.
  Store = nullptr;
  EXPECT_EQ(Server.Handles().Find(Handle, hkStore, S.get()), nullptr);
  // The closed handle is refused like any unknown one.
  auto Again = dynamic_cast<TVXLRemoteStoreManager*>(Client->OpenStore("Files", ltShared, false));
  ASSERT_NE(Again, nullptr);
  EXPECT_NE(Again->Handle(), Handle) << "handles are never given out twice";
  // From here RawRequest writes the new handle, and TearDown closes the new store.
  Store = Again;
  EXPECT_EQ(RawRequest(rcDeleteFileInStore, [&](TVXLMemoryStream& Out) {
              // RawRequest has already written the open store's handle. Stepping back over its 4
              // bytes lets the closed one take its place.
              Out.SetPosition(Out.GetPosition() - 4);
              Out.WriteInt32(Handle);
              Out.WriteString("a.txt");
            }),
            1103);
  EXPECT_TRUE(sfs::exists(StorePath + "/a.txt"));
}

TEST_F(StoreFiles, ListingShowsThePlainFilesOfTheStore) {
  // The folder also holds "sub", which must not show up here.
  EXPECT_EQ(Listed(), (std::map<std::string, int64_t>{{"a.txt", 300}, {"big.bin", static_cast<int64_t>(Big.size())}}));
  // The mask matches without regard to case: "*.TXT" finds a.txt.
  EXPECT_EQ(Listed("*.TXT"), (std::map<std::string, int64_t>{{"a.txt", 300}}));
  EXPECT_TRUE(Listed("none*").empty());
}

TEST_F(StoreFiles, ReadsComeInChunksNoLargerThanAFrame) {
  // Each ask answers its byte count; Refused: the request gets 1103;
  // Capped: some bytes, fewer than one frame holds.
  constexpr int32_t Refused = -1103, Capped = INT32_MIN;
  struct Case {
    const char* Title;
    const char* File;
    std::vector<int32_t> Asks;
    std::vector<int32_t> Answers;
  };
  const int32_t BigSize = static_cast<int32_t>(Big.size());
  const std::vector<Case> Cases = {
      {"nothing asked", "a.txt", {0, 1000}, {0, 300}},
      {"a negative count", "a.txt", {-1, 1000}, {Refused, 300}},
      {"more than the file holds", "a.txt", {1000, 1000}, {300, 0}},
      {"the file exactly, in two", "a.txt", {200, 100, 1}, {200, 100, 0}},
      {"above the frame limit", "big.bin", {BigSize, BigSize, BigSize, BigSize, BigSize},
       {Capped, Capped, Capped, Capped, Capped}},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Title);
    const std::string& Content = std::string(K.File) == "a.txt" ? Small : Big;
    ASSERT_EQ(Store->BeginReadFile(K.File), static_cast<int64_t>(Content.size()));
    TVXLMemoryStream Data;
    for (size_t I = 0; I < K.Asks.size(); ++I) {
      // Each read must append, so the size before it is the base for the checks below.
      const int64_t Before = Data.GetSize();
      int32_t N = 0;
      // N stays 0 when the read throws; the code is checked before N is used.
      const int32_t Code = SessionErrorOf([&] { N = Store->ReadFile(Data, K.Asks[I]); }).ErrorCode();
      if (K.Answers[I] == Refused) {
        EXPECT_EQ(Code, 1103);
        EXPECT_EQ(Data.GetSize(), Before);
        // A refused ask must not move the reading position: after -1, the next ask for 1000 still
        // gets all 300 bytes.
        continue;
      }
      ASSERT_EQ(Code, 0);
      if (K.Answers[I] == Capped) {
        // Strictly less than the limit, since the frame has to carry the byte count as well as the
        // bytes.
        EXPECT_LT(N, FrameLimit);
        // An answer of 0 is accepted only once the whole file has come. The big file needs at
        // least three replies, so of the five asks the last ones may bring nothing.
        EXPECT_TRUE(N > 0 || Before == static_cast<int64_t>(Content.size()));
      } else {
        EXPECT_EQ(N, K.Answers[I]);
      }
      EXPECT_EQ(Data.GetSize(), Before + N);
    }
    // Whatever the chunks, the bytes come in order and whole.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data.GetBuffer().data()), static_cast<size_t>(Data.GetSize())),
              Content);
    Store->EndReadFile();
  }
}

TEST_F(StoreFiles, AReadReplyGrowsByTheBytesReadOnly) {
  ASSERT_EQ(Store->BeginReadFile("a.txt"), 300);
  // The whole frame asked for a 300-byte file: the server's reply must not
  // take room for what was asked.
  TVXLMemoryStream Data;
  int32_t N = 0;
  const int64_t Peak = wiretest::PeakGrowthDuring([&] { N = Store->ReadFile(Data, FrameLimit); });
  EXPECT_EQ(N, 300);
  // The bound is 262,144 bytes: ample for a 300-byte reply, but broken by a buffer of the
  // 1,048,576 bytes asked for.
  EXPECT_LT(Peak, FrameLimit / 4);
  Store->EndReadFile();
  // And the reply ends right after the bytes read.
  ASSERT_EQ(Store->BeginReadFile("a.txt"), 300);
  std::lock_guard<TVXLCriticalSection> L(Client->SessionLock());
  TVXLMemoryStream& Out = Client->BeginRequest(rcReadFileFromStore);
  Out.WriteInt32(Store->Handle());
  Out.WriteInt32(1000);
  TVXLWireReader R = Client->EndRequest();
  EXPECT_EQ(R.Int32(), 300);
  // Read past the store manager, because only the raw reply shows whether something follows the
  // 300 bytes.
  EXPECT_EQ(R.Remaining(), 300);
}

TEST_F(StoreFiles, WriteCancelCopyRenameAndDelete) {
  const std::string Data(250, 'w');
  struct Step {
    const char* Title;
    std::function<void()> Do;
    std::map<std::string, int64_t> After;  // the store's files, the two first aside
  };
  // The steps build on one another: copy needs the w.txt that the first step wrote, and rename
  // needs the x.txt that copy made. Their order matters.
  const std::vector<Step> Steps = {
      {"write in pieces",
       [&] {
         Store->BeginWriteFile("w.txt");
         TVXLMemoryStream In;
         In.WriteRaw(Data.data(), static_cast<int32_t>(Data.size()));
         // Writing into the stream left its position at the end, and WriteFile sends from the
         // current position.
         In.SetPosition(0);
         EXPECT_EQ(Store->WriteFile(In, 100), 100);
         EXPECT_EQ(Store->WriteFile(In, 100), 100);
         // 250 bytes less the two pieces of 100 leaves 50.
         EXPECT_EQ(Store->WriteFile(In, 1000), 50) << "only what the stream holds";
         EXPECT_FALSE(sfs::exists(StorePath + "/w.txt")) << "not before the end";
         Store->EndWriteFile();
       },
       {{"w.txt", 250}}},
      {"a cancelled write leaves nothing",
       [&] {
         Store->BeginWriteFile("c.txt");
         TVXLMemoryStream In;
         In.WriteRaw("cancel", 6);
         In.SetPosition(0);
         // The bytes are sent before the cancel, so there is something on the server to throw
         // away.
         Store->WriteFile(In, 6);
         Store->CancelWriteFile();
       },
       {{"w.txt", 250}}},
      {"copy", [&] { Store->CopyFile("w.txt", "x.txt"); }, {{"w.txt", 250}, {"x.txt", 250}}},
      {"rename", [&] { Store->RenameFile("x.txt", "y.txt"); }, {{"w.txt", 250}, {"y.txt", 250}}},
      {"delete", [&] { Store->DeleteFile("w.txt"); }, {{"y.txt", 250}}},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Title);
    S.Do();
    std::map<std::string, int64_t> Expected = S.After;
    Expected["a.txt"] = 300;
    Expected["big.bin"] = static_cast<int64_t>(Big.size());
    // The client's listing comes first, without the subfolder; the folder itself is compared below
    // with "sub" added.
    EXPECT_EQ(Listed(), Expected);
    // The folder holds exactly the listing (no working file left), and the
    // subfolder.
    Expected["sub"] = -1;
    EXPECT_EQ(FolderFiles(StorePath), Expected);
  }
  // Sizes alone would not show it: the bytes written to w.txt must have survived both the copy and
  // the rename.
  EXPECT_EQ(ReadAll(StorePath + "/y.txt"), Data);
}

TEST_F(StoreFiles, WriteCountsBeyondTheRequestAreRefused) {
  // This one write stays open through the whole test, so a refused request must neither end it nor
  // add to it.
  Store->BeginWriteFile("h.txt");
  struct Case {
    const char* Title;
    int32_t Count;
    int32_t Bytes;  // sent after the count
    int32_t Code;
  };
  const std::vector<Case> Cases = {
      {"a count beyond the bytes left", 1000, 10, 1103},
      {"a negative count", -5, 10, 1103},
      {"a count of 2^31 - 1", INT32_MAX, 10, 1103},
      {"a count that fits", 10, 10, 0},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Title);
    // The count field and the bytes behind it are set separately, which WriteFile would not allow.
    EXPECT_EQ(RawRequest(rcWriteFileToStore,
                         [&](TVXLMemoryStream& Out) {
                           Out.WriteInt32(K.Count);
                           const std::string Bytes(static_cast<size_t>(K.Bytes), 'h');
                           Out.WriteRaw(Bytes.data(), K.Bytes);
                         }),
              K.Code);
  }
  // Compressed, a write expands only to its count of bytes: a megabyte of
  // zeros past them is refused (1201) as it expands, and the session
  // serves on.
  Client->SetRemoteCompression(9);
  EXPECT_EQ(RawRequest(rcWriteFileToStore,
                       [&](TVXLMemoryStream& Out) {
                         Out.WriteInt32(10);
                         Out.WriteRaw(std::string(10, 'h').data(), 10);
                         // A mebibyte of zeros packs down to very little, so the request passes
                         // the frame limit on the wire and shows its true size only when it is
                         // expanded.
                         const std::vector<uint8_t> Junk(1 << 20, 0);
                         Out.WriteRaw(Junk.data(), static_cast<int32_t>(Junk.size()));
                       }),
            1201);
  // The same session and the same open file take a proper compressed write after the refusal.
  EXPECT_EQ(RawRequest(rcWriteFileToStore,
                       [&](TVXLMemoryStream& Out) {
                         Out.WriteInt32(10);
                         Out.WriteRaw(std::string(10, 'h').data(), 10);
                       }),
            0);
  Client->SetRemoteCompression(0);
  Store->EndWriteFile();
  // Ten bytes from the case that fits and ten from the last compressed write.
  EXPECT_EQ(ReadAll(StorePath + "/h.txt"), std::string(20, 'h')) << "refused requests wrote nothing";
}

TEST_F(StoreFiles, NamesThatLeaveTheStoreAreRefusedOnBothEnds) {
  const auto Before = FolderFiles(StorePath);
  // "sub/x" and "sub/../a.txt" would end up inside the store's folder and are refused all the
  // same: a name may not contain a path, wherever it leads.
  const std::vector<std::string> Names = {"..", "../a.txt", "sub/x", "/etc/passwd", "sub/../a.txt",
                                          "../outside/secret"};
  // One operation in two forms: Client goes through the store manager, and Write puts the same
  // fields into a raw request. Copy and rename appear twice, so the bad name is tried in each
  // position with a good one in the other.
  struct Op {
    const char* Title;
    int32_t Code;
    std::function<void(TVXLMemoryStream&, const std::string&)> Write;
    std::function<void(const std::string&)> Client;
  };
  const std::vector<Op> Ops = {
      {"list", rcListStoreFiles, [](TVXLMemoryStream& S, const std::string& N) { S.WriteString(N + "/*"); },
       [&](const std::string& N) { Store->ListFiles(N + "/*"); }},
      {"read", rcBeginReadingFileFromStore, [](TVXLMemoryStream& S, const std::string& N) { S.WriteString(N); },
       [&](const std::string& N) { Store->BeginReadFile(N); }},
      {"write", rcBeginWritingFileToStore, [](TVXLMemoryStream& S, const std::string& N) { S.WriteString(N); },
       [&](const std::string& N) { Store->BeginWriteFile(N); }},
      {"copy from", rcCopyFileInStore,
       [](TVXLMemoryStream& S, const std::string& N) {
         // The source comes first on the wire, then the target; the order decides which of the two
         // names is under test.
         S.WriteString(N);
         S.WriteString("copy.txt");
       },
       [&](const std::string& N) { Store->CopyFile(N, "copy.txt"); }},
      {"copy to", rcCopyFileInStore,
       [](TVXLMemoryStream& S, const std::string& N) {
         S.WriteString("a.txt");
         S.WriteString(N);
       },
       [&](const std::string& N) { Store->CopyFile("a.txt", N); }},
      {"rename from", rcRenameFileInStore,
       [](TVXLMemoryStream& S, const std::string& N) {
         S.WriteString(N);
         S.WriteString("moved.txt");
       },
       [&](const std::string& N) { Store->RenameFile(N, "moved.txt"); }},
      {"rename to", rcRenameFileInStore,
       [](TVXLMemoryStream& S, const std::string& N) {
         S.WriteString("a.txt");
         S.WriteString(N);
       },
       [&](const std::string& N) { Store->RenameFile("a.txt", N); }},
      {"delete", rcDeleteFileInStore, [](TVXLMemoryStream& S, const std::string& N) { S.WriteString(N); },
       [&](const std::string& N) { Store->DeleteFile(N); }},
  };
  Client->RemoteTrace = true;
  int32_t Sent = 0;
  // Counts the session's trace events, which is how the test notices whether a call sent anything.
  Client->TraceCallback = [&](const TVXLRemoteSessionTrace&) { ++Sent; };
  for (const Op& O : Ops)
    for (const std::string& N : Names) {
      SCOPED_TRACE(std::string(O.Title) + " " + N);
      // The client refuses before anything is sent...
      const int32_t Traced = Sent;
      EXPECT_EQ(SessionErrorOf([&] { O.Client(N); }).ErrorCode(), 600);
      // No new trace event, so the refusal came from the client alone.
      EXPECT_EQ(Sent, Traced);
      // ... and a client that skips its check meets the server's.
      EXPECT_EQ(RawRequest(O.Code, [&](TVXLMemoryStream& S) { O.Write(S, N); }), 600);
    }
  // The count lives on this stack; the store's close in TearDown is traced too.
  Client->TraceCallback = nullptr;
  Client->RemoteTrace = false;
  EXPECT_EQ(FolderFiles(StorePath), Before);
  EXPECT_EQ(ReadAll(Folder.Path + "/outside/secret"), "secret");
  EXPECT_TRUE(sfs::exists(StorePath + "/sub"));
  // A write, copy or rename to "sub/x" that got through would have left its file here.
  EXPECT_TRUE(sfs::is_empty(StorePath + "/sub"));
}

// ---- A server that lies about what it sends

class LyingStoreServer : public ::testing::Test {
 protected:
  // The handler answers from the fixture's members, read at each request, so a test chooses the
  // next lie by setting them before it calls the client.
  void SetUp() override {
    Server.OnRequest = [this](int32_t Code, TVXLWireReader& R, TVXLCommsManager& Reply) {
      switch (Code) {
        case rcOpenStore:
          Reply.BeginMessage(0);
          // An arbitrary handle: the handler never checks which one comes back.
          Reply.CurrentStream().WriteInt32(7);
          return true;
        case rcCloseStore:
        case rcEndReadingFileFromStore:
          Reply.BeginMessage(0);
          return true;
        case rcBeginReadingFileFromStore:
          Reply.BeginMessage(0);
          Reply.CurrentStream().WriteInt64(100);
          return true;
        case rcReadFileFromStore: {
          (void)R.Int32();
          // The handle comes first in the request and is skipped. The count is kept, so the test
          // can see what the client really asked for.
          Asked = R.Int32();
          Reply.BeginMessage(0);
          // The announced count and the bytes that follow are independent; the difference between
          // them is the lie.
          Reply.CurrentStream().WriteInt32(Announced);
          const std::string Bytes(static_cast<size_t>(Sent), 'x');
          Reply.CurrentStream().WriteRaw(Bytes.data(), Sent);
          return true;
        }
        case rcListStoreFiles: {
          TVXLStoreFilesList List;
          // One name is always good, so a refused listing shows that a single bad name is enough.
          for (const char* Name : {"fine.txt", Listed}) {
            auto F = std::make_unique<TVXLStoreFile>();
            F->Name = Name;
            List.Add(std::move(F));
          }
          Reply.BeginMessage(0);
          List.SaveToStream(Reply.CurrentStream());
          return true;
        }
        // Requests not handled above, such as those of connecting and logging in, are left to the
        // raw server.
        default:
          return false;
      }
    };
    Client = std::make_unique<TVXLRemoteSessionManager>(Engine);
    Client->RemotePort = Server.Port();
    // Without pings, only the test's own calls reach the handler.
    Client->SetRemotePing(false);
    Client->SetRemoteTimeout(test::WaitLimitSeconds);
    Client->Connect("client:1", "R", "");
    Client->Login("Administrator", "any");
    Store = Client->OpenStore("Files", ltShared, false);
  }
  void TearDown() override {
    // The close is itself a request that the handler answers, so it has to come before the client
    // goes and while the server is still up.
    Client->CloseStore(Store);
    Client.reset();
  }

  // Declared before Server, whose initializer uses its settings, and therefore also destroyed
  // after it.
  TVXLEngineManager Engine;
  wiretest::TRawServer Server{Engine.Settings(), VXLProtocolVersion};
  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLStoreManager* Store = nullptr;
  // What the server's read reply announces and sends.
  int32_t Announced = 0, Sent = 0, Asked = 0;
  const char* Listed = "also.txt";
};

TEST_F(LyingStoreServer, ReadRepliesAreTakenOnlyWhenTheyFitTheAsk) {
  struct Case {
    const char* Title;
    int32_t Count, Announced, Sent;
    int32_t Code;  // 0: taken
  };
  const std::vector<Case> Cases = {
      {"as asked", 10, 10, 10, 0},
      {"fewer than asked", 10, 4, 4, 0},
      {"the end of the file", 10, 0, 0, 0},
      {"more than asked", 10, 15, 15, 1101},
      {"more than sent", 100, 50, 10, 1101},
      {"a negative count", 10, -1, 0, 1101},
  };
  ASSERT_EQ(Store->BeginReadFile("f.txt"), 100);
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Title);
    Announced = K.Announced;
    Sent = K.Sent;
    // The stream has room for Count bytes and not one more.
    TVXLMemoryStream Data;
    // Four bytes already in the stream show that a good reply is appended and that a refused one
    // leaves size and position alone.
    Data.WriteRaw("head", 4);
    int32_t N = -1;
    EXPECT_EQ(SessionErrorOf([&] { N = Store->ReadFile(Data, K.Count); }).ErrorCode(), K.Code);
    // The client passes the count on unchanged, even when the reply is going to be refused.
    EXPECT_EQ(Asked, K.Count);
    if (K.Code == 0) {
      EXPECT_EQ(N, K.Announced);
      // With 4 of 10 bytes announced, the stream ends at 8.
      EXPECT_EQ(Data.GetSize(), 4 + K.Announced);
    } else {
      EXPECT_EQ(Data.GetSize(), 4) << "nothing written";
      EXPECT_EQ(Data.GetPosition(), 4);
    }
  }
  Store->EndReadFile();
}

TEST_F(LyingStoreServer, AListingWithANameOutsideTheStoreIsRefused) {
  Store->ListFiles("*");
  EXPECT_EQ(Store->GetFiles().Count(), 2);
  // Takes effect with the next listing, as the handler builds its list anew for each request.
  Listed = "../escape";
  EXPECT_EQ(SessionErrorOf([&] { Store->ListFiles("*"); }).ErrorCode(), 600);
  // Neither the good name of the refused listing nor the two entries of the earlier one remain.
  EXPECT_EQ(Store->GetFiles().Count(), 0);
}

}  // namespace
}  // namespace remotestorefiles_test
}  // namespace vxl::loopback
