/*
 * Runs TVXLModuleLibrary and ListModuleFiles against real shared libraries copied into a fresh
 * folder for each test. Listing, probing and naming come first, then loading a module as one kind,
 * then the calls into filters, word generators, routines and migrators. The call tests keep to one
 * order: Load, OpenModule, calls with the handle, CloseModule, which sets the handle to 0. Errors
 * are caught with ErrorOf and compared by code and text, while an entry refused during a probe is
 * reported to OnModuleError, which the fixture collects in Refusals.
 */
#include "model/vxlmodulelib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "foundation/vxlenv.h"
#include "foundation/vxlstringlist.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"
#include "vxlfoldertest.h"

namespace vxl {
namespace modulelib_test {
namespace {

using test::ErrorOf;
namespace fs = std::filesystem;

// The module's title follows, then the detail in parentheses, as in "An error occurred with the
// module vxltestfilter (The filter refused the text)".
const std::string ErrorPrefix = "An error occurred with the module ";

// A configuration folder holding the test modules and a few entries that
// are no module files.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Path is empty when the folder could not be created. Going on would aim the copies below at
    // the root of the file system.
    ASSERT_FALSE(Folder.Path.empty());
    test::CopyTestModules(Folder.Path);
    // A regular file with the right extension, so it is listed, but the loader refuses it.
    std::ofstream(Folder.Path + "/junk.so") << "not a library";
    std::ofstream(Folder.Path + "/notes.txt") << "notes";
    // Nothing stands before the extension, so this must not count as a module name.
    std::ofstream(Folder.Path + "/.so") << "";
    fs::create_directory(Folder.Path + "/sub.so");
    // The target is a valid module, so a refusal can only come from the entry being a link.
    fs::create_symlink(Folder.Path + "/vxltestfilter.so", Folder.Path + "/link.so");
  }

  // A module for FileName in the folder, with a recorder of refused loads.
  std::unique_ptr<TVXLModuleLibrary> Module(const std::string& FileName) {
    auto M = std::make_unique<TVXLModuleLibrary>();
    M->SetModuleName(FileName);
    M->SetModulePath(Folder.Path);
    // The handler captures the fixture, so a module made here must not outlive the test.
    M->OnModuleError = [this](TVXLModuleLibrary&, const std::exception& E) { Refusals.push_back(E.what()); };
    return M;
  }

  test::TempFolder Folder;
  std::vector<std::string> Refusals;
};

TEST_F(Modules, OnlyRegularSoFilesDirectlyInTheFolderAreListed) {
  // The comparison covers the order too: names come back sorted. junk.so is among them because
  // listing does not try to load anything.
  EXPECT_EQ(ListModuleFiles(Folder.Path),
            (std::vector<std::string>{"junk.so", "vxltestbare.so", "vxltestfilter.so", "vxltestmigrator.so"}));
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(ListModuleFiles(Folder.Path + "/missing").empty());
}

TEST_F(Modules, ProbeAnswersTheFirstAcceptedKind) {
  struct Case {
    const char* FileName;
    TVXLModuleType Kind;
    const char* KindName;
  } Cases[] = {
      {"vxltestfilter.so", mtTextFilter, "Text Filter"},  // accepts 200 and 300
      {"vxltestmigrator.so", mtExternalRoutines, "External Routines"},  // accepts 100 and 400
      {"vxltestbare.so", mtNone, ""},  // no ValidateVXLModule
      {"junk.so", mtNone, ""},         // does not load
      {"missing.so", mtNone, ""},
  };
  for (const Case& C : Cases) {
    auto M = Module(C.FileName);
    // No Load comes before this: the probe opens the file itself and, as the IsLoaded check shows,
    // closes it again. A module that accepts several kinds reports just one, so vxltestfilter.so
    // answers Text Filter although it can also be loaded as a word generator.
    EXPECT_EQ(M->GetModuleType(), C.Kind) << C.FileName;
    EXPECT_EQ(M->GetModuleTypeName(), C.KindName) << C.FileName;
    EXPECT_FALSE(M->IsLoaded()) << C.FileName;
  }
  // A missing file, a file that is no library and a library without the validation function all
  // give mtNone silently.
  EXPECT_TRUE(Refusals.empty());
}

TEST_F(Modules, ProbeKeepsALoadedLibraryLoaded) {
  auto M = Module("vxltestfilter.so");
  M->LoadLibrary();
  ASSERT_TRUE(M->IsLoaded());
  EXPECT_EQ(M->GetModuleType(), mtTextFilter);
  // The probe may only close what it opened itself; unloading here would pull the library away
  // from its user.
  EXPECT_TRUE(M->IsLoaded());
  M->UnloadLibrary();
  EXPECT_FALSE(M->IsLoaded());
  // An address inside an unloaded library must not be called, so nothing may count as bound any
  // more.
  EXPECT_FALSE(M->IsBound(epOpen));
}

TEST_F(Modules, EntriesThatAreNoRegularFilesAreRefusedToOnModuleError) {
  for (const char* FileName : {"link.so", "sub.so"}) {
    // Refusals belongs to the fixture and would carry the first entry's message into the second
    // pass, breaking the count of 1.
    Refusals.clear();
    auto M = Module(FileName);
    EXPECT_EQ(M->GetModuleType(), mtNone) << FileName;
    ASSERT_EQ(Refusals.size(), 1u) << FileName;
    EXPECT_NE(Refusals[0].find("is not a regular file"), std::string::npos) << Refusals[0];
    // The same entry that the probe merely reports makes Load throw.
    const EVXLException E = ErrorOf([&] { M->Load(mtTextFilter); });
    EXPECT_EQ(E.ErrorCode(), 202) << FileName;
    EXPECT_FALSE(M->IsLoaded());
  }
}

TEST_F(Modules, ModuleNamesArePlainFileNames) {
  TVXLModuleLibrary M;
  M.SetModuleName("vxltestfilter.so");
  // The last name holds a zero byte. The explicit length of 6 keeps the whole of it; without it
  // the string would end after "a".
  for (const std::string& Name : std::vector<std::string>{"../vxltestfilter.so", "/lib/x.so", "sub/x.so", "", ".", "..",
                                 std::string("a\0b.so", 6)}) {
    const EVXLException E = ErrorOf([&] { M.SetModuleName(Name); });
    EXPECT_EQ(E.ErrorCode(), 202) << Name;
    // A refused name leaves the earlier one in place, which is also why the message below speaks
    // of vxltestfilter.
    EXPECT_EQ(M.GetModuleName(), "vxltestfilter.so");
  }
  EXPECT_EQ(ErrorOf([&] { M.SetModuleName("../x.so"); }).ErrorMessage(),
            ErrorPrefix + "vxltestfilter (The module file name '../x.so' is not a plain file name)");
}

TEST_F(Modules, ChangingTheNameUnloadsButACaseChangeDoesNothing) {
  // Counts the ModuleChanged notifications, so the test can tell a real change from a setter that
  // had nothing to do.
  struct Counting : TVXLModuleLibrary {
    int Changes = 0;
    void ModuleChanged() override { ++Changes; }
  } M;
  M.SetModuleName("vxltestfilter.so");
  M.SetModulePath(Folder.Path);
  M.LoadLibrary();
  ASSERT_TRUE(M.IsLoaded());
  M.SetModuleName("VXLTESTFILTER.so");
  EXPECT_TRUE(M.IsLoaded());
  EXPECT_EQ(M.GetModuleName(), "vxltestfilter.so");
  // One notification in all so far: naming the module, setting its path, loading it and changing
  // the case of the name add up to 1.
  EXPECT_EQ(M.Changes, 1);
  M.SetModuleName("vxltestbare.so");
  // The loaded library belonged to the old name, so it must not stay behind the new one.
  EXPECT_FALSE(M.IsLoaded());
  EXPECT_EQ(M.Changes, 2);
  M.SetVersion("1.0");
  M.SetVersion("1.0");
  // Setting the same version twice notifies once, taking the count from 2 to 3.
  EXPECT_EQ(M.Changes, 3);
}

TEST_F(Modules, LoadBindsTheEntryPointsOfTheKind) {
  auto M = Module("vxltestfilter.so");
  M->Load(mtWordGenerator);
  EXPECT_TRUE(M->IsBound(epCallWordGenerator));
  EXPECT_FALSE(M->IsBound(epCallTextFilter));
  M->Load(mtTextFilter);  // already loaded: binds nothing more
  EXPECT_FALSE(M->IsBound(epCallTextFilter));
  TVXLModuleHandle Handle = M->OpenModule();
  // The filter entry point was never bound, because the first Load chose the word generator kind.
  // The call has to end in error 202 instead of going through an unset address.
  const EVXLException E = ErrorOf([&] { M->CallTextFilter(Handle, "upper", "x"); });
  EXPECT_EQ(E.ErrorCode(), 202);
  EXPECT_NE(E.ErrorMessage().find("the module call CallVXLTextFilter (OS Error: "), std::string::npos)
      << E.ErrorMessage();
  M->CloseModule(Handle);
}

TEST_F(Modules, LoadFailures) {
  struct Case {
    const char* FileName;
    TVXLModuleType Kind;
    const char* DetailStart;
  } Cases[] = {
      {"vxltestfilter.so", mtExternalRoutines,
       "The module could not be loaded because it is not a valid Vexalon module or it is not the correct type of "
       "Vexalon module"},
      {"vxltestbare.so", mtTextFilter, "The module could not be loaded because it is not a valid"},
      {"junk.so", mtTextFilter, "The module could not be loaded (OS Error: "},
      {"missing.so", mtTextFilter, "The module could not be loaded (OS Error: "},
  };
  for (const Case& C : Cases) {
    auto M = Module(C.FileName);
    const EVXLException E = ErrorOf([&] { M->Load(C.Kind); });
    EXPECT_EQ(E.ErrorCode(), 202) << C.FileName;
    // rfind with position 0 tests whether the message starts with this text. The rest is left open
    // because the system's own wording may follow.
    EXPECT_EQ(E.ErrorMessage().rfind(ErrorPrefix + M->GetModuleTitle() + " (" + C.DetailStart, 0), 0u)
        << E.ErrorMessage();
    // Also covers vxltestfilter.so, which opens well but does not accept the kind: a library
    // turned down must not stay loaded.
    EXPECT_FALSE(M->IsLoaded()) << C.FileName;
  }
  // The platform's text names the file dlopen refused.
  auto Junk = Module("junk.so");
  EXPECT_NE(ErrorOf([&] { Junk->Load(mtTextFilter); }).ErrorMessage().find("junk.so"), std::string::npos);
}

TEST_F(Modules, CheckModuleTypeNamesTheRequiredKind) {
  auto M = Module("vxltestfilter.so");
  // Passes by not throwing, and needs no Load beforehand.
  M->CheckModuleType(mtTextFilter);
  EXPECT_EQ(ErrorOf([&] { M->CheckModuleType(mtMigrator); }).ErrorMessage(),
            ErrorPrefix + "vxltestfilter (The module is not a Migrator module)");
}

TEST_F(Modules, TextFilterAndItsErrors) {
  auto M = Module("vxltestfilter.so");
  M->Load(mtTextFilter);
  TVXLModuleHandle Handle = M->OpenModule();
  ASSERT_NE(Handle, 0u);
  M->CallTextFilter(Handle, "upper", "Hello, world");
  EXPECT_EQ(M->OutputText(), "HELLO, WORLD");
  M->CallTextFilter(Handle, "upper", "");
  // Empty input has to replace the "HELLO, WORLD" of the call before, so no old output is left to
  // be read.
  EXPECT_EQ(M->OutputText(), "");
  EXPECT_EQ(ErrorOf([&] { M->CallTextFilter(Handle, "fail", "x"); }).ErrorMessage(),
            ErrorPrefix + "vxltestfilter (The filter refused the text)");
  M->CloseModule(Handle);
  // CloseModule resets the caller's variable, which makes the second close harmless.
  EXPECT_EQ(Handle, 0u);
  M->CloseModule(Handle);  // a handle of 0: nothing
}

TEST_F(Modules, AFailingCloseStillClearsTheHandle) {
  auto M = Module("vxltestfilter.so");
  M->Load(mtTextFilter);
  TVXLModuleHandle Handle = M->OpenModule();
  // This call itself succeeds; it makes the later CloseModule fail.
  M->CallTextFilter(Handle, "failclose", "x");
  const EVXLException E = ErrorOf([&] { M->CloseModule(Handle); });
  // The system's text for EBADF is looked up, so the expected message follows the platform's
  // wording.
  EXPECT_EQ(E.ErrorMessage(),
            ErrorPrefix + "vxltestfilter (An error occurred with the module call CloseVXLModule (OS Error: " +
                OSErrorText(EBADF) + "))");
  // Cleared despite the error, so the caller cannot close the same handle a second time.
  EXPECT_EQ(Handle, 0u);
}

TEST_F(Modules, WordGenerator) {
  auto M = Module("vxltestfilter.so");
  M->Load(mtWordGenerator);
  TVXLModuleHandle Handle = M->OpenModule();
  auto Words = [&](const std::string& Text) {
    std::vector<std::string> Result;
    // Positions count from 1. Each call moves Position past the word it returns, and an empty Word
    // marks the end of the text.
    int32_t Position = 1;
    std::string Word;
    for (;;) {
      M->CallWordGenerator(Handle, 0, Text, Position, Word, false);
      if (Word.empty()) break;
      Result.push_back(Word);
    }
    return Result;
  };
  EXPECT_EQ(Words("alpha  beta gamma"), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_TRUE(Words("").empty());
  // A word longer than 1024 characters is split, not cut off: 1500 gives 1024 and then the
  // remaining 476.
  EXPECT_EQ(Words(std::string(1500, 'w')), (std::vector<std::string>{std::string(1024, 'w'), std::string(476, 'w')}));
  // A length beyond the word buffer, or below 0, is refused.
  for (const char* Text : {"#long", "#negative"}) {
    int32_t Position = 1;
    // Starts with a value to show that a refused call empties it; a caller that kept the old word
    // could take it for a result.
    std::string Word = "old";
    const EVXLException E = ErrorOf([&] { M->CallWordGenerator(Handle, 0, Text, Position, Word, true); });
    EXPECT_EQ(E.ErrorCode(), 202) << Text;
    EXPECT_NE(E.ErrorMessage().find("invalid word length"), std::string::npos) << E.ErrorMessage();
    EXPECT_TRUE(Word.empty());
  }
  M->CloseModule(Handle);
}

// The returned pointer refers to the object in the list, so a caller can set its value afterwards
// or, as with Result, read what a routine stored there.
TVXLParamValue* AddParam(TVXLParamValues& List, const char* Name, TVXLParamType Type) {
  auto* P = new TVXLParamValue();
  P->SetName(Name);
  P->SetParamType(Type);
  P->SetDataType(DataTypeInteger);
  List.Add(P);
  return P;
}

TEST_F(Modules, ExternalRoutineReturnsItsOutputParameters) {
  auto M = Module("vxltestmigrator.so");
  M->Load(mtExternalRoutines);
  TVXLModuleHandle Handle = M->OpenModule();
  TVXLParamValues Params;
  AddParam(Params, "Value", ptInput)->SetAsInteger(21);
  TVXLParamValue* Result = AddParam(Params, "Result", ptOutput);
  M->CallRoutine(Handle, "Twice", Params);
  // Twice turns the input 21 into 42 and writes it to the output parameter; the input keeps its
  // value.
  EXPECT_EQ(Result->GetAsInteger(), 42);
  EXPECT_EQ(Params.GetParam(0)->GetAsInteger(), 21);
  EXPECT_EQ(ErrorOf([&] { M->CallRoutine(Handle, "Nope", Params); }).ErrorMessage(),
            ErrorPrefix + "vxltestmigrator (Unknown routine Nope)");
  M->CloseModule(Handle);
}

TEST_F(Modules, MigratorEntryPoints) {
  auto M = Module("vxltestmigrator.so");
  M->Load(mtMigrator);
  TVXLModuleHandle Handle = M->OpenModule();

  TVXLParamValues Out;
  AddParam(Out, "Port", ptInput)->SetAsInteger(5432);
  // The parameters make a round trip through the module. In starts empty, so the Port it holds
  // afterwards came from there.
  M->SetParams(Handle, Out);
  TVXLParamValues In;
  M->GetParams(Handle, In);
  ASSERT_EQ(In.GetCount(), 1);
  EXPECT_EQ(In.GetParam(0)->GetName(), "Port");
  EXPECT_EQ(In.GetParam(0)->GetAsInteger(), 5432);

  TVXLStringsList Names;
  M->GetTableNames(Handle, Names);
  ASSERT_EQ(Names.Count(), 2);
  EXPECT_EQ(Names.Item(0), "Customers");
  M->GetIndexNames(Handle, "Customers", Names);
  // Names still held the two tables. A count of 2 and not 4 shows that the call replaces the
  // list's contents.
  ASSERT_EQ(Names.Count(), 2);
  EXPECT_EQ(Names.Item(1), "By City");
  EXPECT_EQ(ErrorOf([&] { M->GetIndexNames(Handle, "Orders", Names); }).ErrorMessage(),
            ErrorPrefix + "vxltestmigrator (No table Orders)");

  std::string Statement;
  M->GetCreateTableStatement(Handle, "Customers", Statement);
  EXPECT_EQ(Statement, "CREATE TABLE \"Customers\" (ID INTEGER)");
  M->GetCreateIndexStatement(Handle, "Customers", "ByName", Statement);
  EXPECT_EQ(Statement, "CREATE INDEX \"ByName\" ON \"Customers\" (ID)");
  // Starts at a value no count can have, so the 2 must come from the module.
  int32_t Rows = -1;
  M->GetRowsToInsert(Handle, "Customers", Rows);
  ASSERT_EQ(Rows, 2);
  for (int32_t I = 1; I <= Rows; ++I) {
    // The module keeps its place between calls: the first returns row 1, the second row 2.
    M->GetInsertStatement(Handle, "Customers", Statement);
    EXPECT_EQ(Statement, "INSERT INTO \"Customers\" VALUES (" + std::to_string(I) + ")");
  }
  // Entry points the module does not export raise a call error.
  const EVXLException E = ErrorOf([&] { M->GetViewNames(Handle, Names); });
  EXPECT_EQ(E.ErrorMessage().rfind(ErrorPrefix + "vxltestmigrator (An error occurred with the module call "
                                                  "GetVXLViewNames (OS Error: ",
                                   0),
            0u)
      << E.ErrorMessage();
  M->CloseModule(Handle);
}

}  // namespace
}  // namespace modulelib_test
}  // namespace vxl
