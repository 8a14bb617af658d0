/*
 * Checks an MD5 digest and a Blowfish cipher against known vectors, then checks how both behave at
 * their edges. Expected values are kept as hex text: FromHex turns keys and blocks into bytes, the
 * class under test works on them, and ToHex turns the result back into text for comparison. A
 * digest is driven either by a single DigestString or by Update calls closed with Final, with Init
 * between messages. A cipher needs Initialize first and then changes blocks in place; chained
 * calls depend on their order, and ResetChain must precede a new pass.
 */
#include "foundation/vxldigest.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/vxlmemstream.h"

namespace vxl {
namespace digest_test {
namespace {

// Takes two digits at a time in either case, so "F0E1" gives 240, 225. A lone last digit is
// dropped, and a pair that starts with no hex digit makes std::stoi throw.
TVXLBytes FromHex(std::string_view Hex) {
  TVXLBytes Bytes;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(Hex.substr(I, 2)), nullptr, 16)));
  }
  return Bytes;
}

// Emits lower-case digits, high nibble first, so 0xA5 becomes "a5". Tables written in upper case
// must be compared through Upper.
std::string ToHex(const TVXLBytes& Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Hex;
  for (const uint8_t B : Bytes) {
    Hex += Digits[B >> 4];
    Hex += Digits[B & 15];
  }
  return Hex;
}

// --------------------------------------------------------------------- MD5

// The test suite of RFC 1321.
const struct {
  const char* Text;
  // Must be lower case, because it is compared directly with what ToHex returns.
  const char* Digest;
} Rfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(TVXLDigest, Rfc1321TestSuite) {
  // One object serves all the cases, so this also shows that DigestString starts afresh and
  // carries nothing over from the previous text.
  TVXLDigest D;
  for (const auto& C : Rfc1321Suite) {
    D.DigestString(C.Text);
    EXPECT_EQ(ToHex(D.Digest()), C.Digest) << '"' << C.Text << '"';
  }
}

// MD5 appends one 0x80 byte and an 8-byte length. With 55 bytes these just fill the 64-byte block
// (55 + 1 + 8); with 56 they spill into a second block; with 64 the padding needs a block of its
// own.
TEST(TVXLDigest, PaddingBoundariesAndHighBytes) {
  // Lengths around the 56-byte padding limit and the 64-byte block, and bytes
  // above 0x7F (the digest works on bytes, never on signed characters).
  const struct {
    std::string Text;
    const char* Digest;
  } Cases[] = {
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
      {"\xE9\xFF\x80", "368cbff5d53e167c11547c6909c4429a"},
  };
  TVXLDigest D;
  for (const auto& C : Cases) {
    D.DigestString(C.Text);
    EXPECT_EQ(ToHex(D.Digest()), C.Digest) << C.Text.size();
  }
}

TEST(TVXLDigest, UpdateInPiecesMatchesOneGo) {
  const std::string Text(200, 'q');
  TVXLDigest Whole;
  Whole.DigestString(Text);
  // The sizes leave the internal block partly filled in different ways: 63 and 65 drift across the
  // 64-byte boundary, 64 hits it exactly, and 199 leaves one byte for a second call.
  for (const int32_t Piece : {1, 7, 63, 64, 65, 199}) {
    TVXLDigest D;
    const TVXLBytes Bytes(Text.begin(), Text.end());
    for (size_t At = 0; At < Bytes.size(); At += static_cast<size_t>(Piece)) {
      // The minimum shortens the last piece: with 7, the piece starting at 196 holds only 4 bytes.
      // Without it the range would run past the end of Bytes.
      const TVXLBytes Part(Bytes.begin() + At, Bytes.begin() + std::min(Bytes.size(), At + Piece));
      D.Update(Part, static_cast<int32_t>(Part.size()));
    }
    // Update alone leaves the message open; Final adds the padding and length, so it has to run
    // before the digest is compared.
    D.Final();
    EXPECT_TRUE(D.IsEqual(Whole)) << Piece;
  }
  // Count takes only the first bytes; beyond the data it is cut.
  TVXLDigest D;
  // With a count of 3 the 'd' is ignored, so the expected value is the digest of "abc" from the
  // table above.
  D.Update(TVXLBytes{'a', 'b', 'c', 'd'}, 3);
  D.Final();
  EXPECT_EQ(ToHex(D.Digest()), "900150983cd24fb0d6963f7d28e17f72");
  D.Init();
  D.Update(TVXLBytes{'a', 'b', 'c'}, 100);
  D.Final();
  EXPECT_EQ(ToHex(D.Digest()), "900150983cd24fb0d6963f7d28e17f72");
}

// A new digest reads as 16 zero bytes, and Init returns a finished one to that state. The case
// sensitivity concerns the hashed text: "a" and "A" are different bytes and so give different
// digests.
TEST(TVXLDigest, InitClearsAndEqualityIsCaseSensitive) {
  TVXLDigest D;
  EXPECT_EQ(D.Digest(), TVXLBytes(16, 0));
  D.DigestString("abc");
  D.Init();
  EXPECT_EQ(D.Digest(), TVXLBytes(16, 0));

  TVXLDigest A1, A2, Upper;
  A1.DigestString("a");
  A2.DigestString("a");
  Upper.DigestString("A");
  EXPECT_TRUE(A1.IsEqual(A2));
  EXPECT_FALSE(A1.IsEqual(Upper));
  Upper.Assign(A1);
  EXPECT_TRUE(Upper.IsEqual(A1));
}

TEST(TVXLDigest, StreamsAsSixteenRawBytes) {
  TVXLDigest D;
  D.DigestString("abc");
  TVXLMemoryStream S;
  D.WriteToStream(S);
  EXPECT_EQ(S.GetSize(), 16);
  EXPECT_EQ(TVXLBytes(S.GetBuffer().begin(), S.GetBuffer().begin() + 16), D.Digest());

  // Rewinds so that the read starts at the first digest byte rather than where writing stopped.
  S.SetPosition(0);
  TVXLDigest Back;
  Back.ReadFromStream(S);
  EXPECT_TRUE(Back.IsEqual(D));

  // A short stream replaces only the bytes it has.
  S.SetSize(10);
  S.SetPosition(0);
  TVXLDigest Other;
  Other.DigestString("x");
  // A copy, taken before the read overwrites part of Other; the last six bytes are checked against
  // it.
  const TVXLBytes Before = Other.Digest();
  Other.ReadFromStream(S);
  // Bytes 0 to 9 must come from the stream and 10 to 15 from the digest of "x". Each range is
  // built from two Digest() calls, which is valid only while both refer to the same container.
  EXPECT_EQ(TVXLBytes(Other.Digest().begin(), Other.Digest().begin() + 10),
            TVXLBytes(D.Digest().begin(), D.Digest().begin() + 10));
  EXPECT_EQ(TVXLBytes(Other.Digest().begin() + 10, Other.Digest().end()),
            TVXLBytes(Before.begin() + 10, Before.end()));
}

// ---------------------------------------------------------------- Blowfish

// The published electronic-codebook test vectors: key, plaintext, ciphertext.
const struct {
  const char* Key;
  const char* Plain;
  const char* Cipher;
} EcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The cast to unsigned char matters because std::toupper is undefined for negative values other
// than EOF.
std::string Upper(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Text;
}

TEST(TVXLBlowfish, PublishedEcbVectors) {
  TVXLBlowfish B;
  for (const auto& V : EcbVectors) {
    // The same object is keyed again for each vector, so Initialize must replace the whole key
    // schedule; any remnant of the earlier key would spoil the next ciphertext.
    B.Initialize(FromHex(V.Key), 8);
    TVXLBytes Block = FromHex(V.Plain);
    B.EncryptBlock(Block, 0);
    EXPECT_EQ(Upper(ToHex(Block)), V.Cipher) << V.Key;
    // Decrypts the ciphertext just produced in the same buffer, so a match with Plain proves the
    // round trip.
    B.DecryptBlock(Block, 0);
    EXPECT_EQ(Upper(ToHex(Block)), V.Plain) << V.Key;
  }
}

// Keys of 1 to 24 bytes, the leading bytes of one long key; the 16-byte case
// is the key length the engine always uses.
TEST(TVXLBlowfish, PublishedVariableKeyLengthVectors) {
  const TVXLBytes Key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  // Entry Length - 1 belongs to a key of Length bytes. The index is unchecked, so the table and
  // the loop bound of 24 must change together.
  const char* Ciphers[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
      "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
      "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
      "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  TVXLBlowfish B;
  for (int32_t Length = 1; Length <= 24; ++Length) {
    // Length, not the size of Key, decides how much of the key is used: 1 takes only F0, 2 takes
    // F0E1, and so on.
    B.Initialize(Key, Length);
    TVXLBytes Block = FromHex("FEDCBA9876543210");
    B.EncryptBlock(Block, 0);
    EXPECT_EQ(Upper(ToHex(Block)), Ciphers[Length - 1]) << Length;
  }
}

// The published chaining vector: a 16-byte key, a given IV, 32 bytes.
TEST(TVXLBlowfish, PublishedCbcVector) {
  const TVXLBytes Key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const TVXLBytes IV = FromHex("FEDCBA9876543210");
  const TVXLBytes Plain = FromHex("37363534333231204E6F77206973207468652074696D6520666F722000000000");
  const std::string Cipher = "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC";
  TVXLBlowfish B;
  B.Initialize(Key, 16, IV.data());
  TVXLBytes Data = Plain;
  // Offsets must ascend 0, 8, 16, 24, since each block is mixed with the ciphertext of the one
  // before it.
  for (int32_t At = 0; At < 32; At += 8) B.EncryptCBC(Data, At);
  EXPECT_EQ(Upper(ToHex(Data)), Cipher);
  // Encryption has moved the chain on to the last ciphertext block. Decryption must begin from the
  // IV given to Initialize, or the first block would not come back as Plain.
  B.ResetChain();
  for (int32_t At = 0; At < 32; At += 8) B.DecryptCBC(Data, At);
  EXPECT_EQ(Data, Plain);
}

TEST(TVXLBlowfish, ChainStartsFromZeroIVAndRestartsOnReset) {
  TVXLDigest Key;
  Key.DigestString("password");
  TVXLBlowfish Chained, Plain;
  Chained.Initialize(Key.Digest(), 16);
  Plain.Initialize(Key.Digest(), 16);

  // With a zero IV the first chained block is the block's plain encipherment.
  TVXLBytes A = FromHex("00112233445566770011223344556677");
  // Copied before A is encrypted in place, so both ciphers start from the same plaintext.
  TVXLBytes B = A;
  Chained.EncryptCBC(A, 0);
  Plain.EncryptBlock(B, 0);
  EXPECT_EQ(TVXLBytes(A.begin(), A.begin() + 8), TVXLBytes(B.begin(), B.begin() + 8));
  Chained.EncryptCBC(A, 8);  // the same plaintext, chained: another ciphertext
  // Both halves of A began as 0011223344556677, so without chaining they would have encrypted to
  // equal blocks.
  EXPECT_NE(TVXLBytes(A.begin(), A.begin() + 8), TVXLBytes(A.begin() + 8, A.end()));

  // After the reset, the same first plaintext block must again give the ciphertext it gave at the
  // start of the chain.
  Chained.ResetChain();
  TVXLBytes C = FromHex("0011223344556677");
  Chained.EncryptCBC(C, 0);
  EXPECT_EQ(C, TVXLBytes(B.begin(), B.begin() + 8));
}

TEST(TVXLBlowfish, BlocksOutsideTheBufferAreLeftAlone) {
  TVXLBlowfish B;
  B.Initialize(TVXLBytes(16, 7), 16);
  TVXLBytes Data(12, 0x55);
  // An 8-byte block fits in 12 bytes only at offsets 0 to 4. These values lie before the start,
  // one past the last fit (5 leaves 7 bytes), exactly at the end, and far beyond it.
  for (const int32_t Offset : {-1, 5, 12, 100}) {
    B.EncryptBlock(Data, Offset);
    B.DecryptBlock(Data, Offset);
    B.EncryptCBC(Data, Offset);
    B.DecryptCBC(Data, Offset);
    const uint8_t Ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    TVXLBlowfish::XorBlock(Data, Offset, Ones);
  }
  EXPECT_EQ(Data, TVXLBytes(12, 0x55));
  const uint8_t Mask[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0x0F};
  // Offset 4 is the last that fits, covering bytes 4 to 11. Byte 4 becomes 0x55 ^ 0xFF = 0xAA and
  // byte 11 becomes 0x55 ^ 0x0F = 0x5A; the zero mask bytes leave the rest as they were.
  TVXLBlowfish::XorBlock(Data, 4, Mask);
  EXPECT_EQ(Data, FromHex("55555555AA5555555555555A"));
}

}  // namespace
}  // namespace digest_test
}  // namespace vxl
