// What trelvi's command line says, checked: the interface, the chip, the
// device to work on, the settings that go into the library's option
// record, how a file is read, and how output looks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip_catalog.h"
#include "image_file.h"

namespace trelvi::cli {

enum class Interface { kUsb, kSerial, kNetwork };
enum class Language { kEnglish, kChinese };

// One --set FIELD=VALUE: bytes to write at a field of the option record.
struct FieldSetting {
  std::size_t offset = 0;
  std::vector<std::uint8_t> bytes;  // little-endian for numbers
};

// The UDP port trelvi sends module requests to unless --remote-port says
// otherwise (our choice; set the one the modules listen on).
inline constexpr std::uint16_t kDefaultModulePort = 20200;

struct RunOptions {
  Interface interface = Interface::kUsb;
  std::string serial_port;  // --serial PORT ("" = every port the system lists)
  std::string net_address;  // --net ADDRESS (the host's address the library binds to)
  std::optional<ChipSelector> chip;
  Language language = Language::kEnglish;

  std::optional<unsigned> index;                    // --index N
  std::optional<std::vector<std::uint8_t>> uid;     // --uid HEX
  bool wait = false;                                // --wait[=SECONDS]
  std::optional<double> wait_seconds;               // none: until a device comes or Ctrl-C
  bool json = false;
  bool quiet = false;
  unsigned simulate = 0;  // --simulate[=N]: N virtual devices (0: real hardware)

  // The option record.
  bool read_protect = false;
  bool erase_all = false;
  bool stay = false;  // end with 0 after flashing: the chip stays in its bootloader
  bool boot_lines = false;
  bool adapter_gpio = false;
  std::optional<std::uint32_t> download_baud;
  std::vector<FieldSetting> settings;

  // net-modules: the ports and the second address the module calls send.
  std::uint16_t module_local_port = 0;  // 0: any free port (the modules answer the sender's port)
  std::uint16_t module_remote_port = kDefaultModulePort;
  std::array<std::uint8_t, 6> second_address{};

  ImageOptions image;
  bool all = false;  // flash --all

  // Internal: this process is one worker of flash --all.
  std::optional<unsigned> worker_index;
};

}  // namespace trelvi::cli
