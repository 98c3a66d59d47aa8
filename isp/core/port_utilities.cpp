// Trelvi_GetSeiralPortIndex (port names chosen by the host to the device
// indices of the serial enumeration, with each port's number on a
// multi-port adapter recorded in its slot) and Trelvi_SetPortLEDIO (a port's
// lamp line on the adapter).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "isp/core/busy_state.h"
#include "isp/core/guarded.h"
#include "isp/core/isp_state.h"
#include "isp/core/transport.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

// FoundIndex of a name that no device path contains.
constexpr std::uint8_t kNotFound = 99;

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Upper-cases the name in place; a name without its zero byte is read as
// its 16 bytes.
std::string UpperCaseName(PortIndexEntry& entry) {
  const std::size_t length = strnlen(entry.PortName, sizeof entry.PortName);
  std::transform(entry.PortName, entry.PortName + length, entry.PortName, Upper);
  return std::string(entry.PortName, length);
}

// Whether `path` contains `name` (upper case), letters compared without
// their case. Device paths keep their case: on this platform a path
// upper-cased would name no port.
bool PathContains(std::string_view path, std::string_view name) {
  const auto found = std::search(path.begin(), path.end(), name.begin(), name.end(),
                                 [](char p, char n) { return Upper(p) == n; });
  return found != path.end();
}

std::int32_t PortIndex(PortIndexList* list) {
  IspLibraryState& state = IspState();
  if (list == nullptr) return 0;
  const std::uint32_t count = state.device_count;
  if (list->Count > count) return 0;
  for (std::uint8_t i = 0; i < list->Count; ++i) {
    PortIndexEntry& entry = list->Entries[i];
    entry.FoundIndex = kNotFound;
    const std::string name = UpperCaseName(entry);
    // An empty name is in every path: it names no port.
    if (name.empty()) continue;
    for (std::uint32_t j = 0; j < count; ++j) {
      IspDeviceSlot* slot = SlotAt(j);
      if (slot == nullptr || !PathContains(SlotPath(*slot), name)) continue;
      entry.FoundIndex = static_cast<std::uint8_t>(j);
      slot->AdapterPort = entry.AdapterPort;
      break;  // the first path that contains the name wins
    }
  }
  return 1;
}

// An index outside the table, a closed device or one without a serial
// line has no lamp: nothing is set, and the result is 1 all the same.
std::int32_t PortLamp(std::uint32_t index, std::uint32_t level) {
  const IspDeviceSlot* slot = SlotAt(index);
  if (slot == nullptr || slot->Handle == kClosedHandle || slot->HandleTransport == nullptr) return 1;
  const LineControl* line = slot->HandleTransport->line;
  if (line != nullptr) line->set_lamp(slot->Handle, slot->AdapterPort, level);
  return 1;
}

}  // namespace

}  // namespace trelvi

// Both hold the busy state: they read and change the device table.
extern "C" TRELVI_ISP_API int32_t Trelvi_GetSeiralPortIndex(PortIndexList* list) {
  return trelvi::Guarded(0, [&] {
    const trelvi::BusyScope busy;
    return trelvi::PortIndex(list);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_SetPortLEDIO(uint32_t index, uint32_t level) {
  return trelvi::Guarded(1, [&] {
    const trelvi::BusyScope busy;
    return trelvi::PortLamp(index, level);
  });
}
