// Any picture on the LCD: a PNG, JPEG, BMP or PBM file fitted into 128 x 64,
// made one bit per pixel and sent as the logo is sent.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "boxlink/box_settings.h"
#include "boxlink/lcd_image.h"
#include "cli/cli_command.h"
#include "platform/picture_file.h"

namespace pelmar::cli {

namespace {

constexpr std::string_view kThresholdOption = "--threshold";
constexpr std::string_view kPreviewOption = "--preview";
constexpr std::string_view kOptions[] = {kThresholdOption, kPreviewOption};
constexpr int kMaxThreshold = 255;

constexpr std::string_view kDetails =
    "lcd-image FILE options (FILE a PNG, JPEG, BMP or PBM picture, fitted into 128 x 64; dark is lit):\n"
    "  --threshold N    lit where the gray (0-255) is below N, for line art (default: error diffusion)\n"
    "  --preview OUT    write the one-bit result as the PNG file OUT instead of sending it (needs no box)\n";

// Returns a pointer into the call's option map, or nullptr when the option was not given, so a
// given but empty value stays distinct from an absent one.
const std::string* Option(const CliInvocation& call, std::string_view name) {
  auto it = call.options.find(std::string(name));
  return it == call.options.end() ? nullptr : &it->second;
}

// The threshold as given: digits only, 0-255.
std::optional<int> Threshold(const std::string& text) {
  // At most three digits keeps std::stoi from overflowing and rejects signs and spaces; leading
  // zeros pass, so "007" gives 7, while "256" passes here and fails the next check.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value > kMaxThreshold) return std::nullopt;
  return value;
}

std::string Check(const CliInvocation& call) {
  // The first failing option's message is returned; an empty string means both options passed.
  if (const std::string* threshold = Option(call, kThresholdOption); threshold != nullptr && !Threshold(*threshold)) {
    return "--threshold takes a number from 0 to 255, not '" + *threshold + "'";
  }
  if (const std::string* preview = Option(call, kPreviewOption); preview != nullptr && preview->empty()) {
    return "--preview needs a file name";
  }
  return {};
}

// With --preview nothing is sent, so the call needs no box.
bool NeedsBoxFor(const CliInvocation& call) { return Option(call, kPreviewOption) == nullptr; }

int Run(const CliInvocation& call) {
  // The parser has read and decoded FILE, so nothing went out for a file
  // that is missing or no picture.
  std::optional<int> threshold;
  // Check has already accepted any given value, so Threshold yields a number here; without the
  // option the optional stays empty and the default error diffusion named in kDetails applies.
  if (const std::string* text = Option(call, kThresholdOption)) threshold = Threshold(*text);
  const LcdPicture picture =
      LcdPictureFromRgba(call.picture.width, call.picture.height, call.picture.rgba, threshold);

  if (const std::string* out = Option(call, kPreviewOption)) {
    // One byte per pixel, row by row: pixel (x, y) sits at y * kLcdWidth + x and holds 1 where
    // lit, 0 where dark.
    std::vector<std::uint8_t> black(static_cast<std::size_t>(kLcdWidth * kLcdHeight));
    for (int y = 0; y < kLcdHeight; ++y) {
      for (int x = 0; x < kLcdWidth; ++x) {
        black[static_cast<std::size_t>(y * kLcdWidth + x)] = LcdPictureLit(picture, x, y) ? 1 : 0;
      }
    }
    std::string error;
    // A write failure ends the run with kExitFailed and the reason on stderr; on the preview path
    // nothing goes to the box.
    if (!WriteBlackWhitePng(*out, kLcdWidth, kLcdHeight, black, &error)) {
      std::fprintf(stderr, "pelmar-cli: %s\n", error.c_str());
      return kExitFailed;
    }
    return kExitOk;
  }
  ShowLcdPicture(picture);
  return kExitOk;
}

constexpr CliCommand kCommands[] = {
    {.name = "lcd-image", .arg_count = 1, .arg_names = "FILE",
     .summary = "show a picture file on the LCD (options below)", .run = Run, .check = Check, .options = kOptions, .details = kDetails, .reads_file = FileArg::kPicture,
     .needs_box_for = NeedsBoxFor},
};

}  // namespace

std::span<const CliCommand> LcdImageCommands() { return kCommands; }

}  // namespace pelmar::cli
