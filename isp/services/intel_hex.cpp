#include "isp/services/intel_hex.h"

#include <algorithm>
#include <array>
#include <limits>

namespace trelvi {

namespace {

enum RecordType : std::uint8_t {
  kDataRecord = 0x00,
  kEndRecord = 0x01,
  kSegmentAddressRecord = 0x02,
  kStartSegmentRecord = 0x03,
  kLinearAddressRecord = 0x04,
  kStartLinearRecord = 0x05,
};
constexpr std::uint8_t kLastRecordType = kStartLinearRecord;

constexpr char kRecordMark = ':';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// Character positions within a record, from its colon.
constexpr std::size_t kCountChars = 2;
constexpr std::size_t kFieldsStart = 1 + kCountChars;  // address high, address low, type, data, checksum
// Address high, address low and type come before the data; the checksum after.
constexpr std::size_t kBytesBeforeData = 3;
constexpr std::size_t kChecksumBytes = 1;
constexpr std::size_t kCharsPerByte = 2;
// A text shorter than this cannot start a record.
constexpr std::size_t kShortestRecordStart = 2;

// Data bytes the format defines for the address records.
constexpr std::size_t kExtendedAddressBytes = 2;
constexpr std::size_t kStartAddressBytes = 4;
constexpr unsigned kSegmentShift = 4;  // a segment address counts in 16-byte paragraphs
constexpr unsigned kLinearShift = 16;  // a linear address gives the upper 16 bits
constexpr unsigned kByteShift = 8;
constexpr unsigned kNibbleShift = 4;

constexpr std::uint32_t kBinaryFlagMask = 0xFF;  // only the low byte of the flag counts

// Digit values by character, -1 for a character that is no hexadecimal
// digit: one look-up instead of three range tests per character.
constexpr std::size_t kCharacterCount = 256;
constexpr std::int8_t kNotADigit = -1;
constexpr std::int8_t kFirstLetterValue = 10;  // 'a' and 'A'
constexpr std::array<std::int8_t, kCharacterCount> kDigitValues = [] {
  std::array<std::int8_t, kCharacterCount> values{};
  values.fill(kNotADigit);
  for (char c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (char c = 'a'; c <= 'f'; ++c) {
    const auto value = static_cast<std::int8_t>(c - 'a' + kFirstLetterValue);
    values[static_cast<std::size_t>(c)] = value;
    values[static_cast<std::size_t>(c - 'a' + 'A')] = value;
  }
  return values;
}();

int HexDigit(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

// One record as read from the text: address high, address low, type, data,
// checksum, in the order they stand.
struct Record {
  std::size_t count = 0;
  std::array<std::uint8_t, kBytesBeforeData + kMaxHexRecordData + kChecksumBytes> bytes{};

  std::uint16_t Offset() const { return static_cast<std::uint16_t>((bytes[0] << kByteShift) | bytes[1]); }
  std::uint8_t Type() const { return bytes[2]; }
  std::span<const std::uint8_t> Data() const { return std::span(bytes).subspan(kBytesBeforeData, count); }
  std::uint16_t DataWord() const {
    return static_cast<std::uint16_t>((bytes[kBytesBeforeData] << kByteShift) | bytes[kBytesBeforeData + 1]);
  }
};

enum class ReadResult { Sound, Failed };

// Converting stores the data and reports a fault; measuring only finds the
// image length, silently.
enum class ReadMode { kConvert, kMeasure };

class HexReader {
 public:
  HexReader(std::span<const std::uint8_t> text, std::span<std::uint8_t> image, std::uint32_t& image_length,
            ReadMode mode = ReadMode::kConvert, HexFaultReport report = nullptr)
      : text_(text), image_(image), image_length_(image_length), mode_(mode), report_(report) {}

  int Run() {
    std::size_t at = 0;
    Record record;
    for (;;) {
      if (Char(at) != kRecordMark) return 0;
      std::size_t end = 0;  // just past the record's checksum
      if (ReadRecord(at, record, end) == ReadResult::Failed) return 0;
      switch (record.Type()) {
        case kDataRecord:
          if (StoreData(record) == ReadResult::Failed) return 0;
          break;
        case kEndRecord:
          return 1;
        case kSegmentAddressRecord:
          if (record.count != kExtendedAddressBytes) return 0;
          segment_ = record.DataWord();
          break;
        case kLinearAddressRecord:
          if (record.count != kExtendedAddressBytes) return 0;
          linear_ = record.DataWord();
          break;
        default:  // start addresses mean nothing to a flash image
          if (record.count != kStartAddressBytes) return 0;
          break;
      }
      at = SkipLineEnds(end);
      if (text_.size() - at < kShortestRecordStart) return 0;  // no end record
    }
  }

 private:
  char Char(std::size_t at) const { return static_cast<char>(text_[at]); }

  bool Pair(std::size_t at, std::uint8_t& byte) const { return HexPairToByte(Char(at), Char(at + 1), byte) != 0; }

  // Reads and checks the record whose colon is at `at`; `end` receives the
  // position just past its checksum.
  ReadResult ReadRecord(std::size_t at, Record& record, std::size_t& end) const {
    if (text_.size() - at < kFieldsStart) return ReadResult::Failed;  // runs past the text
    std::uint8_t count = 0;
    if (!Pair(at + 1, count)) return Fail(HexFault::kCharacter);
    record.count = count;
    const std::size_t byte_total = kBytesBeforeData + record.count + kChecksumBytes;
    end = at + kFieldsStart + kCharsPerByte * byte_total;
    if (end > text_.size()) return ReadResult::Failed;  // runs past the text
    if (record.count > kMaxHexRecordData) return Fail(HexFault::kRecordSize);

    std::uint8_t sum = count;
    for (std::size_t i = 0; i < byte_total; ++i) {
      if (!Pair(at + kFieldsStart + kCharsPerByte * i, record.bytes[i])) return Fail(HexFault::kCharacter);
      sum = static_cast<std::uint8_t>(sum + record.bytes[i]);
    }
    if (sum != 0) return Fail(HexFault::kChecksum);
    if (record.Type() > kLastRecordType) return Fail(HexFault::kDataType);
    return ReadResult::Sound;
  }

  // Both extended addresses count, added together. The sum is taken wide, so
  // an address past 4 GiB is refused instead of wrapping onto the image.
  ReadResult StoreData(const Record& record) {
    const std::uint64_t address = (std::uint64_t{linear_} << kLinearShift) +
                                  (std::uint64_t{segment_} << kSegmentShift) + record.Offset();
    const std::uint64_t end = address + record.count;
    if (end > text_.size()) return Fail(HexFault::kLength);
    if (mode_ == ReadMode::kConvert) {
      std::ranges::copy(record.Data(), image_.begin() + static_cast<std::ptrdiff_t>(address));
    }
    image_length_ = std::max(image_length_, static_cast<std::uint32_t>(end));
    return ReadResult::Sound;
  }

  // Records end in CR LF, LF, CR or nothing; blank lines between them pass.
  std::size_t SkipLineEnds(std::size_t at) const {
    while (at < text_.size() && (Char(at) == kCarriageReturn || Char(at) == kLineFeed)) ++at;
    return at;
  }

  ReadResult Fail(HexFault fault) const {
    if (mode_ == ReadMode::kConvert && report_ != nullptr) report_(fault);
    return ReadResult::Failed;
  }

  std::span<const std::uint8_t> text_;
  std::span<std::uint8_t> image_;
  std::uint32_t& image_length_;
  const ReadMode mode_;
  const HexFaultReport report_;
  std::uint16_t segment_ = 0;
  std::uint16_t linear_ = 0;
};

}  // namespace

int HexPairToByte(char high, char low, std::uint8_t& byte) {
  const int upper = HexDigit(high);
  const int lower = HexDigit(low);
  if ((upper | lower) < 0) return 0;
  byte = static_cast<std::uint8_t>((upper << kNibbleShift) | lower);
  return 1;
}

int HexToBin(std::span<const std::uint8_t> text, std::span<std::uint8_t> image, std::uint32_t& image_length,
             HexFaultReport report) {
  // Data may land anywhere below the text length, so the whole of that must
  // be image; image lengths are 32-bit.
  if (text.size() > image.size() || text.size() > std::numeric_limits<std::uint32_t>::max()) return 0;
  std::fill_n(image.begin(), text.size(), std::uint8_t{0});
  image_length = 0;
  if (text.size() < kShortestRecordStart) return 0;
  return HexReader(text, image, image_length, ReadMode::kConvert, report).Run();
}

bool UserImageIsEmpty(std::span<const std::uint8_t> user_file, std::uint32_t binary_flag) {
  if ((binary_flag & kBinaryFlagMask) != 0) return user_file.empty();
  if (user_file.size() < kShortestRecordStart || user_file.size() > std::numeric_limits<std::uint32_t>::max()) {
    return false;  // not HEX text at all: the load refuses it with its own word
  }
  std::uint32_t length = 0;
  return HexReader(user_file, {}, length, ReadMode::kMeasure).Run() != 0 && length == 0;
}

int LoadUserImage(std::span<const std::uint8_t> user_file, std::uint32_t binary_flag, std::uint8_t padding_byte,
                  std::span<std::uint8_t> image, std::uint32_t& capacity, HexFaultReport report) {
  std::uint32_t length = 0;
  if ((binary_flag & kBinaryFlagMask) == 0) {
    if (HexToBin(user_file, image, length, report) == 0) return 0;
    if (length > capacity) return 0;
  } else {
    if (user_file.size() > capacity || user_file.size() > image.size()) return 0;
    std::ranges::copy(user_file, image.begin());
    length = static_cast<std::uint32_t>(user_file.size());
  }
  const std::uint32_t padding = (kImageAlignment - length % kImageAlignment) % kImageAlignment;
  if (std::size_t{length} + padding > image.size()) return 0;  // no room left for the padding
  std::fill_n(image.begin() + length, padding, padding_byte);
  capacity = length + padding;
  return 1;
}

}  // namespace trelvi
