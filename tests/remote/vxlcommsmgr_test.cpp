// Frames over local socket pairs: what each end puts on the wire, what a
// receiver accepts, and how much memory a peer can make it reserve.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "model/vxldefaults.h"
#include "remote/vxlcommsmgr.h"
#include "remote/vxlwiretest.h"
#include "support/vxlwaitlimit.h"

namespace vxl::wiretest {
namespace commsmgr_test {
namespace {

// A 64-bit constant, so products such as 2 * int64_t{C.MaxFrameSize} + 8 * MiB cannot wrap at 32
// bits. As a constant expression, 4 * MiB still fits a braced int32_t initializer.
constexpr int64_t MiB = 1 << 20;

// Two comms managers, client and server, over one socket pair.
class WireFrames : public ::testing::Test {
 protected:
  // Both managers talk through the one pair: what Client writes to Pair.A arrives at Pair.B, which
  // Server reads. The managers get plain pointers, and Pair keeps the sockets.
  WireFrames() : Client(ClientSettings, wsClient), Server(ServerSettings, wsServer) {
    // A wait for bytes that never come ends with a time-out failure instead of hanging the test
    // run. TimeOutsAskTheOwner shortens the server's limit for its own purpose.
    Client.Timeout = test::WaitLimitSeconds;
    Server.Timeout = test::WaitLimitSeconds;
    Client.SetSocket(Pair.A.get());
    Server.SetSocket(Pair.B.get());
  }

  // Client sends a frame of Code with Body; Server receives and processes it.
  void SendToServer(int32_t Code, const std::string& Body) {
    // The order matters: BeginMessage starts the frame, the body is appended to the current
    // stream, and PrepareSend then settles compression, padding and encipherment. Afterwards
    // SendStream holds the bytes as they go on the wire, and the tests inspect them there.
    Client.BeginMessage(Code);
    Client.CurrentStream().WriteRaw(Body.data(), static_cast<int32_t>(Body.size()));
    Client.PrepareSend();
    // The send runs on its own thread because a body larger than the socket buffers blocks the
    // sender until the other end reads, and that reading happens below on this thread.
    TBackground Sender([&] { Client.Send(); });
    bool Stay = true;
    try {
      Server.Receive(Stay);
    } catch (...) {
      // When Receive fails, the sender may still be blocked in Send. Shutting down the receiving
      // end makes that call return, so Join cannot wait forever before the exception goes on to
      // the test.
      Pair.B->ShutdownSocket(Pair.B->Socket());
      Sender.Join();
      throw;
    }
    // ASSERT macros need a function returning void and leave only this helper. The calling test
    // carries on after such a failure.
    ASSERT_TRUE(Stay);
    ASSERT_EQ(Sender.Join(), "");
    // Receive already checks the signature and the announced sizes. This second step gives the
    // body in its original form, so ServerBody is meaningful only after it.
    Server.ProcessReceived();
  }

  std::string ServerBody() {
    TVXLMemoryStream& R = Server.CurrentStream();
    // The length comes from GetSize, which counts the header, and not from the buffer, which can
    // hold more than the frame. A stream of 33 bytes therefore gives a body of 33 - 32 = 1 byte.
    return std::string(reinterpret_cast<const char*>(R.GetBuffer().data()) + VXLFrameHeaderSize,
                       static_cast<size_t>(R.GetSize() - VXLFrameHeaderSize));
  }

  // Raw bytes to the server; returns the text of the failure of Receive and
  // ProcessReceived ("" when a frame arrived whole).
  std::string ServerReceivesRaw(const std::vector<uint8_t>& Bytes, bool CloseAfter = true) {
    // Shutting down the writing half after the last byte lets Receive see the end of the data at
    // once. Without it, a frame cut short would end in a time-out and a different message.
    TBackground Writer([&] {
      SendRaw(*Pair.A, Bytes.data(), Bytes.size());
      if (CloseAfter) ::shutdown(Pair.A->Socket(), SHUT_WR);
    });
    std::string Failure;
    try {
      bool Stay = true;
      Server.Receive(Stay);
      Server.ProcessReceived();
    } catch (const EVXLException& E) {
      Failure = E.what();
    }
    // A writer still sending into a refused frame is released.
    Pair.B->ShutdownSocket(Pair.B->Socket());
    Writer.Join();
    return Failure;
  }

  // Hand-built frames carry this digest to get past the signature check, so that a refusal comes
  // from the size or body under test.
  TVXLDigest ServerDigest() const { return ServerSettings.GetSignatureDigest(); }

  // Members are built in this order and destroyed in reverse. The settings must come before the
  // managers constructed from them, and the sockets must outlive the managers that hold pointers
  // to them.
  TVXLEngineManagerSettings ClientSettings;
  TVXLEngineManagerSettings ServerSettings;
  TSocketPair Pair;
  TTestCommsManager Client;
  TTestCommsManager Server;
};

// The field is the plain level when the level used equals the one requested, otherwise ten times
// the requested level plus the one used. At level 6, a body of 16 bytes stays uncompressed (60),
// 17 to 1024 bytes use level 1 (61), and 1025 bytes use level 6 itself (6). Level 1 with 17 bytes
// gives 1, not 11, as both levels agree.
TEST_F(WireFrames, CompressionFieldFollowsBodySizeAndRequestedLevel) {
  struct TCase {
    int32_t Requested;
    int32_t BodySize;
    int32_t Field;
  } Cases[] = {
      {6, 16, 60}, {6, 17, 61}, {6, 1024, 61}, {6, 1025, 6}, {0, 5000, 0}, {1, 17, 1}, {9, 0, 90},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "level " << C.Requested << ", body " << C.BodySize);
    Client.Compression = C.Requested;
    std::string Body(static_cast<size_t>(C.BodySize), 'x');
    // A changing letter at each seventh byte keeps the body from being one repeated character, so
    // bytes lost or moved in compression would show in the comparison.
    for (size_t I = 0; I < Body.size(); I += 7) Body[I] = static_cast<char>('a' + I % 26);
    SendToServer(40, Body);
    EXPECT_EQ(Client.SendStream().Compression, C.Field);
    // The received header keeps its field even though ProcessReceived has already expanded the
    // body.
    EXPECT_EQ(Server.CurrentStream().Compression, C.Field);
    EXPECT_EQ(ServerBody(), Body);
    EXPECT_EQ(Server.CurrentStream().Code, 40);
  }
}

// A body beyond what the peer expands goes uncompressed, one within it
// compressed; without the limit, any size is compressed.
TEST_F(WireFrames, BodiesBeyondTheCompressedLimitGoUncompressed) {
  // The limit counts the body without its header: 4096 bytes still pass a limit of 4096, although
  // the frame would be 4128. One byte more gives 60, which is level 6 requested and 0 used. A
  // limit of -1 switches the check off.
  const struct {
    int32_t Limit;
    int32_t BodySize;
    int32_t Field;
  } Cases[] = {{4096, 4097, 60}, {4096, 4096, 6}, {-1, 1 << 20, 6}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "limit " << C.Limit << ", body " << C.BodySize);
    Client.MaxCompressedBodySize = C.Limit;
    Client.Compression = 6;
    Client.BeginMessage(251);
    const std::string Body(static_cast<size_t>(C.BodySize), 'x');
    Client.CurrentStream().WriteRaw(Body.data(), C.BodySize);
    // PrepareSend alone settles the field, so nothing is sent here and each BeginMessage simply
    // starts over.
    Client.PrepareSend();
    EXPECT_EQ(Client.SendStream().Compression, C.Field);
  }
}

// A header of 32 bytes and a body of 1 make 33, and the next multiple of 8 is 40. The receiver
// drops the 7 padding bytes again and stands at position 32, ready to read the first body byte.
TEST_F(WireFrames, FrameOf33BytesIsPaddedTo40AndCutBackOnReceipt) {
  SendToServer(800, "x");
  EXPECT_EQ(Client.SendStream().PaddedSize, 40);
  EXPECT_EQ(Client.SendStream().UnpaddedSize, 33);
  EXPECT_EQ(Server.CurrentStream().GetSize(), 33);
  EXPECT_EQ(Server.CurrentStream().GetPosition(), VXLFrameHeaderSize);
  EXPECT_EQ(Client.SendStream().GetBuffer()[33], 0) << "padding is zeros";
}

// Codes 3, 9000 and 9998 are enciphered even when Encrypted is off, while 2 and 33 are not.
// Handshake overrides both rules: code 3 then goes plain, and so does code 2 with Encrypted set.
TEST_F(WireFrames, CredentialFramesAreEncipheredUnlessHandshaking) {
  struct TCase {
    int32_t Code;
    bool Encrypted;
    bool Handshake;
    bool Enciphered;
  } Cases[] = {
      {3, false, false, true},    {9000, false, false, true}, {9998, false, false, true},
      {3, false, true, false},    {2, false, false, false},   {2, true, true, false},
      {33, false, false, false},  {33, true, false, true},    {9999, true, false, true},
  };
  const std::string Body = "Administrator and a password of some length";
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "code " << C.Code);
    Client.Encrypted = Server.Encrypted = C.Encrypted;
    Client.Handshake = Server.Handshake = C.Handshake;
    SendToServer(C.Code, Body);
    const TVXLBytes& Wire = Client.SendStream().GetBuffer();
    // This comparison works only because the managers' initial compression setting leaves the body
    // uncompressed. A compressed body would differ from the text too and be taken for an
    // enciphered one.
    const bool Plain = std::memcmp(Wire.data() + VXLFrameHeaderSize, Body.data(), Body.size()) == 0;
    EXPECT_EQ(!Plain, C.Enciphered);
    EXPECT_EQ(ServerBody(), Body);
  }
}

// Field 91 means level 9 requested and level 1 used, as the body has only 200 bytes. The server
// must take over the 9 and still expand the body correctly.
TEST_F(WireFrames, ServerAdoptsTheRequestedLevelOfField91) {
  Server.AdoptCompression = true;
  Client.Compression = 9;
  SendToServer(251, std::string(200, 'q'));
  EXPECT_EQ(Client.SendStream().Compression, 91);
  EXPECT_EQ(Server.Compression, 9);
  EXPECT_EQ(ServerBody(), std::string(200, 'q'));
  // The reply then asks for what the client asked for.
  Server.BeginMessage(0);
  Server.CurrentStream().WriteString(std::string(3000, 'r'));
  Server.PrepareSend();
  // The reply of 3000 characters is above the 1024-byte step, so the adopted level appears
  // unchanged as 9. Had the server adopted the 1 of field 91, this would be 1.
  EXPECT_EQ(Server.SendStream().Compression, 9);
}

TEST_F(WireFrames, ProgressIsReportedFromZeroToTheWholeFrame) {
  // The frame is far above the 65536 bytes accepted before login, so the server has to count as
  // logged in.
  Server.LoggedIn = true;
  SendToServer(251, std::string(200000, 'p'));
  // Stops the test before front and back are called on a list that might be empty. Each report
  // pairs the bytes done with a percentage, and the bytes include header and padding.
  ASSERT_GE(Client.SendReports.size(), 2u);
  EXPECT_EQ(Client.SendReports.front(), std::make_pair(0, 0));
  EXPECT_EQ(Client.SendReports.back(), std::make_pair(Client.SendStream().PaddedSize, 100));
  ASSERT_GE(Server.ReceiveReports.size(), 2u);
  EXPECT_EQ(Server.ReceiveReports.back().second, 100);
  EXPECT_EQ(Server.ReceiveReports.back().first, Client.SendStream().PaddedSize);
}

TEST_F(WireFrames, ReceiverAcceptsOnlyItsOwnSignature) {
  TVXLDigest Default;
  Default.DigestString(DefaultEngineSignature);
  TVXLDigest Other;
  Other.DigestString("SomeOtherSignature");
  struct TCase {
    const char* ServerSignature;
    const TVXLDigest* Sent;
    bool Accepted;
  } Cases[] = {
      {DefaultEngineSignature, &Default, true},
      {"SomeOtherSignature", &Other, true},
      // The built-in signature is no longer a second key to every server.
      {"SomeOtherSignature", &Default, false},
      {DefaultEngineSignature, &Other, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.ServerSignature);
    TVXLEngineManagerSettings Settings;
    Settings.SetSignature(C.ServerSignature);
    TSocketPair P;
    TTestCommsManager Receiver(Settings, wsServer);
    Receiver.Timeout = test::WaitLimitSeconds;
    Receiver.SetSocket(P.B.get());
    // Announces 40 bytes padded and 36 unpadded: the 32-byte header, four body bytes and four
    // zeros of padding.
    const std::vector<uint8_t> Frame = RawFrame(*C.Sent, 40, 36, 0, 800, {1, 2, 3, 4, 0, 0, 0, 0});
    // A frame of 40 bytes fits the socket buffer, so it can be sent on this thread before anyone
    // reads.
    SendRaw(*P.A, Frame.data(), Frame.size());
    std::string Failure;
    try {
      bool Stay = true;
      Receiver.Receive(Stay);
    } catch (const EVXLException& E) {
      Failure = E.ErrorMessage();
    }
    if (C.Accepted)
      EXPECT_EQ(Failure, "");
    else
      EXPECT_NE(Failure.find("The stream signature received is invalid"), std::string::npos) << Failure;
  }
}

// A size must be at least the 32-byte header, a multiple of 8, and at most 7 above the unpadded
// size. With the default bound, 65536 is the limit before login; afterwards MaxFrameSize decides,
// so 1048576 passes and 1048584 does not. The rows near 2147483647 and the negative one probe the
// ends of the 32-bit range.
TEST_F(WireFrames, AnnouncedSizesAreBoundedBeforeAndAfterLogin) {
  struct TCase {
    int32_t Padded;
    int32_t Unpadded;
    bool LoggedIn;
    int32_t MaxFrameSize;
    bool Accepted;
  } Cases[] = {
      {31, 31, false, VXLDefaultMaxFrameSize, false},
      {32, 32, false, VXLDefaultMaxFrameSize, true},
      {40, 33, false, VXLDefaultMaxFrameSize, true},
      {40, 41, false, VXLDefaultMaxFrameSize, false},   // unpadded beyond padded
      {48, 40, false, VXLDefaultMaxFrameSize, false},   // more than 7 padding bytes
      {36, 36, false, VXLDefaultMaxFrameSize, false},   // not a multiple of 8
      {65536, 65536, false, VXLDefaultMaxFrameSize, true},
      {65544, 65544, false, VXLDefaultMaxFrameSize, false},
      {65544, 65544, true, VXLDefaultMaxFrameSize, true},
      {1048576, 1048576, true, 1048576, true},
      {1048584, 1048584, true, 1048576, false},
      {2147483616, 2147483616, true, VXLDefaultMaxFrameSize, false},
      {2147483608, 2147483608, false, VXLDefaultMaxFrameSize, false},
      {2147483608, 2147483608, true, VXLDefaultMaxFrameSize, false},
      {-8, -8, true, VXLDefaultMaxFrameSize, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "padded " << C.Padded << (C.LoggedIn ? " after login" : " before login"));
    TSocketPair P;
    TTestCommsManager Receiver(ServerSettings, wsServer);
    Receiver.Timeout = test::WaitLimitSeconds;
    Receiver.LoggedIn = C.LoggedIn;
    Receiver.MaxFrameSize = C.MaxFrameSize;
    Receiver.SetSocket(P.B.get());
    std::vector<uint8_t> Frame = RawFrame(ServerDigest(), C.Padded, C.Unpadded, 0, 800);
    // Only accepted cases get the rest of their frame, filled with zeros. The others send no body,
    // so the refusal has to come from the header; waiting for the body would produce a different
    // message.
    if (C.Accepted) Frame.resize(static_cast<size_t>(C.Padded));
    std::string Failure;
    // Frame is built outside the measured call, so its own storage does not count towards the
    // growth.
    const int64_t Growth = PeakGrowthDuring([&] {
      TBackground Writer([&] {
        SendRaw(*P.A, Frame.data(), Frame.size());
        ::shutdown(P.A->Socket(), SHUT_WR);
      });
      try {
        bool Stay = true;
        Receiver.Receive(Stay);
        Receiver.ProcessReceived();
      } catch (const EVXLException& E) {
        Failure = E.ErrorMessage();
      }
      P.B->ShutdownSocket(P.B->Socket());
      Writer.Join();
    });
    if (C.Accepted) {
      EXPECT_EQ(Failure, "");
      EXPECT_EQ(Receiver.CurrentStream().GetSize(), C.Unpadded);
    } else {
      EXPECT_NE(Failure.find("The stream size received is invalid"), std::string::npos) << Failure;
      EXPECT_LT(Growth, 1 * MiB) << "a refused header reserves nothing";
    }
  }
}

TEST_F(WireFrames, AnnouncedTwoGigabytesReserveOnlyWhatArrives) {
  // After login a large frame is allowed; the peer announces the most it may
  // and sends 3 MiB before going away.
  Server.LoggedIn = true;
  // Raising the bound to the maximum lets the announced size through the header check. The failure
  // must then come from the missing data, and the growth shows what was reserved meanwhile.
  Server.MaxFrameSize = TVXLMemoryStream::MaxSize;
  std::vector<uint8_t> Bytes = RawFrame(ServerDigest(), 2147483608, 2147483608, 0, 251);
  Bytes.resize(Bytes.size() + 3 * MiB, 0x5A);
  std::string Failure;
  const int64_t Growth = PeakGrowthDuring([&] { Failure = ServerReceivesRaw(Bytes); });
  EXPECT_NE(Failure.find("There was an error while receiving the stream"), std::string::npos) << Failure;
  // The 3 MiB that arrive may be held more than once while a buffer grows. The margin allows for
  // that yet stays far below the announced 2 GiB.
  EXPECT_LT(Growth, 16 * MiB);
}

TEST_F(WireFrames, HeaderArrivingByteByByteMakesOneFrame) {
  Client.BeginMessage(33);
  Client.CurrentStream().WriteString("UDFTest");
  Client.CurrentStream().WriteByte(1);
  Client.PrepareSend();
  const TVXLBytes& Out = Client.SendStream().GetBuffer();
  // Copies the prepared frame out of the client so that it can be written by hand; Client.Send is
  // not used here.
  const std::vector<uint8_t> Frame(Out.begin(), Out.begin() + Client.SendStream().GetSize());
  TBackground Writer([&] {
    for (uint8_t Byte : Frame) {
      SendRaw(*Pair.A, &Byte, 1);
      // The pause lets the bytes arrive in many short reads, so Receive has to gather header and
      // body piece by piece.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  bool Stay = true;
  Server.Receive(Stay);
  Server.ProcessReceived();
  EXPECT_EQ(Writer.Join(), "");
  EXPECT_EQ(Server.CurrentStream().Code, 33);
  std::string Name;
  Server.CurrentStream().ReadString(Name);
  EXPECT_EQ(Name, "UDFTest");
  EXPECT_EQ(Server.CurrentStream().ReadByte(), 1);
}

// Fewer than 32 bytes means the header is incomplete and gives the signature message; 40 of 48
// bytes means a complete header and 8 of 16 body bytes. Both count as a lost connection.
TEST_F(WireFrames, ShortHeaderAndBrokenBodyEndTheReceive) {
  struct TCase {
    const char* Name;
    size_t Keep;  // bytes of a valid 48-byte frame sent before the peer closes
    const char* Message;
  } Cases[] = {
      {"no bytes", 0, "The stream signature was not received"},
      {"half a header", 16, "The stream signature was not received"},
      {"half a body", 40, "There was an error while receiving the stream"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSocketPair P;
    TTestCommsManager Receiver(ServerSettings, wsServer);
    Receiver.Timeout = test::WaitLimitSeconds;
    Receiver.SetSocket(P.B.get());
    std::vector<uint8_t> Frame = RawFrame(ServerDigest(), 48, 48, 0, 800);
    Frame.resize(C.Keep);
    SendRaw(*P.A, Frame.data(), Frame.size());
    ::shutdown(P.A->Socket(), SHUT_WR);
    // If Receive throws nothing, this stays empty, the search below finds no message, and the case
    // fails.
    std::string Failure;
    try {
      bool Stay = true;
      Receiver.Receive(Stay);
    } catch (const EVXLException& E) {
      Failure = E.ErrorMessage();
      EXPECT_EQ(E.ErrorCode(), LostConnectionCode);
    }
    EXPECT_NE(Failure.find(C.Message), std::string::npos) << Failure;
  }
}

TEST_F(WireFrames, FailuresReachDoErrorNestedOnce) {
  struct TCase {
    int32_t Padded;
    size_t Keep;
    const char* Message;
  } Cases[] = {
      // A refused header is an error of its own, passed on once ...
      {31, 32, "The client connection has been lost ('The stream size received is invalid')"},
      // ... a failure reported to DoError is caught and passed on again.
      {48, 40,
       "The client connection has been lost ('The client connection has been lost ('There was an error while "
       "receiving the stream')')"},
  };
  for (const TCase& C : Cases) {
    TSocketPair P;
    TTestCommsManager Receiver(ServerSettings, wsServer);
    Receiver.Timeout = test::WaitLimitSeconds;
    Receiver.SetSocket(P.B.get());
    // With Keep at 32 the header is complete, and its announced size of 31 is refused. With 40 the
    // header is valid and the body ends 8 bytes early.
    std::vector<uint8_t> Frame = RawFrame(ServerDigest(), C.Padded, C.Padded, 0, 800);
    Frame.resize(C.Keep);
    SendRaw(*P.A, Frame.data(), Frame.size());
    ::shutdown(P.A->Socket(), SHUT_WR);
    try {
      bool Stay = true;
      Receiver.Receive(Stay);
      ADD_FAILURE() << "no failure";
    } catch (const EVXLException& E) {
      // Compares the entire text, not a part of it, because the number of nested wrappers is what
      // this test is about.
      EXPECT_EQ(E.ErrorMessage(), C.Message);
    }
  }
}

TEST_F(WireFrames, TimeOutsAskTheOwner) {
  Server.Timeout = 1;
  // Handled, staying connected: the wait goes on until the frame comes,
  // sent only once the owner was asked.
  std::atomic<int> Calls{0};
  // Returning true marks the time-out as handled, and leaving the argument alone keeps the
  // connection. The counter is atomic because the waiting thread raises it while the sending
  // thread polls it.
  Server.OnTimeout = [&Calls](bool&) { return ++Calls > 0; };
  TBackground Late([&] {
    // The loop is bounded to 30000 pauses of a millisecond, so the thread ends and sends its frame
    // even if the owner is never asked.
    for (int I = 0; I < 30000 && Calls.load() == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Client.BeginMessage(800);
    Client.PrepareSend();
    Client.Send();
  });
  bool Stay = true;
  Server.Receive(Stay);
  EXPECT_TRUE(Stay);
  EXPECT_EQ(Late.Join(), "");
  EXPECT_GE(Calls.load(), 1);
  Server.ProcessReceived();
  EXPECT_EQ(Server.CurrentStream().Code, 800);

  // Handled by giving up: no frame, no error.
  Server.OnTimeout = [](bool& StayConnected) {
    StayConnected = false;
    return true;
  };
  // The earlier frame has been consumed and nothing else is sent, so this call runs into the
  // one-second time-out.
  Server.Receive(Stay);
  EXPECT_FALSE(Stay);

  // Not handled: a failure.
  Server.OnTimeout = nullptr;
  try {
    Server.Receive(Stay);
    ADD_FAILURE() << "no time-out";
  } catch (const EVXLException& E) {
    EXPECT_NE(E.ErrorMessage().find("Timed out while receiving stream"), std::string::npos);
  }
}

// A zlib stream of Count zero bytes, made without holding them.
std::vector<uint8_t> DeflatedZeros(int64_t Count) {
  // Zero initialisation leaves the allocator pointers null, which makes zlib use its own;
  // deflateInit reads them.
  z_stream Z{};
  deflateInit(&Z, 9);
  std::vector<uint8_t> Zeros(1 << 20, 0);
  std::vector<uint8_t> Out;
  std::vector<uint8_t> Chunk(1 << 16);
  int64_t Left = Count;
  int Result = Z_OK;
  do {
    // The same block of zeros is fed again and again, so a gigabyte of input needs 1 MiB of
    // memory. A Count of zero still makes one pass, with no input and Z_FINISH, and yields a valid
    // empty stream.
    const uInt In = static_cast<uInt>(std::min<int64_t>(Left, static_cast<int64_t>(Zeros.size())));
    Z.next_in = Zeros.data();
    Z.avail_in = In;
    Left -= In;
    const int Flush = Left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output chunk means deflate may have more to deliver, so it is called again. Space
    // left over means that the input is used up, and only then may the next block be set.
    do {
      Z.next_out = Chunk.data();
      Z.avail_out = static_cast<uInt>(Chunk.size());
      Result = deflate(&Z, Flush);
      Out.insert(Out.end(), Chunk.data(), Chunk.data() + (Chunk.size() - Z.avail_out));
    } while (Z.avail_out == 0);
  } while (Left > 0);
  EXPECT_EQ(Result, Z_STREAM_END);
  deflateEnd(&Z);
  return Out;
}

TEST_F(WireFrames, UncompressedSizeObeysTheFrameBound) {
  // Static, so that the slow compression runs once and its result serves each case.
  static const std::vector<uint8_t> GigabyteOfZeros = DeflatedZeros(int64_t{1} << 30);
  // Keeps the compressed frame below the 4 MiB bound of the second case. Otherwise its header
  // would be refused and the expansion never tried.
  ASSERT_LT(GigabyteOfZeros.size(), size_t{2} * MiB);
  struct TCase {
    bool LoggedIn;
    int32_t MaxFrameSize;
  } Cases[] = {{false, VXLDefaultMaxFrameSize}, {true, 4 * MiB}, {true, VXLDefaultMaxFrameSize}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "bound " << C.MaxFrameSize << (C.LoggedIn ? " after login" : ""));
    TSocketPair P;
    TTestCommsManager Receiver(ServerSettings, wsServer);
    Receiver.Timeout = test::WaitLimitSeconds;
    Receiver.LoggedIn = C.LoggedIn;
    Receiver.MaxFrameSize = C.MaxFrameSize;
    Receiver.SetSocket(P.B.get());
    // Before login the compressed frame itself is too large; after it, its
    // expansion is.
    const int32_t Unpadded = VXLFrameHeaderSize + static_cast<int32_t>(GigabyteOfZeros.size());
    // Rounds up to the next multiple of 8: 33 gives 40 / 8 * 8 = 40, and 40 gives 47 / 8 * 8 = 40
    // again.
    const int32_t Padded = (Unpadded + 7) / 8 * 8;
    std::vector<uint8_t> Frame = RawFrame(ServerDigest(), Padded, Unpadded, 6, 251, GigabyteOfZeros);
    Frame.resize(static_cast<size_t>(Padded));
    int32_t Code = 0;
    std::string Failure;
    const int64_t Growth = PeakGrowthDuring([&] {
      TBackground Writer([&] {
        SendRaw(*P.A, Frame.data(), Frame.size());
        ::shutdown(P.A->Socket(), SHUT_WR);
      });
      try {
        bool Stay = true;
        Receiver.Receive(Stay);
        Receiver.ProcessReceived();
      } catch (const EVXLException& E) {
        Code = E.ErrorCode();
        Failure = E.ErrorMessage();
      }
      P.B->ShutdownSocket(P.B->Socket());
      Writer.Join();
    });
    if (C.LoggedIn) {
      // The frame itself is within the bound here, so Receive accepts it, and the failure comes
      // from expanding the body, with a code of its own instead of the lost connection.
      EXPECT_EQ(Code, 1201) << Failure;
      // The expansion stops at the bound; growth of the work buffer may hold
      // the old and the new storage at once.
      EXPECT_LT(Growth, 2 * int64_t{C.MaxFrameSize} + 8 * MiB);
    } else {
      EXPECT_EQ(Code, LostConnectionCode);
      EXPECT_NE(Failure.find("The stream size received is invalid"), std::string::npos) << Failure;
      EXPECT_LT(Growth, 1 * MiB);
    }
    EXPECT_LE(Receiver.WorkStream().GetCapacity(), 0) << "the work buffer is given back";
  }
}

TEST_F(WireFrames, BuffersShrinkBackAfterALargeFrame) {
  Server.LoggedIn = true;
  SendToServer(251, std::string(300000, 'b'));
  // Shows that the buffer really grew, since the check after Reset would otherwise prove nothing.
  EXPECT_GT(Server.ReceiveStream().GetCapacity(), VXLFrameBufferCapacity);
  Server.ReceiveStream().Reset();
  EXPECT_EQ(Server.ReceiveStream().GetCapacity(), VXLFrameBufferCapacity);
  // A reset stream is not empty: its size already covers the header, and the body is written after
  // it.
  EXPECT_EQ(Server.ReceiveStream().GetSize(), VXLFrameHeaderSize);
}

TEST_F(WireFrames, EncipheredFramesReadBackWithTheSamePasswordOnly) {
  Client.Encrypted = true;
  Server.Encrypted = true;
  SendToServer(33, "secret database name");
  EXPECT_EQ(ServerBody(), "secret database name");

  // Only the password differs; the signature stays the default one, so the frame is accepted and
  // the difference shows up in the body alone.
  TVXLEngineManagerSettings OtherPassword;
  OtherPassword.SetEncryptionPassword("not the same");
  TSocketPair P;
  TTestCommsManager Receiver(OtherPassword, wsServer);
  Receiver.Encrypted = true;
  Receiver.Timeout = test::WaitLimitSeconds;
  Receiver.SetSocket(P.B.get());
  const TVXLBytes& Out = Client.SendStream().GetBuffer();
  // Sends the very bytes the first server could read. The frame is 32 + 20 = 52 bytes padded to
  // 56, and GetSize on the sending side includes that padding, without which Receive would keep
  // waiting.
  SendRaw(*P.A, Out.data(), static_cast<size_t>(Client.SendStream().GetSize()));
  bool Stay = true;
  Receiver.Receive(Stay);
  Receiver.ProcessReceived();
  TVXLMemoryStream& R = Receiver.CurrentStream();
  // Neither step above reports an error for the wrong password, so the test compares the 20 bytes
  // after the 32-byte header with the original text.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(R.GetBuffer().data()) + 32, 20), "secret database name");
}

}  // namespace
}  // namespace commsmgr_test
}  // namespace vxl::wiretest
