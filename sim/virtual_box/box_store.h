// The box's onboard script store: a directory (24-byte header and five
// 32-byte group entries) and Rom bytes of script data. The virtual box
// answers the store commands from it; tests read and preset it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelmar::sim {

class BoxStore {
 public:
  static constexpr std::size_t kHeaderBytes = 24;
  static constexpr int kGroupCount = 5;
  static constexpr std::size_t kEntryBytes = 32;
  static constexpr std::size_t kDirectoryBytes = kHeaderBytes + kGroupCount * kEntryBytes;
  // Header fields (32-bit little-endian).
  static constexpr std::size_t kReservedAt = 0;
  static constexpr std::size_t kVidAt = 4;
  static constexpr std::size_t kPidAt = 8;
  static constexpr std::size_t kRomAt = 12;
  static constexpr std::size_t kUsedAt = 16;
  static constexpr std::size_t kSwitchCombosAt = 20;
  // Group entry fields.
  static constexpr std::size_t kOnOffAt = 0;
  static constexpr std::size_t kStartAddrAt = 4;
  static constexpr std::size_t kLengthAt = 8;
  static constexpr std::size_t kAfterRunAt = 12;
  static constexpr std::size_t kInUseAt = 16;
  static constexpr std::size_t kNameAt = 20;
  static constexpr std::size_t kNameBytes = 12;
  // What the reserved header word of a fresh store holds (the store format).
  static constexpr std::uint32_t kStoreFormat = 0x00000001;
  // What erased store bytes read as.
  static constexpr std::uint8_t kErasedByte = 0xFF;

  BoxStore(std::uint32_t rom_bytes, std::uint16_t vid, std::uint16_t pid);

  // The whole directory: header, then the entries of groups 1 to 5.
  std::span<const std::uint8_t> Directory() const { return directory_; }
  std::span<std::uint8_t> Directory() { return directory_; }
  std::span<const std::uint8_t> Header() const { return Directory().first(kHeaderBytes); }
  // Group 1 to 5.
  std::span<const std::uint8_t> Entry(int group) const;
  std::span<std::uint8_t> Entry(int group);
  // The Rom data bytes, by store address.
  std::span<const std::uint8_t> Data() const { return data_; }
  std::span<std::uint8_t> Data() { return data_; }

  std::uint32_t Rom() const;
  std::uint32_t Used() const;
  std::uint32_t SwitchCombos() const;

  // The host's header: reserved word, Used and SwitchCombos are taken;
  // VID, PID and Rom stay the box's own.
  void WriteHeader(std::span<const std::uint8_t> header);
  // A group entry as the host sends it (group 1 to 5; others are ignored).
  void WriteEntry(int group, std::span<const std::uint8_t> entry);
  // Script bytes at a store address; false (nothing written) when they do
  // not fit in the store.
  bool WriteData(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Empties the store: every group not in use, Used 0, data erased; Rom,
  // identity and switch combinations stay.
  void Erase();
  // The box took a new VID/PID.
  void SetIdentity(std::uint16_t vid, std::uint16_t pid);

 private:
  std::vector<std::uint8_t> directory_;
  std::vector<std::uint8_t> data_;
};

}  // namespace pelmar::sim
