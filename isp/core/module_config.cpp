// The serial-to-Ethernet modules' configuration over UDP broadcasts:
// Trelvi_EnumQN7306 lists the modules that answer, Trelvi_GetQN7306NetInfo
// reads a module's 204-byte configuration block, Trelvi_SetQN7306NetInfo
// writes one, Trelvi_SetQN7306BootMode changes two fields of the block it
// has just read. The protocol has nothing to do with the ISP transports: it
// uses neither the device table nor the stored options, and sends no
// messages; the results are the only report.
//
// Every datagram is one 285-byte ModuleCfgPacket (bytes not named are 0):
//   0   16  the flag text and its zero byte
//   16  1   command (1 write, 2 read, 3 closing command, 4 discovery); a
//           reply carries it with bit 7 set
//   17  6   target module's hardware address (a reply: the answering module's)
//   23  6   second address, as the caller gives it
//   29  1   length of the data (204 in a write request)
//   30  204 data: the configuration block; in a discovery reply the info
//           word (4 bytes), the info text and its zero byte, and the info
//           byte right after the data (at 30 + length)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>
#include <thread>

#include "isp/core/guarded.h"
#include "isp/core/module_config.h"
#include "isp/os/udp_socket.h"
#include "platform/code_page.h"
#include "trelviisp/isp_api.h"

namespace trelvi {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kPacketSize = 285;
constexpr std::size_t kBlockSize = sizeof(ModuleConfigBlock);
constexpr std::size_t kAddressSize = 6;
constexpr std::string_view kFlag{"QN7306_CFG_FLAG\0", 16};  // the text and its zero byte
constexpr std::size_t kCommandAt = 16;
constexpr std::size_t kTargetAt = 17;
constexpr std::size_t kSecondAt = 23;
constexpr std::size_t kLengthAt = 29;
constexpr std::size_t kDataAt = 30;
constexpr std::size_t kInfoTextAt = kDataAt + sizeof(std::uint32_t);
static_assert(kDataAt + kBlockSize <= kPacketSize);

using ModuleCfgPacket = std::array<std::uint8_t, kPacketSize>;

constexpr std::uint8_t kReplyBit = 0x80;

constexpr std::uint8_t Code(ModuleCommand command) { return static_cast<std::uint8_t>(command); }
constexpr std::uint8_t ReplyCode(ModuleCommand command) {
  return static_cast<std::uint8_t>(Code(command) | kReplyBit);
}

constexpr std::uint32_t kReceiveTimeoutMs = 300;
constexpr std::uint32_t kSendTimeoutMs = 1000;
// A per-module exchange gives up after this many receive time-outs, each
// followed by a short pause (about 3.7 s of silence).
constexpr int kReceiveTimeoutsAllowed = 12;
constexpr auto kAfterTimeout = milliseconds(10);
// Datagrams that are no reply (another program's, another command's) do not
// count as time-outs; a steady stream of them still ends a wait here, so
// that no call waits for ever.
constexpr auto kWaitCap = std::chrono::seconds(10);
// Trelvi_SetQN7306NetInfo: between the write and the closing command.
constexpr auto kBeforeClose = milliseconds(1000);

// Trelvi_SetQN7306BootMode: the byte and the four bytes it sets in the block.
constexpr std::size_t kBootModeFlagAt = 64;
constexpr std::uint8_t kBootModeFlag = 1;
constexpr std::size_t kBootModeWordAt = 32;
constexpr std::array<std::uint8_t, 4> kBootModeWord = {0x0A, 0x0B, 0x0C, 0x00};

// Results of the per-module operations.
constexpr std::int32_t kDone = 0;
constexpr std::int32_t kNotRead = 1;
constexpr std::int32_t kNotWritten = 2;
constexpr std::int32_t kNotClosed = 3;
constexpr std::int32_t kNoSocket = -1;

constexpr std::uint32_t kCountMask = 0xFFFF;  // only the low 16 bits of a maximum count count
constexpr std::size_t kInfoTextRoom = sizeof(QN7306ModuleRecord::InfoText) - 1;

// The socket of one operation, closed when the operation ends.
class ModuleSocket {
 public:
  explicit ModuleSocket(int socket) : socket_(socket) {}
  ~ModuleSocket() { os::CloseUdpSocket(socket_); }
  ModuleSocket(const ModuleSocket&) = delete;
  ModuleSocket& operator=(const ModuleSocket&) = delete;
  bool Open() const { return socket_ != os::kNoUdpSocket; }
  int Fd() const { return socket_; }

 private:
  int socket_;
};

// The socket bound to the caller's local address and port, broadcasting,
// with 300 ms receive and 1000 ms send time-outs; closed when unbindable.
int OpenModuleSocket(const char* local_address, std::uint32_t local_port) {
  return os::OpenUdpSocket(local_address, local_port, kReceiveTimeoutMs, kSendTimeoutMs);
}

ModuleCfgPacket MakeRequest(ModuleCommand command, const std::uint8_t* target, const std::uint8_t* second,
                            const std::uint8_t* block) {
  ModuleCfgPacket packet{};
  std::copy(kFlag.begin(), kFlag.end(), packet.begin());
  packet[kCommandAt] = Code(command);
  if (target != nullptr) std::copy_n(target, kAddressSize, packet.begin() + kTargetAt);
  if (second != nullptr) std::copy_n(second, kAddressSize, packet.begin() + kSecondAt);
  if (block != nullptr) {
    packet[kLengthAt] = static_cast<std::uint8_t>(kBlockSize);
    std::copy_n(block, kBlockSize, packet.begin() + kDataAt);
  }
  return packet;
}

// A reply to `command`: the flag, then the command with bit 7 set. An
// empty datagram, or one too short to carry a command, is none.
bool IsReplyTo(const ModuleCfgPacket& packet, std::size_t received, ModuleCommand command) {
  return received > kCommandAt && std::equal(kFlag.begin(), kFlag.end(), packet.begin()) &&
         packet[kCommandAt] == ReplyCode(command);
}

enum class Wait { kReply, kNone };

// Receives until a reply to `command` comes into `packet` (the bytes past
// what came read as 0). `timeouts_allowed`: receive time-outs tolerated
// before giving up (the first ends the wait when 1); a datagram that is no
// reply is passed over without counting.
Wait AwaitReply(int socket, ModuleCommand command, int timeouts_allowed, ModuleCfgPacket& packet,
                std::size_t& received, Clock::time_point deadline) {
  int timeouts = 0;
  while (Clock::now() < deadline) {
    packet.fill(0);
    switch (os::ReceiveUdp(socket, packet, received)) {
      case os::UdpReceive::kTimedOut:
        if (++timeouts >= timeouts_allowed) return Wait::kNone;
        std::this_thread::sleep_for(kAfterTimeout);
        continue;
      case os::UdpReceive::kFailed: return Wait::kNone;
      case os::UdpReceive::kDatagram: break;
    }
    if (IsReplyTo(packet, received, command)) return Wait::kReply;
  }
  return Wait::kNone;
}

// One request to one module and its reply (commands 1 to 3). The first
// reply decides: it must come from the target, a read reply must carry
// data; read and write replies bring the block into `block`.
bool ModuleExchange(const char* local_address, std::uint32_t local_port, const std::uint8_t* second,
                    ModuleCommand command, std::uint32_t remote_port, const std::uint8_t* target,
                    std::uint8_t* block) {
  const bool sends_block = command == ModuleCommand::kWrite;
  const bool takes_block = command != ModuleCommand::kClose;
  if (target == nullptr || second == nullptr || (takes_block && block == nullptr)) return false;
  const ModuleSocket socket(OpenModuleSocket(local_address, local_port));
  if (!socket.Open()) return false;
  const ModuleCfgPacket request = MakeRequest(command, target, second, sends_block ? block : nullptr);
  if (!os::BroadcastUdp(socket.Fd(), remote_port, request)) return false;
  return TakeModuleReply(socket.Fd(), command, target, takes_block ? block : nullptr);
}

// A discovery reply into a record (cleared first). The info text is cut to
// 63 bytes and its zero, never inside a double-byte character; an info
// byte that the length byte places outside the datagram reads 0.
void FillRecord(QN7306ModuleRecord& record, const ModuleCfgPacket& reply, std::size_t received) {
  std::memset(&record, 0, sizeof record);
  const auto* text_begin = reinterpret_cast<const char*>(reply.data() + kInfoTextAt);
  const std::string_view rest(text_begin, kPacketSize - kInfoTextAt);
  const std::string_view text = rest.substr(0, rest.find('\0'));
  const std::size_t kept = pelmar::Cp936CutLength(text, kInfoTextRoom);
  std::memcpy(record.InfoText, text.data(), kept);
  std::memcpy(&record.InfoWord, reply.data() + kDataAt, sizeof record.InfoWord);  // little-endian as sent
  std::memcpy(record.ModuleHwAddress, reply.data() + kTargetAt, kAddressSize);
  const std::size_t info_byte_at = kDataAt + reply[kLengthAt];
  record.InfoByte = info_byte_at < received ? reply[info_byte_at] : 0;
}

std::int32_t EnumerateModules(const char* local_address, std::uint32_t local_port, std::uint32_t remote_port,
                              QN7306ModuleRecord* records, std::uint32_t max_count) {
  // The platform's socket layer needs no start here (Linux has none to start).
  const ModuleSocket socket(OpenModuleSocket(local_address, local_port));
  if (!socket.Open()) return kNoSocket;
  const ModuleCfgPacket request = MakeRequest(ModuleCommand::kDiscover, nullptr, nullptr, nullptr);
  if (!os::BroadcastUdp(socket.Fd(), remote_port, request)) return 0;
  return CollectModuleRecords(socket.Fd(), records, max_count);
}

std::int32_t GetNetInfo(const char* local_address, std::uint32_t local_port, const std::uint8_t* second,
                        const std::uint8_t* target, std::uint32_t remote_port, ModuleConfigBlock* block) {
  // The platform's socket layer needs no start here (Linux has none to start).
  if (block == nullptr) return kNotRead;
  ModuleConfigBlock read{};
  if (!ModuleExchange(local_address, local_port, second, ModuleCommand::kRead, remote_port, target, read.Bytes)) {
    return kNotRead;  // the caller's block stays as it was
  }
  *block = read;
  return kDone;
}

std::int32_t SetBootMode(const char* local_address, std::uint32_t local_port, const std::uint8_t* second,
                         const std::uint8_t* target, std::uint32_t remote_port, ModuleConfigBlock* block) {
  // The platform's socket layer needs no start here (Linux has none to start).
  if (block == nullptr) return kNotRead;
  ModuleConfigBlock scratch{};
  if (!ModuleExchange(local_address, local_port, second, ModuleCommand::kRead, remote_port, target,
                      scratch.Bytes)) {
    return kNotRead;
  }
  *block = scratch;  // the caller gets the block as it was read
  scratch.Bytes[kBootModeFlagAt] = kBootModeFlag;
  std::copy(kBootModeWord.begin(), kBootModeWord.end(), scratch.Bytes + kBootModeWordAt);
  return ModuleExchange(local_address, local_port, second, ModuleCommand::kWrite, remote_port, target,
                        scratch.Bytes)
             ? kDone
             : kNotWritten;
}

std::int32_t SetNetInfo(const char* local_address, std::uint32_t local_port, const std::uint8_t* second,
                        const std::uint8_t* target, std::uint32_t remote_port, const ModuleConfigBlock* block) {
  // The platform's socket layer needs no start here (Linux has none to start).
  ModuleConfigBlock scratch{};
  // The read only shows that the module answers; what it read is not used.
  if (!ModuleExchange(local_address, local_port, second, ModuleCommand::kRead, remote_port, target,
                      scratch.Bytes)) {
    return kNotRead;
  }
  if (block == nullptr) return kNotWritten;  // a write without a block cannot be made
  scratch = *block;
  if (!ModuleExchange(local_address, local_port, second, ModuleCommand::kWrite, remote_port, target,
                      scratch.Bytes)) {
    return kNotWritten;
  }
  std::this_thread::sleep_for(kBeforeClose);
  return ModuleExchange(local_address, local_port, second, ModuleCommand::kClose, remote_port, target, nullptr)
             ? kDone
             : kNotClosed;
}

}  // namespace

bool TakeModuleReply(int socket, ModuleCommand command, const std::uint8_t* target, std::uint8_t* block) {
  ModuleCfgPacket reply{};
  std::size_t received = 0;
  if (AwaitReply(socket, command, kReceiveTimeoutsAllowed, reply, received, Clock::now() + kWaitCap) !=
      Wait::kReply) {
    return false;
  }
  // A reply from another module ends the exchange, it is not passed over.
  if (!std::equal(target, target + kAddressSize, reply.begin() + kTargetAt)) return false;
  if (command == ModuleCommand::kRead && reply[kLengthAt] == 0) return false;
  if (block != nullptr) std::copy_n(reply.begin() + kDataAt, kBlockSize, block);
  return true;
}

std::int32_t CollectModuleRecords(int socket, QN7306ModuleRecord* records, std::uint32_t max_count) {
  const std::uint32_t maximum = records != nullptr ? max_count & kCountMask : 0;
  const Clock::time_point deadline = Clock::now() + kWaitCap;
  std::int32_t count = 0;
  ModuleCfgPacket reply{};
  std::size_t received = 0;
  // Every module answers; the listing ends with the first receive time-out.
  while (static_cast<std::uint32_t>(count) < maximum &&
         AwaitReply(socket, ModuleCommand::kDiscover, 1, reply, received, deadline) == Wait::kReply) {
    FillRecord(records[count], reply, received);
    ++count;
  }
  return count;
}

}  // namespace trelvi

// None of these uses the device table or the options: they hold no busy
// state and may run beside an ISP operation.
extern "C" TRELVI_ISP_API int32_t Trelvi_EnumQN7306(const char* localAddress, uint32_t localPort,
                                                    uint32_t /*reserved*/, uint32_t remotePort,
                                                    QN7306ModuleRecord* records, uint32_t maxCount) {
  return trelvi::Guarded(0, [&] {
    return trelvi::EnumerateModules(localAddress, localPort, remotePort, records, maxCount);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_GetQN7306NetInfo(const char* localAddress, uint32_t localPort,
                                                          const uint8_t* secondAddress,
                                                          const uint8_t* targetAddress, uint32_t remotePort,
                                                          ModuleConfigBlock* block) {
  return trelvi::Guarded(trelvi::kNotRead, [&] {
    return trelvi::GetNetInfo(localAddress, localPort, secondAddress, targetAddress, remotePort, block);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_SetQN7306BootMode(const char* localAddress, uint32_t localPort,
                                                           const uint8_t* secondAddress,
                                                           const uint8_t* targetAddress, uint32_t remotePort,
                                                           ModuleConfigBlock* block) {
  return trelvi::Guarded(trelvi::kNotRead, [&] {
    return trelvi::SetBootMode(localAddress, localPort, secondAddress, targetAddress, remotePort, block);
  });
}

extern "C" TRELVI_ISP_API int32_t Trelvi_SetQN7306NetInfo(const char* localAddress, uint32_t localPort,
                                                          const uint8_t* secondAddress,
                                                          const uint8_t* targetAddress, uint32_t remotePort,
                                                          const ModuleConfigBlock* block) {
  return trelvi::Guarded(trelvi::kNotRead, [&] {
    return trelvi::SetNetInfo(localAddress, localPort, secondAddress, targetAddress, remotePort, block);
  });
}
