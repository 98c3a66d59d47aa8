// What the module configuration (module_config.cpp) does with the replies
// on its datagram socket once a request has gone out: the part of
// Trelvi_EnumQN7306 and of the per-module exchanges that reads what the
// network sends. The calls themselves open the socket and send first.
#pragma once

#include <cstdint>

#include "trelviisp/isp_api.h"

namespace trelvi {

// The command byte of a module configuration datagram (a reply sets bit 7).
enum class ModuleCommand : std::uint8_t { kWrite = 1, kRead = 2, kClose = 3, kDiscover = 4 };

// Waits for the reply to `command` (1 to 3) on `socket`: datagrams that are
// no reply are passed over, twelve receive time-outs end the wait. The first
// reply decides: it must come from `target` (6 bytes), a read reply must
// carry data; the reply's 204-byte block goes into `block` unless it is null.
bool TakeModuleReply(int socket, ModuleCommand command, const std::uint8_t* target, std::uint8_t* block);

// The discovery replies on `socket` into `records` (at most the low 16
// bits of `max_count`; none when `records` is null), until the first
// receive time-out. The count.
std::int32_t CollectModuleRecords(int socket, QN7306ModuleRecord* records, std::uint32_t max_count);

}  // namespace trelvi
