// Trelvi_SetIspOption and Trelvi_GetIspOption: the option record, the
// language, the transfer block size and the current chip.
#include <cstring>

#include "isp/core/busy_state.h"
#include "isp/core/chip_quirks.h"
#include "isp/core/chip_table.h"
#include "isp/core/device_notify.h"
#include "isp/core/isp_api.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"

namespace {

constexpr uint32_t kInterfaceCount = 3;
constexpr uint32_t kUsbSerialBlockSize = 64;
constexpr uint32_t kLargeSerialBlockSize = 256;
constexpr uint32_t kNetworkBlockSize = 512;

uint32_t TransferBlockSizeFor(const IspOptions& options) {
  if (options.InterfaceType == TRELVI_INTERFACE_NETWORK) return kNetworkBlockSize;
  if (options.InterfaceType == TRELVI_INTERFACE_SERIAL &&
      trelvi::quirks::TakesLargeSerialBlocks(options.ChipSeries, options.ChipType)) {
    return kLargeSerialBlockSize;
  }
  return kUsbSerialBlockSize;
}

}  // namespace

extern "C" TRELVI_ISP_API int32_t Trelvi_SetIspOption(const IspOptions* options) {
  using namespace trelvi;
  IspLibraryState& state = IspState();
  // The arrival/removal handler reads the options: it waits meanwhile.
  const BusyScope busy;
  if (options == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidParameterSetIspOption);
    return 0;
  }
  if (options->InterfaceType >= kInterfaceCount) {
    SendMessage(MessageKind::Error, MessageId::InvalidInterfaceSetIspOption,
                static_cast<int>(options->InterfaceType));
    return 0;
  }
  state.chinese = options->Language != 0;
  state.transfer_block_size = TransferBlockSizeFor(*options);

  const uint8_t series = options->ChipSeries;
  const uint8_t type = options->ChipType;
  std::memcpy(&state.options, options, sizeof(IspOptions));
  state.options.ChipSeries = quirks::SeriesCodeOf(series);
  state.options.ChipType = quirks::FoldedChipType(series, type);

  if (options->InterfaceType == TRELVI_INTERFACE_USB) UpdateDeviceNotification(options->DeviceNotify != 0);

  // An unknown chip keeps the previous one current; the new options stay.
  ChipDescriptor* chip = FindChip(series, type);
  if (chip == nullptr) return 0;
  state.current_chip = chip;
  return 1;
}

extern "C" TRELVI_ISP_API int32_t Trelvi_GetIspOption(IspOptions* out) {
  using namespace trelvi;
  IspLibraryState& state = IspState();
  if (state.current_chip == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidConfig);
    return 0;
  }
  if (out == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidParameterGetIspOption);
    return 0;
  }
  std::memcpy(out, &state.options, sizeof(IspOptions));
  return 1;
}
