/*
 * Turns an RGBA picture into the LCD's one-bit band layout. Each pixel becomes gray over a white
 * background, and the gray picture is scaled to fit by area averaging, then centred on a white
 * screen. The screen is then either thresholded or dithered with Floyd-Steinberg error diffusion.
 * Resample applies AxisWeights' coverage weights across rows first, then down columns, and SetLit
 * and LcdPictureLit share the same byte and bit addressing.
 */
#include "boxlink/lcd_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmar {

namespace {

// A picture byte holds eight vertical pixels of one column; bit 0 is the top row of its band.
constexpr int kBandRows = 8;
constexpr double kWhite = 255.0;
constexpr double kMiddleGray = 128.0;
constexpr std::size_t kBytesPerPixel = 4;
// Luma weights of red, green and blue.
constexpr double kRedWeight = 0.299;
constexpr double kGreenWeight = 0.587;
constexpr double kBlueWeight = 0.114;
// Floyd-Steinberg: the error goes right (7), down-left (3), down (5) and down-right (1), in sixteenths.
constexpr double kRight = 7.0 / 16, kDownLeft = 3.0 / 16, kDown = 5.0 / 16, kDownRight = 1.0 / 16;

// How much of source cells [i, i + 1) the destination cell `d` covers when
// `source` cells are squeezed or stretched into `dest` cells; each weight list
// sums to source / dest.
struct Span {
  int first;
  std::vector<double> weights;
};

// Example: source 3 into dest 2 gives step 1.5, so cell 0 covers [0, 1.5) with weights 1 and 0.5,
// and cell 1 covers [1.5, 3) from 1 with weights 0.5 and 1.
std::vector<Span> AxisWeights(int source, int dest) {
  std::vector<Span> spans(static_cast<std::size_t>(dest));
  const double step = static_cast<double>(source) / dest;
  for (int d = 0; d < dest; ++d) {
    const double start = d * step;
    const double end = (d + 1) * step;
    Span& span = spans[static_cast<std::size_t>(d)];
    span.first = static_cast<int>(std::floor(start));
    // The i < source bound keeps a floating end just past the last cell from adding a cell that
    // does not exist.
    for (int i = span.first; i < source && i < end; ++i) {
      span.weights.push_back(std::min(end, i + 1.0) - std::max(start, static_cast<double>(i)));
    }
  }
  return spans;
}

// Gray of each pixel, transparent parts over white.
std::vector<double> Gray(int width, int height, std::span<const std::uint8_t> rgba) {
  std::vector<double> gray(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < gray.size(); ++i) {
    const std::uint8_t* p = rgba.data() + i * kBytesPerPixel;
    const double luma = kRedWeight * p[0] + kGreenWeight * p[1] + kBlueWeight * p[2];
    // Alpha 0 gives white 255 whatever the colour; alpha 255 keeps the luma unchanged.
    const double alpha = p[3] / kWhite;
    gray[i] = luma * alpha + kWhite * (1.0 - alpha);
  }
  return gray;
}

// The gray picture averaged over the area each destination pixel covers.
std::vector<double> Resample(const std::vector<double>& gray, int width, int height, int dest_width, int dest_height) {
  const std::vector<Span> across = AxisWeights(width, dest_width);
  const std::vector<Span> down = AxisWeights(height, dest_height);
  // Each axis's weights sum to its step, so the product of both steps is the total weight;
  // dividing by it turns the sum into an average.
  const double area = (static_cast<double>(width) / dest_width) * (static_cast<double>(height) / dest_height);
  // First pass: each source row squeezed to dest_width, kept at full height for the second pass
  // down the columns.
  std::vector<double> rows(static_cast<std::size_t>(dest_width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const double* source = gray.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int d = 0; d < dest_width; ++d) {
      const Span& s = across[static_cast<std::size_t>(d)];
      double sum = 0;
      for (std::size_t k = 0; k < s.weights.size(); ++k) sum += source[s.first + static_cast<int>(k)] * s.weights[k];
      rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(dest_width) + static_cast<std::size_t>(d)] = sum;
    }
  }
  std::vector<double> out(static_cast<std::size_t>(dest_width) * static_cast<std::size_t>(dest_height));
  for (int d = 0; d < dest_height; ++d) {
    const Span& s = down[static_cast<std::size_t>(d)];
    for (int x = 0; x < dest_width; ++x) {
      double sum = 0;
      for (std::size_t k = 0; k < s.weights.size(); ++k) {
        sum += rows[static_cast<std::size_t>(s.first + static_cast<int>(k)) * static_cast<std::size_t>(dest_width) +
                    static_cast<std::size_t>(x)] *
               s.weights[k];
      }
      out[static_cast<std::size_t>(d) * static_cast<std::size_t>(dest_width) + static_cast<std::size_t>(x)] = sum / area;
    }
  }
  return out;
}

void SetLit(LcdPicture& picture, int x, int y) {
  // Example: x 5, y 13 is band 1, byte kLcdWidth + 5, bit 5.
  picture[static_cast<std::size_t>((y / kBandRows) * kLcdWidth + x)] |= static_cast<std::uint8_t>(1u << (y % kBandRows));
}

}  // namespace

LcdPicture LcdPictureFromRgba(int width, int height, std::span<const std::uint8_t> rgba, std::optional<int> threshold) {
  LcdPicture picture{};
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel) {
    // A bad size or a buffer of the wrong length gives an all-unlit picture.
    return picture;
  }
  // Fit: the larger scale at which the whole picture still shows.
  const double scale = std::min(static_cast<double>(kLcdWidth) / width, static_cast<double>(kLcdHeight) / height);
  // The clamp keeps at least one pixel for a very thin picture and keeps rounding within the
  // screen.
  const int fit_width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, kLcdWidth);
  const int fit_height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, kLcdHeight);
  const std::vector<double> fitted = Resample(Gray(width, height, rgba), width, height, fit_width, fit_height);

  std::vector<double> screen(static_cast<std::size_t>(kLcdWidth * kLcdHeight), kWhite);
  const int left = (kLcdWidth - fit_width) / 2;
  const int top = (kLcdHeight - fit_height) / 2;
  for (int y = 0; y < fit_height; ++y) {
    for (int x = 0; x < fit_width; ++x) {
      screen[static_cast<std::size_t>((top + y) * kLcdWidth + left + x)] =
          fitted[static_cast<std::size_t>(y) * static_cast<std::size_t>(fit_width) + static_cast<std::size_t>(x)];
    }
  }

  auto at = [&screen](int x, int y) -> double& { return screen[static_cast<std::size_t>(y * kLcdWidth + x)]; };
  for (int y = 0; y < kLcdHeight; ++y) {
    for (int x = 0; x < kLcdWidth; ++x) {
      const double value = at(x, y);
      // With a threshold, each pixel darker than it is lit and no error is spread.
      if (threshold) {
        if (value < *threshold) SetLit(picture, x, y);
        continue;
      }
      const double chosen = value < kMiddleGray ? 0.0 : kWhite;
      if (chosen == 0.0) SetLit(picture, x, y);
      // Example: gray 100 is lit as black with error 100, and the right neighbour gains 43.75;
      // error only reaches pixels not yet visited in the left-to-right, top-to-bottom scan.
      const double error = value - chosen;
      if (x + 1 < kLcdWidth) at(x + 1, y) += error * kRight;
      if (y + 1 < kLcdHeight) {
        if (x > 0) at(x - 1, y + 1) += error * kDownLeft;
        at(x, y + 1) += error * kDown;
        if (x + 1 < kLcdWidth) at(x + 1, y + 1) += error * kDownRight;
      }
    }
  }
  return picture;
}

bool LcdPictureLit(std::span<const std::uint8_t, kPictureBytes> picture, int x, int y) {
  // Coordinates outside the screen read as unlit.
  if (x < 0 || x >= kLcdWidth || y < 0 || y >= kLcdHeight) return false;
  return ((picture[static_cast<std::size_t>((y / kBandRows) * kLcdWidth + x)] >> (y % kBandRows)) & 1) != 0;
}

}  // namespace pelmar
