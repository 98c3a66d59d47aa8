/*
 * Decodes PNG, JPEG, BMP and PNM pictures with Leptonica into RGBA bytes, and writes gray or
 * black-and-white pixel arrays as PNG files. ReadPictureFile reads a size-capped regular file and
 * hands its bytes to DecodePicture. DecodePicture probes the format and checks the header and
 * pixel count before decoding, converts to 32 bits per pixel and copies out four bytes per pixel.
 * The writers share WritePixels, which checks the size, fills a library picture pixel by pixel and
 * passes it through WritePng to WriteBytes.
 */
#include "platform/picture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/regular_file.h"

namespace pelmar {

namespace {

// The shortest file whose format the library can tell.
constexpr std::size_t kFormatProbeBytes = 12;
// A 32-bit picture carries alpha only with 4 samples per pixel; with 3 samples it is treated as
// opaque.
constexpr int kRgbaDepth = 32;
constexpr int kSamplesWithAlpha = 4;
constexpr std::uint8_t kOpaque = 255;

// pixDestroy takes the pointer's address; wrapping it frees each picture on every return path.
struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The library prints its own complaints on stderr; the callers say what went
// wrong in their words instead.
void QuietLibrary() {
  // Set once per process, even with concurrent first callers; the setting applies to the whole
  // library.
  static std::once_flag once;
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// error_number stays 0 when no system error lies behind the refusal.
PictureRead Refusal(const std::string& name, const std::string& reason, int error_number = 0) {
  PictureRead read;
  read.error_number = error_number;
  read.message = name + ": " + reason;
  return read;
}

bool KnownFormat(l_int32 format) {
  return format == IFF_PNG || format == IFF_JFIF_JPEG || format == IFF_BMP || format == IFF_PNM;
}

// Writes all bytes, retrying on EINTR and after partial writes; a write of zero bytes counts as
// EIO. The first error wins, so a close failure is reported only if nothing failed before, as the
// path plus ErrorText.
bool WriteBytes(const std::filesystem::path& path, const l_uint8* data, std::size_t size, std::string* error) {
  // O_TRUNC replaces an existing file; 0666 is reduced by the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  int error_number = fd < 0 ? errno : 0;
  std::size_t done = 0;
  while (error_number == 0 && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error_number = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0 && error != nullptr) *error = path.string() + ": " + ErrorText(error_number);
  return error_number == 0;
}

bool WritePng(const std::filesystem::path& path, PIX* pix, std::string* error) {
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMem(&data, &size, pix, IFF_PNG) != 0 || data == nullptr) {
    if (error != nullptr) *error = path.string() + ": the picture could not be encoded as PNG";
    return false;
  }
  const bool written = WriteBytes(path, data, size, error);
  // The library's buffer is released whether or not the write succeeded.
  lept_free(data);
  return written;
}

bool SizeFits(int width, int height, std::size_t pixels) {
  // Multiplied in size_t so that large sizes cannot overflow int: 3 x 2 needs exactly 6 bytes.
  return width > 0 && height > 0 && static_cast<std::size_t>(width) * static_cast<std::size_t>(height) == pixels;
}

constexpr int kGrayDepth = 8;
constexpr int kBitDepth = 1;

// Writes `pixels` (one byte each, row by row) as a PNG of `depth` bits per
// pixel, each pixel's value made by `value`.
template <typename Value>
bool WritePixels(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> pixels,
                 int depth, Value value, std::string* error) {
  QuietLibrary();
  if (!SizeFits(width, height, pixels.size())) {
    if (error != nullptr) *error = path.string() + ": the pixels do not match the picture's size";
    return false;
  }
  PixPtr pix(pixCreate(width, height, depth));
  if (!pix) return false;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    // Bytes are taken row by row: byte i is pixel (i % width, i / width).
    for (int x = 0; x < width; ++x) pixSetPixel(pix.get(), x, y, value(pixels[i++]));
  }
  return WritePng(path, pix.get(), error);
}

}  // namespace

PictureRead DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name) {
  QuietLibrary();
  constexpr char kNotAPicture[] = "not a PNG, JPEG, BMP or PBM picture";
  l_int32 format = IFF_UNKNOWN;
  // The format test reads a fixed number of bytes; a shorter file (a tiny
  // PBM is shorter) is tested on a zero-padded copy.
  std::array<std::uint8_t, kFormatProbeBytes> probe{};
  // Up to 12 bytes go into a zeroed probe, so a 5-byte file is tested as its 5 bytes plus 7 zeros.
  std::copy_n(bytes.begin(), std::min(bytes.size(), probe.size()), probe.begin());
  if (bytes.empty() || findFileFormatBuffer(probe.data(), &format) != 0 || !KnownFormat(format)) {
    return Refusal(name, kNotAPicture);
  }
  // The library reads nothing shorter than the probe; a tiny any-map file
  // (2 x 1 pixels as text is 11 bytes) is padded with the white space such
  // a file may end in.
  std::vector<std::uint8_t> padded;
  if (bytes.size() < kFormatProbeBytes) {
    padded.assign(bytes.begin(), bytes.end());
    padded.resize(kFormatProbeBytes, '\n');
    // bytes now views `padded`, which lives to the end of the function, so the later reads stay
    // valid.
    bytes = padded;
  }
  l_int32 width = 0, height = 0, bits = 0, samples = 0, colour_map = 0;
  if (pixReadHeaderMem(bytes.data(), bytes.size(), &format, &width, &height, &bits, &samples, &colour_map) != 0 ||
      width <= 0 || height <= 0) {
    return Refusal(name, "damaged picture (its header cannot be read)");
  }
  // Checked from the header, in 64 bits, before pixReadMem, so an oversized picture is refused
  // before its pixels are allocated.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels) {
    return Refusal(name, "picture too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
  }
  PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
  if (!pix) return Refusal(name, "damaged picture (its pixels cannot be decoded)");
  const bool has_alpha = pixGetDepth(pix.get()) == kRgbaDepth && pixGetSpp(pix.get()) == kSamplesWithAlpha;
  // A 32-bit picture is cloned rather than converted; other depths are converted to 32 bits.
  PixPtr rgb(pixGetDepth(pix.get()) == kRgbaDepth ? pixClone(pix.get()) : pixConvertTo32(pix.get()));
  if (!rgb) return Refusal(name, "damaged picture (its pixels cannot be converted)");

  PictureRead read;
  read.ok = true;
  RgbaPicture& p = read.picture;
  p.width = pixGetWidth(rgb.get());
  p.height = pixGetHeight(rgb.get());
  p.rgba.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
  const l_uint32* data = pixGetData(rgb.get());
  // Rows are padded to whole 32-bit words, so each row starts words_per_line words after the
  // previous one.
  const auto words_per_line = static_cast<std::size_t>(pixGetWpl(rgb.get()));
  std::size_t out = 0;
  for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
    const l_uint32* row = data + y * words_per_line;
    for (std::size_t x = 0; x < static_cast<std::size_t>(p.width); ++x) {
      l_int32 r = 0, g = 0, b = 0, a = 0;
      extractRGBAValues(row[x], &r, &g, &b, &a);
      p.rgba[out++] = static_cast<std::uint8_t>(r);
      p.rgba[out++] = static_cast<std::uint8_t>(g);
      p.rgba[out++] = static_cast<std::uint8_t>(b);
      // Without alpha, every pixel is fully opaque.
      p.rgba[out++] = has_alpha ? static_cast<std::uint8_t>(a) : kOpaque;
    }
  }
  return read;
}

PictureRead ReadPictureFile(const std::filesystem::path& path) {
  const RegularFileRead file = ReadRegularFile(path, kMaxPictureFileBytes);
  // Kept apart from read errors so that the message names the cause.
  if (file.not_regular) return Refusal(path.string(), "not a regular file", file.error_number);
  if (!file.ok()) return Refusal(path.string(), ErrorText(file.error_number), file.error_number);
  return DecodePicture(std::span(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()),
                       path.string());
}

bool WriteGrayPng(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> gray,
                  std::string* error) {
  // Each byte is written unchanged as an 8-bit gray value.
  return WritePixels(path, width, height, gray, kGrayDepth, [](std::uint8_t value) { return value; }, error);
}

// Any nonzero byte becomes a set bit, which is black.
bool WriteBlackWhitePng(const std::filesystem::path& path, int width, int height,
                        std::span<const std::uint8_t> black, std::string* error) {
  // In the library's convention a set bit is black.
  return WritePixels(path, width, height, black, kBitDepth, [](std::uint8_t value) { return value != 0 ? 1u : 0u; },
                     error);
}

}  // namespace pelmar
