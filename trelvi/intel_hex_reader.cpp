// Intel HEX as toolchains write it: one record a line (CR LF, LF or CR),
// blank lines allowed, record types 00 to 05, the last 02 or 04 record
// giving the base of the data records after it, and an end-of-file record.
#include <cstdio>

#include "image_file.h"

namespace trelvi::cli {

namespace {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kStartSegment = 0x03,
  kExtendedLinear = 0x04,
  kStartLinear = 0x05,
};
constexpr std::size_t kHeaderBytes = 4;  // count, address high, address low, type
constexpr std::size_t kChecksumBytes = 1;
constexpr unsigned kSegmentShift = 4;
constexpr unsigned kLinearShift = 16;
constexpr std::size_t kBaseRecordBytes = 2;
constexpr std::size_t kStartRecordBytes = 4;

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

std::string LineError(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// Reads line by line and keeps `base` from the last 02 or 04 record. Each data record becomes a
// chunk at base plus its 16-bit offset. The first error ends the parse and returns no chunks.
ChunksResult ReadIntelHex(std::span<const std::uint8_t> text) {
  ChunksResult result;
  std::uint64_t base = 0;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One line, without its line end and surrounding blanks.
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    // A CR, an LF or a CR LF each end one line. The LF is taken when it ends the line directly or
    // follows the CR just taken, so LF CR counts as two line ends and leaves an empty line.
    if (next < text.size() && text[next] == '\n' && (next == end || text[next - 1] == '\r')) ++next;
    // Blank lines are counted too, so the numbers in messages match an editor's.
    ++line_number;
    std::size_t first = pos, last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    pos = next;
    if (first == last) continue;

    if (text[first] != ':') return {{}, LineError(line_number, "a record must start with ':'")};
    const std::size_t digits = last - first - 1;
    if (digits % 2 != 0) return {{}, LineError(line_number, "an odd number of hex digits")};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = first + 1; i < last; i += 2) {
      const int high = HexValue(text[i]);
      const int low = HexValue(text[i + 1]);
      if (high < 0 || low < 0) return {{}, LineError(line_number, "a character that is not a hex digit")};
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // A record holds a count, two address bytes, a type, count data bytes and a checksum.
    // ":00000001FF" decodes to 00 00 00 01 FF, which is five bytes for count 0.
    if (bytes.size() < kHeaderBytes + kChecksumBytes || bytes.size() != kHeaderBytes + bytes[0] + kChecksumBytes) {
      return {{}, LineError(line_number, "the record's length does not match its byte count")};
    }
    std::uint8_t sum = 0;
    // All bytes, checksum included, must add to 0 modulo 256. In the record above, 0x01 + 0xFF
    // wraps to 0.
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return {{}, LineError(line_number, "checksum error")};
    const std::size_t count = bytes[0];
    const std::uint64_t offset = static_cast<std::uint64_t>(bytes[1]) << 8 | bytes[2];
    const std::uint8_t type = bytes[3];
    const auto data = std::span(bytes).subspan(kHeaderBytes, count);
    switch (type) {
      case kData:
        // Data records with no bytes add no chunk.
        if (count != 0) result.chunks.push_back({base + offset, {data.begin(), data.end()}});
        break;
      case kEndOfFile:
        // Anything after the end-of-file record is not read.
        return result;
      case kExtendedSegment:
      case kExtendedLinear:
        if (count != kBaseRecordBytes) return {{}, LineError(line_number, "an address record needs 2 data bytes")};
        // A 02 value is shifted left by 4 and a 04 value by 16. A 04 record with data 08 00 sets
        // base 0x08000000, and a 02 record with data 10 00 sets base 0x10000.
        base = (static_cast<std::uint64_t>(data[0]) << 8 | data[1]) << (type == kExtendedSegment ? kSegmentShift
                                                                                                  : kLinearShift);
        break;
      case kStartSegment:
      case kStartLinear:
        // Start records are checked for length and otherwise ignored.
        if (count != kStartRecordBytes) return {{}, LineError(line_number, "a start record needs 4 data bytes")};
        break;
      default:
        return {{}, LineError(line_number, "unknown record type " + std::to_string(type))};
    }
  }
  return {{}, "no end-of-file record"};
}

}  // namespace trelvi::cli
