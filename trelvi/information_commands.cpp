// chips and hex2bin: the commands that need no device.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "device_run.h"
#include "exit_status.h"
#include "json_writer.h"

namespace trelvi::cli {

namespace {

// "-" as OUT sends the image to standard output, the same name WriteFileBytes treats as a standard
// stream.
constexpr std::string_view kStandardOutput = "-";

int RunChips(const Invocation& call) {
  if (call.options.json) {
    JsonWriter json;
    json.BeginArray();
    for (const CatalogChip& c : Chips()) {
      // One object per chip, in table order, with the same fields as the text table and the
      // numbers as plain integers.
      json.BeginObject().Key("name").String(c.name).Key("select").String(SelectorText(CanonicalSelector(c)));
      json.Key("series_code").Number(c.series_code).Key("chip_type").Number(c.chip_type);
      json.Key("code_flash").Number(c.code_flash).Key("data_flash").Number(c.data_flash);
      json.Key("selected_by").String(AcceptedSelectorsText(c)).EndObject();
    }
    json.EndArray();
    PrintResult(json.Text());
    return kExitOk;
  }
  std::printf("%-8s  %-7s  %-6s  %-4s  %-10s  %-10s  %s\n", "NAME", "SELECT", "SERIES", "TYPE", "CODE FLASH",
              "DATA FLASH", "SELECTED BY (SERIES:TYPE)");
  for (const CatalogChip& c : Chips()) {
    // Series code and chip type print as two-digit hex and flash sizes in decimal. The name is
    // copied into a std::string to get a terminated text for %s.
    std::printf("%-8s  %-7s  0x%02X    0x%02X  %-10u  %-10u  %s\n", std::string(c.name).c_str(),
                SelectorText(CanonicalSelector(c)).c_str(), c.series_code, c.chip_type, c.code_flash, c.data_flash,
                AcceptedSelectorsText(c).c_str());
  }
  return kExitOk;
}

int RunHexToBin(const Invocation& call) {
  // args holds exactly two entries here, IN and then OUT, because the hex2bin row below sets
  // min_args and max_args to 2.
  const ImageResult loaded = LoadImageFile(call.args[0], call.options.image);
  if (!loaded.image) {
    std::fprintf(stderr, "trelvi: %s\n", loaded.error.c_str());
    return kExitFile;
  }
  const std::string& out = call.args[1];
  const bool to_stdout = out == kStandardOutput;
  // A read failure and a write failure both yield kExitFile, with the error text on standard
  // error.
  if (std::string error; !WriteFileBytes(out, loaded.image->bytes, error)) {
    std::fprintf(stderr, "trelvi: %s: %s\n", out.c_str(), error.c_str());
    return kExitFile;
  }
  const LoadedImage& image = *loaded.image;
  // The summary goes to standard error, so with OUT "-" standard output carries only the image
  // bytes.
  std::fprintf(stderr, "trelvi: %zu bytes from %s (%s, %zu %s, base 0x%llX) to %s\n", image.bytes.size(),
               call.args[0].c_str(), std::string(FormatName(image.format)).c_str(), image.chunks,
               image.format == ImageFormat::kElf ? "segments" : "records",
               static_cast<unsigned long long>(image.base), to_stdout ? "<stdout>" : out.c_str());
  return kExitOk;
}

// The rows InformationCommands hands out. Neither command opens a device, and each row's run
// function receives the parsed Invocation.
constexpr CommandRow kCommands[] = {
    {.name = "chips", .summary = "the chip table: names, SERIES:TYPE, series codes, flash sizes",
     .option_groups = kJsonOption, .run = RunChips,
     .details = "--chip takes a NAME, or SERIES:TYPE with any pair of the SELECTED BY column;\n"
                "SELECT is what a NAME stands for. The first row whose rule holds wins, as in\n"
                "the library. Flash sizes are the table's; the library sizes some families\n"
                "from the type the chip reports when it programs."},
    {.name = "hex2bin", .arg_names = "IN OUT", .min_args = 2, .max_args = 2,
     .summary = "writes the image that flash would program from IN (HEX, ELF or raw) to\n"
                "OUT ('-': standard output)",
     .option_groups = kImageOptions, .run = RunHexToBin,
     .details = "The image runs from the base address (--base) to the end of the last data;\n"
                "gaps hold --fill. The library pads the image to a multiple of 8 bytes when it\n"
                "programs; OUT is not padded."},
};

}  // namespace

// A span over the static table, valid for the whole run.
std::span<const CommandRow> InformationCommands() { return kCommands; }

}  // namespace trelvi::cli
