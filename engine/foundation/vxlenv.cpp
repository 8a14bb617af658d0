/*
 * Builds a table of locales once, in the constructor, and wraps a handful of POSIX calls as static
 * helpers and free functions. The constructor tests fixed candidates against the Unicode library
 * and keeps the ones it can name; later lookups scan that list and change nothing. The helpers
 * share no state with the list. Where the system gives no usable answer, the folder and host name
 * helpers return a fallback or an empty string instead of raising an error.
 */
#include "foundation/vxlenv.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "foundation/vxlcollation.h"
#include "foundation/vxlicu.h"

namespace vxl {

namespace {

struct TLocaleEntry {
  uint32_t Id;
  const char* Abbreviation;
  // A \x escape takes in every hex digit after it, so the \xE5 in a name below ends correctly only
  // because the next letter, l, is not one.
  const char* Name;  // Windows-1252
};

// The locales offered for collations: the common locales with their
// three-letter abbreviations, in ascending order of id. A system whose
// Unicode library does not know one leaves it out of the list.
constexpr TLocaleEntry LocaleTable[] = {
    {1025, "ARA", "Arabic (Saudi Arabia)"},
    {1026, "BGR", "Bulgarian (Bulgaria)"},
    {1027, "CAT", "Catalan (Spain)"},
    {1028, "CHT", "Chinese (Taiwan)"},
    {1029, "CSY", "Czech (Czech Republic)"},
    {1030, "DAN", "Danish (Denmark)"},
    {1031, "DEU", "German (Germany)"},
    {1032, "ELL", "Greek (Greece)"},
    {1033, "ENU", "English (United States)"},
    {1034, "ESP", "Spanish (Spain, Traditional Sort)"},
    {1035, "FIN", "Finnish (Finland)"},
    {1036, "FRA", "French (France)"},
    {1037, "HEB", "Hebrew (Israel)"},
    {1038, "HUN", "Hungarian (Hungary)"},
    {1039, "ISL", "Icelandic (Iceland)"},
    {1040, "ITA", "Italian (Italy)"},
    {1041, "JPN", "Japanese (Japan)"},
    {1042, "KOR", "Korean (Korea)"},
    {1043, "NLD", "Dutch (Netherlands)"},
    {1044, "NOR", "Norwegian, Bokm\xE5l (Norway)"},
    {1045, "PLK", "Polish (Poland)"},
    {1046, "PTB", "Portuguese (Brazil)"},
    {1048, "ROM", "Romanian (Romania)"},
    {1049, "RUS", "Russian (Russia)"},
    {1050, "HRV", "Croatian (Croatia)"},
    {1051, "SKY", "Slovak (Slovakia)"},
    {1052, "SQI", "Albanian (Albania)"},
    {1053, "SVE", "Swedish (Sweden)"},
    {1054, "THA", "Thai (Thailand)"},
    {1055, "TRK", "Turkish (Turkey)"},
    {1057, "IND", "Indonesian (Indonesia)"},
    {1058, "UKR", "Ukrainian (Ukraine)"},
    {1059, "BEL", "Belarusian (Belarus)"},
    {1060, "SLV", "Slovenian (Slovenia)"},
    {1061, "ETI", "Estonian (Estonia)"},
    {1062, "LVI", "Latvian (Latvia)"},
    {1063, "LTH", "Lithuanian (Lithuania)"},
    {1065, "FAR", "Persian (Iran)"},
    {1066, "VIT", "Vietnamese (Vietnam)"},
    {1068, "AZE", "Azeri (Latin, Azerbaijan)"},
    {1069, "EUQ", "Basque (Spain)"},
    {1071, "MKI", "Macedonian (North Macedonia)"},
    {1078, "AFK", "Afrikaans (South Africa)"},
    {1080, "FOS", "Faroese (Faroe Islands)"},
    {1081, "HIN", "Hindi (India)"},
    {1086, "MSL", "Malay (Malaysia)"},
    {1089, "SWK", "Swahili (Kenya)"},
    {1091, "UZB", "Uzbek (Latin, Uzbekistan)"},
    {2052, "CHS", "Chinese (People's Republic of China)"},
    {2055, "DES", "German (Switzerland)"},
    {2057, "ENG", "English (United Kingdom)"},
    {2058, "ESM", "Spanish (Mexico)"},
    {2060, "FRB", "French (Belgium)"},
    {2064, "ITS", "Italian (Switzerland)"},
    {2067, "NLB", "Dutch (Belgium)"},
    {2068, "NON", "Norwegian, Nynorsk (Norway)"},
    {2070, "PTG", "Portuguese (Portugal)"},
    {2074, "SRL", "Serbian (Latin)"},
    {2092, "AZE", "Azeri (Cyrillic, Azerbaijan)"},
    {2115, "UZB", "Uzbek (Cyrillic, Uzbekistan)"},
    {3079, "DEA", "German (Austria)"},
    {3081, "ENA", "English (Australia)"},
    {3082, "ESN", "Spanish (Spain, International Sort)"},
    {3084, "FRC", "French (Canada)"},
    {3098, "SRB", "Serbian (Cyrillic)"},
    {4103, "DEL", "German (Luxembourg)"},
    {4105, "ENC", "English (Canada)"},
    {4108, "FRS", "French (Switzerland)"},
    {5127, "DEC", "German (Liechtenstein)"},
    {5129, "ENZ", "English (New Zealand)"},
    {6153, "ENI", "English (Ireland)"},
    {7177, "ENS", "English (South Africa)"},
};

// Language 7, sublanguage 1 is 1031; sort order 1 above bit 16 adds 65536, giving 66567.
constexpr uint32_t GermanPhoneBookId = MakeLocaleId(MakeLanguageId(7, 1), 1);

}  // namespace

TVXLEnvironment::TVXLEnvironment() {
  // Added without asking the Unicode library, so the list is never empty and id 0 always has an
  // abbreviation.
  Locales_.push_back({0, "ANSI (Binary)", "ANSI"});
  std::string ICUName;
  for (const TLocaleEntry& E : LocaleTable) {
    // ICUName only receives the output of this test; the displayed name comes from the table.
    if (!ICULocaleName(E.Id, ICUName) || E.Abbreviation[0] == '\0') continue;
    std::string Abbreviation = E.Abbreviation;
    // Two scripts share each of these abbreviations.
    if (E.Id == 1068 || E.Id == 1091) Abbreviation += "L";
    if (E.Id == 2092 || E.Id == 2115) Abbreviation += "C";
    Locales_.push_back({E.Id, E.Name, Abbreviation});
    // Only 1031 passes the language test (2055 has sublanguage 2). The phone book entry puts 66567
    // between 1031 and 1032, so the finished list is not sorted by id and a binary search over it
    // would fail.
    if (PrimaryLanguageId(E.Id) == 7 && SubLanguageId(E.Id) == 1 && ICULocaleName(GermanPhoneBookId, ICUName))
      Locales_.push_back({GermanPhoneBookId, "German (German Phone Book)", "DEP"});
  }
}

std::string TVXLEnvironment::FindLocaleAbbreviation(uint32_t Id) const {
  for (const TVXLLocale& L : Locales_)
    if (L.Id == Id) return L.Abbreviation;
  return std::string();
}

std::string TVXLEnvironment::GetTempPath() {
  static constexpr size_t MaxPath = 260;
  std::string Path;
  if (const char* Dir = std::getenv("TMPDIR"); Dir != nullptr && Dir[0] != '\0') Path = Dir;
  // The slash is added before the length test, so a 260-character TMPDIR without one grows to 261
  // and gives way to /tmp/.
  if (!Path.empty() && Path.back() != '/') Path.push_back('/');
  if (Path.empty() || Path.size() > MaxPath) Path = "/tmp/";
  return Path;
}

std::string TVXLEnvironment::GetComputerName() {
  char Buffer[256] = {};
  // The last byte of the zeroed buffer is held back, so the text stays terminated even if a long
  // host name is cut.
  if (gethostname(Buffer, sizeof Buffer - 1) != 0) return std::string();
  std::string Name(Buffer);
  // Hosts whose names share their first 15 characters get the same result.
  if (Name.size() > 15) Name.resize(15);
  return Name;
}

uint32_t TVXLEnvironment::GetProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t TVXLEnvironment::GetThreadId() { return static_cast<uint32_t>(gettid()); }
// Read this straight after the failing call, since later library calls may overwrite errno.
int32_t TVXLEnvironment::GetLastError() { return errno; }

uint32_t TVXLEnvironment::GetTickCount() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  // The sum is formed in 64 bits and then cut to the low 32: at 4294968 seconds, 4294968000
  // becomes 704.
  const uint64_t Ms = static_cast<uint64_t>(T.tv_sec) * 1000u + static_cast<uint64_t>(T.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(Ms);
}

void SleepMS(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

std::string OSErrorText(int32_t Code) {
  // Room for 256 characters and the terminator.
  char Buffer[257];
  // The GNU form: returns the message, in Buffer or in static storage.
  const char* Text = strerror_r(Code, Buffer, sizeof Buffer);
  std::string R = Text != nullptr ? Text : "";
  // A message in static storage is not bounded by Buffer, so the limit is applied again here.
  if (R.size() > 256) R.resize(256);
  return R;
}

}  // namespace vxl
