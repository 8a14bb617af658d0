// A fixed-seed fuzz pass of a fixed count of inputs over frame, request and reply
// decoding: well-formed frames of every message kind, mutated the way a
// coverage-guided fuzzer would, fed to the harness that the fuzz-wire target
// runs under libFuzzer. Under the sanitizers any fault, leak or escaped
// exception fails it, and no input may make the receiver hold much more
// than its frame bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "remote/vxlwirefuzz.h"
#include "remote/vxlwiretest.h"

namespace vxl::wirefuzz {
namespace wirefuzz_test {
namespace {

using TInput = std::vector<uint8_t>;

// Mutated inputs of the fixed-seed pass.
constexpr int64_t DefaultFuzzRuns = 20000;

// The harness input for a frame that Sender prepared.
TInput InputOf(TVXLCommsManager& Sender, uint8_t Options, uint8_t Kind) {
  // The input is two control bytes, Options and Kind, followed by the prepared frame without its
  // leading DigestSize bytes. The end comes from GetSize(), not from the buffer's own end, so
  // bytes beyond the stream's content do not slip in.
  TVXLCommsMemoryStream& S = Sender.SendStream();
  TInput In{Options, Kind};
  In.insert(In.end(), S.GetBuffer().begin() + TVXLDigest::DigestSize, S.GetBuffer().begin() + S.GetSize());
  return In;
}

// Builds three inputs for each message of the table, in table order, with one Sender for all of
// them. The lambdas hold references to Params, Token, Block, Files and the shared context, which
// is sound because they all run before the function returns.
std::vector<TInput> SeedCorpus() {
  TFuzzContext& C = Context();
  TFuzzCommsManager Sender(C.Settings, C.Compressor, wsClient);
  TVXLParamValues Params;
  // The returned pointer is used after Params.Add has taken the object, so the caller fills in the
  // value of the parameter that is already in the list. One parameter of each direction is added,
  // each with another data type.
  auto Add = [&Params](int32_t Type, int32_t ParamType) {
    auto* P = new TVXLParamValue();
    P->SetName("P");
    P->SetDataType(Type);
    P->SetParamType(ParamType);
    Params.Add(P);
    return P;
  };
  Add(DataTypeInteger, ptInput)->SetAsInteger(8005);
  Add(DataTypeCharacter, ptInputOutput)->SetAsString("Job");
  Add(DataTypeFloat, ptOutput)->SetAsFloat(2.5);
  Add(DataTypeBoolean, ptResult)->SetAsBoolean(true);

  // ToServer becomes bit 0 of the options byte, Code goes to BeginMessage, and Kind is the second
  // byte of the input. Write adds only the body of the message.
  struct TMessage {
    bool ToServer;
    int32_t Code;
    uint8_t Kind;
    std::function<void(TVXLMemoryStream&)> Write;
  };
  TVXLStoreFilesList Files;
  auto F = std::make_unique<TVXLStoreFile>();
  F->Kind = sfUpdate;
  F->Name = "U.VXLUpd";
  F->SetTableCount(1);
  Files.Add(std::move(F));
  const uint8_t Block[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const TVXLSessionToken Token = NewSessionToken();

  const std::vector<TMessage> Messages = {
      {true, rcConnectSession, 0, [](TVXLMemoryStream& S) { TVXLConnectRequest{}.Write(S, VXLVersion202); }},
      {true, rcLoginToSession, 0, [](TVXLMemoryStream& S) { TVXLLoginRequest{"Administrator", "pw"}.Write(S); }},
      {true, rcReconnectSession, 0,
       [&](TVXLMemoryStream& S) {
         TVXLReconnectRequest R;
         R.Sign(Token, 1);
         R.Write(S);
       }},
      {true, rcOpenDatabase, 0, [](TVXLMemoryStream& S) { TVXLOpenRequest{"UDFTest", 1}.Write(S); }},
      {true, rcStartTransaction, 0, [](TVXLMemoryStream& S) { TVXLStartTransactionRequest{1, {"Job", "X"}}.Write(S); }},
      {true, rcCommitTransaction, 0, [](TVXLMemoryStream& S) { TVXLCommitRequest{1, true, false}.Write(S); }},
      {true, rcOpenTable, 0, [](TVXLMemoryStream& S) { TVXLOpenTableRequest{1, "", "Job", false, false}.Write(S); }},
      {true, rcPrepareStatement, 0,
       [](TVXLMemoryStream& S) { TVXLHandleTextRequest{1, "SELECT * FROM Job WHERE ID = :P"}.Write(S); }},
      {true, rcCopyFileInStore, 0, [](TVXLMemoryStream& S) { TVXLHandleNamesRequest{1, "A", "B"}.Write(S); }},
      {true, rcReadFileFromStore, 0, [](TVXLMemoryStream& S) { TVXLHandleIntRequest{1, 65536}.Write(S); }},
      {true, rcWriteFileToStore, 0,
       [&](TVXLMemoryStream& S) {
         S.WriteInt32(1);
         WriteByteBlock(S, Block, sizeof Block);
       }},
      {true, rcExecuteStatement, 0,
       [&](TVXLMemoryStream& S) { TVXLExecuteStatementRequest{1, true, true, true, true, true, true}.Write(S, Params); }},
      {true, rcExecuteProcedure, 0,
       [&](TVXLMemoryStream& S) { TVXLExecuteRoutineRequest{1, true, false, true}.Write(S, Params, true); }},
      {true, rcDebugScript, 0,
       [&](TVXLMemoryStream& S) { TVXLDebugScriptRequest{1, true, true, true, true, true}.Write(S, Params, VXLVersion202); }},
      {true, rcLoginCallbackResponse, 0, [](TVXLMemoryStream& S) { TVXLLoginCallback{true, "u", "p", true}.Write(S, true); }},
      {true, rcFreeCursor, 0, [](TVXLMemoryStream& S) { S.WriteInt32(5); }},
      {false, 0, 0, [](TVXLMemoryStream& S) { TVXLConnectReply{VXLProtocolVersion, 6, "VXLSRV", 12}.Write(S); }},
      {false, 0, 0,
       [&](TVXLMemoryStream& S) { TVXLConnectReply{VXLProtocolVersion, 6, "VXLSRV", 12, true, Token}.Write(S); }},
      {true, rcLoginToSession, 0,
       [&](TVXLMemoryStream& S) { TVXLLoginRequest{"Administrator", "pw", true, Token}.Write(S); }},
      {false, 0, 1, [&](TVXLMemoryStream& S) { WriteSessionToken(S, Token); }},
      {false, 0, 2, [&](TVXLMemoryStream& S) { TVXLPrepareReply{3}.Write(S, Params); }},
      {false, 0, 3, [](TVXLMemoryStream& S) { TVXLOpenTableReply{4, true}.Write(S, VXLVersion202); }},
      {false, 0, 4,
       [&](TVXLMemoryStream& S) {
         TVXLExecuteStatementReply{true, "plan", 3, 20, {9, "Result", true, false}}.Write(S, C.OutputParams, VXLVersion202);
       }},
      {false, 0, 5,
       [&](TVXLMemoryStream& S) { TVXLExecuteRoutineReply{20, {0, "", false, false}}.Write(S, C.OutputParams, VXLVersion202); }},
      {false, 0, 7, [](TVXLMemoryStream& S) { WriteStrings(S, {"A", "B", "C"}); }},
      {false, 0, 8, [](TVXLMemoryStream& S) { TVXLVariableDataReply{"X", 1, 2, 3, "INTEGER", 1, "42"}.Write(S); }},
      {false, 0, 9, [&](TVXLMemoryStream& S) { Files.SaveToStream(S); }},
      {false, 0, 11, [&](TVXLMemoryStream& S) { WriteByteBlock(S, Block, sizeof Block); }},
      {false, 0, 16, [](TVXLMemoryStream& S) { TVXLResultHead{7, "Cursor", false, true}.Write(S); }},
      {false, 1103, 0,
       [](TVXLMemoryStream& S) { TVXLErrorReply{"An invalid or unknown request was sent to the server"}.Write(S, VXLVersion202); }},
      {false, cbLogin, 0, [](TVXLMemoryStream& S) { TVXLLoginCallback{false, "u", "p", true}.Write(S, false); }},
      {false, cbDebugPause, 0, [](TVXLMemoryStream& S) { TVXLDebugPauseCallback{4, 100, "Stopped", 1, 2}.Write(S); }},
  };

  std::vector<TInput> Corpus;
  for (const TMessage& M : Messages) {
    // Plain, compressed, and enciphered and compressed; peers of 2.02.
    for (int Variant = 0; Variant < 3; ++Variant) {
      // Both switches are set anew on every pass, because the one Sender keeps them from the
      // variant before. Variant 0 has neither, 1 has compression 6 alone, and 2 has compression 6
      // with encryption.
      Sender.Encrypted = Variant == 2;
      Sender.Compression = Variant == 0 ? 0 : 6;
      Sender.BeginMessage(M.Code);
      M.Write(Sender.CurrentStream());
      // Give compression something to do.
      if (Variant > 0) Sender.CurrentStream().WriteString(std::string(1500, 'z'));
      Sender.PrepareSend();
      // Bit 0 is the direction and bit 1 the encryption; 4 and 3 << 5 (96) are set in every seed.
      // A plain message to the server gives 1 + 4 + 96 = 101, its enciphered variant 103, and its
      // compressed variant 229 once 128 is added below.
      uint8_t Options = static_cast<uint8_t>((M.ToServer ? 1 : 0) | (Sender.Encrypted ? 2 : 0) | 4 | (3 << 5));
      if (Variant == 1) Options |= 128;  // the sizes as sent
      Corpus.push_back(InputOf(Sender, Options, M.Kind));
    }
  }
  return Corpus;
}

// One mutation of the kinds a fuzzer tries most.
void Mutate(TInput& In, std::mt19937& Rng, const std::vector<TInput>& Corpus) {
  // Gives an index from 0 to N - 1. An N of 0 is treated as 1, which avoids a division by zero and
  // yields 0, so a caller that indexes with the result must check for an empty container itself.
  auto Pick = [&Rng](size_t N) { return static_cast<size_t>(Rng() % (N == 0 ? 1 : N)); };
  static const uint32_t Interesting[] = {0,          1,          7,          8,          16,         17,
                                         31,         32,         40,         41,         1024,       65536,
                                         65544,      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFFFFF8, 1u << 20};
  switch (Rng() % 8) {
    case 0:
      if (!In.empty()) In[Pick(In.size())] ^= static_cast<uint8_t>(1u << (Rng() % 8));
      break;
    case 1:
      if (!In.empty()) In[Pick(In.size())] = static_cast<uint8_t>(Rng());
      break;
    case 2:
      // A start is picked from 0 to size - 4, so the four bytes fit: with 10 bytes the last start
      // is 6. The memcpy is needed because that start may not be aligned for a uint32_t.
      if (In.size() >= 4) {
        const uint32_t V = Interesting[Pick(std::size(Interesting))];
        std::memcpy(In.data() + Pick(In.size() - 3), &V, 4);
      }
      break;
    case 3: {
      // The + 1 lets the new bytes also go at the very end, and makes the case work on an empty
      // input. Between 1 and 16 bytes are inserted, each at the same position, so they end up in
      // the reverse of the order drawn.
      const size_t At = Pick(In.size() + 1);
      const size_t N = 1 + Pick(16);
      for (size_t I = 0; I < N; ++I) In.insert(In.begin() + static_cast<std::ptrdiff_t>(At), static_cast<uint8_t>(Rng()));
      break;
    }
    case 4:
      // Erasing starts at index 2 or later, which keeps the two control bytes. The count is cut to
      // what is left: with 10 bytes and At = 8, at most 2 go, whatever Pick(32) gave.
      if (In.size() > 2) {
        const size_t At = 2 + Pick(In.size() - 2);
        const size_t N = std::min(In.size() - At, 1 + Pick(32));
        In.erase(In.begin() + static_cast<std::ptrdiff_t>(At), In.begin() + static_cast<std::ptrdiff_t>(At + N));
      }
      break;
    case 5:
      // The new size is at most the old one, so this only shortens, possibly to nothing. Later
      // mutations of the same input therefore have to cope with an empty vector.
      In.resize(Pick(In.size() + 1));
      break;
    case 6: {
      const TInput& Other = Corpus[Pick(Corpus.size())];
      // Splices the tail of another seed onto this input. The first 18 bytes stay: the two control
      // bytes and as many as the four 32-bit fields that RawFrame writes after the digest. Both
      // sizes must exceed 18, or the subtraction below would leave no range to pick from. With
      // sizes 40 and 100 the cut lies from 18 to 39, and the result is as long as the other seed,
      // 100 bytes.
      if (Other.size() > 18 && In.size() > 18) {
        const size_t Cut = 18 + Pick(std::min(In.size(), Other.size()) - 18);
        In.resize(Cut);
        In.insert(In.end(), Other.begin() + static_cast<std::ptrdiff_t>(Cut), Other.end());
      }
      break;
    }
    default:
      if (!In.empty()) In[0] = static_cast<uint8_t>(Rng());  // other side, version, state
      break;
  }
}

TEST(WireFuzz, SeedCorpusDecodesCleanly) {
  const std::vector<TInput> Corpus = SeedCorpus();
  // DecodedFrames is a running count that other tests in the program also advance, so only the
  // difference is compared. It must equal the corpus size exactly: a seed that is turned away
  // before decoding fails the test even though the harness returns 0.
  const int64_t Before = DecodedFrames;
  for (const TInput& In : Corpus) EXPECT_EQ(FuzzWireInput(In.data(), In.size()), 0);
  EXPECT_EQ(DecodedFrames - Before, static_cast<int64_t>(Corpus.size())) << "every seed reaches its decoder";
}

TEST(WireFuzz, FixedSeedMutationsRunCleanAndBounded) {
  // A fixed count of inputs, so that every machine decodes the same ones;
  // VXL_WIRE_FUZZ_RUNS sets another count for a longer run.
  const char* Setting = std::getenv("VXL_WIRE_FUZZ_RUNS");
  // A setting without a leading number makes atoll return 0, so unset, unreadable, zero and
  // negative settings all fall back to the default.
  const int64_t Runs = Setting != nullptr && std::atoll(Setting) > 0 ? std::atoll(Setting) : DefaultFuzzRuns;
  const std::vector<TInput> Corpus = SeedCorpus();
  // The sequence of mt19937 for a given seed is laid down by the C++ standard, whereas that of the
  // library's distributions is not. Reducing raw draws with % keeps the choices the same across
  // standard libraries; adding or removing a draw anywhere shifts all later ones.
  std::mt19937 Rng(20261214u);
  int64_t WorstGrowth = 0;
  const int64_t Before = DecodedFrames;
  for (int64_t Run = 0; Run < Runs; ++Run) {
    // Works on a copy, since the corpus must stay unchanged as the starting point of later runs
    // and as the source of splices.
    TInput In = Corpus[Rng() % Corpus.size()];
    // One to four mutations are stacked on the same input, each seeing the result of the one
    // before.
    const int Mutations = 1 + static_cast<int>(Rng() % 4);
    for (int I = 0; I < Mutations; ++I) Mutate(In, Rng, Corpus);
    // Only the harness call is measured. The input is copied and mutated beforehand, so its own
    // memory counts as held before and does not add to the growth.
    const int64_t Growth = wiretest::PeakGrowthDuring([&] { FuzzWireInput(In.data(), In.size()); });
    WorstGrowth = std::max(WorstGrowth, Growth);
  }
  // Mutants that no decoder reached would test only the frame checks.
  EXPECT_GT(DecodedFrames - Before, 0) << "inputs that reached a decoder";
  RecordProperty("runs", static_cast<int>(Runs));
  // Frame buffer, work buffer and decoded values of one frame of at most
  // the bound, with room for vector growth.
  EXPECT_LT(WorstGrowth, 6 * int64_t{FuzzFrameBound});
}

}  // namespace
}  // namespace wirefuzz_test
}  // namespace vxl::wirefuzz
