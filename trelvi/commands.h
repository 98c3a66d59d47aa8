// trelvi's commands: one table that the parser, the help text (and so the
// manual page) and the runner all read. Each group of commands lives in a
// file of its own and hands its rows over here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run_options.h"

namespace trelvi::cli {

// Which options a command takes, besides --help and --lang.
enum OptionGroup : unsigned {
  kDeviceOptions = 1u << 0,  // interface, --chip, --index, --uid, --wait, --simulate, --quiet
  kRecordOptions = 1u << 1,  // what goes into the option record: --read-protect, --set, ...
  kImageOptions = 1u << 2,   // --format, --base, --fill
  kJsonOption = 1u << 3,
  kAllOption = 1u << 4,      // flash --all
  kModuleOptions = 1u << 5,  // net-modules: --net, the ports, the second address, --simulate
};

struct CommandRow;

struct Invocation {
  const CommandRow* command = nullptr;
  std::vector<std::string> args;
  RunOptions options;
  std::vector<std::string> argv;  // the whole command line as given (flash --all passes it on)
};

struct CommandRow {
  std::string_view name = {};       // "flash", "config show"
  std::string_view arg_names = {};  // "FILE"
  std::size_t min_args = 0;
  std::size_t max_args = 0;
  std::string_view summary = {};
  unsigned option_groups = 0;
  int (*run)(const Invocation&) = nullptr;
  // More about the command, lines of text without indentation; printed
  // after the command list and by `trelvi COMMAND --help`.
  std::string_view details = {};
  // The library reaches network bootloaders only to list, program, verify
  // and for data flash: a command that needs more is refused with --net.
  bool local_only = false;
};

std::span<const CommandRow> AllCommands();

// The groups.
std::span<const CommandRow> InformationCommands();  // chips, hex2bin
std::span<const CommandRow> DeviceCommands();       // list, info, flash, verify, erase, end
std::span<const CommandRow> ConfigCommands();       // config show | unprotect | protect-state
std::span<const CommandRow> DataCommands();         // eeprom, otp, simulate-run
std::span<const CommandRow> ModuleCommands();       // net-modules list | get | set | boot-mode

// Whether the command works on network modules rather than a bootloader.
inline bool IsModuleCommand(const CommandRow& c) { return (c.option_groups & kModuleOptions) != 0; }

}  // namespace trelvi::cli
