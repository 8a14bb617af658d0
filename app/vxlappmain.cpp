// The test application: the data module over the database UDFTest and the
// form with its grid, navigator and three buttons, on the terminal or
// headless (--headless). Options: see vxlappoptions.h.
#include <exception>
#include <iostream>

#include "app/vxlapp.h"
#include "app/vxlappoptions.h"
#include "components/vxlengine.h"

int main(int argc, char** argv) {
  using namespace vxl::app;
  TVXLAppOptions Options;
  try {
    Options = ParseAppOptions(argc, argv);
  } catch (const std::exception& E) {
    std::cerr << "vxltestapp: " << E.what() << "\n" << AppOptionsUsage("vxltestapp");
    return 2;
  }
  if (Options.Help) {
    std::cout << AppOptionsUsage("vxltestapp");
    return 0;
  }
  int Status = 1;
  try {
    vxl::TVXLComponentsGuard Guard;
    Status = RunTestApp(Options, std::cout, std::cerr);
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  return Status;
}
