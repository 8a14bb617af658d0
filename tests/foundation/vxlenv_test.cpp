/*
 * Checks the environment object: the list of locales it offers, and the static calls that ask the
 * system for ticks, ids, the computer name, the temporary folder and error texts. The locale tests
 * share a fixture that builds a new object for each test and looks entries up by id; the others
 * call static or free functions and need no object. The locale list is also held against the
 * collation code, because its abbreviations must parse as collation names. The temporary folder
 * test changes the process environment and puts a saved value back at its end.
 */
#include "foundation/vxlenv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "foundation/vxlcollation.h"

namespace vxl {
namespace env_test {
namespace {

class EnvironmentTest : public ::testing::Test {
 protected:
  TVXLEnvironment Env;

  // Linear search for the first entry with this id, or -1 when there is none. Check for -1 before
  // casting the result to an index, as the cast would turn it into a huge one.
  int32_t IndexOf(uint32_t Id) const {
    for (int32_t I = 0; I < Env.LocaleCount(); ++I)
      if (Env.Locales()[static_cast<size_t>(I)].Id == Id) return I;
    return -1;
  }
};

TEST_F(EnvironmentTest, StartsWithTheEnginesOwnOrder) {
  ASSERT_GT(Env.LocaleCount(), 1);
  EXPECT_EQ(Env.LocaleCount(), static_cast<int32_t>(Env.Locales().size()));
  const TVXLLocale& First = Env.Locales()[0];
  EXPECT_EQ(First.Id, 0u);
  EXPECT_EQ(First.Name, "ANSI (Binary)");
  EXPECT_EQ(First.Abbreviation, "ANSI");
}

TEST_F(EnvironmentTest, PhoneBookGermanFollowsGerman) {
  const int32_t DEU = IndexOf(1031);
  ASSERT_GE(DEU, 1);
  EXPECT_EQ(Env.Locales()[static_cast<size_t>(DEU)].Abbreviation, "DEU");
  ASSERT_LT(DEU + 1, Env.LocaleCount());
  const TVXLLocale& DEP = Env.Locales()[static_cast<size_t>(DEU) + 1];
  EXPECT_EQ(DEP.Id, 66567u);
  EXPECT_EQ(DEP.Name, "German (German Phone Book)");
  EXPECT_EQ(DEP.Abbreviation, "DEP");
  // The search returns the first match, so this also rules out a 66567 entry ahead of the German
  // one.
  EXPECT_EQ(IndexOf(66567), DEU + 1);  // listed once
}

TEST_F(EnvironmentTest, Abbreviations) {
  struct Case {
    uint32_t Id;
    const char* Abbreviation;
  } Cases[] = {
      {0, "ANSI"},     {1033, "ENU"},   {2057, "ENG"},   {1031, "DEU"},  {66567, "DEP"},
      {1036, "FRA"},   {3082, "ESN"},   {1034, "ESP"},   {1040, "ITA"},  {1043, "NLD"},
      {1053, "SVE"},   {1068, "AZEL"},  {2092, "AZEC"},  {1091, "UZBL"}, {2115, "UZBC"},
      {0x12345, ""},   {1047, ""},  // not in the list
  };
  for (const auto& C : Cases) EXPECT_EQ(Env.FindLocaleAbbreviation(C.Id), C.Abbreviation) << C.Id;
}

TEST_F(EnvironmentTest, EveryLocaleNamesOneCollation) {
  std::set<std::string> Abbreviations;
  std::set<uint32_t> Ids;
  for (const TVXLLocale& L : Env.Locales()) {
    EXPECT_FALSE(L.Abbreviation.empty()) << L.Id;
    EXPECT_FALSE(L.Name.empty()) << L.Id;
    EXPECT_TRUE(Abbreviations.insert(L.Abbreviation).second) << L.Abbreviation;
    EXPECT_TRUE(Ids.insert(L.Id).second) << L.Id;
    // No id may have a bit outside the mask. 66567 is 0x10407, that is 1031 (0x407) with bit 16
    // set as well, so a mask of 16 bits would be too narrow.
    EXPECT_EQ(L.Id & ~CollationLocaleMask, 0u) << L.Id;
    // A collation name made of the abbreviation parses back to it.
    EXPECT_EQ(ParseCollationName(L.Abbreviation + "_CI").BaseName, L.Abbreviation);
    // Every listed locale compares by its own rules: letters in alphabet
    // order rather than code order ('a' 97 before 'B' 66).
    if (L.Id != 0) {
      EXPECT_EQ(CompareCollated(L.Id, "a", "B", 0, false), -1) << L.Abbreviation;
    }
  }
}

TEST(Environment, TickDifferenceAcrossTheWrap) {
  // The difference is taken modulo 2^32: from 0xFFFFFFFA it is 6 ticks to zero and 5 more to the
  // end, 11 in all.
  EXPECT_EQ(TVXLEnvironment::TickDifference(0xFFFFFFFFu - 5u, 5u), 11u);
  EXPECT_EQ(TVXLEnvironment::TickDifference(100, 350), 250u);
  EXPECT_EQ(TVXLEnvironment::TickDifference(7, 7), 0u);
}

TEST(Environment, TicksAreMillisecondsOfTheMonotonicClock) {
  // A tick read between two readings of the steady clock lies between them
  // in milliseconds (modulo the 32-bit wrap): the unit and the clock are
  // checked without waiting or assuming how fast the machine runs.
  const auto Millis = [] {
    return static_cast<uint32_t>(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count()));
  };
  const uint32_t Before = Millis();
  const uint32_t Tick = TVXLEnvironment::GetTickCount();
  const uint32_t After = Millis();
  // Both distances start at Before, so the order check holds across the wrap. A tick older than
  // Before would give a huge unsigned distance and fail.
  EXPECT_LE(TVXLEnvironment::TickDifference(Before, Tick), TVXLEnvironment::TickDifference(Before, After));
  EXPECT_LE(TVXLEnvironment::TickDifference(Tick, After), TVXLEnvironment::TickDifference(Before, After));
}

TEST(Environment, ProcessThreadAndComputer) {
  EXPECT_EQ(TVXLEnvironment::GetProcessId(), static_cast<uint32_t>(getpid()));
  const uint32_t Main = TVXLEnvironment::GetThreadId();
  uint32_t Other = 0;
  // The join comes before Other is read, so the write in the thread is complete and there is no
  // race.
  std::thread([&Other] { Other = TVXLEnvironment::GetThreadId(); }).join();
  EXPECT_NE(Main, Other);
  EXPECT_NE(Other, 0u);

  const std::string Name = TVXLEnvironment::GetComputerName();
  EXPECT_FALSE(Name.empty());
  EXPECT_LE(Name.size(), 15u);

  // Set right before the call, because any library call in between may change errno.
  errno = ENOENT;
  EXPECT_EQ(TVXLEnvironment::GetLastError(), ENOENT);
}

TEST(Environment, TempPath) {
  const char* Saved = std::getenv("TMPDIR");
  // Copied at once, since the setenv calls below may invalidate the pointer from getenv.
  const std::string Old = Saved != nullptr ? Saved : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(TVXLEnvironment::GetTempPath(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(TVXLEnvironment::GetTempPath(), "/var/tmp/");
  setenv("TMPDIR", ("/" + std::string(300, 'x')).c_str(), 1);
  EXPECT_EQ(TVXLEnvironment::GetTempPath(), "/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(TVXLEnvironment::GetTempPath(), "/tmp/");
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (Saved != nullptr) setenv("TMPDIR", Old.c_str(), 1);
}

TEST(Environment, OSErrorText) {
  EXPECT_EQ(OSErrorText(ENOENT), "No such file or directory");
  EXPECT_FALSE(OSErrorText(EACCES).empty());
  EXPECT_FALSE(OSErrorText(123456).empty());  // an unknown code still has a text
  EXPECT_LE(OSErrorText(123456).size(), 256u);
}

}  // namespace
}  // namespace env_test
}  // namespace vxl
