/*
 * Converts between UTF-8, code page 936 and UTF-16 through iconv, replacing what cannot be
 * converted instead of failing. Converter owns one descriptor, and its Run loop feeds the input
 * through a fixed buffer. Each public function supplies the replacement and how many input bytes
 * to skip. Cp936CutLength works on lead bytes alone.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace pelmar {

namespace {

// One conversion descriptor per call: conversions are short and rare.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    // Throws when the platform cannot convert between the two encodings.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; on a byte sequence that cannot be converted calls
  // `on_bad(in_pos)`, which appends a replacement and returns how many input
  // bytes to skip.
  template <typename OnBad>
  std::string Run(std::string_view in, OnBad on_bad) {
    std::string out;
    char buffer[256];
    std::size_t pos = 0;
    while (pos < in.size()) {
      char* src = const_cast<char*>(in.data() + pos);
      std::size_t src_left = in.size() - pos;
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      // iconv advances src_left past what it consumed, so pos lands where conversion stopped.
      pos = in.size() - src_left;
      if (r == static_cast<std::size_t>(-1)) {
        // E2BIG only means the 256-byte buffer filled; the loop drains it and resumes at pos.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut at the end): replace and move on.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // The handler gets the rest of the input and the output, appends its replacement and
        // returns the bytes to skip.
        pos += on_bad(in.substr(pos), out);
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::size_t Utf8SequenceLength(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  // The expected length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
  // 11110xxx 4, and anything else (a stray continuation byte) 1.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  std::size_t k = 1;
  while (k < n && k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
  // Counts only continuation bytes actually present: for 0xE4 0xB8 then 'A', n is 3 but k stops at
  // 2, so 'A' still converts.
  return k;
}

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) {
  Converter c("CP936", "UTF-8");
  return c.Run(utf8, [](std::string_view rest, std::string& out) {
    out.push_back('?');
    return Utf8SequenceLength(rest);
  });
}

std::string Cp936ToUtf8(std::string_view cp936) {
  Converter c("UTF-8", "CP936");
  return c.Run(cp936, [](std::string_view, std::string& out) {
    out.append("\xEF\xBF\xBD");
    return std::size_t{1};
  });
}

std::u16string Cp936ToUtf16(std::string_view cp936) {
  Converter c("UTF-16LE", "CP936");
  std::string bytes = c.Run(cp936, [](std::string_view, std::string& out) {
    // The UTF-16LE bytes of U+FFFD, low byte first.
    out.append("\xFD\xFF");
    return std::size_t{1};
  });
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

std::size_t Cp936CutLength(std::string_view cp936, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < cp936.size()) {
    auto c = static_cast<unsigned char>(cp936[i]);
    // A lead byte with nothing after it counts as one byte. For 'A' 0x81 0x40 with max 2, the pair
    // would end at byte 3, so the result is 1.
    bool lead = c >= 0x81 && c <= 0xFE && i + 1 < cp936.size();
    std::size_t width = lead ? 2 : 1;
    if (i + width > max_bytes) break;
    i += width;
  }
  return i;
}

}  // namespace pelmar
