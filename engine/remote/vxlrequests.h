// The request catalogue: the body of every request, reply and callback frame
// of the client/server protocol, written and read by the same code on both
// sides. The codes and their display names are TVXLRequestCode and
// GetRequestCodeName (foundation/vxllogmgr.h).
//
// Each message is a struct with Write (into a frame body at its position)
// and Read (through a TVXLWireReader). Fields that only a peer of a given
// version sends take that version as an argument: the writer leaves them out
// for an older peer and the reader does not look for them.
//
// Reading is strict about what a peer could use to make the receiver work or
// allocate: a count or length that cannot fit in the bytes left in the body
// raises the side's malformed-frame error (see TVXLWireReader). A body that
// simply ends early reads its missing trailing fields as 0, False or empty,
// which is how peers of older versions are read.
//
// The objects a request names travel as Int32 handles; they and the cursor
// descriptions that some replies end with belong to the session managers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/vxldigest.h"
#include "foundation/vxllogmgr.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxltype.h"
#include "remote/vxlcommsmgr.h"
#include "sql/vxlparam.h"

namespace vxl {

class TVXLStoreFilesList;

// ---- Protocol versions (fixed point, four decimals: 20200 is 2.02).
inline constexpr Decimal VXLVersion102 = 10200;  // handler flags of Execute Procedure
inline constexpr Decimal VXLVersion106 = 10600;  // output params and execution times in replies
inline constexpr Decimal VXLVersion109 = 10900;  // line and column of error replies
inline constexpr Decimal VXLVersion201 = 20100;  // the connect option
inline constexpr Decimal VXLVersion202 = 20200;  // BreakOnError of Debug Script
// This engine's protocol version, build and edition.
inline constexpr Decimal VXLProtocolVersion = 20200;
inline constexpr int32_t VXLProtocolBuild = 6;
inline constexpr const char* VXLProtocolEdition = "VXLVCLSTD";
// The connect option a session takes when its client sends none.
inline constexpr int32_t VXLDefaultConnectOption = 3;
// User names and passwords longer than this are not read by a server.
inline constexpr int32_t VXLMaxCredentialLength = 40;

// Callback codes (server to client).
inline constexpr int32_t cbLogin = 9000;
inline constexpr int32_t cbProgress = 9001;
inline constexpr int32_t cbStatusMessage = 9002;
inline constexpr int32_t cbLogMessage = 9003;
inline constexpr int32_t cbDebugPause = 9004;
inline constexpr int32_t cbDebugEnd = 9005;
// The answers are the request codes rcLoginCallbackResponse (9998) and
// rcGeneralCallbackResponse (9999).

// Error codes of the protocol.
inline constexpr int32_t VXLErrorConnectionLost = 1101;  // client side
inline constexpr int32_t VXLErrorInvalidRequest = 1103;  // server side
// The reply code of a failure that is not an engine error.
inline constexpr int32_t VXLErrorGeneral = 9999;
// The reply code of an error whose own code a client would take for
// something else: 0 (success), a callback code (9000-9005), or this code
// itself. The error's code then follows its line and column in the body.
inline constexpr int32_t VXLErrorCodeInBody = 9997;

// Raises the malformed-frame error of Side: on the server EVXLException 1103
// "An invalid or unknown request was sent to the server" (Detail is not
// shown to the peer); on the client EVXLException 1101 "The reply received
// from the server is malformed (<Detail>)".
[[noreturn]] void RaiseMalformedFrame(TVXLWireSide Side, std::string_view Detail);

// Reads the fields of one frame body with the stream's encoding and checks
// every count and length against the bytes left. Fixed-width fields past the
// end read as 0 / False and consume nothing.
class TVXLWireReader {
 public:
  TVXLWireReader(TVXLMemoryStream& Stream, TVXLWireSide Side) : Stream_(Stream), Side_(Side) {}

  TVXLMemoryStream& Stream() { return Stream_; }
  TVXLWireSide Side() const { return Side_; }
  int32_t Remaining() const { return Stream_.GetRemaining(); }
  // True when at least Count bytes are left (an optional trailing field).
  bool Has(int32_t Count) const { return Remaining() >= Count; }

  uint8_t Byte() { return Stream_.ReadByte(); }
  bool Boolean() { return Stream_.ReadBoolean(); }
  int32_t Int32() { return Stream_.ReadInt32(); }
  uint32_t UInt32() { return Stream_.ReadUInt32(); }
  int64_t Int64() { return Stream_.ReadInt64(); }
  Decimal Currency() { return Stream_.ReadCurrency(); }
  double Float64() { return Stream_.ReadFloat64(); }
  // A string or byte string: absent (fewer than 4 bytes left) reads empty;
  // a negative length or one beyond the bytes left is malformed.
  std::string String();
  void String(std::string& Value);
  void Bytes(TVXLBytes& Value);
  // The length prefix alone (checked as above), the bytes left unread.
  int32_t Length();
  // An Int32 count of items of at least MinItemBytes bytes each: absent
  // reads 0; negative, or more items than the bytes left can hold, is
  // malformed.
  int32_t Count(int32_t MinItemBytes);
  // Checks a parameter list in its streamed form (Output: the output form
  // of Params, whose types decide its layout) without consuming it.
  void CheckParams(TVXLParamValues* Params, bool Output);

  [[noreturn]] void RaiseMalformed(std::string_view Detail) { RaiseMalformedFrame(Side_, Detail); }

 private:
  // Checks one value part of type DataType at the position and moves past it.
  void SkipValue(int32_t DataType);

  TVXLMemoryStream& Stream_;
  TVXLWireSide Side_;
};

// ---- Session token: the secret that proves a reconnect comes from the
// session's own client. It never travels in clear: the login reply carries
// it enciphered (SealSessionToken) under the frames' key, whether or not the
// session's frames are; a reconnect proves it by a MAC over the request and
// an attempt counter (TVXLReconnectRequest::Sign), and a reconnect that
// succeeds moves both ends on to NextSessionToken. Someone who only reads
// the traffic therefore learns nothing to reconnect with, and a captured
// reconnect request cannot be sent again: the server takes each counter
// value once, and a token once a reconnect with it has succeeded.
//
// The same 16-byte values serve as the server's login nonce. Tokens and
// nonces travel as trailing byte strings of 16 bytes.
using TVXLSessionToken = std::array<uint8_t, 16>;
// A new random token. Raises EVXLPlatformError without system randomness.
TVXLSessionToken NewSessionToken();
// Equal in time that does not depend on where they differ.
bool SameSessionToken(const TVXLSessionToken& A, const TVXLSessionToken& B);
void WriteSessionToken(TVXLMemoryStream& Stream, const TVXLSessionToken& Token);
// False when the body carries no token, or one of another length.
bool ReadSessionToken(TVXLWireReader& Reader, TVXLSessionToken& Token);
// HMAC-MD5 of Data under Key.
TVXLSessionToken SessionMac(const TVXLSessionToken& Key, const uint8_t* Data, size_t Count);
// Enciphers (Seal) or deciphers (Open) a token with the Blowfish key Key
// (the frames' key: the digest of the EncryptionPassword setting).
TVXLSessionToken SealSessionToken(const TVXLSessionToken& Token, const TVXLDigest& Key);
TVXLSessionToken OpenSessionToken(const TVXLSessionToken& Sealed, const TVXLDigest& Key);
// The token both ends take after the reconnect of attempt Counter succeeded.
TVXLSessionToken NextSessionToken(const TVXLSessionToken& Token, uint32_t Counter);

// ---- Error replies (any code other than 0): the message, then line and
// column to peers of 1.09 and later. An error of a code that the frame's
// code cannot carry (see VXLErrorCodeInBody) travels under that reply code
// with line, column and its own code always written, so that every code a
// statement raises reaches the client as it was raised.
struct TVXLErrorReply {
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t Code = VXLErrorGeneral;
  // The code of the frame that carries this error.
  int32_t FrameCode() const;
  void Write(TVXLMemoryStream& Stream, Decimal PeerVersion) const;
  // FrameCode: the code of the frame read.
  void Read(TVXLWireReader& Reader, Decimal PeerVersion, int32_t FrameCode);
};

// ---- Session requests.
struct TVXLConnectRequest {  // 2
  Decimal ClientVersion = VXLProtocolVersion;
  int32_t Build = VXLProtocolBuild;
  std::string Edition = VXLProtocolEdition;
  bool Encrypted = false;
  std::string ClientIdent;  // computer name ":" process id
  std::string SessionName;
  std::string SessionDescription;
  int32_t ClientThreadID = 0;
  bool KeepTablesOpen = false;
  uint8_t RecordLockProtocol = 0;  // 0 pessimistic, 1 optimistic
  int32_t RecordLockRetryCount = 0;
  int32_t RecordLockWaitTime = 0;
  bool RecordChangeDetection = false;
  bool ForceBufferFlush = false;
  uint32_t ProgressTimeInterval = 0;
  int32_t ConnectOption = VXLDefaultConnectOption;
  // The option is written only to a server known (from an earlier connect)
  // to be of version 2.01 or later; KnownServerVersion 0: not known.
  void Write(TVXLMemoryStream& Stream, Decimal KnownServerVersion) const;
  // The option is read only when its 4 bytes are present; else the default.
  void Read(TVXLWireReader& Reader);
};

struct TVXLConnectReply {
  Decimal ServerVersion = VXLProtocolVersion;
  int32_t ServerBuild = VXLProtocolBuild;
  std::string ServerEdition;
  int32_t ServerSessionID = 0;
  // A trailing field of this engine's servers: the connection's login
  // nonce. A client that reads one logs in with it (TVXLLoginRequest).
  bool HasNonce = false;
  TVXLSessionToken Nonce{};
  // After the nonce: the most the large objects of a compressed request
  // may expand to on this server (WriteExpansionBound). -1: not told.
  int32_t MaxExpandedObjectSize = -1;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// The server's expansion bound, an Int32 after the login nonce of a connect
// or reconnect reply: a client sends a body larger than it uncompressed. A
// peer that stops reading after the nonce never sees it; a reply without it
// reads as -1 (a server that does not tell).
void WriteExpansionBound(TVXLMemoryStream& Stream, int32_t Bound);
int32_t ReadExpansionBound(TVXLWireReader& Reader);

// Login frames are enciphered with a fixed key and a zero chaining vector,
// so the same credentials always give the same frame. A client that got a
// nonce from its server puts a mark and the nonce before the credentials:
// the whole frame then differs on every connection, and a server takes a
// marked login only with its own connection's nonce. A captured marked
// frame cannot be turned into an unmarked one without the key (the mark
// and nonce lead the chain). Peers that send the plain form are still
// served.
inline constexpr int32_t VXLLoginNonceMark = -0x4E4F4E43;
struct TVXLLoginRequest {  // 3
  std::string UserName;
  std::string Password;
  bool HasNonce = false;
  TVXLSessionToken Nonce{};
  void Write(TVXLMemoryStream& Stream) const;
  // A name or password longer than 40 (or negative) is not read: both then
  // become one new GUID string, so that the login fails in the ordinary way.
  void Read(TVXLWireReader& Reader);
};

struct TVXLReconnectRequest {  // 5
  Decimal ClientVersion = VXLProtocolVersion;
  int32_t Build = VXLProtocolBuild;
  std::string Edition = VXLProtocolEdition;
  bool Encrypted = false;
  std::string ClientIdent;
  std::string SessionName;
  int32_t ClientThreadID = 0;
  int32_t ServerSessionID = 0;
  // The proof of the session's token: the attempt counter (each attempt
  // takes a higher one) and the MAC over the request under the token.
  bool HasProof = false;
  uint32_t Counter = 0;
  TVXLSessionToken Proof{};
  // Counter and Proof for the fields as they stand.
  void Sign(const TVXLSessionToken& Token, uint32_t AttemptCounter);
  // The proof the fields and Counter call for under Token.
  TVXLSessionToken ExpectedProof(const TVXLSessionToken& Token) const;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// Open Database (33) and Open Store (38): a name and a TVXLLockType.
struct TVXLOpenRequest {
  std::string Name;
  uint8_t LockType = 1;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// ---- Database requests.
struct TVXLStartTransactionRequest {  // 40
  int32_t Handle = 0;
  std::vector<std::string> Tables;  // none: every table
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

struct TVXLCommitRequest {  // 41
  int32_t Handle = 0;
  bool ForceFlush = false;
  bool KeepTransaction = false;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

struct TVXLOpenTableRequest {  // 123
  int32_t Handle = 0;
  std::string SchemaName;
  std::string TableName;
  bool ReadOnly = false;
  bool Exclusive = false;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// The head of the Open Table reply; the cursor description follows.
struct TVXLOpenTableReply {
  int32_t CursorHandle = 0;
  bool ReadOnly = false;  // from servers of 1.06 and later
  void Write(TVXLMemoryStream& Stream, Decimal PeerVersion) const;
  void Read(TVXLWireReader& Reader, Decimal PeerVersion);
};

// A handle and one text: Prepare Statement (250), Prepare Procedure (260),
// Prepare Script (360), List Store Files (401), Begin Reading (402), Begin
// Writing (406), Delete File in Store (412), Get Script Variable Data (374).
struct TVXLHandleTextRequest {
  int32_t Handle = 0;
  std::string Text;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// A handle and two names: Copy (410) and Rename (411) File in Store.
struct TVXLHandleNamesRequest {
  int32_t Handle = 0;
  std::string FromName;
  std::string ToName;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// A handle and one Int32: Read File from Store (403, the byte count asked),
// Set / Remove Script Breakpoint and Script Breakpoint (365-367, the line).
struct TVXLHandleIntRequest {
  int32_t Handle = 0;
  int32_t Value = 0;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// A handle and its parameters in full streamed form: the reply of the three
// prepares (250, 260, 360).
struct TVXLPrepareReply {
  int32_t Handle = 0;
  void Write(TVXLMemoryStream& Stream, TVXLParamValues& Params) const;
  void Read(TVXLWireReader& Reader, TVXLParamValues& Params);
};

// An Int32 n and n bytes: Write File to Store (407, after the handle) and
// the reply of Read File from Store (403).
void WriteByteBlock(TVXLMemoryStream& Stream, const uint8_t* Data, int32_t Count);
// The count, checked against the bytes left; the position then stands at
// the first byte of the block.
int32_t ReadByteBlockCount(TVXLWireReader& Reader);

// The reply of List Store Files (401), its entries checked as they are read.
void ReadStoreFilesList(TVXLWireReader& Reader, TVXLStoreFilesList& List);

// ---- Statement, procedure and script requests.
// Execute Statement (251).
struct TVXLExecuteStatementRequest {
  int32_t Handle = 0;
  bool RequestSensitive = false;
  bool Constrained = false;
  bool RequestPlan = false;
  bool HasProgressHandler = false;
  bool HasStatusHandler = false;
  bool HasLogHandler = false;
  void Write(TVXLMemoryStream& Stream, TVXLParamValues& Params) const;
  void Read(TVXLWireReader& Reader, TVXLParamValues& Params);
};

// Execute Procedure (261) and Execute Script (361); procedures carry the
// handler flags only to (and from) peers of 1.02 and later, and a request
// without them carries no parameters either.
struct TVXLExecuteRoutineRequest {
  int32_t Handle = 0;
  bool HasProgressHandler = false;
  bool HasStatusHandler = false;
  bool HasLogHandler = false;
  // WithFlags: a script, or a procedure to / from a peer of 1.02 or later.
  void Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, bool WithFlags) const;
  void Read(TVXLWireReader& Reader, TVXLParamValues& Params, bool WithFlags);
};

// Debug Script (363).
struct TVXLDebugScriptRequest {
  int32_t Handle = 0;
  bool HasProgressHandler = false;
  bool HasStatusHandler = false;
  bool HasLogHandler = false;
  bool HasDebugHandlers = false;
  bool BreakOnError = false;  // to servers of 2.02 and later
  void Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, Decimal PeerVersion) const;
  void Read(TVXLWireReader& Reader, TVXLParamValues& Params, Decimal PeerVersion);
};

// The result head that ends the execute replies: the cursor handle and, for
// a cursor, its name and flags; the cursor description follows.
struct TVXLResultHead {
  int32_t CursorHandle = 0;
  std::string CursorName;
  bool ReadOnly = false;
  bool Exclusive = false;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// The reply of Execute Statement (251) up to its result head.
struct TVXLExecuteStatementReply {
  bool Sensitive = false;
  std::string Plan;
  int32_t RowsAffected = 0;
  int32_t ExecutionTime = 0;
  TVXLResultHead Result;
  // Output params (of Params) only with peers of 1.06 and later.
  void Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, Decimal PeerVersion) const;
  void Read(TVXLWireReader& Reader, TVXLParamValues& Params, Decimal PeerVersion);
};

// The reply of Execute Procedure (261), Execute Script (361) and Get Script
// Cursor (364) up to its result head; the time travels with peers of 1.06
// and later (always for 364: pass AlwaysTime).
struct TVXLExecuteRoutineReply {
  int32_t ExecutionTime = 0;
  TVXLResultHead Result;
  void Write(TVXLMemoryStream& Stream, TVXLParamValues& Params, Decimal PeerVersion, bool AlwaysTime = false) const;
  void Read(TVXLWireReader& Reader, TVXLParamValues& Params, Decimal PeerVersion, bool AlwaysTime = false);
};

// The reply of Get Script Variable Data (374); a name of its own beside the
// script manager's TVXLVariableData, which it carries.
struct TVXLVariableDataReply {
  std::string Name;
  int32_t Kind = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  std::string TypeText;
  int32_t Count = 0;
  std::string ValueText;
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

// An Int32 n and n strings: the reply of Get Script Variable Names (373).
void WriteStrings(TVXLMemoryStream& Stream, const std::vector<std::string>& Strings);
void ReadStrings(TVXLWireReader& Reader, std::vector<std::string>& Strings);

// ---- Callbacks (server to client) and their answers.
// The answer of a client that got a login nonce leads with the login mark
// and a proof (LoginCallbackProof) of the nonce and of the question it
// answers: the server counts the login questions it asks on a connection,
// the client those it answers, both from the connect or reconnect that gave
// the nonce. A captured answer therefore answers nothing on another
// connection, nor another question on its own, and it cannot be turned
// into the plain form without the key (the mark leads the chain).
struct TVXLLoginCallback {  // 9000, and the answer 9998 with Handled first
  bool Handled = false;  // the answer only
  std::string UserName;
  std::string Password;
  bool Continue = false;
  bool HasProof = false;  // the answer only
  TVXLSessionToken Proof{};
  void Write(TVXLMemoryStream& Stream, bool Answer) const;
  void Read(TVXLWireReader& Reader, bool Answer);
};
// The proof of the answer to the Question-th login question (from 1) asked
// on the connection whose login nonce is Nonce.
TVXLSessionToken LoginCallbackProof(const TVXLSessionToken& Nonce, uint32_t Question);

// A pause at an error carries the error's code in the code field, unless
// that code is 0 (the field's "no error") or VXLErrorCodeInBody: the field
// then holds VXLErrorCodeInBody and the code follows the column.
struct TVXLDebugPauseCallback {  // 9004
  int32_t Position = 0;
  int32_t ErrorCode = 0;
  std::string ErrorMessage;  // with an error only
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
  // A pause at an error whose code is 0, which ErrorCode alone cannot tell
  // from a pause without an error.
  bool ErrorOfCodeZero = false;
  bool HasError() const { return ErrorCode != 0 || ErrorOfCodeZero; }
  void Write(TVXLMemoryStream& Stream) const;
  void Read(TVXLWireReader& Reader);
};

}  // namespace vxl
