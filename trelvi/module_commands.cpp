// net-modules list | get | set | boot-mode: the serial-to-Ethernet modules
// on the local network, through the library's module calls. They use no
// device of the listing and no chip: only this computer's address (--net),
// the two ports and the module's hardware address.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_run.h"
#include "exit_status.h"
#include "json_writer.h"
#include "numbers.h"
#include "texts.h"

namespace trelvi::cli {

namespace {

// Capacity of the record buffer passed to the enumeration; the count the call returns is clamped
// to it before the records are read.
constexpr std::size_t kMaxModules = 64;
constexpr std::size_t kModuleAddressBytes = 6;
// Trelvi_EnumQN7306: the socket could not be opened.
constexpr std::int32_t kNoSocket = -1;
// The per-module calls' results.
constexpr std::int32_t kModuleDone = 0;
constexpr std::int32_t kModuleNotRead = 1;
constexpr std::int32_t kModuleNotWritten = 2;

// The addresses and ports shared by the four module calls, filled by Prepare. The byte arrays
// start zeroed, so bytes not copied from the options stay zero.
struct ModuleCall {
  std::string local;  // dotted text
  std::uint32_t local_port = 0;
  std::uint32_t remote_port = 0;
  std::uint8_t second[kModuleAddressBytes]{};
  std::uint8_t target[kModuleAddressBytes]{};
  // The target formatted with colons, used in every message and JSON result about the module.
  std::string target_text;
};

// Diagnostics go to standard error with a "trelvi: " prefix.
void Note(const std::string& text) { std::fprintf(stderr, "trelvi: %s\n", text.c_str()); }

// The call's addresses and ports; an exit status when the command line
// lacks them.
int Prepare(const Invocation& call, bool with_target, ModuleCall& out) {
  const RunOptions& o = call.options;
  // Every module command needs --net; only the listing is called with `with_target` false, because
  // it addresses no single module.
  if (o.net_address.empty()) {
    return UsageError(std::string(call.command->name) +
                      " needs --net ADDRESS (this computer's IPv4 address on the modules' network)");
  }
  out.local = o.net_address;
  out.local_port = o.module_local_port;
  out.remote_port = o.module_remote_port;
  std::copy(o.second_address.begin(), o.second_address.end(), out.second);
  if (!with_target) return kExitOk;
  // The MODULE argument is read without a size check, so each row that passes `with_target` needs
  // a min_args of at least 1. Separators may be '-', ':' or ' ', so "02-00-5E-20-00-01" parses
  // too, but exactly six bytes are required.
  const auto target = ParseHexBytes(call.args[0]);
  if (!target || target->size() != kModuleAddressBytes) {
    return UsageError(std::string(call.command->name) + " takes a MODULE hardware address (6 bytes, such as " +
                      "02:00:5E:20:00:01), not \"" + call.args[0] + "\"");
  }
  std::copy(target->begin(), target->end(), out.target);
  out.target_text = HexBytesText(out.target, kModuleAddressBytes, ':');
  return kExitOk;
}

std::string InfoText(const QN7306ModuleRecord& r) {
  // strnlen keeps the read inside the array when the text fills it with no terminating NUL.
  return std::string(r.InfoText, strnlen(r.InfoText, sizeof r.InfoText));
}

int RunModuleList(const Invocation& call) {
  ModuleCall m;
  if (int status = Prepare(call, false, m); status != kExitOk) return status;
  std::vector<QN7306ModuleRecord> records(kMaxModules);
  const std::int32_t count = Trelvi_EnumQN7306(m.local.c_str(), m.local_port, 0, m.remote_port, records.data(),
                                               static_cast<std::uint32_t>(records.size()));
  const Language language = call.options.language;
  // Only -1 is taken as a socket failure; any other negative count is clamped to zero below and
  // gives an empty listing.
  if (count == kNoSocket) {
    Note(Say(language, TextId::kModuleSocket, m.local.c_str(), m.local_port));
    return kExitNoDevice;
  }
  // A count of 70 becomes 64, the buffer's size; a count of -3 becomes 0.
  records.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, kMaxModules)));
  // JSON output is written even when the listing is empty (an empty array), and the exit is still
  // success.
  if (call.options.json) {
    JsonWriter json;
    json.BeginArray();
    for (const QN7306ModuleRecord& r : records) {
      json.BeginObject().Key("address").String(HexBytesText(r.ModuleHwAddress, kModuleAddressBytes, ':'));
      json.Key("info_word").Number(r.InfoWord).Key("info_byte").Number(r.InfoByte);
      json.Key("info_text").String(InfoText(r)).EndObject();
    }
    json.EndArray();
    PrintResult(json.Text());
    return kExitOk;
  }
  if (records.empty()) {
    Note(Text(TextId::kNoModule, language));
    return kExitOk;
  }
  // The 17-character column fits six hex pairs and five colons.
  std::printf("%-17s  %-10s  %-4s  %s\n", "ADDRESS", "WORD", "BYTE", "TEXT");
  for (const QN7306ModuleRecord& r : records) {
    std::printf("%-17s  0x%08X  %-4u  %s\n", HexBytesText(r.ModuleHwAddress, kModuleAddressBytes, ':').c_str(),
                r.InfoWord, r.InfoByte, InfoText(r).c_str());
  }
  return kExitOk;
}

// The block read goes to FILE (raw, '-': standard output), else as hex
// lines (JSON with --json) to standard output.
int PutBlock(const Invocation& call, const ModuleCall& m, const std::string* file, const ModuleConfigBlock& block) {
  const std::vector<std::uint8_t> bytes(std::begin(block.Bytes), std::end(block.Bytes));
  if (file != nullptr) {
    if (std::string error; !WriteFileBytes(*file, bytes, error)) {
      Note(*file + ": " + error);
      return kExitFile;
    }
    // With '-' the raw bytes went to standard output, so the confirmation line is left out to keep
    // it out of the data.
    if (*file != "-") {
      PrintResult(Say(call.options.language, TextId::kModuleRead, m.target_text.c_str(), bytes.size(), file->c_str()));
    }
    return kExitOk;
  }
  if (call.options.json) {
    JsonWriter json;
    json.BeginObject().Key("address").String(m.target_text);
    // A '\0' separator gives one unbroken hex string for the whole block.
    json.Key("block").String(HexBytesText(bytes.data(), bytes.size(), '\0')).EndObject();
    PrintResult(json.Text());
    return kExitOk;
  }
  PrintHexLines(0, bytes);
  return kExitOk;
}

int RunModuleGet(const Invocation& call) {
  ModuleCall m;
  if (int status = Prepare(call, true, m); status != kExitOk) return status;
  ModuleConfigBlock block{};
  const std::int32_t result =
      Trelvi_GetQN7306NetInfo(m.local.c_str(), m.local_port, m.second, m.target, m.remote_port, &block);
  // Any nonzero result is reported as a silent module and exits refused.
  if (result != kModuleDone) {
    Note(Say(call.options.language, TextId::kModuleSilent, m.target_text.c_str()));
    return kExitRefused;
  }
  // The optional FILE is the second argument; without it the block is printed.
  return PutBlock(call, m, call.args.size() > 1 ? &call.args[1] : nullptr, block);
}

int RunModuleSet(const Invocation& call) {
  ModuleCall m;
  if (int status = Prepare(call, true, m); status != kExitOk) return status;
  std::string error;
  // The second argument is read without a size check, so this command's min_args must be 2.
  const auto bytes = ReadFileBytes(call.args[1], error);
  if (!bytes) {
    Note(call.args[1] + ": " + error);
    return kExitFile;
  }
  ModuleConfigBlock block{};
  // The file must be exactly the block's size; no padding or truncation is done.
  if (bytes->size() != sizeof block.Bytes) {
    Note(call.args[1] + ": a module's configuration is " + std::to_string(sizeof block.Bytes) +
         " bytes, the file holds " + std::to_string(bytes->size()));
    return kExitFile;
  }
  std::copy(bytes->begin(), bytes->end(), block.Bytes);
  const std::int32_t result =
      Trelvi_SetQN7306NetInfo(m.local.c_str(), m.local_port, m.second, m.target, m.remote_port, &block);
  const Language language = call.options.language;
  // 1: the module was not read, 2: the write went unconfirmed; any other nonzero result is
  // reported as the closing command's failure. Every nonzero result exits refused.
  switch (result) {
    case kModuleDone:
      PrintResult(Say(language, TextId::kModuleWritten, m.target_text.c_str()));
      return kExitOk;
    case kModuleNotRead: Note(Say(language, TextId::kModuleSilent, m.target_text.c_str())); break;
    case kModuleNotWritten: Note(Say(language, TextId::kModuleWriteFailed, m.target_text.c_str())); break;
    default: Note(Say(language, TextId::kModuleCloseFailed, m.target_text.c_str())); break;
  }
  return kExitRefused;
}

int RunModuleBootMode(const Invocation& call) {
  ModuleCall m;
  if (int status = Prepare(call, true, m); status != kExitOk) return status;
  ModuleConfigBlock before{};
  const std::int32_t result =
      Trelvi_SetQN7306BootMode(m.local.c_str(), m.local_port, m.second, m.target, m.remote_port, &before);
  const Language language = call.options.language;
  // Only a module that was not read stops here; after a failed write the earlier block is still
  // saved.
  if (result == kModuleNotRead) {
    Note(Say(language, TextId::kModuleSilent, m.target_text.c_str()));
    return kExitRefused;
  }
  // The block as it was before the change, also when the write failed.
  if (call.args.size() > 1) {
    const std::vector<std::uint8_t> bytes(std::begin(before.Bytes), std::end(before.Bytes));
    if (std::string error; !WriteFileBytes(call.args[1], bytes, error)) {
      Note(call.args[1] + ": " + error);
      // When the module call also failed, the file error is only noted and the exit below is
      // refused, not file.
      if (result == kModuleDone) return kExitFile;
    }
  }
  if (result != kModuleDone) {
    Note(Say(language, TextId::kModuleWriteFailed, m.target_text.c_str()));
    return kExitRefused;
  }
  PrintResult(Say(language, TextId::kModuleBootMode, m.target_text.c_str()));
  return kExitOk;
}

// The command names, argument bounds, option groups and run functions of the module commands. The
// run functions read call.args up to max_args, relying on these bounds.
constexpr CommandRow kCommands[] = {
    {.name = "net-modules list", .summary = "the serial-to-Ethernet modules that answer a broadcast: hardware\n"
                                            "address, information word, byte and text",
     .option_groups = kModuleOptions | kJsonOption, .run = RunModuleList,
     .details = "The broadcast goes out from --net ADDRESS to every module's --remote-port;\n"
                "answers are taken until none comes for 300 ms. An empty listing is no\n"
                "failure (exit 0); an address or port that cannot be bound exits with 2."},
    {.name = "net-modules get", .arg_names = "MODULE [FILE]", .min_args = 1, .max_args = 2,
     .summary = "reads the 204-byte configuration of MODULE\n"
                "(a hardware address): to FILE (raw), else as hex lines (or JSON)",
     .option_groups = kModuleOptions | kJsonOption, .run = RunModuleGet,
     .details = "A module that stays silent for about 3.7 s, or answers with another\n"
                "address, exits with 1."},
    {.name = "net-modules set", .arg_names = "MODULE FILE", .min_args = 2, .max_args = 2,
     .summary = "writes FILE (exactly 204 bytes, as 'get' saves\n"
                "them) to MODULE, then sends the closing command",
     .option_groups = kModuleOptions, .run = RunModuleSet,
     .details = "The module is read first (it must answer), then written; the closing command\n"
                "follows a second later. Each step that goes unconfirmed exits with 1 and\n"
                "says which."},
    {.name = "net-modules boot-mode", .arg_names = "MODULE [FILE]", .min_args = 1, .max_args = 2,
     .summary = "switches MODULE to boot mode; FILE receives\n"
                "its configuration as it was before",
     .option_groups = kModuleOptions, .run = RunModuleBootMode},
};

}  // namespace

// The table exposed as a span over the static array.
std::span<const CommandRow> ModuleCommands() { return kCommands; }

}  // namespace trelvi::cli
