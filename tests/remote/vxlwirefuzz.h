// The wire fuzz harness: one input is one received frame, taken through the
// header checks, decipherment, uncompression and the decoder of its code,
// exactly as a receiver would. Used by the fixed-seed gtest run and by the
// libFuzzer target (fuzz-wire, clang only).
//
// Input layout:
//   byte 0   options: bit 0 server side (else client), bit 1 encrypted,
//            bit 2 logged in, bit 3 handshake, bit 4 adopt compression,
//            bits 5-6 the peer's version (1.01, 1.06, 1.09, 2.02),
//            bit 7 keep the input's sizes (else the harness writes the true
//            frame size into the header, so that mutations reach the body)
//   byte 1   which reply a client expects (replies do not name themselves)
//   then     the frame from offset 16 on: padded size, unpadded size,
//            compression field, code, body. The receiver's own signature
//            digest stands in front of it.
//
// Engine errors and platform errors are the receiver refusing the frame and
// end the input quietly; anything else escapes (a fault).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxlerror.h"
#include "model/vxlsettings.h"
#include "model/vxlstoremgr.h"
#include "remote/vxlcommsmgr.h"
#include "remote/vxlrequests.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"

namespace vxl::wirefuzz {

// The frame bound of the harness, small so that each input is cheap.
inline constexpr int32_t FuzzFrameBound = 1 << 20;

class TFuzzCommsManager : public TVXLCommsManager {
 public:
  TFuzzCommsManager(const TVXLEngineManagerSettings& Settings, TVXLCompressionManager& Compressor,
                    TVXLWireSide Side)
      : TVXLCommsManager(nullptr, Settings, Compressor, Side) {}
  bool DoTimeout(bool&) override { return false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoError(const std::string& Msg) override { RaiseVXLError(1102, "The client connection has been lost ('%s')", {Msg}); }
};

// What one process keeps between inputs.
struct TFuzzContext {
  TFuzzContext()
      : Client(Settings, Compressor, wsClient), Server(Settings, Compressor, wsServer) {
    // The output parameters a client holds while it reads a reply.
    const int32_t Types[] = {DataTypeInteger, DataTypeCharacter, DataTypeFloat, DataTypeLargeObject,
                             DataTypeBoolean, DataTypeTimestamp};
    for (int32_t Type : Types) {
      auto* Param = new TVXLParamValue();
      Param->SetDataType(Type);
      Param->SetParamType(ptOutput);
      OutputParams.Add(Param);
    }
  }
  TVXLEngineManagerSettings Settings;
  TVXLCompressionManager Compressor;
  TFuzzCommsManager Client;
  TFuzzCommsManager Server;
  TVXLParamValues OutputParams;
};

inline TFuzzContext& Context() {
  static TFuzzContext* C = new TFuzzContext();  // lives as long as the process
  return *C;
}

inline constexpr Decimal FuzzVersions[4] = {10100, VXLVersion106, VXLVersion109, VXLVersion202};
inline constexpr int32_t FuzzReplyKinds = 17;

// A request as the server reads it.
inline void DecodeRequest(int32_t Code, TVXLWireReader& R, Decimal Version) {
  TVXLParamValues Params;
  switch (Code) {
    case rcConnectSession: TVXLConnectRequest().Read(R); break;
    case rcLoginToSession: TVXLLoginRequest().Read(R); break;
    case rcReconnectSession: TVXLReconnectRequest().Read(R); break;
    case rcOpenDatabase:
    case rcOpenStore: TVXLOpenRequest().Read(R); break;
    case rcStartTransaction: TVXLStartTransactionRequest().Read(R); break;
    case rcCommitTransaction: TVXLCommitRequest().Read(R); break;
    case rcOpenTable: TVXLOpenTableRequest().Read(R); break;
    case rcPrepareStatement:
    case rcPrepareProcedure:
    case rcPrepareScript:
    case rcListStoreFiles:
    case rcBeginReadingFileFromStore:
    case rcBeginWritingFileToStore:
    case rcDeleteFileInStore:
    case rcGetScriptVariableData: TVXLHandleTextRequest().Read(R); break;
    case rcCopyFileInStore:
    case rcRenameFileInStore: TVXLHandleNamesRequest().Read(R); break;
    case rcReadFileFromStore:
    case rcSetScriptBreakpoint:
    case rcScriptBreakpoint:
    case rcRemoveScriptBreakpoint: TVXLHandleIntRequest().Read(R); break;
    case rcWriteFileToStore: {
      (void)R.Int32();
      const int32_t N = ReadByteBlockCount(R);
      std::vector<uint8_t> Block(static_cast<size_t>(N));
      R.Stream().ReadRaw(Block.data(), N);
      break;
    }
    case rcExecuteStatement: TVXLExecuteStatementRequest().Read(R, Params); break;
    case rcExecuteProcedure: TVXLExecuteRoutineRequest().Read(R, Params, Version >= VXLVersion102); break;
    case rcExecuteScript: TVXLExecuteRoutineRequest().Read(R, Params, true); break;
    case rcDebugScript: TVXLDebugScriptRequest().Read(R, Params, Version); break;
    case rcLoginCallbackResponse: TVXLLoginCallback().Read(R, true); break;
    case rcGeneralCallbackResponse: (void)R.Boolean(); break;
    default: (void)R.Int32(); break;  // a handle, or nothing
  }
}

// A reply or callback as the client reads it.
inline void DecodeReply(int32_t Code, int32_t Kind, TVXLWireReader& R, Decimal Version, TVXLParamValues& Output) {
  TVXLParamValues Params;
  switch (Code) {
    case cbLogin: TVXLLoginCallback().Read(R, false); return;
    case cbProgress: (void)R.Int32(); return;
    case cbStatusMessage:
    case cbLogMessage: (void)R.String(); return;
    case cbDebugPause: TVXLDebugPauseCallback().Read(R); return;
    case cbDebugEnd: (void)R.Boolean(); return;
    case 0: break;
    default: TVXLErrorReply().Read(R, Version, Code); return;
  }
  TVXLSessionToken Token;
  switch (Kind % FuzzReplyKinds) {
    case 0: TVXLConnectReply().Read(R); break;
    case 1: (void)ReadSessionToken(R, Token); break;
    case 2: TVXLPrepareReply().Read(R, Params); break;
    case 3: TVXLOpenTableReply().Read(R, Version); break;
    case 4: TVXLExecuteStatementReply().Read(R, Output, Version); break;
    case 5: TVXLExecuteRoutineReply().Read(R, Output, Version); break;
    case 6: TVXLExecuteRoutineReply().Read(R, Output, Version, true); break;
    case 7: {
      std::vector<std::string> Names;
      ReadStrings(R, Names);
      break;
    }
    case 8: TVXLVariableDataReply().Read(R); break;
    case 9: {
      TVXLStoreFilesList List;
      ReadStoreFilesList(R, List);
      break;
    }
    case 10: (void)R.Int64(); break;
    case 11: {
      const int32_t N = ReadByteBlockCount(R);
      std::vector<uint8_t> Block(static_cast<size_t>(N));
      R.Stream().ReadRaw(Block.data(), N);
      break;
    }
    case 12: (void)R.Int32(); break;
    case 13: (void)R.String(); break;
    case 14: (void)R.Float64(); break;
    case 15: (void)R.Boolean(); break;
    default: TVXLResultHead().Read(R); break;
  }
}

// Inputs whose frame was accepted and decoded without an error.
inline int64_t DecodedFrames = 0;

inline int FuzzWireInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 + 16) return 0;
  TFuzzContext& C = Context();
  const uint8_t Options = Data[0];
  const uint8_t Kind = Data[1];
  TFuzzCommsManager& M = (Options & 1) ? C.Server : C.Client;
  M.Encrypted = (Options & 2) != 0;
  M.LoggedIn = (Options & 4) != 0;
  M.Handshake = (Options & 8) != 0;
  M.AdoptCompression = (Options & 16) != 0;
  M.MaxFrameSize = FuzzFrameBound;
  M.Compression = 0;
  const Decimal Version = FuzzVersions[(Options >> 5) & 3];

  // The frame as it would stand in the receive buffer.
  const size_t Tail = Size - 2;
  const size_t FrameSize = std::min<size_t>(TVXLDigest::DigestSize + Tail, static_cast<size_t>(M.FrameBound()));
  TVXLCommsMemoryStream& Frame = M.ReceiveStream();
  Frame.Reset();
  const int32_t Padded = static_cast<int32_t>((FrameSize + 7) / 8 * 8);
  Frame.SetSize(Padded);
  uint8_t* Bytes = Frame.GetBuffer().data();
  std::memset(Bytes, 0, static_cast<size_t>(Padded));
  std::memcpy(Bytes, M.Settings().GetSignatureDigest().Digest().data(), TVXLDigest::DigestSize);
  std::memcpy(Bytes + TVXLDigest::DigestSize, Data + 2, FrameSize - TVXLDigest::DigestSize);
  if (!(Options & 128)) {
    const int32_t Unpadded = static_cast<int32_t>(std::max<size_t>(FrameSize, VXLFrameHeaderSize));
    const int32_t TruePadded = std::max(Padded, int32_t{VXLFrameHeaderSize});
    Frame.SetSize(TruePadded);
    Bytes = Frame.GetBuffer().data();
    std::memcpy(Bytes + 16, &TruePadded, 4);
    std::memcpy(Bytes + 20, &Unpadded, 4);
  }
  try {
    Frame.ReadHeader(M.FrameBound());
    // A receiver reads exactly the padded size: a frame that announces more
    // waits for bytes that never come, one that announces less leaves the
    // rest for the next frame.
    if (Frame.PaddedSize != Frame.GetSize()) return 0;
    M.ProcessReceived();
    TVXLWireReader Reader(M.CurrentStream(), M.Side());
    if (M.Side() == wsServer)
      DecodeRequest(Frame.Code, Reader, Version);
    else
      DecodeReply(Frame.Code, Kind, Reader, Version, C.OutputParams);
    ++DecodedFrames;
  } catch (const EVXLException&) {
  } catch (const EVXLPlatformError&) {
  }
  return 0;
}

}  // namespace vxl::wirefuzz
