// eeprom read | write | erase, otp read | write, simulate-run: the device
// commands over the library's data-flash, OTP and simulated-run calls.
#include <cstdio>
#include <vector>

#include "device_run.h"
#include "exit_status.h"
#include "json_writer.h"
#include "numbers.h"
#include "texts.h"

namespace trelvi::cli {

namespace {

// The data flash of the largest chip of the table is far below this; a
// length beyond it is a typing error, refused before a device is touched.
constexpr std::uint64_t kMaxDataLength = 1u << 20;
// ADDR is checked here only against the 32-bit range; whether it lies inside the data flash is
// left to the library.
constexpr std::uint64_t kMaxAddress = 0xFFFFFFFF;
// This is the size of an OTP block. RunOtpRead reads exactly this many bytes, and RunOtpWrite
// refuses a file of any other size.
constexpr std::size_t kOtpBlockBytes = 32;
constexpr std::uint64_t kMaxOtpSelector = 0xFF;
// Passed as the write call's last argument, together with a null data pointer, when only erasing.
// A real write passes 0 with the data.
constexpr std::uint32_t kEraseOnly = 1;
// Over the network, eeprom erase writes LEN of these bytes instead of erasing.
constexpr std::uint8_t kErasedByte = 0xFF;

// Accepts what ParseUnsigned accepts up to 0xFFFFFFFF, so the cast never truncates. Any other
// text, or a larger value, gives nullopt, and the caller turns that into a usage error.
std::optional<std::uint32_t> Address(const std::string& text) {
  const auto value = ParseUnsigned(text, kMaxAddress);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Works like Address but is capped at kMaxDataLength and refuses 0. For example, '0' and '1048577'
// both give nullopt, while '0x400' gives 1024.
std::optional<std::uint32_t> Length(const std::string& text) {
  const auto value = ParseUnsigned(text, kMaxDataLength);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Reads a whole input file. A read error and an empty file are both printed to stderr with the
// path and give nullopt, so callers only map nullopt to kExitFile.
std::optional<std::vector<std::uint8_t>> ReadInputFile(const std::string& path) {
  std::string error;
  auto bytes = ReadFileBytes(path, error);
  if (!bytes) {
    std::fprintf(stderr, "trelvi: %s: %s\n", path.c_str(), error.c_str());
  } else if (bytes->empty()) {
    std::fprintf(stderr, "trelvi: %s: the file is empty\n", path.c_str());
    return std::nullopt;
  }
  return bytes;
}

// The bytes read go to FILE when one is named, else to standard output
// (JSON with --json naming `what` = `value`, a dump from `address` otherwise).
int PutReadBytes(const Invocation& call, const std::string* file, std::uint32_t index, const char* what,
                 std::uint32_t value, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  // A named FILE wins over --json: the JSON and hex forms are used only when the bytes go to
  // standard output without a file.
  if (file != nullptr) {
    if (std::string error; !WriteFileBytes(*file, bytes, error)) {
      std::fprintf(stderr, "trelvi: %s: %s\n", file->c_str(), error.c_str());
      return kExitFile;
    }
    // For '-' the raw bytes themselves went to standard output. The saved message is left out so
    // that stream holds nothing but the bytes.
    if (*file != "-") PrintResult(Say(call.options.language, TextId::kSaved, index, bytes.size(), file->c_str()));
    return kExitOk;
  }
  if (call.options.json) {
    JsonWriter json;
    json.BeginObject().Key("index").Number(index).Key(what).Number(value);
    json.Key("length").Number(static_cast<std::int64_t>(bytes.size()));
    json.Key("data").String(HexBytesText(bytes.data(), bytes.size(), '\0')).EndObject();
    PrintResult(json.Text());
  } else {
    // The address only labels the dump lines. otp read passes 0, so its block is numbered from
    // 0x0000.
    PrintHexLines(address, bytes);
  }
  return kExitOk;
}

int RunEepromRead(const Invocation& call) {
  // Both arguments are parsed before a device is opened, so a typing error costs no connection.
  // When both are wrong, the ADDR error is the one reported.
  const auto address = Address(call.args[0]);
  const auto length = Length(call.args[1]);
  if (!address) return UsageError("eeprom read takes an ADDR (decimal or 0x hex), not \"" + call.args[0] + "\"");
  if (!length) return UsageError("eeprom read takes a LEN 1-1048576, not \"" + call.args[1] + "\"");
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  std::vector<std::uint8_t> bytes(*length);
  // done goes in as the length asked for and comes back as the length read. A return of 0, or more
  // than was asked, counts as a failure just like a return value other than 1.
  std::uint32_t done = *length;
  const std::int32_t ok =
      run.session().Operate(index, false, [&] { return Trelvi_ReadDataFlash(index, *address, &done, bytes.data()); });
  if (ok != 1 || done == 0 || done > *length) return run.Failed(index, "eeprom read");
  // A short read is kept. For example, LEN 4096 with only 1024 bytes left before the end of the
  // data flash gives a note, a 1024-byte buffer and exit 0.
  if (done < *length) run.reporter().Note(Say(call.options.language, TextId::kDataCut, done, *length));
  bytes.resize(done);
  // The optional third argument is FILE. The address serves both as the JSON 'address' value and
  // as the start of the hex dump.
  return PutReadBytes(call, call.args.size() > 2 ? &call.args[2] : nullptr, index, "address", *address, *address,
                      bytes);
}

// Writes `data` at `address`; `erase_only` erases the blocks without
// writing. A write the data flash cuts short is a failure (exit 65): the
// file does not fit where it was to go.
int WriteData(const Invocation& call, std::uint32_t address, const std::vector<std::uint8_t>& data, bool erase_only,
              const char* command) {
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  // The callers cap sizes at kMaxDataLength, so the cast to 32 bits keeps the length whole.
  const auto asked = static_cast<std::uint32_t>(data.size());
  std::uint32_t done = asked;
  const std::int32_t ok = run.session().Operate(index, false, [&] {
    // When only erasing, no data pointer is passed and kEraseOnly is set. data.size() still gives
    // the length whose blocks are erased.
    return Trelvi_WriteDataFlash(index, address, &done, erase_only ? nullptr : data.data(),
                                 erase_only ? kEraseOnly : 0);
  });
  if (ok != 1 || done == 0 || done > asked) return run.Failed(index, command);
  const Language language = call.options.language;
  // A short erase is only noted, because the blocks up to the end are still erased. A short write
  // leaves part of the file unwritten, so it is reported through the session and exits with
  // kExitFile.
  if (done < asked) {
    run.reporter().Note(Say(language, TextId::kDataCut, done, asked));
    if (!erase_only) {
      run.session().ReportFailure(index, command, kExitFile);
      return kExitFile;
    }
  }
  PrintResult(erase_only ? Say(language, TextId::kDataErased, index, done, address)
                         : Say(language, TextId::kDataWritten, index, done, address));
  return kExitOk;
}

int RunEepromWrite(const Invocation& call) {
  const auto address = Address(call.args[0]);
  // Only ADDR is parsed as a number. FILE is checked by reading it whole, before any device is
  // opened.
  if (!address) return UsageError("eeprom write takes an ADDR (decimal or 0x hex), not \"" + call.args[0] + "\"");
  const auto data = ReadInputFile(call.args[1]);
  if (!data) return kExitFile;
  // A file above kMaxDataLength (1048576 bytes) is refused without touching a device. This also
  // keeps the 32-bit length in WriteData exact.
  if (data->size() > kMaxDataLength) {
    std::fprintf(stderr, "trelvi: %s: larger than any data flash\n", call.args[1].c_str());
    return kExitFile;
  }
  return WriteData(call, *address, *data, false, "eeprom write");
}

int RunEepromErase(const Invocation& call) {
  const auto address = Address(call.args[0]);
  const auto length = Length(call.args[1]);
  if (!address) return UsageError("eeprom erase takes an ADDR (decimal or 0x hex), not \"" + call.args[0] + "\"");
  if (!length) return UsageError("eeprom erase takes a LEN 1-1048576, not \"" + call.args[1] + "\"");
  // Over the network the library erases only as part of a write: erased
  // bytes are written, which leaves the blocks erased.
  const bool network = call.options.interface == Interface::kNetwork;
  // Over USB and serial ports erase_only is true, and the 0xFF vector only carries LEN. Over the
  // network the same vector is written as data. For example, ADDR 0 LEN 100 works on the first 1
  // KB block either way.
  return WriteData(call, *address, std::vector<std::uint8_t>(*length, kErasedByte), !network, "eeprom erase");
}

// Accepts SEL from 0 to 255. '256', or text ParseUnsigned refuses, gives nullopt and a usage
// error.
std::optional<std::uint32_t> OtpSelector(const std::string& text) {
  const auto value = ParseUnsigned(text, kMaxOtpSelector);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

int RunOtpRead(const Invocation& call) {
  const auto selector = OtpSelector(call.args[0]);
  if (!selector) return UsageError("otp read takes a SEL 0-255, not \"" + call.args[0] + "\"");
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  // The library call gets no length, so the buffer is made the full 32-byte block before the call.
  std::vector<std::uint8_t> block(kOtpBlockBytes);
  const std::int32_t ok =
      run.session().Operate(index, false, [&] { return Trelvi_ReadOTP(index, *selector, block.data()); });
  if (ok != 1) return run.Failed(index, "otp read");
  return PutReadBytes(call, call.args.size() > 1 ? &call.args[1] : nullptr, index, "selector", *selector, 0, block);
}

int RunOtpWrite(const Invocation& call) {
  const auto selector = OtpSelector(call.args[0]);
  if (!selector) return UsageError("otp write takes a SEL 0-255, not \"" + call.args[0] + "\"");
  const auto block = ReadInputFile(call.args[1]);
  if (!block) return kExitFile;
  // A file of 31 or 33 bytes is refused here, with its size named. An empty file was already
  // refused by ReadInputFile.
  if (block->size() != kOtpBlockBytes) {
    std::fprintf(stderr, "trelvi: %s: an OTP block is 32 bytes, the file holds %zu\n", call.args[1].c_str(),
                 block->size());
    return kExitFile;
  }
  DeviceRun run(call);
  std::uint32_t index = 0;
  if (int status = run.Open(kEndStay, index); status != kExitOk) return status;
  const std::int32_t ok =
      run.session().Operate(index, false, [&] { return Trelvi_WriteOTP(index, *selector, block->data()); });
  if (ok != 1) return run.Failed(index, "otp write");
  PrintResult(Say(call.options.language, TextId::kOtpWritten, index, *selector));
  return kExitOk;
}

int RunSimulateRun(const Invocation& call) {
  DeviceRun run(call);
  std::uint32_t index = 0;
  // Opened with kEndRunProgram, so, as the row's details say, the chip starts its program
  // afterwards whatever --stay says.
  if (int status = run.Open(kEndRunProgram, index); status != kExitOk) return status;
  const std::int32_t ok = run.session().Operate(index, false, [&] { return Trelvi_IspSumilat(index); });
  if (ok != 1) return run.Failed(index, "simulate-run");
  PrintResult(Say(call.options.language, TextId::kSimulatedRun, index));
  return kExitOk;
}

// Every row below takes the device options, and some rows add more groups to them.
constexpr unsigned kDevice = kDeviceOptions;

// The rows are in this group's help order. The eeprom rows also work over the network; the OTP and
// simulate-run rows are local_only and refused with --net.
constexpr CommandRow kCommands[] = {
    {.name = "eeprom read", .arg_names = "ADDR LEN [FILE]", .min_args = 2, .max_args = 3,
     .summary = "reads LEN bytes of data flash from ADDR: to FILE\n"
                "('-': standard output, raw), else as hex lines (or JSON)",
     .option_groups = kDevice | kJsonOption, .run = RunEepromRead,
     .details = "ADDR is an offset into the data flash. A read that runs past the end of the\n"
                "data flash is cut there (a note says so); one that starts there is refused."},
    {.name = "eeprom write", .arg_names = "ADDR FILE", .min_args = 2, .max_args = 2,
     .summary = "erases the 1 KB blocks from ADDR and writes\n"
                "the bytes of FILE (raw) there",
     .option_groups = kDevice, .run = RunEepromWrite,
     .details = "A file that runs past the end of the data flash is written as far as it fits\n"
                "and the command fails with 65. Over the network at most 64512 bytes go in one\n"
                "write."},
    {.name = "eeprom erase", .arg_names = "ADDR LEN", .min_args = 2, .max_args = 2,
     .summary = "erases the 1 KB blocks of data flash that\n"
                "hold ADDR..ADDR+LEN-1",
     .option_groups = kDevice, .run = RunEepromErase,
     .details = "Erasing works in whole 1 KB blocks from ADDR. Over the network the library\n"
                "erases only while writing: trelvi writes LEN bytes of 0xFF instead."},
    {.name = "otp read", .arg_names = "SEL [FILE]", .min_args = 1, .max_args = 2,
     .summary = "reads the 32-byte OTP block SEL (0-255): to\n"
                "FILE, else as hex (or JSON)",
     .option_groups = kDevice | kJsonOption, .run = RunOtpRead,
     .details = "USB and serial ports only. A blank OTP block reads 0x00.", .local_only = true},
    {.name = "otp write", .arg_names = "SEL FILE", .min_args = 2, .max_args = 2,
     .summary = "writes the 32-byte OTP block SEL from FILE\n"
                "(exactly 32 bytes, raw)",
     .option_groups = kDevice, .run = RunOtpWrite,
     .details = "USB and serial ports only. OTP bits can be set, never cleared again.",
     .local_only = true},
    {.name = "simulate-run", .summary = "the configuration part of a flash without an image: writes and checks\n"
                                        "the configuration the options give, erases the first 8 KB of code flash",
     .option_groups = kDevice | kRecordOptions, .run = RunSimulateRun,
     .details = "The chip then starts its program (end value 1), whatever --stay says. USB\n"
                "and serial ports only.",
     .local_only = true},
};

}  // namespace

std::span<const CommandRow> DataCommands() { return kCommands; }

}  // namespace trelvi::cli
