// The process environment: the list of locales a collation may name, and the
// operating-system helpers kept beside it (temporary folder, computer name,
// process and thread ids, the last error, a millisecond tick, sleeping and
// error texts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxl {

// One locale a collation may name.
struct TVXLLocale {
  uint32_t Id = 0;           // the locale identifier (bits 0-19 of a collation)
  std::string Name;          // the language's display name
  std::string Abbreviation;  // the short name used in collation names ("ANSI" for 0)
};

using TVXLLocales = std::vector<TVXLLocale>;

// One exists per process, made and owned by the engine manager. The locale
// list is built by the constructor and only read afterwards, so an
// environment may be read from any thread.
class TVXLEnvironment {
 public:
  // Builds the locale list: first Id 0 "ANSI (Binary)" "ANSI", then the
  // locales of the engine's fixed table that the system's Unicode library
  // can compare by, in ascending order of their ids, with the German phone
  // book order (66567, "DEP") right after German (Germany). Azeri and Uzbek
  // carry "L" (Latin) or "C" (Cyrillic) after their abbreviations.
  TVXLEnvironment();
  TVXLEnvironment(const TVXLEnvironment&) = delete;
  TVXLEnvironment& operator=(const TVXLEnvironment&) = delete;

  int32_t LocaleCount() const { return static_cast<int32_t>(Locales_.size()); }
  const TVXLLocales& Locales() const { return Locales_; }

  // The abbreviation of the first locale with this id; empty when none.
  std::string FindLocaleAbbreviation(uint32_t Id) const;

  // The system's temporary folder (TMPDIR, else /tmp) ending in "/"; at most
  // 260 characters (a longer TMPDIR is not used).
  static std::string GetTempPath();
  // The host name, at most 15 characters; empty when the system gives none.
  static std::string GetComputerName();
  static uint32_t GetProcessId();
  static uint32_t GetThreadId();
  // The calling thread's last system error code (errno).
  static int32_t GetLastError();
  // Milliseconds of a monotonic clock, in 32 bits: it wraps about every 49.7
  // days, so measure with TickDifference.
  static uint32_t GetTickCount();
  // EndTick - StartTick in unsigned 32-bit arithmetic: the elapsed time even
  // when the counter wrapped between the two readings.
  static constexpr uint32_t TickDifference(uint32_t StartTick, uint32_t EndTick) { return EndTick - StartTick; }

 private:
  TVXLLocales Locales_;
};

// Suspends the calling thread for Milliseconds.
void SleepMS(uint32_t Milliseconds);

// The system's message text for an error code (errno value), at most 256
// characters.
std::string OSErrorText(int32_t Code);

}  // namespace vxl
