/*
 * Turns the command line into a filled settings structure and finds the login password. Arguments
 * are read in one pass from left to right, so a repeated option keeps its last value. Defaults for
 * the folders are filled in after that pass, where an empty path means that none was given.
 */
#include "app/vxlappoptions.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "model/vxldefaults.h"

namespace vxl::app {

namespace {

// The value of a "--name value" or "--name=value" option at Args[I], which
// is Name or starts with "Name="; I is moved past what was used.
std::string OptionValue(const std::vector<std::string>& Args, size_t& I, const std::string& Name) {
  const std::string& Arg = Args[I];
  // IsOption has already matched, so a longer Arg has '=' right after Name: "--user=bob" with a
  // Name of 6 characters gives substr(7), "bob".
  if (Arg.size() > Name.size()) return Arg.substr(Name.size() + 1);
  if (I + 1 >= Args.size() || Args[I + 1].empty())
    throw std::invalid_argument("the option " + Name + " needs a value");
  return Args[++I];
}

bool IsOption(const std::string& Arg, const std::string& Name) {
  // The '=' test keeps a longer name from matching its beginning: "--username" is not "--user".
  return Arg == Name || (Arg.size() > Name.size() && Arg.compare(0, Name.size(), Name) == 0 && Arg[Name.size()] == '=');
}

}  // namespace

TVXLAppOptions ParseAppOptions(const std::vector<std::string>& Args) {
  TVXLAppOptions O;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (IsOption(Arg, "--config-path"))
      O.ConfigPath = OptionValue(Args, I, "--config-path");
    else if (IsOption(Arg, "--temp-path"))
      O.TempPath = OptionValue(Args, I, "--temp-path");
    else if (IsOption(Arg, "--user"))
      O.User = OptionValue(Args, I, "--user");
    else if (Arg == "--headless")
      O.Headless = true;
    else if (Arg == "--reseed")
      O.Reseed = true;
    else if (Arg == "--help" || Arg == "-h")
      O.Help = true;
    else
      throw std::invalid_argument("unknown option " + Arg);
  }
  std::error_code Ignored;
  if (O.ConfigPath.empty()) O.ConfigPath = (std::filesystem::current_path() / "databases").string();
  if (O.TempPath.empty()) {
    // The error_code overload does not throw for a missing temporary folder; it returns an empty
    // path, which the next line replaces.
    O.TempPath = std::filesystem::temp_directory_path(Ignored).string();
    if (O.TempPath.empty()) O.TempPath = "/tmp";
  }
  // The engine joins file names to these folders with a separator of its own.
  while (O.ConfigPath.size() > 1 && O.ConfigPath.back() == '/') O.ConfigPath.pop_back();
  while (O.TempPath.size() > 1 && O.TempPath.back() == '/') O.TempPath.pop_back();
  return O;
}

TVXLAppOptions ParseAppOptions(int argc, char** argv) {
  std::vector<std::string> Args;
  // Starts at 1 because argv[0] is the program's name.
  for (int I = 1; I < argc; ++I) Args.emplace_back(argv[I]);
  return ParseAppOptions(Args);
}

std::string AppOptionsUsage(const std::string& Program) {
  return "usage: " + Program +
         " [--config-path <folder>] [--temp-path <folder>] [--user <name>] [--headless] [--reseed]\n"
         "  --config-path  configuration folder (default: ./databases)\n"
         "  --temp-path    temporary tables folder (default: the system's temporary folder)\n"
         "  --user         login user (default: Administrator); the password comes from\n"
         "                 VEXALON_PASSWORD, else it is the initial Administrator password\n"
         "  --headless     press the three buttons without a terminal and print what they show\n"
         "  --reseed       (seeding tool) drop the database UDFTest and build it again\n";
}

std::string LoginPassword() {
  const char* Env = std::getenv("VEXALON_PASSWORD");
  if (Env && *Env) return Env;
  return DefaultAdministratorPassword;
}

}  // namespace vxl::app
