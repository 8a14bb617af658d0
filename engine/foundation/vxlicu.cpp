#include "foundation/vxlicu.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "foundation/vxlcollation.h"

namespace vxl {

namespace {

constexpr std::array<char16_t, 256> MakeWindows1252Table() {
  std::array<char16_t, 256> T{};
  for (unsigned C = 0; C < 256; ++C) T[C] = static_cast<char16_t>(C);
  constexpr char16_t High[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 128-135
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 136-143
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 144-151
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 152-159
  };
  for (unsigned C = 0; C < 32; ++C) T[128 + C] = High[C];
  return T;
}

// Converts a Windows-1252 text into UTF-16, into a stack buffer for short
// texts and onto the heap beyond.
class TUTF16Text {
 public:
  explicit TUTF16Text(std::string_view S) {
    char16_t* Out = Local_;
    if (S.size() > std::size(Local_)) {
      Heap_.resize(S.size());
      Out = Heap_.data();
    }
    for (size_t I = 0; I < S.size(); ++I) Out[I] = Windows1252ToUTF16[static_cast<unsigned char>(S[I])];
    Data_ = Out;
    Length_ = static_cast<int32_t>(S.size());
  }
  TUTF16Text(const TUTF16Text&) = delete;
  TUTF16Text& operator=(const TUTF16Text&) = delete;

  const UChar* Data() const { return Data_; }
  int32_t Length() const { return Length_; }

 private:
  char16_t Local_[256];
  std::vector<char16_t> Heap_;
  const char16_t* Data_ = nullptr;
  int32_t Length_ = 0;
};

struct TCollatorCloser {
  void operator()(UCollator* C) const { ucol_close(C); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// A collator set up for the flags of a collation number: case- and
// accent-insensitivity choose the comparison strength; punctuation always
// counts (a string sort, not a word sort). Kana and width have no characters
// to act on in Windows-1252 text.
TCollatorPtr OpenCollator(uint32_t Collation) {
  std::string Name;
  if (!ICULocaleName(Collation & CollationLocaleMask, Name)) return nullptr;
  UErrorCode Status = U_ZERO_ERROR;
  TCollatorPtr C(ucol_open(Name.c_str(), &Status));
  if (U_FAILURE(Status) || !C) return nullptr;

  const bool IgnoreCase = TestBit(Collation, CollationCaseInsensitiveBit);
  const bool IgnoreAccents = TestBit(Collation, CollationAccentInsensitiveBit);
  UColAttributeValue Strength = UCOL_TERTIARY;
  if (IgnoreAccents) {
    Strength = UCOL_PRIMARY;
    // Accents ignored but case kept: the case level sits above the primary.
    if (!IgnoreCase) ucol_setAttribute(C.get(), UCOL_CASE_LEVEL, UCOL_ON, &Status);
  } else if (IgnoreCase) {
    Strength = UCOL_SECONDARY;
  }
  ucol_setAttribute(C.get(), UCOL_STRENGTH, Strength, &Status);
  ucol_setAttribute(C.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &Status);
  if (U_FAILURE(Status)) return nullptr;
  return C;
}

std::unique_ptr<TVXLLocaleCaseMap> BuildCaseMap(uint32_t LocaleId) {
  std::string Name;
  if (!ICULocaleName(LocaleId, Name)) return nullptr;
  auto Map = std::make_unique<TVXLLocaleCaseMap>();
  for (unsigned C = 0; C < 256; ++C) {
    const UChar Source = Windows1252ToUTF16[C];
    UChar Mapped[4];
    char Back;
    UErrorCode Status = U_ZERO_ERROR;
    int32_t N = u_strToUpper(Mapped, 4, &Source, 1, Name.c_str(), &Status);
    Map->Upper[C] = U_SUCCESS(Status) && N == 1 && UTF16ToWindows1252(Mapped[0], Back)
                        ? static_cast<unsigned char>(Back)
                        : static_cast<unsigned char>(C);
    Status = U_ZERO_ERROR;
    N = u_strToLower(Mapped, 4, &Source, 1, Name.c_str(), &Status);
    Map->Lower[C] = U_SUCCESS(Status) && N == 1 && UTF16ToWindows1252(Mapped[0], Back)
                        ? static_cast<unsigned char>(Back)
                        : static_cast<unsigned char>(C);
  }
  return Map;
}

// Collators by collation number and case maps by locale identifier, each made
// once under the exclusive lock and read under the shared one. An entry that
// holds nullptr records a locale that ICU does not know, so that it is not
// looked up again. Collators are only read once made (ucol_strcoll on a
// shared collator is safe for concurrent use).
class TICUCache {
 public:
  const UCollator* Collator(uint32_t Collation) {
    {
      std::shared_lock Read(Lock_);
      if (auto It = Collators_.find(Collation); It != Collators_.end()) return It->second.get();
    }
    std::unique_lock Write(Lock_);
    auto [It, Added] = Collators_.try_emplace(Collation);
    if (Added) It->second = OpenCollator(Collation);
    return It->second.get();
  }

  const TVXLLocaleCaseMap* CaseMap(uint32_t LocaleId) {
    {
      std::shared_lock Read(Lock_);
      if (auto It = CaseMaps_.find(LocaleId); It != CaseMaps_.end()) return It->second.get();
    }
    std::unique_lock Write(Lock_);
    auto [It, Added] = CaseMaps_.try_emplace(LocaleId);
    if (Added) It->second = BuildCaseMap(LocaleId);
    return It->second.get();
  }

 private:
  std::shared_mutex Lock_;
  std::unordered_map<uint32_t, TCollatorPtr> Collators_;
  std::unordered_map<uint32_t, std::unique_ptr<TVXLLocaleCaseMap>> CaseMaps_;
};

TICUCache& Cache() {
  static TICUCache C;
  return C;
}

// The collator a thread used last, so that runs of comparisons under one
// collation (an index search, a sort) skip the shared cache.
struct TLastCollator {
  bool Valid = false;
  uint32_t Collation = 0;
  const UCollator* Collator = nullptr;
};
thread_local TLastCollator LastCollator;

}  // namespace

constinit const std::array<char16_t, 256> Windows1252ToUTF16 = MakeWindows1252Table();

bool UTF16ToWindows1252(char16_t U, char& C) {
  if (U < 0x80 || (U >= 0xA0 && U <= 0xFF)) {
    C = static_cast<char>(U);
    return true;
  }
  for (unsigned B = 0x80; B < 0xA0; ++B) {
    if (Windows1252ToUTF16[B] == U) {
      C = static_cast<char>(B);
      return true;
    }
  }
  return false;
}

bool ICULocaleName(uint32_t LocaleId, std::string& Name) {
  if (LocaleId == 0 || LocaleId > CollationLocaleMask) return false;
  char Buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t N = uloc_getLocaleForLCID(LocaleId, Buffer, sizeof Buffer, &Status);
  if (U_FAILURE(Status) || Status == U_STRING_NOT_TERMINATED_WARNING || N <= 0) return false;
  Name.assign(Buffer, static_cast<size_t>(N));
  return true;
}

int32_t CompareUnderLocale(uint32_t Collation, std::string_view S1, std::string_view S2, bool& Ok) {
  const UCollator* C;
  if (LastCollator.Valid && LastCollator.Collation == Collation) {
    C = LastCollator.Collator;
  } else {
    C = Cache().Collator(Collation);
    LastCollator = {true, Collation, C};
  }
  Ok = C != nullptr;
  if (!Ok) return 0;
  const TUTF16Text A(S1), B(S2);
  switch (ucol_strcoll(C, A.Data(), A.Length(), B.Data(), B.Length())) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

const TVXLLocaleCaseMap* LocaleCaseMap(uint32_t LocaleId) { return Cache().CaseMap(LocaleId); }

}  // namespace vxl
