// Progress of the operations and the stop request: the two calls a host may
// make from another thread while an operation runs.
#include <atomic>

#include "isp/core/isp_api.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"

namespace {
// What progress reports for an index outside the device table.
constexpr int32_t kInvalidIndexProgress = 1000;
}  // namespace

extern "C" TRELVI_ISP_API int32_t Trelvi_IspGetOptPrograss(uint32_t index) {
  trelvi::IspLibraryState& state = trelvi::IspState();
  if (index >= state.device_count || index >= trelvi::kDeviceSlotCount) {
    trelvi::SendMessage(trelvi::MessageKind::Error, trelvi::MessageId::InvalidDeviceIndex3);
    return kInvalidIndexProgress;
  }
  return state.progress[index].load(std::memory_order_relaxed);
}

extern "C" TRELVI_ISP_API void Trelvi_StopOp(void) {
  trelvi::IspState().stop_requested.store(true, std::memory_order_relaxed);
}
