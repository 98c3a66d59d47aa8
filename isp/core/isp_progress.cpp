// Progress of the operations and the stop request: the two calls a host may
// make from another thread while an operation runs.
#include <atomic>

#include "isp/core/device_slot.h"
#include "isp/core/isp_state.h"
#include "isp/core/message_formatter.h"
#include "trelviisp/isp_api.h"

namespace {
// What progress reports for an index outside the device table.
constexpr int32_t kInvalidIndexProgress = 1000;
}  // namespace

extern "C" TRELVI_ISP_API int32_t Trelvi_IspGetOptPrograss(uint32_t index) {
  if (trelvi::SlotAt(index) == nullptr) {
    trelvi::SendMessage(trelvi::MessageKind::Error, trelvi::MessageId::InvalidDeviceIndex3);
    return kInvalidIndexProgress;
  }
  return trelvi::IspState().progress[index].load(std::memory_order_relaxed);
}

extern "C" TRELVI_ISP_API void Trelvi_StopOp(void) {
  trelvi::IspState().stop_requested.store(true, std::memory_order_relaxed);
}
