/*
 * Turns trelvi's argument list into a ParsedLine and builds the help texts from the same tables.
 * Options may come anywhere. Each is looked up in kOptions, takes its value according to its Value
 * kind, and is stored into RunOptions by TakeOption, while everything else collects as words. The
 * first one or two words then name a command from AllCommands, and CheckCombination tests the
 * given options and argument count against that command. Parsing stops at the first error, which
 * is left in line.error for the caller to print with UsageErrorText.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "exit_status.h"
#include "numbers.h"
#include "record_fields.h"

namespace trelvi::cli {

namespace {

// How an option takes its value.
enum class Value {
  // Giving such an option as --opt=VALUE is an error.
  kNone,
  kRequired,      // --opt VALUE or --opt=VALUE
  kOptionalEq,    // --opt or --opt=VALUE
  kOptionalPort,  // --serial, --serial PORT (a path or tty name) or --serial=PORT
};

// Group 0 rows (--lang, --help, --version) pass for every command, and CheckCombination does not
// test them.
constexpr unsigned kAnyCommand = 0;
// CheckCombination lets this row through without the group test only for flash with --all, and
// neither help text lists it.
constexpr unsigned kWorkerOption = 1u << 31;  // the hidden --worker of flash --all

struct OptionRow {
  std::string_view name;
  std::string_view value_name;  // for the help text
  Value value;
  unsigned group;  // kAnyCommand or an OptionGroup a command must take
  std::string_view help;  // lines after the first are continuations
  std::string_view section = {};  // starts a new section of the help before this option
};

// These are the upper bounds handed to ParseUnsigned. The zero cases are refused separately where
// the help text gives 1 as the lowest value.
constexpr unsigned kMaxDeviceIndex = 31;
constexpr std::size_t kUidBytes = 8;
constexpr std::uint64_t kMaxWaitSeconds = 24 * 3600;
constexpr std::uint64_t kMaxSimulatedDevices = 8;
constexpr std::uint64_t kMaxBaud = 4000000;
// The whole uint64 range, so --base sets no address limit of its own.
constexpr std::uint64_t kMaxAddress = 0xFFFFFFFFFFFFFFFF;
constexpr std::uint64_t kMaxPort = 0xFFFF;

// Row order is help order, and a row with a section starts a new heading in HelpText before its
// entry.
constexpr OptionRow kOptions[] = {
    {"--usb", "", Value::kNone, kDeviceOptions, "USB bootloaders (the default)",
     "Options (interface and device):"},
    {"--serial", "[PORT]", Value::kOptionalPort, kDeviceOptions,
     "serial ports: PORT (a path such as /dev/ttyUSB0, or ttyUSB0; also\n"
     "--serial=PORT), else every port the system lists"},
    {"--net", "ADDRESS", Value::kRequired, kDeviceOptions | kModuleOptions,
     "the network: ADDRESS is this computer's IPv4 address the library binds to\n"
     "(bootloaders answer on its ports 10000 and 10001)"},
    {"--chip", "CHIP", Value::kRequired, kDeviceOptions,
     "the chip: a name of 'trelvi chips' (T14-32) or SERIES:TYPE (4:0x3F)"},
    {"--index", "N", Value::kRequired, kDeviceOptions,
     "the device of the listing to work on (0-31); needed when several answer"},
    {"--uid", "HEX", Value::kRequired, kDeviceOptions,
     "the device whose chip UID is HEX (16 hex digits, '-' or ':' allowed)"},
    {"--wait", "[=SECONDS]", Value::kOptionalEq, kDeviceOptions,
     "wait for the device to appear (polls every 100 ms; Ctrl-C stops)"},
    {"--simulate", "[=N]", Value::kOptionalEq, kDeviceOptions | kModuleOptions,
     "N virtual bootloaders of the chip (1 when N is left out) instead of\n"
     "hardware: on a virtual USB bus, behind pseudo-terminals with --serial, on\n"
     "a private network (its own namespace, 127.0.0.1) with --net; net-modules:\n"
     "N virtual modules there"},
    {"--quiet", "", Value::kNone, kDeviceOptions, "no progress and no information lines; errors still"},
    {"--lang", "en|zh", Value::kRequired, kAnyCommand,
     "the language of the library's messages and of trelvi's results\n"
     "(default: Chinese when LC_ALL, LC_MESSAGES or LANG starts with zh)"},
    {"--json", "", Value::kNone, kJsonOption, "results as JSON on standard output"},
    {"--read-protect", "", Value::kNone, kRecordOptions,
     "the configuration written after flashing turns read protection on",
     "Options (what the library's option record carries):"},
    {"--erase-all", "", Value::kNone, kRecordOptions, "erase the whole code flash, not only the image's length"},
    {"--stay", "", Value::kNone, kRecordOptions,
     "after flashing the chip stays in its bootloader (end value 0) instead of\n"
     "starting its program (end value 1)"},
    {"--boot-lines", "", Value::kNone, kRecordOptions,
     "serial: DTR and RTS put the chip into its bootloader and reset it after"},
    {"--adapter-gpio", "", Value::kNone, kRecordOptions,
     "serial: a multi-port adapter's lines boot the chip and light the lamp"},
    {"--download-baud", "BAUD", Value::kRequired, kRecordOptions,
     "serial, some families: the rate to switch to for the download"},
    {"--set", "FIELD=VALUE", Value::kRequired, kRecordOptions,
     "any other field of the option record by its name in isp_api.h, e.g.\n"
     "CfgSwitchA=1, CfgSelectLow=2, UserData=00FF00FF, WriteProtect=00000000\n"
     "(numbers in decimal or 0x hex; repeat for more fields); every field not\n"
     "set is 0, except WriteProtect: FFFFFFFF, no write protection"},
    {"--format", "raw|hex|elf", Value::kRequired, kImageOptions,
     "how to read FILE (default: ELF and HEX by their content, else raw)", "Options (files):"},
    {"--base", "ADDRESS", Value::kRequired, kImageOptions,
     "the address of flash offset 0 in a HEX or ELF file (default: 0 for HEX,\n"
     "the lowest loadable physical address for ELF)"},
    {"--fill", "BYTE", Value::kRequired, kImageOptions, "the byte for gaps between data (default 0xFF)"},
    {"--all", "", Value::kNone, kAllOption, "flash: every device the listing shows, at once"},
    {"--remote-port", "PORT", Value::kRequired, kModuleOptions,
     "the UDP port the modules take requests on (default 20200)", "Options (network modules):"},
    {"--local-port", "PORT", Value::kRequired, kModuleOptions,
     "the UDP port of this computer the requests go out from\n"
     "(default 0: any free port; the modules answer the port a request came from)"},
    {"--second-address", "MAC", Value::kRequired, kModuleOptions,
     "the second hardware address the requests carry\n"
     "(default 00:00:00:00:00:00)"},
    {"--help", "", Value::kNone, kAnyCommand, "this text; after a command, that command's", "Options (other):"},
    {"--version", "", Value::kNone, kAnyCommand, "the version"},
    {"--worker", "N", Value::kRequired, kWorkerOption, ""},
};

const OptionRow* FindOption(std::string_view name) {
  // -h and -V are the only short forms. Every other name must match a row exactly, so
  // abbreviations are unknown options.
  if (name == "-h") name = "--help";
  if (name == "-V") name = "--version";
  for (const OptionRow& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

bool IsCommandWord(std::string_view word) {
  for (const CommandRow& c : AllCommands()) {
    // Takes the first word of each command name, so the group word of a two-word command such as
    // "config unprotect" counts as well.
    const std::string_view first = c.name.substr(0, c.name.find(' '));
    if (first == word) return true;
  }
  return false;
}

// Matches both "/dev/ttyUSB0" and "ttyUSB0".
bool LooksLikePort(std::string_view arg) { return arg.starts_with("/") || arg.starts_with("tty"); }

const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow& c : AllCommands()) {
    // Matches the full name, including a two-word name joined by one space.
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Takes one option's value into the run options; an error text or empty.
std::string TakeOption(const OptionRow& row, const std::optional<std::string>& value, ParsedLine& line) {
  RunOptions& o = line.call.options;
  // Rows without a value see an empty v. Options with an optional value test `value` itself, so
  // "--wait=" still counts as a value that is given but empty.
  const std::string v = value.value_or("");
  const std::string_view n = row.name;
  // For example: --lang takes en or zh, not "fr".
  auto bad = [&](const std::string& what) { return std::string(n) + " takes " + what + ", not " + Quoted(v); };
  if (n == "--help") {
    line.help = true;
  } else if (n == "--version") {
    line.version = true;
  } else if (n == "--usb") {
    o.interface = Interface::kUsb;
  } else if (n == "--serial") {
    o.interface = Interface::kSerial;
    o.serial_port = v;
    // "ttyUSB0" becomes "/dev/ttyUSB0" and paths stay as given. An empty port leaves serial_port
    // empty.
    if (!v.empty() && !v.starts_with("/")) o.serial_port = "/dev/" + v;
  } else if (n == "--net") {
    if (!ParseIpv4(v)) return bad("a dotted IPv4 address");
    o.interface = Interface::kNetwork;
    o.net_address = v;
  } else if (n == "--chip") {
    std::string error;
    o.chip = ParseChip(v, error);
    // o.chip holds the parse result even on failure, but the error ends parsing there.
    if (!o.chip) return error;
  } else if (n == "--lang") {
    if (v != "en" && v != "zh") return bad("en or zh");
    o.language = v == "zh" ? Language::kChinese : Language::kEnglish;
  } else if (n == "--index") {
    const auto index = ParseUnsigned(v, kMaxDeviceIndex);
    if (!index) return bad("a device index 0-31");
    o.index = static_cast<unsigned>(*index);
  } else if (n == "--uid") {
    auto uid = ParseHexBytes(v);
    // 8 bytes is 16 hex digits.
    if (!uid || uid->size() != kUidBytes) return bad("8 bytes as 16 hex digits");
    o.uid = std::move(uid);
  } else if (n == "--wait") {
    o.wait = true;
    // Without =SECONDS, wait_seconds keeps whatever RunOptions already holds.
    if (value) {
      const auto seconds = ParseUnsigned(v, kMaxWaitSeconds);
      if (!seconds || *seconds == 0) return bad("a number of seconds 1-86400");
      o.wait_seconds = static_cast<double>(*seconds);
    }
  } else if (n == "--simulate") {
    // Set to 1 first, so a bare --simulate means one device.
    o.simulate = 1;
    if (value) {
      const auto count = ParseUnsigned(v, kMaxSimulatedDevices);
      if (!count || *count == 0) return bad("a number of devices 1-8");
      o.simulate = static_cast<unsigned>(*count);
    }
  } else if (n == "--quiet") {
    o.quiet = true;
  } else if (n == "--json") {
    o.json = true;
  } else if (n == "--read-protect") {
    o.read_protect = true;
  } else if (n == "--erase-all") {
    o.erase_all = true;
  } else if (n == "--stay") {
    o.stay = true;
  } else if (n == "--boot-lines") {
    o.boot_lines = true;
  } else if (n == "--adapter-gpio") {
    o.adapter_gpio = true;
  } else if (n == "--download-baud") {
    const auto baud = ParseUnsigned(v, kMaxBaud);
    if (!baud || *baud == 0) return bad("a baud rate 1-4000000");
    o.download_baud = static_cast<std::uint32_t>(*baud);
  } else if (n == "--set") {
    std::string error;
    auto setting = ParseFieldSetting(v, error);
    if (!setting) return error;
    // Each --set adds a setting, so repeated fields pile up in command-line order.
    o.settings.push_back(std::move(*setting));
  } else if (n == "--format") {
    const auto format = ParseFormat(v);
    if (!format) return bad("raw, hex, elf or auto");
    o.image.format = *format;
  } else if (n == "--base") {
    const auto base = ParseUnsigned(v, kMaxAddress);
    if (!base) return bad("an address (decimal or 0x hex)");
    o.image.base = *base;
  } else if (n == "--fill") {
    const auto fill = ParseUnsigned(v, 0xFF);
    if (!fill) return bad("a byte 0-255 (0x00-0xFF)");
    o.image.fill = static_cast<std::uint8_t>(*fill);
  } else if (n == "--all") {
    o.all = true;
  } else if (n == "--remote-port" || n == "--local-port") {
    const auto port = ParseUnsigned(v, kMaxPort);
    const bool remote = n == "--remote-port";
    // Only the local port may be 0.
    if (!port || (*port == 0 && remote)) return bad(remote ? "a port 1-65535" : "a port 0-65535");
    (remote ? o.module_remote_port : o.module_local_port) = static_cast<std::uint16_t>(*port);
  } else if (n == "--second-address") {
    const auto address = ParseHexBytes(v);
    // The byte count must equal the size of second_address's array.
    if (!address || address->size() != o.second_address.size()) return bad("6 bytes such as 02:00:5E:20:00:01");
    std::copy(address->begin(), address->end(), o.second_address.begin());
  } else if (n == "--worker") {
    const auto index = ParseUnsigned(v, kMaxDeviceIndex);
    if (!index) return bad("a device index");
    o.worker_index = static_cast<unsigned>(*index);
  }
  // An empty string tells the caller the option was taken.
  return {};
}

// The checks run in a fixed order, and the first failure is the one reported: option groups, then
// argument count, then --chip, then --index against --uid, then --all, then network limits.
std::string CheckCombination(const ParsedLine& line, const std::vector<const OptionRow*>& given) {
  const CommandRow& c = *line.call.command;
  const RunOptions& o = line.call.options;
  for (const OptionRow* row : given) {
    if (row->group == kWorkerOption && c.name == "flash" && o.all) continue;
    // An option passes when its group bits meet any of the command's groups. That is how --net, in
    // both the device and module groups, is allowed for commands that take either.
    if (row->group != kAnyCommand && (c.option_groups & row->group) == 0) {
      return std::string(c.name) + " does not take " + std::string(row->name);
    }
  }
  const std::size_t count = line.call.args.size();
  // The message says "argument" for a count of 1 and "arguments" otherwise.
  if (count < c.min_args || count > c.max_args) {
    return std::string(c.name) + " takes " + (c.arg_names.empty() ? "no argument" : std::string(c.arg_names)) +
           " (got " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") + ")";
  }
  // Every command taking device options needs --chip, so this comes only after the argument count
  // is known to be right.
  if ((c.option_groups & kDeviceOptions) != 0 && !o.chip) {
    return std::string(c.name) + " needs --chip CHIP ('trelvi chips' lists the names)";
  }
  if (o.index && o.uid) return "give --index or --uid, not both";
  if (o.all && (o.index || o.uid)) return "--all flashes every device; it takes no --index or --uid";
  // local_only commands refuse the network interface.
  if (c.local_only && o.interface == Interface::kNetwork) {
    return std::string(c.name) + " works over USB and serial ports: over the network the library lists, " +
           "programs, verifies and reaches data flash only";
  }
  // --all is refused over the network as well.
  if (o.all && o.interface == Interface::kNetwork) {
    return "flash --all works over USB and serial ports: over the network every device connects back to port "
           "10001 of this computer, one at a time";
  }
  return {};
}

std::string OptionTerm(const OptionRow& o) {
  std::string term(o.name);
  if (o.value_name.empty()) return term;
  // "[=..." value names attach directly ("--wait[=SECONDS]"), while the others follow a space
  // ("--chip CHIP", "--serial [PORT]").
  return term + (o.value_name.starts_with("[=") ? "" : " ") + std::string(o.value_name);
}

// "  TERM  TEXT" with continuation lines indented further.
std::string Entry(const std::string& term, std::string_view text) {
  std::string out = "  " + term + "  ";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += std::string(text.substr(start, end - start)) + "\n";
    if (end == std::string_view::npos) break;
    out += "      ";
    start = end + 1;
  }
  return out;
}

std::string CommandTerm(const CommandRow& c) {
  std::string term(c.name);
  if (!c.arg_names.empty()) term += " " + std::string(c.arg_names);
  return term;
}

std::string OptionsOf(const CommandRow& c) {
  std::string out;
  for (const OptionRow& o : kOptions) {
    // Lists only the options of the command's own groups, without section headings, and skips the
    // group 0 rows and --worker.
    if (o.group != kAnyCommand && o.group != kWorkerOption && (c.option_groups & o.group) != 0) {
      out += Entry(OptionTerm(o), o.help);
    }
  }
  return out;
}

std::string Details(const CommandRow& c) {
  std::string out;
  std::string_view text = c.details;
  // Each line gets two spaces of indent. A trailing newline ends the loop with the text empty, so
  // no blank line is added.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out += "  " + std::string(text.substr(0, end)) + "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

constexpr std::string_view kUsageLine =
    "Usage: trelvi [--usb | --serial [PORT] | --net ADDRESS] --chip CHIP [OPTIONS] COMMAND [ARG...]\n";

constexpr std::string_view kIntroduction =
    "trelvi programs microcontrollers through their bootloader with libtrelviisp,\n"
    "over USB, serial ports and the network: one board, or every board at once.\n"
    "Options may stand before or after the command; 'trelvi COMMAND --help' shows\n"
    "one command. Results go to standard output, messages and progress to\n"
    "standard error.\n";

constexpr std::string_view kExitStatusText =
    "Exit status:\n"
    "  0  success (flash --all: every device)\n"
    "  1  the device refused the operation or did not answer\n"
    "  2  no device found, the chosen one is missing, or it cannot be opened\n"
    "  3  the chip's code protection is on (config unprotect removes it)\n"
    "  4  the chip's flash or configuration differs from what it should hold\n"
    "  64  usage: unknown command or option, missing or bad argument\n"
    "  65  a file cannot be read or written, or is not a usable image\n"
    "  130  stopped by Ctrl-C\n"
    "  flash --all exits with the status of the first device, in listing order,\n"
    "  that failed.\n";

constexpr std::string_view kEnvironmentText =
    "Environment:\n"
    "  TRELVIISP_SERIAL_PORTS  the serial ports to list (colon-separated paths)\n"
    "      instead of those of the system; --serial PORT sets it to PORT\n"
    "  TRELVIISP_USB_DRIVER  a USB driver plug-in for the library; --simulate\n"
    "      points it at the virtual USB bus\n"
    "  TRELVIISP_VIRTUAL_USB  the virtual USB bus's devices, when set before\n"
    "      --simulate (see the README)\n";

}  // namespace

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides. For example,
// LC_ALL=C with LANG=zh_CN gives English. English is also the result when all three are unset or
// empty.
Language LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).starts_with("zh") ? Language::kChinese : Language::kEnglish;
  }
  return Language::kEnglish;
}

ParsedLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedLine line;
  line.call.argv = args;
  // The environment's language is set first, so --lang anywhere on the line overrides it.
  line.call.options.language = LanguageFromEnvironment();
  std::vector<std::string> words;
  std::vector<const OptionRow*> given;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Arguments after "--", a lone "-", and anything not starting with '-' are words, meaning the
    // command name and its arguments.
    if (options_ended || a.size() < 2 || a[0] != '-') {
      words.push_back(a);
      continue;
    }
    // After "--", even "--help" is a word.
    if (a == "--") {
      options_ended = true;
      continue;
    }
    // Only the first '=' splits, so "--set=A=1" is name "--set" with value "A=1".
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionRow* row = FindOption(name);
    if (row == nullptr) {
      line.error = "unknown option " + Quoted(name);
      return line;
    }
    std::optional<std::string> value;
    if (eq != std::string::npos) {
      if (row->value == Value::kNone) {
        line.error = std::string(row->name) + " takes no value";
        return line;
      }
      value = a.substr(eq + 1);
    } else if (row->value == Value::kRequired) {
      if (i + 1 == args.size()) {
        line.error = std::string(row->name) + " needs " + std::string(row->value_name);
        return line;
      }
      value = args[++i];
    } else if (row->value == Value::kOptionalPort && i + 1 < args.size() && LooksLikePort(args[i + 1]) &&
               !IsCommandWord(args[i + 1])) {
      value = args[++i];
    }
    // Every occurrence is recorded, repeats included, so CheckCombination tests each of them.
    given.push_back(row);
    // The first error stops parsing, and later arguments are not looked at.
    if (std::string error = TakeOption(*row, value, line); !error.empty()) {
      line.error = error;
      return line;
    }
  }
  if (words.empty()) {
    // --help or --version on its own is valid, with command left null.
    if (!line.help && !line.version) line.error = "no command given";
    return line;
  }
  // One word is tried as the name first, then two words joined by a space. `used` counts the words
  // the name took, and the words after it become the arguments.
  std::size_t used = 1;
  const CommandRow* command = FindCommand(words[0]);
  if (command == nullptr && words.size() > 1) {
    command = FindCommand(words[0] + " " + words[1]);
    used = 2;
  }
  if (command == nullptr) {
    if (line.help && words.size() == 1) {
      // "trelvi config --help": the group's commands are all shown.
      if (IsCommandWord(words[0])) return line;
    }
    // A group word gives "unknown config command" followed by the next word quoted, or ": name
    // one" when there is no next word. Any other word gives "unknown command" and the word quoted.
    line.error = IsCommandWord(words[0]) ? "unknown " + words[0] + " command" + (words.size() > 1 ? " " +
                                               Quoted(words[1]) : std::string(": name one"))
                                         : "unknown command " + Quoted(words[0]);
    return line;
  }
  line.call.command = command;
  line.call.args.assign(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
  // Help and version skip CheckCombination, so "trelvi flash --help" works without --chip or
  // arguments.
  if (line.help || line.version) return line;
  line.error = CheckCombination(line, given);
  return line;
}

// Built in this order: usage, introduction, options by section, command summaries, each command's
// details, exit statuses, environment.
std::string HelpText() {
  std::string out(kUsageLine);
  out += "\n";
  out += kIntroduction;
  for (const OptionRow& o : kOptions) {
    // The hidden --worker row is left out.
    if (o.group == kWorkerOption) continue;
    if (!o.section.empty()) out += "\n" + std::string(o.section) + "\n";
    out += Entry(OptionTerm(o), o.help);
  }
  out += "\nCommands:\n";
  for (const CommandRow& c : AllCommands()) {
    out += Entry(CommandTerm(c), c.summary);
  }
  for (const CommandRow& c : AllCommands()) {
    if (c.details.empty()) continue;
    out += "\n" + CommandTerm(c) + ":\n" + Details(c);
  }
  out += "\n";
  out += kExitStatusText;
  out += "\n";
  out += kEnvironmentText;
  return out;
}

std::string CommandHelpText(const CommandRow& c) {
  // The usage line shows --chip only for commands that take device options.
  std::string out = "Usage: trelvi " + CommandTerm(c) + ((c.option_groups & kDeviceOptions) != 0
                                                             ? " --chip CHIP [OPTIONS]\n"
                                                             : " [OPTIONS]\n");
  out += "\n" + std::string(c.summary) + "\n";
  if (!c.details.empty()) out += "\n" + Details(c);
  const std::string options = OptionsOf(c);
  if (!options.empty()) out += "\nOptions:\n" + options;
  out += "\n'trelvi --help' lists every command, the other options and the exit statuses.\n";
  return out;
}

std::string UsageErrorText(const std::string& reason) {
  // For example "trelvi: no command given" followed by the hint line.
  return "trelvi: " + reason + "\ntry 'trelvi --help'\n";
}

}  // namespace trelvi::cli
