// The seeding tool of the test application: builds the database UDFTest in
// the configuration folder unless it exists (--reseed builds it afresh).
// Takes the program's options and ignores --headless.
#include <exception>
#include <filesystem>
#include <iostream>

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
    if (SeedUDFTest(Options, Options.Reseed))
      std::cout << "UDFTest built in " << Options.ConfigPath << "/" << UDFTestName << "\n";
    else
      std::cout << "UDFTest exists in the configuration of " << Options.ConfigPath << ": nothing seeded\n";
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  return 0;
}
