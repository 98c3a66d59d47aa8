/*
 * Converts the library's zero-terminated UTF-16 text to UTF-8, decoding surrogate pairs into code
 * points and encoding each code point in one to four bytes.
 */
#include "text_utf.h"

namespace trelvi::cli {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;
constexpr char32_t kSupplementaryBase = 0x10000;
constexpr int kSurrogateBits = 10;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string Utf8FromUtf16(const TrelviChar16* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const TrelviChar16* p = text; *p != 0; ++p) {
    const char32_t unit = *p;
    if (unit < kHighSurrogateFirst || unit >= kSurrogateEnd) {
      AppendUtf8(out, unit);
    } else if (unit < kLowSurrogateFirst && p[1] >= kLowSurrogateFirst && p[1] < kSurrogateEnd) {
      const char32_t low = *++p;
      AppendUtf8(out, kSupplementaryBase + ((unit - kHighSurrogateFirst) << kSurrogateBits) +
                          (low - kLowSurrogateFirst));
    } else {
      // A lone low surrogate, or a high one not followed by a low one, ends up here.
      AppendUtf8(out, kReplacement);
    }
  }
  return out;
}

}  // namespace trelvi::cli
