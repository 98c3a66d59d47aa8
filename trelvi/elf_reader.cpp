// ELF through libelf: the loadable segments (PT_LOAD) that carry bytes in
// the file, each at its physical address (where the bytes live in flash;
// for initialised data that is the copy the start-up code reads). What a
// segment holds only in memory (p_memsz beyond p_filesz) is not flashed.
#include <gelf.h>
#include <libelf.h>

#include "image_file.h"

namespace trelvi::cli {

namespace {

// Ends the ELF descriptor on every path.
class ElfHandle {
 public:
  explicit ElfHandle(Elf* elf) : elf_(elf) {}
  ~ElfHandle() {
    if (elf_ != nullptr) elf_end(elf_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf* get() const { return elf_; }

 private:
  Elf* elf_;
};

std::string ElfError() {
  const char* text = elf_errmsg(-1);
  return text != nullptr ? text : "unknown libelf error";
}

}  // namespace

ChunksResult ReadElfSegments(std::span<const std::uint8_t> file) {
  if (elf_version(EV_CURRENT) == EV_NONE) return {{}, "libelf cannot be used: " + ElfError()};
  // libelf reads from a writable buffer; it gets its own copy.
  std::vector<char> copy(file.begin(), file.end());
  ElfHandle elf(elf_memory(copy.data(), copy.size()));
  if (elf.get() == nullptr || elf_kind(elf.get()) != ELF_K_ELF) return {{}, "not an ELF file"};
  std::size_t headers = 0;
  if (elf_getphdrnum(elf.get(), &headers) != 0) return {{}, "no program headers: " + ElfError()};
  ChunksResult result;
  for (std::size_t i = 0; i < headers; ++i) {
    GElf_Phdr header{};
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &header) == nullptr) {
      return {{}, "program header " + std::to_string(i) + ": " + ElfError()};
    }
    if (header.p_type != PT_LOAD || header.p_filesz == 0) continue;
    if (header.p_offset > file.size() || header.p_filesz > file.size() - header.p_offset) {
      return {{}, "segment " + std::to_string(i) + " runs past the end of the file"};
    }
    const auto bytes = file.subspan(header.p_offset, header.p_filesz);
    for (const ImageChunk& earlier : result.chunks) {
      if (header.p_paddr < earlier.address + earlier.bytes.size() &&
          earlier.address < header.p_paddr + header.p_filesz) {
        return {{}, "loadable segments overlap at their physical addresses"};
      }
    }
    result.chunks.push_back({header.p_paddr, {bytes.begin(), bytes.end()}});
  }
  if (result.chunks.empty()) return {{}, "no loadable segment with bytes in the file (a relocatable object?)"};
  return result;
}

}  // namespace trelvi::cli
