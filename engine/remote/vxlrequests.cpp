/*
 * Turns protocol messages into frame bodies and back, field by field in a fixed order, so a Write
 * and its Read must change together. Fields reach the structs through TVXLWireReader, which holds
 * lengths and counts to the bytes left. Parameter lists and store file lists go through two
 * passes: a check walks the raw bytes and puts the position back, then the object's own loader
 * reads them. Optional fields depend either on the peer's version or on the bytes that remain, so
 * what is detected by remaining bytes has to stay at the end. The token functions derive reconnect
 * proofs, follow-on tokens and login callback proofs from one keyed MAC, SessionMac, over labelled
 * data.
 */
#include "remote/vxlrequests.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "foundation/vxlthread.h"
#include "model/vxlstoremgr.h"
#include "sql/vxldatatype.h"

namespace vxl {

// Declared noreturn, so both raises must throw; the first one throwing is also what keeps a server
// from reaching the client's message.
void RaiseMalformedFrame(TVXLWireSide Side, std::string_view Detail) {
  if (Side == wsServer) RaiseVXLError(VXLErrorInvalidRequest, "An invalid or unknown request was sent to the server");
  RaiseVXLError(VXLErrorConnectionLost, "The reply received from the server is malformed (%s)", {Detail});
}

// ------------------------------------------------------------- TVXLWireReader

namespace {

// Raises the malformed error unless Count more bytes are left.
void Need(TVXLWireReader& Reader, int32_t Count) {
  // Fixed-width reads past the end quietly give 0, so a check that walks a record has to ask for
  // the bytes itself.
  if (!Reader.Has(Count)) Reader.RaiseMalformed("A field is cut short");
}

void Skip(TVXLWireReader& Reader, int32_t Count) {
  Need(Reader, Count);
  Reader.Stream().Seek(Count, SeekFromCurrent);
}

// Length alone takes a missing prefix as an empty string; the Need before it makes that an error
// inside a checked record.
void SkipString(TVXLWireReader& Reader) {
  Need(Reader, 4);
  Skip(Reader, Reader.Length());
}

// Restores a stream position on every way out of a check.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TVXLMemoryStream& Stream) : Stream_(Stream), Saved_(Stream.GetPosition()) {}
  ~TPositionKeeper() { Stream_.SetPosition(Saved_); }
  // A copy would move the stream back a second time when its own scope ended.
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TVXLMemoryStream& Stream_;
  int64_t Saved_;
};

// The smallest parameter record: six Int32 fields, the name's length and the
// value's NULL flag.
constexpr int32_t MinParamRecord = 6 * 4 + 4 + 1;

}  // namespace

int32_t TVXLWireReader::Length() {
  if (!Has(4)) return 0;
  // The prefix is consumed before the comparison, so N is held against the bytes behind it: with
  // 10 bytes left and a prefix of 7, 6 remain and the length is refused.
  const int32_t N = Stream_.ReadInt32();
  if (N < 0 || N > Remaining()) RaiseMalformed("A length exceeds the bytes left");
  return N;
}

void TVXLWireReader::String(std::string& Value) {
  const int32_t N = Length();
  // The bytes are copied straight out of the stream's buffer, and Length must run first because it
  // moves the position to the first of them. An empty string takes the literal, so no pointer at
  // the buffer's end is used.
  Value.assign(N > 0 ? reinterpret_cast<const char*>(Stream_.GetBuffer().data() + Stream_.GetPosition()) : "",
               static_cast<size_t>(N));
  // The copy did not move the stream; without this step the next field would be read from the
  // text.
  Stream_.Seek(N, SeekFromCurrent);
}

std::string TVXLWireReader::String() {
  std::string Value;
  String(Value);
  return Value;
}

void TVXLWireReader::Bytes(TVXLBytes& Value) {
  const int32_t N = Length();
  const uint8_t* Data = Stream_.GetBuffer().data() + Stream_.GetPosition();
  Value.assign(Data, Data + N);
  Stream_.Seek(N, SeekFromCurrent);
}

int32_t TVXLWireReader::Count(int32_t MinItemBytes) {
  if (!Has(4)) return 0;
  const int32_t N = Stream_.ReadInt32();
  // The product is taken in 64 bits: 536870912 items of 8 bytes would wrap to 0 in 32 bits and
  // pass. A minimum below 1 counts as 1, so the count stays bounded by the bytes left.
  if (N < 0 || (N > 0 && int64_t{N} * (MinItemBytes < 1 ? 1 : MinItemBytes) > Remaining()))
    RaiseMalformed("A count exceeds the bytes left");
  return N;
}

// Steps over one value by the width its type has on the wire, raising if the bytes run out. The
// widths have to match what the parameter loaders read, or the check and the load drift apart.
void TVXLWireReader::SkipValue(int32_t DataType) {
  Need(*this, 1);
  if (Boolean()) return;  // NULL: the flag alone
  switch (DataType) {
    case DataTypeCharacter:
    case DataTypeBytes:
    case DataTypeLargeObject: SkipString(*this); break;
    case DataTypeBoolean: Skip(*this, 1); break;
    case DataTypeSmallInt: Skip(*this, 2); break;
    case DataTypeInteger:
    case DataTypeDate:
    case DataTypeTime:
    case DataTypeYearMonthInterval: Skip(*this, 4); break;
    case DataTypeBigInt:
    case DataTypeTimestamp:
    case DataTypeDayTimeInterval:
    case DataTypeFloat:
    case DataTypeDecimal: Skip(*this, 8); break;
    // A type without a case moves past its NULL flag alone.
    default: break;
  }
}

// Walks the list as the loader will and raises before anything is loaded. The full form names each
// parameter's type in the stream; the output form holds bare values, so the types come from
// Params. The keeper puts the position back on return and on a raise.
void TVXLWireReader::CheckParams(TVXLParamValues* Params, bool Output) {
  TPositionKeeper Keeper(Stream_);
  if (Output) {
    if (Params == nullptr) return;
    // Input parameters have no value in the output form and are passed over. Params must therefore
    // already hold the same parameters, in the same order, as the peer that wrote the reply.
    for (int32_t I = 0; I < Params->GetCount(); ++I)
      if (TVXLParamValue* Param = Params->GetParam(I); Param && IsOutputParamType(Param->GetParamType()))
        SkipValue(Param->GetDataType());
    return;
  }
  // A record takes at least 29 bytes, so 100 bytes after the count allow 3 records (87) but not 4
  // (116). A missing count reads 0 and the list passes as empty.
  const int32_t N = Count(MinParamRecord);
  for (int32_t I = 0; I < N; ++I) {
    Skip(*this, 4);  // parameter type
    SkipString(*this);
    // Covers the data type (4) and the four fields after it (16); without it a missing type would
    // read as 0 instead of raising.
    Need(*this, 20);
    const int32_t DataType = Int32();
    // Comes before SkipValue, which picks the value's width from this type.
    if (DataType < DataTypeUnknown || DataType > DataTypeMax) RaiseMalformed("An unknown data type");
    Skip(*this, 16);  // subtype, size, scale, collation
    SkipValue(DataType);
  }
}

// -------------------------------------------------------------- session token

TVXLSessionToken NewSessionToken() {
  TVXLSessionToken Token{};
  size_t Got = 0;
  // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop goes on
  // from Got until the token is full. Another error throws, so a partly filled token is not
  // returned.
  while (Got < Token.size()) {
    const ssize_t N = getrandom(Token.data() + Got, Token.size() - Got, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EVXLPlatformError(SystemErrorMessage(errno));
    }
    Got += static_cast<size_t>(N);
  }
  return Token;
}

bool SameSessionToken(const TVXLSessionToken& A, const TVXLSessionToken& B) {
  uint8_t Difference = 0;
  // Differences are gathered with OR and the loop has no early exit: once a byte pair differs, say
  // 0x0F and 0x0E giving 1, that bit stays set to the end.
  for (size_t I = 0; I < A.size(); ++I) Difference |= static_cast<uint8_t>(A[I] ^ B[I]);
  return Difference == 0;
}

void WriteSessionToken(TVXLMemoryStream& Stream, const TVXLSessionToken& Token) {
  // The length prefix makes this a byte string of 4 + 16 = 20 bytes, the form ReadSessionToken
  // expects. The login mark is followed by the raw 16 bytes instead, so the two forms are not
  // interchangeable.
  Stream.WriteInt32(static_cast<int32_t>(Token.size()));
  Stream.WriteRaw(Token.data(), static_cast<int32_t>(Token.size()));
}

// Token is left as it was when the result is false. A byte string of another length is still
// consumed, and a length beyond the bytes left raises instead of returning false.
bool ReadSessionToken(TVXLWireReader& Reader, TVXLSessionToken& Token) {
  if (!Reader.Has(4)) return false;
  TVXLBytes Bytes;
  Reader.Bytes(Bytes);
  if (Bytes.size() != Token.size()) return false;
  std::copy(Bytes.begin(), Bytes.end(), Token.begin());
  return true;
}

// Hashes the padded key and Data, then hashes the padded key again with that first digest. The
// 16-byte key is shorter than the 64-byte block, so it is filled up with zeros and never has to be
// hashed down first.
TVXLSessionToken SessionMac(const TVXLSessionToken& Key, const uint8_t* Data, size_t Count) {
  constexpr size_t BlockSize = 64;
  uint8_t Pad[BlockSize];
  auto Keyed = [&](uint8_t With) {
    for (size_t I = 0; I < BlockSize; ++I) Pad[I] = static_cast<uint8_t>((I < Key.size() ? Key[I] : 0) ^ With);
  };
  TVXLDigest Inner;
  Keyed(0x36);
  Inner.Init();
  Inner.UpdateRaw(Pad, BlockSize);
  // With a Count of 0 Data is not touched, so it may be null.
  if (Count > 0) Inner.UpdateRaw(Data, Count);
  Inner.Final();
  TVXLDigest Outer;
  // Pad is shared by both passes; it can be overwritten here because the inner digest has already
  // been finished.
  Keyed(0x5C);
  Outer.Init();
  Outer.UpdateRaw(Pad, BlockSize);
  Outer.UpdateRaw(Inner.Digest().data(), Inner.Digest().size());
  Outer.Final();
  TVXLSessionToken Mac{};
  std::copy(Outer.Digest().begin(), Outer.Digest().end(), Mac.begin());
  return Mac;
}

namespace {

TVXLSessionToken CipherToken(const TVXLSessionToken& Token, const TVXLDigest& Key, bool Encrypting) {
  TVXLBlowfish Cipher;
  Cipher.Initialize(Key.Digest(), static_cast<int32_t>(Key.Digest().size()));
  TVXLBytes Buffer(Token.begin(), Token.end());
  // Blowfish works on 8-byte blocks, so the 16-byte token takes two steps, at 0 and 8, with no
  // padding. In CBC the second block depends on the first, so both directions go through them in
  // this order.
  for (int32_t At = 0; At < static_cast<int32_t>(Buffer.size()); At += TVXLBlowfish::BlockSize) {
    if (Encrypting)
      Cipher.EncryptCBC(Buffer, At);
    else
      Cipher.DecryptCBC(Buffer, At);
  }
  TVXLSessionToken Out{};
  std::copy(Buffer.begin(), Buffer.end(), Out.begin());
  return Out;
}

void PutInt32(TVXLBytes& Out, uint32_t Value) {
  // Lowest byte first whatever the host's byte order: 0x01020304 gives 04 03 02 01. Both ends must
  // feed the MAC identical bytes.
  for (int32_t I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

void PutText(TVXLBytes& Out, const std::string& Text) {
  // The length keeps neighbouring texts apart: "ab" then "c" gives other MAC input than "a" then
  // "bc".
  PutInt32(Out, static_cast<uint32_t>(Text.size()));
  Out.insert(Out.end(), Text.begin(), Text.end());
}

}  // namespace

TVXLSessionToken SealSessionToken(const TVXLSessionToken& Token, const TVXLDigest& Key) {
  return CipherToken(Token, Key, true);
}

// The sealed form has no check value, so a different Key gives different bytes, not a refusal.
TVXLSessionToken OpenSessionToken(const TVXLSessionToken& Sealed, const TVXLDigest& Key) {
  return CipherToken(Sealed, Key, false);
}

// The old token is the MAC key, so both ends reach the new one without sending it, provided they
// pass the same Counter. The label "next" keeps the result apart from a reconnect proof made under
// the same token.
TVXLSessionToken NextSessionToken(const TVXLSessionToken& Token, uint32_t Counter) {
  TVXLBytes Data;
  PutText(Data, "next");
  PutInt32(Data, Counter);
  return SessionMac(Token, Data.data(), Data.size());
}

// ---------------------------------------------------------------- error reply

namespace {

// FrameCode, which picks the frame's code, and Write, which lays out the body, both ask this, so
// the two agree on where the error's code is found.
bool CodeInBody(int32_t Code) {
  return Code == 0 || (Code >= cbLogin && Code <= cbDebugEnd) || Code == VXLErrorCodeInBody;
}

}  // namespace

// The frame has to be sent under this code, not under Code: an error 9002 goes out as 9997 with
// 9002 at the end of its body, while 1101 goes out as 1101.
int32_t TVXLErrorReply::FrameCode() const { return CodeInBody(Code) ? VXLErrorCodeInBody : Code; }

void TVXLErrorReply::Write(TVXLMemoryStream& Stream, Decimal PeerVersion) const {
  Stream.WriteString(Message);
  const bool InBody = CodeInBody(Code);
  // A 1.06 peer gets just the message for error 1101, but message, line, column and code for error
  // 0, because Read finds the trailing code by its place after the column.
  if (PeerVersion >= VXLVersion109 || InBody) {
    Stream.WriteInt32(Line);
    Stream.WriteInt32(Column);
  }
  if (InBody) Stream.WriteInt32(Code);
}

void TVXLErrorReply::Read(TVXLWireReader& Reader, Decimal PeerVersion, int32_t FrameCode) {
  Reader.String(Message);
  const bool InBody = FrameCode == VXLErrorCodeInBody;
  Line = PeerVersion >= VXLVersion109 || InBody ? Reader.Int32() : 0;
  Column = PeerVersion >= VXLVersion109 || InBody ? Reader.Int32() : 0;
  // A reply of that code without a code of its own is taken as it came.
  Code = InBody && Reader.Has(4) ? Reader.Int32() : FrameCode;
}

// ----------------------------------------------------------- session requests

void TVXLConnectRequest::Write(TVXLMemoryStream& Stream, Decimal KnownServerVersion) const {
  Stream.WriteCurrency(ClientVersion);
  Stream.WriteInt32(Build);
  Stream.WriteString(Edition);
  Stream.WriteBoolean(Encrypted);
  Stream.WriteString(ClientIdent);
  Stream.WriteString(SessionName);
  Stream.WriteString(SessionDescription);
  Stream.WriteInt32(ClientThreadID);
  Stream.WriteBoolean(KeepTablesOpen);
  Stream.WriteByte(RecordLockProtocol);
  Stream.WriteInt32(RecordLockRetryCount);
  Stream.WriteInt32(RecordLockWaitTime);
  Stream.WriteBoolean(RecordChangeDetection);
  Stream.WriteBoolean(ForceBufferFlush);
  Stream.WriteUInt32(ProgressTimeInterval);
  // An unknown version is 0, below 20100, so the option is left out. It has to stay last: Read
  // notices it by the 4 bytes left, not by ClientVersion.
  if (KnownServerVersion >= VXLVersion201) Stream.WriteInt32(ConnectOption);
}

void TVXLConnectRequest::Read(TVXLWireReader& Reader) {
  ClientVersion = Reader.Currency();
  Build = Reader.Int32();
  Reader.String(Edition);
  Encrypted = Reader.Boolean();
  Reader.String(ClientIdent);
  Reader.String(SessionName);
  Reader.String(SessionDescription);
  ClientThreadID = Reader.Int32();
  KeepTablesOpen = Reader.Boolean();
  RecordLockProtocol = Reader.Byte();
  RecordLockRetryCount = Reader.Int32();
  RecordLockWaitTime = Reader.Int32();
  RecordChangeDetection = Reader.Boolean();
  ForceBufferFlush = Reader.Boolean();
  ProgressTimeInterval = Reader.UInt32();
  // A first connect carries no option: its absence is not an option of 0.
  ConnectOption = Reader.Has(4) ? Reader.Int32() : VXLDefaultConnectOption;
}

void TVXLConnectReply::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteCurrency(ServerVersion);
  Stream.WriteInt32(ServerBuild);
  Stream.WriteString(ServerEdition);
  Stream.WriteInt32(ServerSessionID);
  // The bound cannot go out without a nonce before it: the reader would take its 4 bytes for the
  // nonce's length.
  if (!HasNonce) return;
  WriteSessionToken(Stream, Nonce);
  if (MaxExpandedObjectSize >= 0) WriteExpansionBound(Stream, MaxExpandedObjectSize);
}

void TVXLConnectReply::Read(TVXLWireReader& Reader) {
  ServerVersion = Reader.Currency();
  ServerBuild = Reader.Int32();
  Reader.String(ServerEdition);
  ServerSessionID = Reader.Int32();
  HasNonce = ReadSessionToken(Reader, Nonce);
  // The bound is looked for only behind a nonce that was read whole; otherwise the position does
  // not stand at it.
  MaxExpandedObjectSize = HasNonce ? ReadExpansionBound(Reader) : -1;
}

// Negative bounds are written as 0, so "not told" cannot be sent through here; a caller leaves the
// field out instead, as TVXLConnectReply::Write does for -1.
void WriteExpansionBound(TVXLMemoryStream& Stream, int32_t Bound) { Stream.WriteInt32(std::max(0, Bound)); }

int32_t ReadExpansionBound(TVXLWireReader& Reader) {
  if (!Reader.Has(4)) return -1;
  // Any negative value folds to -1, so callers have a single "not told" value to test.
  return std::max(-1, Reader.Int32());
}

void TVXLLoginRequest::Write(TVXLMemoryStream& Stream) const {
  if (HasNonce) {
    // A plain login starts with the user name's length, which is never negative, so this negative
    // mark cannot be mistaken for one. The nonce follows without a length.
    Stream.WriteInt32(VXLLoginNonceMark);
    Stream.WriteRaw(Nonce.data(), static_cast<int32_t>(Nonce.size()));
  }
  Stream.WriteString(UserName);
  Stream.WriteString(Password);
}

void TVXLLoginRequest::Read(TVXLWireReader& Reader) {
  HasNonce = false;
  // Mark and nonce take 20 bytes; a shorter body can only be the plain form.
  if (Reader.Has(4 + static_cast<int32_t>(Nonce.size()))) {
    TVXLMemoryStream& S = Reader.Stream();
    const int64_t At = S.GetPosition();
    if (S.ReadInt32() == VXLLoginNonceMark) {
      S.ReadRaw(Nonce.data(), static_cast<int32_t>(Nonce.size()));
      HasNonce = true;
    } else {
      // The 4 bytes were the user name's length and must be read again as such.
      S.SetPosition(At);
    }
  }
  // Each length is looked at before its text is taken: an absurd one is not
  // read at all, and the login then fails with credentials nobody has.
  auto Acceptable = [&Reader] {
    if (!Reader.Has(4)) return true;
    TVXLMemoryStream& S = Reader.Stream();
    const int64_t At = S.GetPosition();
    const int32_t N = S.ReadInt32();
    S.SetPosition(At);
    // Refusing a negative length here keeps Reader.String from raising on it. A length within the
    // limit but beyond the bytes left still raises there as malformed.
    return N >= 0 && N <= VXLMaxCredentialLength;
  };
  if (Acceptable()) {
    Reader.String(UserName);
    // Can only be asked now, with the position at the password's length.
    if (Acceptable()) {
      Reader.String(Password);
      return;
    }
  }
  // Also replaces a user name already read when it was the password that was refused. The rest of
  // the body stays unread.
  UserName = NewGUIDString();
  Password = UserName;
}

void TVXLReconnectRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteCurrency(ClientVersion);
  Stream.WriteInt32(Build);
  Stream.WriteString(Edition);
  Stream.WriteBoolean(Encrypted);
  Stream.WriteString(ClientIdent);
  Stream.WriteString(SessionName);
  Stream.WriteInt32(ClientThreadID);
  Stream.WriteInt32(ServerSessionID);
  if (HasProof) {
    Stream.WriteUInt32(Counter);
    WriteSessionToken(Stream, Proof);
  }
}

// The other fields must be final before this call, since the MAC covers them, and Counter is set
// first because it is covered too. Changing SessionName afterwards, for example, would make the
// proof fail.
void TVXLReconnectRequest::Sign(const TVXLSessionToken& Token, uint32_t AttemptCounter) {
  Counter = AttemptCounter;
  Proof = ExpectedProof(Token);
  HasProof = true;
}

// Both ends compute this from their own copy of the fields, so the order and widths are part of
// the protocol. ClientVersion, Build and Edition are not covered.
TVXLSessionToken TVXLReconnectRequest::ExpectedProof(const TVXLSessionToken& Token) const {
  // Every field that selects the session or decides how it is served.
  TVXLBytes Data;
  PutText(Data, "reconnect");
  Data.push_back(Encrypted ? 1 : 0);
  PutText(Data, ClientIdent);
  PutText(Data, SessionName);
  PutInt32(Data, static_cast<uint32_t>(ClientThreadID));
  PutInt32(Data, static_cast<uint32_t>(ServerSessionID));
  PutInt32(Data, Counter);
  return SessionMac(Token, Data.data(), Data.size());
}

void TVXLReconnectRequest::Read(TVXLWireReader& Reader) {
  ClientVersion = Reader.Currency();
  Build = Reader.Int32();
  Reader.String(Edition);
  Encrypted = Reader.Boolean();
  Reader.String(ClientIdent);
  Reader.String(SessionName);
  ClientThreadID = Reader.Int32();
  ServerSessionID = Reader.Int32();
  HasProof = false;
  if (Reader.Has(4)) {
    Counter = Reader.UInt32();
    // Counter has been overwritten even if this gives false, so it means something only while
    // HasProof is true.
    HasProof = ReadSessionToken(Reader, Proof);
  }
}

void TVXLOpenRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteString(Name);
  Stream.WriteByte(LockType);
}

void TVXLOpenRequest::Read(TVXLWireReader& Reader) {
  Reader.String(Name);
  LockType = Reader.Byte();
}

// ---------------------------------------------------------- database requests

void TVXLStartTransactionRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Handle);
  WriteStrings(Stream, Tables);
}

void TVXLStartTransactionRequest::Read(TVXLWireReader& Reader) {
  Handle = Reader.Int32();
  // A body that ends after the handle gives an empty list, which stands for every table.
  ReadStrings(Reader, Tables);
}

void TVXLCommitRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Handle);
  Stream.WriteBoolean(ForceFlush);
  Stream.WriteBoolean(KeepTransaction);
}

void TVXLCommitRequest::Read(TVXLWireReader& Reader) {
  Handle = Reader.Int32();
  ForceFlush = Reader.Boolean();
  KeepTransaction = Reader.Boolean();
}

void TVXLOpenTableRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Handle);
  Stream.WriteString(SchemaName);
  Stream.WriteString(TableName);
  Stream.WriteBoolean(ReadOnly);
  Stream.WriteBoolean(Exclusive);
}

void TVXLOpenTableRequest::Read(TVXLWireReader& Reader) {
  Handle = Reader.Int32();
  Reader.String(SchemaName);
  Reader.String(TableName);
  ReadOnly = Reader.Boolean();
  Exclusive = Reader.Boolean();
}

void TVXLOpenTableReply::Write(TVXLMemoryStream& Stream, Decimal PeerVersion) const {
  Stream.WriteInt32(CursorHandle);
  if (PeerVersion >= VXLVersion106) Stream.WriteBoolean(ReadOnly);
}

void TVXLOpenTableReply::Read(TVXLWireReader& Reader, Decimal PeerVersion) {
  CursorHandle = Reader.Int32();
  // The cursor description follows, so looking for a flag that an older server did not send would
  // swallow its first byte.
  ReadOnly = PeerVersion >= VXLVersion106 ? Reader.Boolean() : false;
}

void TVXLHandleTextRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Handle);
  Stream.WriteString(Text);
}

void TVXLHandleTextRequest::Read(TVXLWireReader& Reader) {
  Handle = Reader.Int32();
  Reader.String(Text);
}

void TVXLHandleNamesRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Handle);
  // Both names have the same form, so a changed order on one side would reverse the copy or rename
  // without raising anything.
  Stream.WriteString(FromName);
  Stream.WriteString(ToName);
}

void TVXLHandleNamesRequest::Read(TVXLWireReader& Reader) {
  Handle = Reader.Int32();
  Reader.String(FromName);
  Reader.String(ToName);
}

void TVXLHandleIntRequest::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Handle);
  Stream.WriteInt32(Value);
}

void TVXLHandleIntRequest::Read(TVXLWireReader& Reader) {
  Handle = Reader.Int32();
  Value = Reader.Int32();
}

namespace {

// The check leaves the position at the count, so the loader starts where the check did and meets
// bytes already measured.
void ReadParams(TVXLWireReader& Reader, TVXLParamValues& Params) {
  Reader.CheckParams(nullptr, false);
  Params.LoadFromStream(Reader.Stream());
}

// Params must hold the parameters of the prepared object before this call, as their types give the
// layout of the values.
void ReadOutputParams(TVXLWireReader& Reader, TVXLParamValues& Params) {
  Reader.CheckParams(&Params, true);
  Params.LoadOutputFromStream(Reader.Stream());
}

}  // namespace

void TVXLPrepareReply::Write(TVXLMemoryStream& Stream, TVXLParamValues& Params) const {
  Stream.WriteInt32(Handle);
  Params.SaveToStream(Stream);
}

void TVXLPrepareReply::Read(TVXLWireReader& Reader, TVXLParamValues& Params) {
  Handle = Reader.Int32();
  ReadParams(Reader, Params);
}

void WriteByteBlock(TVXLMemoryStream& Stream, const uint8_t* Data, int32_t Count) {
  Stream.WriteInt32(Count);
  Stream.WriteRaw(Data, Count);
}

// An absent block and an empty one both give 0. The caller takes the bytes and moves the stream on
// itself.
int32_t ReadByteBlockCount(TVXLWireReader& Reader) { return Reader.Length(); }

void ReadStoreFilesList(TVXLWireReader& Reader, TVXLStoreFilesList& List) {
  {
    // Each entry takes at least its kind and its name's length.
    TPositionKeeper Keeper(Reader.Stream());
    const int32_t N = Reader.Count(8);
    for (int32_t I = 0; I < N; ++I) {
      // Without this a missing kind would read as 0 and be taken for a real one.
      Need(Reader, 4);
      const int32_t Kind = Reader.Int32();
      SkipString(Reader);
      // Each kind has its own tail after the name; an entry of a kind not handled here is taken to
      // end with its name.
      if (Kind == sfPlain) {
        Skip(Reader, 16);
      } else if (Kind == sfBackup || Kind == sfUpdate) {
        SkipString(Reader);  // database name
        SkipString(Reader);  // database path
        Skip(Reader, 8);     // created on
        SkipString(Reader);  // made by
        // 12 bytes for an update and 13 for a backup, which has one more byte.
        Skip(Reader, 4 + 8 + (Kind == sfBackup ? 1 : 0));
        const int32_t Tables = Reader.Count(4);
        for (int32_t T = 0; T < Tables; ++T) SkipString(Reader);
      }
    }
  }
  // The keeper's block has ended by now, so the position is back at the entry count, where the
  // loader begins.
  List.LoadFromStream(Reader.Stream());
}

// ------------------------------------------- statement, procedure and script

void TVXLExecuteStatementRequest::Write(TVXLMemoryStream& Stream, TVXLParamValues& Params) const {
  Stream.WriteInt32(Handle);
  Stream.WriteBoolean(RequestSensitive);
  Stream.WriteBoolean(Constrained);
  Stream.WriteBoolean(RequestPlan);
  // The reader takes these 4 bytes and drops them; leaving them out would shift the handler flags
  // and the parameters.
  Stream.WriteInt32(0);  // reserved
  Stream.WriteBoolean(HasProgressHandler);
  Stream.WriteBoolean(HasStatusHandler);
  Stream.WriteBoolean(HasLogHandler);
  Params.SaveToStream(Stream);
}

void TVXLExecuteStatementRequest::Read(TVXLWireReader& Reader, TVXLParamValues& Params) {
  Handle = Reader.Int32();
  RequestSensitive = Reader.Boolean();
  Constrained = Reader.Boolean();
  RequestPlan = Reader.Boolean();
  (void)Reader.Int32();
  HasProgressHandler = Reader.Boolean();
  HasStatusHandler = Reader.Boolean();
  HasLogHandler = Reader.Boolean();
  ReadParams(Reader, Params);
}

void TVXLExecuteRoutineRequest::Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, bool WithFlags) const {
  Stream.WriteInt32(Handle);
  if (!WithFlags) return;
  Stream.WriteBoolean(HasProgressHandler);
  Stream.WriteBoolean(HasStatusHandler);
  Stream.WriteBoolean(HasLogHandler);
  Params.SaveToStream(Stream);
}

void TVXLExecuteRoutineRequest::Read(TVXLWireReader& Reader, TVXLParamValues& Params, bool WithFlags) {
  Handle = Reader.Int32();
  // Stops with Params untouched and the flags as they were, since nothing follows the handle in
  // this form.
  if (!WithFlags) return;
  HasProgressHandler = Reader.Boolean();
  HasStatusHandler = Reader.Boolean();
  HasLogHandler = Reader.Boolean();
  ReadParams(Reader, Params);
}

void TVXLDebugScriptRequest::Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, Decimal PeerVersion) const {
  Stream.WriteInt32(Handle);
  Stream.WriteBoolean(HasProgressHandler);
  Stream.WriteBoolean(HasStatusHandler);
  Stream.WriteBoolean(HasLogHandler);
  Stream.WriteBoolean(HasDebugHandlers);
  // The flag sits ahead of the parameters, so both ends must agree on which side of 2.02 the
  // version falls; otherwise the list is read one byte off.
  if (PeerVersion >= VXLVersion202) Stream.WriteBoolean(BreakOnError);
  Params.SaveToStream(Stream);
}

void TVXLDebugScriptRequest::Read(TVXLWireReader& Reader, TVXLParamValues& Params, Decimal PeerVersion) {
  Handle = Reader.Int32();
  HasProgressHandler = Reader.Boolean();
  HasStatusHandler = Reader.Boolean();
  HasLogHandler = Reader.Boolean();
  HasDebugHandlers = Reader.Boolean();
  BreakOnError = PeerVersion >= VXLVersion202 ? Reader.Boolean() : false;
  ReadParams(Reader, Params);
}

void TVXLResultHead::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(CursorHandle);
  if (CursorHandle == 0) return;
  Stream.WriteString(CursorName);
  Stream.WriteBoolean(ReadOnly);
  Stream.WriteBoolean(Exclusive);
}

void TVXLResultHead::Read(TVXLWireReader& Reader) {
  CursorHandle = Reader.Int32();
  // Cleared before the early return so that a struct used again does not keep the name and flags
  // of an earlier cursor.
  CursorName.clear();
  ReadOnly = false;
  Exclusive = false;
  if (CursorHandle == 0) return;
  Reader.String(CursorName);
  ReadOnly = Reader.Boolean();
  Exclusive = Reader.Boolean();
}

void TVXLExecuteStatementReply::Write(TVXLMemoryStream& Stream, TVXLParamValues& Params,
                                      Decimal PeerVersion) const {
  // The output values lead the reply, so a wrong version here would misplace all the fields behind
  // them.
  if (PeerVersion >= VXLVersion106) Params.SaveOutputToStream(Stream);
  Stream.WriteBoolean(Sensitive);
  Stream.WriteString(Plan);
  Stream.WriteInt32(RowsAffected);
  Stream.WriteInt32(ExecutionTime);
  Result.Write(Stream);
}

void TVXLExecuteStatementReply::Read(TVXLWireReader& Reader, TVXLParamValues& Params, Decimal PeerVersion) {
  if (PeerVersion >= VXLVersion106) ReadOutputParams(Reader, Params);
  Sensitive = Reader.Boolean();
  Reader.String(Plan);
  RowsAffected = Reader.Int32();
  ExecutionTime = Reader.Int32();
  Result.Read(Reader);
}

void TVXLExecuteRoutineReply::Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, Decimal PeerVersion,
                                    bool AlwaysTime) const {
  Params.SaveOutputToStream(Stream);
  if (AlwaysTime || PeerVersion >= VXLVersion106) Stream.WriteInt32(ExecutionTime);
  Result.Write(Stream);
}

void TVXLExecuteRoutineReply::Read(TVXLWireReader& Reader, TVXLParamValues& Params, Decimal PeerVersion,
                                   bool AlwaysTime) {
  ReadOutputParams(Reader, Params);
  // Must use the same test as Write, AlwaysTime included: a time read but not sent would take the
  // 4 bytes of the cursor handle.
  ExecutionTime = AlwaysTime || PeerVersion >= VXLVersion106 ? Reader.Int32() : 0;
  Result.Read(Reader);
}

void TVXLVariableDataReply::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteString(Name);
  Stream.WriteInt32(Kind);
  Stream.WriteInt32(Line);
  Stream.WriteInt32(Column);
  Stream.WriteString(TypeText);
  // Count is a plain value of the reply; it does not measure ValueText, which has its own length
  // prefix.
  Stream.WriteInt32(Count);
  Stream.WriteString(ValueText);
}

void TVXLVariableDataReply::Read(TVXLWireReader& Reader) {
  Reader.String(Name);
  Kind = Reader.Int32();
  Line = Reader.Int32();
  Column = Reader.Int32();
  Reader.String(TypeText);
  Count = Reader.Int32();
  Reader.String(ValueText);
}

void WriteStrings(TVXLMemoryStream& Stream, const std::vector<std::string>& Strings) {
  Stream.WriteInt32(static_cast<int32_t>(Strings.size()));
  for (const std::string& S : Strings) Stream.WriteString(S);
}

void ReadStrings(TVXLWireReader& Reader, std::vector<std::string>& Strings) {
  // Every string takes at least its 4-byte length.
  const int32_t N = Reader.Count(4);
  Strings.clear();
  // Count has already limited N, so 12 bytes left allow at most 3 strings to be allocated.
  // Clearing first leaves an entry empty if its text is missing.
  Strings.resize(static_cast<size_t>(N));
  for (std::string& S : Strings) Reader.String(S);
}

// ------------------------------------------------------------------ callbacks

TVXLSessionToken LoginCallbackProof(const TVXLSessionToken& Nonce, uint32_t Question) {
  TVXLBytes Data;
  // The label keeps this proof apart from the other MACs, and the key here is the connection's
  // nonce, not the session token.
  PutText(Data, "login callback");
  PutInt32(Data, Question);
  return SessionMac(Nonce, Data.data(), Data.size());
}

void TVXLLoginCallback::Write(TVXLMemoryStream& Stream, bool Answer) const {
  // A question goes out without mark or proof even if HasProof is set, because Read looks for them
  // in answers alone.
  if (Answer && HasProof) {
    Stream.WriteInt32(VXLLoginNonceMark);
    Stream.WriteRaw(Proof.data(), static_cast<int32_t>(Proof.size()));
  }
  if (Answer) Stream.WriteBoolean(Handled);
  Stream.WriteString(UserName);
  Stream.WriteString(Password);
  Stream.WriteBoolean(Continue);
}

void TVXLLoginCallback::Read(TVXLWireReader& Reader, bool Answer) {
  HasProof = false;
  // A plain answer starts with the Handled byte (0 or 1), never with the
  // mark's first byte.
  if (Answer && Reader.Has(4 + static_cast<int32_t>(Proof.size()))) {
    TVXLMemoryStream& S = Reader.Stream();
    const int64_t At = S.GetPosition();
    if (S.ReadInt32() == VXLLoginNonceMark) {
      S.ReadRaw(Proof.data(), static_cast<int32_t>(Proof.size()));
      HasProof = true;
    } else {
      // These bytes were the Handled flag and the start of the user name, so they are read again
      // below.
      S.SetPosition(At);
    }
  }
  Handled = Answer ? Reader.Boolean() : false;
  Reader.String(UserName);
  Reader.String(Password);
  Continue = Reader.Boolean();
}

void TVXLDebugPauseCallback::Write(TVXLMemoryStream& Stream) const {
  Stream.WriteInt32(Position);
  if (!HasError()) {
    Stream.WriteInt32(0);
    return;
  }
  // Narrower than CodeInBody: this field is not a frame code, so codes such as 9004 can stand in
  // it directly. Just 0 and 9997 need the code behind the column.
  const bool InBody = ErrorCode == 0 || ErrorCode == VXLErrorCodeInBody;
  Stream.WriteInt32(InBody ? VXLErrorCodeInBody : ErrorCode);
  Stream.WriteString(ErrorMessage);
  Stream.WriteInt32(ErrorLine);
  Stream.WriteInt32(ErrorColumn);
  if (InBody) Stream.WriteInt32(ErrorCode);
}

void TVXLDebugPauseCallback::Read(TVXLWireReader& Reader) {
  Position = Reader.Int32();
  ErrorCode = Reader.Int32();
  ErrorMessage.clear();
  ErrorLine = 0;
  ErrorColumn = 0;
  ErrorOfCodeZero = false;
  if (ErrorCode == 0) return;
  Reader.String(ErrorMessage);
  ErrorLine = Reader.Int32();
  ErrorColumn = Reader.Int32();
  // An error of code 0 arrives as 9997 with a trailing 0: ErrorCode becomes 0 and ErrorOfCodeZero
  // is set, so HasError still holds. With fewer than 4 bytes left the code stays 9997.
  if (ErrorCode == VXLErrorCodeInBody && Reader.Has(4)) {
    ErrorCode = Reader.Int32();
    ErrorOfCodeZero = ErrorCode == 0;
  }
}

}  // namespace vxl
