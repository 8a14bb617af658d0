// The engine's message digest (MD5, RFC 1321) and block cipher (Blowfish,
// 64-bit blocks, 16 rounds). Both are the published algorithms unchanged and
// are implemented here without any cryptographic library.
//
// The digest of the engine's signature marks every file and wire frame; the
// digest of an encryption password proves the password and its 16 bytes are
// the cipher key. Encryption always runs through a memory stream, which chains
// whole 8-byte blocks from an all-zero initialisation vector and restarts the
// chain at every encrypt or decrypt call.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/vxltype.h"

namespace vxl {

class TVXLStream;

// Computes and holds one 16-byte MD5 digest. Use: Init, Update any number of
// times, Final; or DigestString for a whole text at once. Not thread-safe.
class TVXLDigest {
 public:
  static constexpr int32_t DigestSize = 16;

  // An initialised digest (Init has run); its Digest bytes are all zero.
  TVXLDigest();
  TVXLDigest(const TVXLDigest& Other);
  TVXLDigest& operator=(const TVXLDigest& Other);
  virtual ~TVXLDigest();

  // The 16 digest bytes: the result of the last Final, or what Assign or
  // ReadFromStream put there. Always exactly DigestSize bytes long.
  const TVXLBytes& Digest() const { return Digest_; }

  // Digest = MD5 of the bytes of Value (one byte per character, no
  // terminator). The empty text gives the MD5 of the empty message.
  void DigestString(std::string_view Value);

  // Starts a new digest: Digest zeroed, the initial chaining state.
  void Init();
  // Feeds the first Count bytes of Data (Count is cut to Data's length; a
  // Count below 1 feeds nothing).
  void Update(const TVXLBytes& Data, int32_t Count);
  // Feeds Count raw bytes from Data.
  void UpdateRaw(const void* Data, size_t Count);
  // Pads the message, stores the result in Digest and wipes the working
  // state: a further digest needs Init (or DigestString) first.
  void Final();

  // Copies Source's 16 digest bytes (not its working state).
  void Assign(const TVXLDigest& Source);
  // True when both hold the same 16 digest bytes.
  bool IsEqual(const TVXLDigest& Other) const;

  // Writes the 16 digest bytes raw (no length prefix) through Stream.Write.
  void WriteToStream(TVXLStream& Stream) const;
  // Reads 16 raw bytes into Digest through Stream.Read; on a short stream
  // only the bytes read are replaced, the others keep their old values.
  void ReadFromStream(TVXLStream& Stream);

 private:
  void Transform(const uint8_t* Block);

  TVXLBytes Digest_;
  uint32_t State_[4];
  uint32_t Count_[2];  // message length in bits, low word first
  uint8_t Buffer_[64];
};

// One expanded Blowfish key and the state of a cipher-block chain. A new
// object holds no usable key until Initialize has run. Not thread-safe.
//
// The block operations take a byte array and the offset of an 8-byte block in
// it; a block that does not lie wholly inside the array is left alone.
class TVXLBlowfish {
 public:
  static constexpr int32_t BlockSize = 8;

  TVXLBlowfish();

  // Expands Key's first KeyLength bytes (cut to Key's length; the key is
  // taken cyclically) with the standard key schedule. IV (8 bytes) becomes the
  // initialisation vector and the chain, zeros when IV is nullptr. A key
  // length below 1 leaves the tables unkeyed (the bare constants of pi).
  void Initialize(const TVXLBytes& Key, int32_t KeyLength, const uint8_t* IV = nullptr);

  // Enciphers / deciphers the block at Buffer[Offset] in place; the halves
  // are read and written big-endian (the byte order of the published vectors).
  void EncryptBlock(TVXLBytes& Buffer, int32_t Offset) const;
  void DecryptBlock(TVXLBytes& Buffer, int32_t Offset) const;

  // One step of cipher-block chaining over the block at Buffer[Offset]:
  // EncryptCBC XORs the chain in, enciphers, and keeps the ciphertext as the
  // new chain; DecryptCBC deciphers, XORs the chain in, and keeps the old
  // ciphertext as the new chain.
  void EncryptCBC(TVXLBytes& Buffer, int32_t Offset);
  void DecryptCBC(TVXLBytes& Buffer, int32_t Offset);

  // XORs the 8 bytes of Block into Buffer[Offset..Offset + 7].
  static void XorBlock(TVXLBytes& Buffer, int32_t Offset, const uint8_t* Block);

  // The next block starts a new chain from the initialisation vector.
  void ResetChain();

 private:
  static bool HoldsBlock(const TVXLBytes& Buffer, int32_t Offset);
  uint32_t F(uint32_t X) const;
  void Encipher(uint32_t& L, uint32_t& R) const;
  void Decipher(uint32_t& L, uint32_t& R) const;
  void EncipherAt(uint8_t* Block) const;
  void DecipherAt(uint8_t* Block) const;

  uint8_t IV_[8];
  uint8_t Chain_[8];
  uint32_t P_[18];
  uint32_t S_[4][256];
};

}  // namespace vxl
