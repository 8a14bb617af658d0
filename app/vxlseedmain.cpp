// The seeding tool of the test application: builds the database UDFTest in
// the configuration folder unless it exists whole (--reseed builds it
// afresh; one that an earlier run left incomplete is built afresh too).
// Takes the program's options and ignores --headless.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/vxlappoptions.h"
#include "app/vxludftest.h"
#include "components/vxlengine.h"

int main(int argc, char** argv) {
  using namespace vxl::app;
  TVXLAppOptions Options;
  try {
    Options = ParseAppOptions(argc, argv);
  } catch (const std::exception& E) {
    std::cerr << "vxlseed: " << E.what() << "\n" << AppOptionsUsage("vxlseed");
    return 2;
  }
  if (Options.Help) {
    std::cout << AppOptionsUsage("vxlseed");
    return 0;
  }
  try {
    std::error_code Ignored;
    std::filesystem::create_directories(Options.ConfigPath, Ignored);
    vxl::TVXLComponentsGuard Guard;
    std::string Incomplete;
    const bool Built = SeedUDFTest(Options, Options.Reseed, &Incomplete);
    const std::string Where = Options.ConfigPath + "/" + UDFTestName;
    if (!Built)
      std::cout << "UDFTest exists in the configuration of " << Options.ConfigPath << ": nothing seeded\n";
    else if (!Incomplete.empty())
      std::cout << "UDFTest was incomplete (" << Incomplete << "): built afresh in " << Where << "\n";
    else
      std::cout << "UDFTest built in " << Where << "\n";
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  return 0;
}
