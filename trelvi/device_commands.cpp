// list, info, flash, verify, erase, end: the device commands over the
// library's enumeration, programming run, verify-only run and end command.
#include <cstdio>
#include <vector>

#include "command_line.h"
#include "device_run.h"
#include "exit_status.h"
#include "flash_all.h"
#include "json_writer.h"
#include "numbers.h"
#include "texts.h"

namespace trelvi::cli {

namespace {

// This same value goes to every programming and verify-only call in this file, with the remaining
// arguments 0.
constexpr std::uint32_t kBinaryImage = 1;
// erase: a programming run of one block of erased bytes, erasing the whole
// code flash (the library has no erase of its own for code flash).
constexpr std::size_t kEraseBlock = 8;
// The value of the bytes RunErase programs after its full erase.
constexpr std::uint8_t kErasedByte = 0xFF;

// kUsb falls out of the switch to the final return, so it, and any value outside the three named
// ones, prints 'usb'.
std::string InterfaceName(Interface interface) {
  switch (interface) {
    case Interface::kSerial: return "serial";
    case Interface::kNetwork: return "network";
    case Interface::kUsb: break;
  }
  return "usb";
}

// In table cells, empty text is shown as '-'.
std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// Empty when the entry reports no UID, so JSON writes null and the table writes '-'.
std::string UidText(const IspDeviceEntry& e) {
  return e.HasUid != 0 ? HexBytesText(e.ChipUid, kChipUidBytes) : std::string();
}

// Over USB and the network the enumeration reads the bootloader; a serial
// listing names ports only.
bool ListingReadsDevice(Interface interface) { return interface != Interface::kSerial; }

// Loads FILE and converts it by the image options. On failure the reason is printed here, so
// callers only return kExitFile.
ImageResult LoadImageOrSay(const Invocation& call, const std::string& path) {
  ImageResult loaded = LoadImageFile(path, call.options.image);
  if (!loaded.image) std::fprintf(stderr, "trelvi: %s\n", loaded.error.c_str());
  return loaded;
}

int RunList(const Invocation& call) {
  DeviceRun run(call);
  // Configures with kEndStay and enumerates before anything is read. A failure status from either
  // step is returned as it is.
  if (int status = run.session().Configure(kEndStay); status != kExitOk) return status;
  if (int status = run.session().List(true); status != kExitOk) return status;
  const Interface interface = call.options.interface;
  const auto& devices = run.session().devices();
  // A serial listing names ports: each port is polled once for a
  // bootloader, which fills its entry. The network's discovery leaves the
  // UID and the configuration to the device information (no exchange).
  std::vector<bool> read(devices.size(), ListingReadsDevice(interface));
  if (interface != Interface::kUsb) {
    for (std::size_t i = 0; i < devices.size(); ++i) read[i] = run.session().Poll(devices[i].DeviceIndex);
  }
  if (call.options.json) {
    JsonWriter json;
    json.BeginObject().Key("interface").String(InterfaceName(interface)).Key("chip").String(ChipText(call.options));
    json.Key("devices").BeginArray();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const IspDeviceEntry& e = devices[i];
      json.BeginObject().Key("index").Number(e.DeviceIndex);
      const std::string path = DevicePath(e, interface);
      json.Key("path");
      path.empty() ? json.Null() : json.String(path);
      // Only serial listings say whether a bootloader answered, since only there can an entry be a
      // bare port.
      if (interface == Interface::kSerial) json.Key("bootloader").Bool(read[i]);
      // Unread entries get no boot_version, uid or config_writable keys rather than empty values.
      if (read[i]) {
        json.Key("boot_version").String(BootVersionText(e.BootVersion));
        json.Key("uid");
        e.HasUid != 0 ? json.String(UidText(e)) : json.Null();
        json.Key("config_writable").Bool(e.CfgWritable != 0);
      }
      json.EndObject();
    }
    json.EndArray().EndObject();
    PrintResult(json.Text());
    return kExitOk;
  }
  // The JSON form has already returned, with an empty devices array when nothing was found. The
  // text form prints a note instead of an empty table and still exits 0.
  if (devices.empty()) {
    run.reporter().Note(Say(call.options.language, TextId::kNoDevice));
    return kExitOk;
  }
  // The header uses the same widths as each row below, so the columns line up.
  std::printf("%-5s  %-20s  %-6s  %-23s  %s\n", "INDEX", "PATH", "BOOT", "UID", "CONFIG");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const IspDeviceEntry& e = devices[i];
    // Unread entries show '-' in BOOT, UID and CONFIG. For the others, CONFIG shows 'writable' or
    // 'fixed' from CfgWritable.
    std::printf("%-5u  %-20s  %-6s  %-23s  %s\n", e.DeviceIndex, OrDash(DevicePath(e, interface)).c_str(),
                read[i] ? BootVersionText(e.BootVersion).c_str() : "-", read[i] ? OrDash(UidText(e)).c_str() : "-",
                !read[i] ? "-" : e.CfgWritable != 0 ? "writable" : "fixed");
  }
  return kExitOk;
}

// Over the network the library reads no configuration outside a
// programming run: info shows what the listing and the device information
// give (boot version, UID, whether the configuration can be written).
int RunInfo(const Invocation& call) {
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  const Interface interface = call.options.interface;
  // Configuration items are read only over USB and serial ports. Over the network, the boot
  // version and UID come from the listing entry instead.
  const bool items_read = interface != Interface::kNetwork;
  ConfigItems items;
  if (items_read) {
    if (int status = ReadConfigItems(run, index, items); status != kExitOk) return status;
  }
  // The entry for the index Open returned supplies the path and CfgWritable in both output forms.
  const IspDeviceEntry& entry = run.session().devices()[index];
  // When the items were read, item 0x08 holds the boot version used here.
  const std::string boot = BootVersionText(items_read ? items.item08 : entry.BootVersion);
  const std::string uid = items_read ? HexBytesText(items.item10, kChipUidBytes) : UidText(entry);
  // The chip comes from the --chip selection in the options, not from anything the device reports.
  // Its table row gives the flash sizes printed below.
  const CatalogChip* chip = ChipSelectedBy(*call.options.chip);
  if (call.options.json) {
    JsonWriter json;
    json.BeginObject().Key("index").Number(index).Key("interface").String(InterfaceName(interface));
    const std::string path = DevicePath(entry, interface);
    json.Key("path");
    path.empty() ? json.Null() : json.String(path);
    json.Key("chip").BeginObject().Key("name").String(chip->name);
    json.Key("selector").String(SelectorText(*call.options.chip));
    json.Key("series_code").Number(chip->series_code).Key("chip_type").Number(chip->chip_type);
    json.Key("code_flash").Number(chip->code_flash).Key("data_flash").Number(chip->data_flash).EndObject();
    json.Key("config_writable").Bool(entry.CfgWritable != 0);
    // USB and serial ports nest the items under 'config'. The network form has top-level
    // boot_version and uid keys instead, and uid is null when empty.
    if (items_read) {
      json.Key("config").BeginObject();
      ConfigItemsJson(json, items);
      json.EndObject();
    } else {
      json.Key("boot_version").String(boot).Key("uid");
      uid.empty() ? json.Null() : json.String(uid);
    }
    json.EndObject();
    PrintResult(json.Text());
    return kExitOk;
  }
  // The space before the path is printed only when a path exists. This gives 'device 0 (usb)' over
  // USB, where the path is empty, and 'device 0 (serial PATH)' otherwise.
  std::printf("device      %u (%s%s%s)\n", index, InterfaceName(interface).c_str(),
              DevicePath(entry, interface).empty() ? "" : " ", DevicePath(entry, interface).c_str());
  std::printf("chip        %s\n", ChipText(call.options).c_str());
  std::printf("code flash  %u bytes (the table's size; the library sizes some families by the chip's report)\n",
              chip->code_flash);
  std::printf("data flash  %u bytes\n", chip->data_flash);
  std::printf("boot        %s\n", boot.c_str());
  std::printf("uid         %s\n", OrDash(uid).c_str());
  std::printf("config      %s\n", entry.CfgWritable != 0 ? "writable"
                                                         : "fixed (bootloader entered from the user program)");
  // The raw items follow the summary lines only when they were read.
  if (items_read) PrintConfigItems(items);
  return kExitOk;
}

// flash and verify: the file's image through the library's programming run
// or its verify-only run.
int RunImageOperation(const Invocation& call, bool verify_only) {
  // A worker of flash --all takes the image its parent read.
  if (call.options.worker_index) return FlashAll(call, {});
  // A worker of flash --all has already returned, with an empty image. Every other call loads FILE
  // itself, and a load failure has been printed by then.
  const ImageResult loaded = LoadImageOrSay(call, call.args[0]);
  if (!loaded.image) return kExitFile;
  const std::vector<std::uint8_t>& bytes = loaded.image->bytes;
  // With --all, the loaded bytes go to FlashAll and no single device is opened here. Per the flash
  // row, each device is then flashed by a process of its own.
  if (call.options.all) return FlashAll(call, bytes);
  DeviceRun run(call);
  std::uint32_t index = 0;
  // Both flash and verify open with kEndRunProgram, unlike the read and config commands, which use
  // kEndStay.
  if (int status = run.Open(kEndRunProgram, index); status != kExitOk) return status;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // Operate's second argument is true here and in RunErase, the programming runs, and false for
  // every shorter exchange in these files.
  const std::int32_t ok = run.session().Operate(index, true, [&] {
    return verify_only ? Trelvi_FlashVerifyB(index, bytes.data(), length, kBinaryImage, 0, 0, 0)
                       : Trelvi_FlashProgramB(index, bytes.data(), length, kBinaryImage, 0, 0, 0);
  });
  const char* command = verify_only ? "verify" : "flash";
  // A verify difference also ends here. The verify row says it exits with 4, so the status comes
  // from run.Failed rather than being fixed in this function.
  if (ok != 1) return run.Failed(index, command);
  if (call.options.json) {
    JsonWriter json;
    json.BeginObject().Key("index").Number(index).Key("command").String(command).Key("result").String("ok");
    json.Key("bytes").Number(static_cast<std::int64_t>(bytes.size())).EndObject();
    PrintResult(json.Text());
  } else {
    PrintResult(Say(call.options.language, verify_only ? TextId::kVerified : TextId::kFlashed, index, bytes.size()));
  }
  return kExitOk;
}

int RunFlash(const Invocation& call) { return RunImageOperation(call, false); }
int RunVerify(const Invocation& call) { return RunImageOperation(call, true); }

int RunErase(const Invocation& call) {
  // A copy of the invocation with erase_all set, so the programming run erases the whole code
  // flash, not just the length of 8 bytes. The caller's invocation is left unchanged.
  Invocation whole = call;
  whole.options.erase_all = true;
  DeviceRun run(whole);
  std::uint32_t index = 0;
  // Unlike flash, erase opens with kEndStay, so the chip stays in its bootloader.
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  // After the full erase, programming eight bytes of 0xFF leaves the start of the flash as erased
  // as the rest.
  const std::vector<std::uint8_t> erased(kEraseBlock, kErasedByte);
  const std::int32_t ok = run.session().Operate(index, true, [&] {
    return Trelvi_FlashProgramB(index, erased.data(), static_cast<std::uint32_t>(erased.size()), kBinaryImage, 0,
                                0, 0);
  });
  if (ok != 1) return run.Failed(index, "erase");
  PrintResult(Say(call.options.language, TextId::kErased, index));
  return kExitOk;
}

int RunEnd(const Invocation& call) {
  // VALUE may be 0 to 255, in decimal or 0x hex. It is checked before any device is opened.
  const auto value = ParseUnsigned(call.args[0], 0xFF);
  if (!value) return UsageError("end takes a VALUE 0-255 (0x00-0xFF)");
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  const auto end_value = static_cast<std::uint32_t>(*value);
  // The value goes to the library unchanged. Per the row, 0 stays in the bootloader and 1 starts
  // the program.
  const std::int32_t ok = run.session().Operate(index, false, [&] { return Trelvi_IspEnd(index, end_value); });
  if (ok != 1) return run.Failed(index, "end");
  PrintResult(Say(call.options.language, TextId::kEnded, index, end_value));
  return kExitOk;
}

constexpr unsigned kDevice = kDeviceOptions;

// The rows are in help order. Only end is local_only here, so list, info, flash, verify and erase
// also work with --net.
constexpr CommandRow kCommands[] = {
    {.name = "list", .summary = "the devices that answer: index, port or path, boot version, UID, whether\n"
                                "the configuration can be written",
     .option_groups = kDevice | kJsonOption, .run = RunList,
     .details = "Over USB every bootloader of the chip is opened, identified and closed again;\n"
                "over serial ports every port listed (PATH) is polled once for a bootloader of\n"
                "the chip ('-' where none answered); over the network the bootloaders that\n"
                "answer the discovery are listed by hardware address (PATH).\n"
                "Over USB PATH is '-': the library's listing carries no USB path.\n"
                "An empty listing is no failure (exit 0); with --wait it waits for a device."},
    {.name = "info", .summary = "one device: the chip's table row, boot version, UID, configuration items",
     .option_groups = kDevice | kJsonOption, .run = RunInfo,
     .details = "Reads the configuration items 0x01, 0x02, 0x04, 0x08 (boot version) and 0x10\n"
                "(UID); the chip stays in its bootloader. Over the network: what the listing\n"
                "and the device information give (no configuration items)."},
    {.name = "flash", .arg_names = "FILE", .min_args = 1, .max_args = 1,
     .summary = "erases, programs and verifies the code flash from FILE and writes the\n"
                "configuration; the chip then starts its program (unless --stay)",
     .option_groups = kDevice | kRecordOptions | kImageOptions | kJsonOption | kAllOption, .run = RunFlash,
     .details = "FILE is a raw binary, Intel HEX or ELF (loadable segments with file bytes,\n"
                "placed by their physical addresses) or '-' for standard input. trelvi turns\n"
                "it into one image (see --base and --fill; 'hex2bin' writes the same bytes)\n"
                "and the library erases the image's length (--erase-all: the whole flash),\n"
                "programs, verifies and writes the configuration the options give. A bar\n"
                "shows the progress on a terminal, percentage lines elsewhere. A flash\n"
                "cannot stop half-way: Ctrl-C lets it finish, a second Ctrl-C ends trelvi.\n"
                "With --all every device of the listing is flashed at once, each by a\n"
                "process of its own, and a table of results ends the run."},
    {.name = "verify", .arg_names = "FILE", .min_args = 1, .max_args = 1,
     .summary = "compares the code flash with FILE, and the configuration with what the\n"
                "options would write; changes nothing",
     .option_groups = kDevice | kRecordOptions | kImageOptions | kJsonOption, .run = RunVerify,
     .details = "The library's verify-only run: give the options the chip was flashed with.\n"
                "A difference exits with 4."},
    {.name = "erase", .summary = "erases the whole code flash (and writes the configuration the options\n"
                                 "give); the chip stays in its bootloader",
     .option_groups = kDevice | kRecordOptions, .run = RunErase,
     .details = "The library has no erase of its own for code flash: erase is a programming\n"
                "run of one 8-byte block of 0xFF with the whole flash erased first."},
    {.name = "end", .arg_names = "VALUE", .min_args = 1, .max_args = 1,
     .summary = "ends the bootloader connection with VALUE (0 stays in the bootloader,\n"
                "1 starts the program)",
     .option_groups = kDevice, .run = RunEnd, .details = "USB and serial ports only.", .local_only = true},
};

}  // namespace

// Prints one result on standard output, adding a newline only when the text lacks one. It flushes
// so each result appears at once.
void PrintResult(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  if (!line.ends_with('\n')) std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Dumps bytes 16 per line, each line labelled with its own address. For example, address 0x100
// with 20 bytes gives '0x0100:' with 16 bytes, then '0x0110:' with 4. The label has at least four
// hex digits and grows for larger addresses. An empty span prints nothing.
void PrintHexLines(std::size_t address, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kBytesPerLine = 16;
  for (std::size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
    std::printf("0x%04zX:", address + at);
    for (std::size_t i = at; i < bytes.size() && i < at + kBytesPerLine; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Prints the usage text for reason on standard error and returns kExitUsage, so a command runner
// can return this call's result directly.
int UsageError(const std::string& reason) {
  std::fputs(UsageErrorText(reason).c_str(), stderr);
  return kExitUsage;
}

// Gives '-' when no chip was selected or the selector matches no table row. Otherwise it gives the
// chip name followed by the selector in brackets.
std::string ChipText(const RunOptions& options) {
  const CatalogChip* chip = options.chip ? ChipSelectedBy(*options.chip) : nullptr;
  if (chip == nullptr) return "-";
  return std::string(chip->name) + " (" + SelectorText(*options.chip) + ")";
}

std::span<const CommandRow> DeviceCommands() { return kCommands; }

}  // namespace trelvi::cli
