// The words of a text index: the configuration's text filters and word
// generators reached through their modules, and the engine's own splitter
// behind the built-in "Default" generator.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/vxlwords.h"
#include "model/vxlcatalogtest.h"
#include "vxlfoldertest.h"

namespace vxl {
namespace indexwords_test {
namespace {

using test::ExpectVXLError;

std::vector<std::string> Texts(const TVXLWordList& Words) {
  std::vector<std::string> R;
  for (int32_t I = 0; I < Words.Count(); ++I) R.push_back(Words.Item(I).Text());
  return R;
}

// The Main catalog's Emp with its text index on Name, and a configuration
// folder holding the test modules as the engine finds them at start. The
// filter module is there twice ("vxltestfilter" and "vxltestwords"): a
// module binds the entry points of the first kind it is loaded as, so the
// filters and the generators each get a file of their own.
class IndexWords : public catalogtest::TCatalogFixture {
 protected:
  IndexWords() {
    test::CopyTestModules(Folder.Path);
    std::filesystem::copy_file(test::TestModuleDir() + "/vxltestfilter.so", Folder.Path + "/vxltestwords.so");
    Config.SetConfigPath(Folder.Path);
    for (const std::string& FileName : ListModuleFiles(Folder.Path)) {
      std::unique_ptr<TVXLModule> M(static_cast<TVXLModule*>(Config.GetModules()->CreateItem()));
      M->SetName(FileName.substr(0, FileName.size() - 3));
      M->SetModuleName(FileName);
      if (M->GetModuleType() != mtNone) Config.GetModules()->AddOwned(std::move(M));
    }
    Text = static_cast<TVXLIndex*>(Emp->Indexes().FindByName("EmpNames", true));
  }

  TVXLTextFilter* AddFilter(const std::string& Name, const std::string& FilterType, const std::string& Module) {
    std::unique_ptr<TVXLTextFilter> F(static_cast<TVXLTextFilter*>(Config.TextFilters().CreateItem()));
    F->SetName(Name);
    F->SetFilterType(FilterType);
    F->SetModuleName(Module);
    return Config.TextFilters().AddOwned(std::move(F));
  }

  TVXLWordGenerator* AddGenerator(const std::string& Name, const std::string& Module) {
    std::unique_ptr<TVXLWordGenerator> G(static_cast<TVXLWordGenerator*>(Config.WordGenerators().CreateItem()));
    G->SetName(Name);
    G->SetModuleName(Module);
    return Config.WordGenerators().AddOwned(std::move(G));
  }

  test::TempFolder Folder;
  TVXLIndex* Text = nullptr;
};

TEST_F(IndexWords, ATextIndexTakesTheDefaultGeneratorAndTheEnginesSplitter) {
  // Validated when it was added to its table.
  EXPECT_EQ(Text->WordGeneratorID(), Config.DefaultWordGenerator()->ID());
  EXPECT_EQ(Text->GetWordGenerator(), Config.DefaultWordGenerator());
  // A normal index is left alone.
  TVXLIndex* Normal = catalogtest::AddIndex(*Emp, "EmpDept", itNormal, {"Dept"});
  EXPECT_EQ(Normal->WordGeneratorID(), 0);

  // The built-in splitter: words of 3 to 30 word characters, no stop words.
  const std::string Sample = "the b-c of a_b x quick fox";
  auto Words = Text->GetIndexWords(Sample, false);
  const auto Collation = static_cast<uint32_t>(Text->Columns().GetItem(0)->Collation());
  auto Splitter = std::make_unique<TVXLWordList>(Collation);
  int32_t Position = 1;
  for (std::string W; !(W = GetNextWord(Collation, Sample, Position, false)).empty();) Splitter->Add(W);
  EXPECT_EQ(Texts(*Words), Texts(*Splitter));
  EXPECT_EQ(Texts(*Words), (std::vector<std::string>{"fox", "quick"}));

  // A generator that the configuration no longer has: the Default again,
  // without an error.
  Text->SetWordGeneratorID(9999);
  EXPECT_EQ(Text->GetWordGenerator(), Config.DefaultWordGenerator());
  EXPECT_EQ(Texts(*Text->GetIndexWords(Sample, false)), Texts(*Splitter));
}

TEST_F(IndexWords, AGeneratorWithAModuleGivesTheWords) {
  TVXLWordGenerator* Blanks = AddGenerator("Blanks", "vxltestwords");
  Text->SetWordGenerator(Blanks);
  EXPECT_EQ(Text->WordGeneratorID(), Blanks->ID());
  EXPECT_NO_THROW(Text->Validate());
  EXPECT_EQ(Text->GetWordGenerator(), Blanks);
  // The module's words are the runs of non-blank characters, short ones and
  // stop words included; the list is sorted and has no duplicates.
  EXPECT_EQ(Texts(*Text->GetIndexWords("the b-c  x the a_b", false)),
            (std::vector<std::string>{"a_b", "b-c", "the", "x"}));
  EXPECT_EQ(Text->GetIndexWords("", false)->Count(), 0);

  struct TCase {
    const char* Text;
    const char* Detail;
  };
  for (const TCase& C : {TCase{"#long", "The module reported the invalid word length 1025"},
                         TCase{"#negative", "The module reported the invalid word length -1"},
                         TCase{"#stuck", "The word generator did not move on in the text"}}) {
    ExpectVXLError(202, std::string("An error occurred with the module vxltestwords (") + C.Detail + ")",
                   [&] { Text->GetIndexWords(C.Text, false); });
  }
  // The sessions of the failed calls were closed: the module still serves.
  EXPECT_EQ(Text->GetIndexWords("one two", false)->Count(), 2);

  // A generator whose module is missing, or is no word generator.
  Text->SetWordGenerator(AddGenerator("Gone", "nosuch"));
  ExpectVXLError(401, "The module nosuch does not exist", [&] { Text->GetIndexWords("a b", false); });
  Text->SetWordGenerator(AddGenerator("Routines", "vxltestmigrator"));
  ExpectVXLError(202, "", [&] { Text->GetIndexWords("a b", false); });
}

TEST_F(IndexWords, TextFiltersByFilterType) {
  AddFilter("Upper", "HTML", "vxltestfilter");
  AddFilter("Refuses", "fail", "vxltestfilter");
  AddFilter("BadClose", "failclose", "vxltestfilter");
  AddFilter("Gone", "rtf", "nosuch");
  AddFilter("NotAFilter", "csv", "vxltestmigrator");

  // No filter for the type: the text as it is.
  EXPECT_EQ(Text->FilterText("plain", "Some <b>text</b>"), "Some <b>text</b>");
  // The filter type is found ignoring case; the module upper-cases.
  EXPECT_EQ(Text->FilterText("html", "Some <b>text</b>"), "SOME <B>TEXT</B>");

  struct TCase {
    const char* FilterType;
    int32_t Code;
    const char* Message;
  };
  for (const TCase& C :
       {TCase{"fail", 202, "An error occurred with the module vxltestfilter (The filter refused the text)"},
        TCase{"failclose", 202, ""}, TCase{"rtf", 401, "The module nosuch does not exist"},
        TCase{"csv", 202,
              "An error occurred with the module vxltestmigrator (The module could not be loaded because it is "
              "not a valid Vexalon module or it is not the correct type of Vexalon module)"}}) {
    SCOPED_TRACE(C.FilterType);
    ExpectVXLError(C.Code, C.Message, [&] { Text->FilterText(C.FilterType, "abc"); });
  }
  // The refused text left no session open: the filter still serves.
  EXPECT_EQ(Text->FilterText("HTML", "abc"), "ABC");
}

}  // namespace
}  // namespace indexwords_test
}  // namespace vxl
