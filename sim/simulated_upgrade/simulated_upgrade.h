// What --simulate gives the firmware upgrade: the ISP library's USB layer is
// pointed at the virtual USB bus (the virtual bootloader plug-in shipped
// beside the program), one virtual bootloader of the box's chip shows up
// after a few polls, as when the user plugs the box in with its button held,
// and a firmware file waits in a private temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::sim {

// The plug-in's file name, looked for beside the program and then in
// ../<libdir>/pelmar from it (the installed layout).
inline constexpr std::string_view kVirtualBootloaderPlugin = "libtrelvi_virtual_bootloader.so";
// Polls (about 100 ms each) before the bootloader appears.
inline constexpr unsigned kSimulatedBootloaderPolls = 15;
// The box's bootloader: series code 0x14 (series 4), type 0x3F, 64 KB of code flash.
inline constexpr std::uint8_t kSimulatedSeriesCode = 0x14;
inline constexpr std::uint8_t kSimulatedChipType = 0x3F;
inline constexpr std::uint32_t kSimulatedCodeFlash = 0x10000;
// The node the access check names for a bootloader that may not be opened.
inline constexpr std::string_view kSimulatedBootloaderNode = "sim:usb/bootloader";
// The firmware file's name in the folder.
inline constexpr std::string_view kSimulatedFirmwareName = "pelmar-simulated.A";

// The plain image the simulated firmware file carries (a whole number of
// cipher blocks and a shorter tail, so both paths of the decipher run).
std::vector<std::uint8_t> SimulatedFirmwareImage();

// The bus description for TRELVIISP_VIRTUAL_USB: the box's bootloader,
// appearing after `polls` enumerations.
std::string SimulatedBootloaderText(unsigned polls = kSimulatedBootloaderPolls);

// Sets up the simulated upgrade for the life of the object and takes it down
// (the folder and its file, its bootloader access check) at the end. The
// upgrade's access check never looks at the machine's real USB devices then. Construct it before the ISP library's
// first call and before other threads start: it changes the environment.
class SimulatedUpgrade {
 public:
  // `program_dir` is the running program's folder. TRELVIISP_USB_DRIVER and
  // TRELVIISP_VIRTUAL_USB are set unless already set; without the plug-in
  // the driver still names it, so a simulated run never reaches real USB.
  // With `not_allowed` the bootloader shows up at the same time but may not
  // be opened (as without the udev rule): the bus stays empty and the
  // upgrade's access check names it.
  explicit SimulatedUpgrade(const std::filesystem::path& program_dir, bool not_allowed = false);
  ~SimulatedUpgrade();
  SimulatedUpgrade(const SimulatedUpgrade&) = delete;
  SimulatedUpgrade& operator=(const SimulatedUpgrade&) = delete;

  // The folder that holds the firmware file (empty when it could not be made).
  const std::filesystem::path& folder() const { return folder_; }
  // What went wrong, or empty.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path folder_;
  std::string error_;
};

}  // namespace pelmar::sim
