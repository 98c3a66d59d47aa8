// Trelvi_SetIspOption and Trelvi_GetIspOption: the option record, the
// language, the transport and its transfer block size, and the current chip.
#include <cstring>

#include "isp/core/busy_state.h"
#include "isp/core/chip_quirks.h"
#include "isp/core/chip_table.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "isp/core/transport.h"
#include "trelviisp/isp_api.h"

extern "C" TRELVI_ISP_API int32_t Trelvi_SetIspOption(const IspOptions* options) {
  using namespace trelvi;
  IspLibraryState& state = IspState();
  // The arrival/removal handler reads the options: it waits meanwhile.
  const BusyScope busy;
  if (options == nullptr) {
    SendMessage(MessageKind::Error, MessageId::InvalidParameterSetIspOption);
    return 0;
  }
  const Transport* transport = PickTransport(*options);
  if (transport == nullptr) return 0;
  state.chinese = options->Language != 0;
  state.transfer_block_size = transport->block_size(*options);

  const SeriesNumber series = GivenSeriesNumber(*options);
  const uint8_t type = options->ChipType;
  std::memcpy(&state.options, options, sizeof(IspOptions));
  SetStoredSeriesCode(state.options, quirks::SeriesCodeOf(series));
  state.options.ChipType = quirks::FoldedChipType(series, type);

  if (transport->take_options != nullptr) transport->take_options(*options);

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
