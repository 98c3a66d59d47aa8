// config show | unprotect | protect-state: the library's configuration
// read-out, protection removal and protection state.
#include <cstdio>

#include "device_run.h"
#include "exit_status.h"
#include "json_writer.h"
#include "numbers.h"
#include "texts.h"

namespace trelvi::cli {

namespace {

// Trelvi_GetIspCodeProtect's answers.
constexpr std::int32_t kNotProtected = 0;
// Trelvi_GetIspCodeProtect answers 0 for unprotected and 1 for protected. RunProtectState treats
// any other answer as the library being unable to tell, and ends through run.Failed.
constexpr std::int32_t kProtected = 1;

// Opens one device with kEndStay, so the chip stays in its bootloader, and reads the five
// configuration items. It prints them as one JSON object (index first, then the item keys) or as
// the item table. A non-zero status from Open or from the read is returned unchanged.
int RunShow(const Invocation& call) {
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  ConfigItems items;
  if (int status = ReadConfigItems(run, index, items); status != kExitOk) return status;
  if (call.options.json) {
    JsonWriter json;
    json.BeginObject().Key("index").Number(index);
    ConfigItemsJson(json, items);
    json.EndObject();
    PrintResult(json.Text());
  } else {
    PrintConfigItems(items);
  }
  return kExitOk;
}

int RunUnprotect(const Invocation& call) {
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  // The library answers 1 on success. Any other value goes to run.Failed under the name 'config
  // unprotect'; this includes the refusal from families without removal.
  const std::int32_t ok = run.session().Operate(index, false, [&] { return Trelvi_IspRemoveProtect(index); });
  if (ok != 1) return run.Failed(index, "config unprotect");
  PrintResult(Say(call.options.language, TextId::kUnprotected, index));
  return kExitOk;
}

// Reads the protection state in one library exchange. The answer is printed as a boolean in JSON
// or as one of two fixed messages in text. Exit 0 holds whichever state is read.
int RunProtectState(const Invocation& call) {
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  const std::int32_t state = run.session().Operate(index, false, [&] { return Trelvi_GetIspCodeProtect(index); });
  // Only 0 and 1 are states; for example, an answer of -1 or 2 fails here instead of being shown
  // as either state.
  if (state != kNotProtected && state != kProtected) return run.Failed(index, "config protect-state");
  const Language language = call.options.language;
  if (call.options.json) {
    JsonWriter json;
    // JSON carries only the boolean: true for 1 and false for 0. The text form below chooses
    // between the two fixed messages.
    json.BeginObject().Key("index").Number(index).Key("protected").Bool(state == kProtected).EndObject();
    PrintResult(json.Text());
  } else {
    PrintResult(Text(state == kProtected ? TextId::kProtected : TextId::kNotProtected, language));
  }
  return kExitOk;
}

// Every row is local_only, so these commands are refused with --net. None takes arguments, so
// min_args and max_args stay 0.
constexpr CommandRow kCommands[] = {
    {.name = "config show", .summary = "the configuration items 0x01, 0x02, 0x04, 0x08 and 0x10 as read",
     .option_groups = kDeviceOptions | kJsonOption, .run = RunShow,
     .details = "Item 0x08 is the boot version, 0x10 the chip's UID; the chip stays in its\n"
                "bootloader. USB and serial ports only.",
     .local_only = true},
    {.name = "config unprotect", .summary = "removes read and write protection (writes the unprotected\n"
                                            "configuration) and ends the bootloader connection",
     .option_groups = kDeviceOptions, .run = RunUnprotect,
     .details = "Not every family has it: the library refuses the others (exit 1). USB and\n"
                "serial ports only.",
     .local_only = true},
    {.name = "config protect-state", .summary = "whether the code is protected: 'protected' or 'not protected'",
     .option_groups = kDeviceOptions | kJsonOption, .run = RunProtectState,
     .details = "Exit 0 whichever the state; 1 when the library cannot tell (families\n"
                "without it, no answer). USB and serial ports only.",
     .local_only = true},
};

}  // namespace

// Reads all five items in one library call, straight into the caller's buffers. A result of 1
// becomes kExitOk. Anything else is reported by run.Failed as 'config read' and its status is
// returned. RunShow and RunInfo both read through here.
int ReadConfigItems(DeviceRun& run, std::uint32_t index, ConfigItems& items) {
  const std::int32_t ok = run.session().Operate(index, false, [&] {
    return TrelviIsp_ReadConfig(index, items.item01, items.item02, items.item04, items.item08, items.item10);
  });
  return ok == 1 ? kExitOk : run.Failed(index, "config read");
}

// Adds only keys, to an object the caller has begun and will end. RunShow therefore puts the items
// at top level, and RunInfo nests them under 'config'.
void ConfigItemsJson(JsonWriter& json, const ConfigItems& items) {
  json.Key("item01").String(HexBytesText(items.item01, kConfigItemBytes));
  json.Key("item02").String(HexBytesText(items.item02, kConfigItemBytes));
  json.Key("item04").String(HexBytesText(items.item04, kConfigItemBytes));
  json.Key("item08").String(HexBytesText(items.item08, kConfigItemBytes));
  // Item 0x10 is kChipUidBytes long, not kConfigItemBytes. The 'uid' key below repeats the same
  // text, and 'boot_version' is derived from item 0x08.
  json.Key("item10").String(HexBytesText(items.item10, kChipUidBytes));
  json.Key("boot_version").String(BootVersionText(items.item08));
  json.Key("uid").String(HexBytesText(items.item10, kChipUidBytes));
}

// Prints the same five items as ConfigItemsJson, one line each. The boot version and the UID are
// named beside the items they come from.
void PrintConfigItems(const ConfigItems& items) {
  std::printf("item 0x01   %s\n", HexBytesText(items.item01, kConfigItemBytes).c_str());
  std::printf("item 0x02   %s\n", HexBytesText(items.item02, kConfigItemBytes).c_str());
  std::printf("item 0x04   %s\n", HexBytesText(items.item04, kConfigItemBytes).c_str());
  std::printf("item 0x08   %s  (boot version %s)\n", HexBytesText(items.item08, kConfigItemBytes).c_str(),
              BootVersionText(items.item08).c_str());
  std::printf("item 0x10   %s  (UID)\n", HexBytesText(items.item10, kChipUidBytes).c_str());
}

std::span<const CommandRow> ConfigCommands() { return kCommands; }

}  // namespace trelvi::cli
