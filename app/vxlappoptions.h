// The settings of the test application and of its seeding tool, read from
// the command line, and the Administrator's login password.
//
//   --config-path <folder>  the engine's configuration folder
//                           (default: "databases" under the working folder)
//   --temp-path <folder>    the folder of temporary tables
//                           (default: the system's temporary folder)
//   --user <name>           the login user (default: Administrator)
//   --headless              run the form without a terminal (the program)
//   --reseed                drop and rebuild the database (the tool)
//
// Either program accepts every option and ignores those that are not its
// own, so that one command line serves both. Each option also takes the
// form --name=value.
//
// The password is never an option: a command line is visible to every user
// of the machine. It comes from the environment variable VEXALON_PASSWORD,
// else it is the engine's initial Administrator password.
#pragma once

#include <string>
#include <vector>

namespace vxl::app {

struct TVXLAppOptions {
  std::string ConfigPath;
  std::string TempPath;
  std::string User = "Administrator";
  bool Headless = false;
  bool Reseed = false;
  bool Help = false;
};

// The options with every default filled in; std::invalid_argument naming
// the option for an unknown option or a missing value.
TVXLAppOptions ParseAppOptions(const std::vector<std::string>& Args);
TVXLAppOptions ParseAppOptions(int argc, char** argv);

// The usage text of the options.
std::string AppOptionsUsage(const std::string& Program);

// VEXALON_PASSWORD when set and not empty, else the engine's initial Administrator
// password.
std::string LoginPassword();

}  // namespace vxl::app
