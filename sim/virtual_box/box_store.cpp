/*
 * Holds the box's script store as two byte vectors: a directory and a data area that starts
 * erased. The directory's header words are 32-bit little-endian and its five group entries follow
 * the header. Host writes replace the header's reserved, Used and switch-combination words and
 * whole entries. Rom and the VID/PID words are set only by the constructor and SetIdentity. Erase
 * clears the entries and Used and erases the data, but leaves the rest of the header.
 */
#include "sim/virtual_box/box_store.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace pelmar::sim {

BoxStore::BoxStore(std::uint32_t rom_bytes, std::uint16_t vid, std::uint16_t pid)
    : directory_(kDirectoryBytes, 0), data_(rom_bytes, kErasedByte) {
  put_u32le(directory_, kReservedAt, kStoreFormat);
  put_u32le(directory_, kRomAt, rom_bytes);
  SetIdentity(vid, pid);
}

// Group g starts at byte 24 + (g - 1) * 32, so group 3 starts at byte 88; the group is not checked
// here, so callers must keep to 1 to 5.
std::span<const std::uint8_t> BoxStore::Entry(int group) const {
  return Directory().subspan(kHeaderBytes + static_cast<std::size_t>(group - 1) * kEntryBytes, kEntryBytes);
}

std::span<std::uint8_t> BoxStore::Entry(int group) {
  return Directory().subspan(kHeaderBytes + static_cast<std::size_t>(group - 1) * kEntryBytes, kEntryBytes);
}

std::uint32_t BoxStore::Rom() const { return get_u32le(directory_, kRomAt); }
std::uint32_t BoxStore::Used() const { return get_u32le(directory_, kUsedAt); }
std::uint32_t BoxStore::SwitchCombos() const { return get_u32le(directory_, kSwitchCombosAt); }

void BoxStore::WriteHeader(std::span<const std::uint8_t> header) {
  put_u32le(directory_, kReservedAt, get_u32le(header, kReservedAt));
  put_u32le(directory_, kUsedAt, get_u32le(header, kUsedAt));
  put_u32le(directory_, kSwitchCombosAt, get_u32le(header, kSwitchCombosAt));
}

void BoxStore::WriteEntry(int group, std::span<const std::uint8_t> entry) {
  if (group < 1 || group > kGroupCount) return;
  std::copy_n(entry.begin(), kEntryBytes, Entry(group).begin());
}

bool BoxStore::WriteData(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // Testing the address first keeps size - address from wrapping; in a 64 KiB store 16 bytes at
  // 0xFFF0 fit exactly, while at 0xFFF1 they are refused and nothing is written.
  if (address > data_.size() || bytes.size() > data_.size() - address) return false;
  std::copy(bytes.begin(), bytes.end(), data_.begin() + address);
  return true;
}

void BoxStore::Erase() {
  std::fill(directory_.begin() + kHeaderBytes, directory_.end(), std::uint8_t{0});
  put_u32le(directory_, kUsedAt, 0);
  std::fill(data_.begin(), data_.end(), kErasedByte);
}

void BoxStore::SetIdentity(std::uint16_t vid, std::uint16_t pid) {
  put_u32le(directory_, kVidAt, vid);
  put_u32le(directory_, kPidAt, pid);
}

}  // namespace pelmar::sim
