// Virtual serial-to-Ethernet modules on a private network: the module side
// of the module-configuration protocol. One VirtualModuleNetwork holds any
// number of modules behind one UDP socket on a port the test chooses (all
// addresses) and answers on one thread.
//
// Every request and reply is one 285-byte datagram (bytes not named are 0):
//   0   16  the flag text "QN7306_CFG_FLAG" and a zero byte
//   16  1   command: 1 write, 2 read, 3 closing command, 4 discovery;
//           a reply carries it with bit 7 set
//   17  6   target module's hardware address (a reply: the module's own)
//   23  6   second address (a reply repeats the request's)
//   29  1   length of the data that follows (a write request: 204)
//   30  204 data: the 204-byte configuration block (write request, read and
//           write replies); a discovery reply: the 32-bit info word, the
//           info text and its zero byte, then the info byte right after the
//           data (at 30 + length)
// Every module answers discovery, in the order added; the other commands
// are taken by the module whose address is the target. A write replaces
// the block and is answered with the block; the closing command is
// answered with no data. Replies go to the sender's address and port.
// Sockets are opened only in a private network namespace
// (sim/private_network); Stop() (and the destructor) ends the thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmar::sim {

inline constexpr std::size_t kModulePacketSize = 285;
inline constexpr std::size_t kModuleBlockSize = 204;
inline constexpr std::string_view kModuleFlag = "QN7306_CFG_FLAG";  // 15 letters, then a zero byte
inline constexpr std::uint8_t kModuleWrite = 1;
inline constexpr std::uint8_t kModuleRead = 2;
inline constexpr std::uint8_t kModuleClose = 3;
inline constexpr std::uint8_t kModuleDiscover = 4;
inline constexpr std::uint8_t kModuleReplyBit = 0x80;

using ModuleAddress = std::array<std::uint8_t, 6>;
using ModuleBlock = std::array<std::uint8_t, kModuleBlockSize>;

struct VirtualModuleConfig {
  ModuleAddress address{};
  ModuleBlock block{};
  std::uint32_t info_word = 0;  // discovery: data bytes 0..3
  std::string info_text;        // discovery: from data byte 4, then a zero byte (cut to fit 204)
  std::uint8_t info_byte = 0;   // discovery: the byte after the data
};

struct ModuleFaults {
  bool silent = false;             // answers nothing, discovery included
  bool ignore_writes = false;      // answers reads; takes no write and answers none
  bool ignore_close = false;       // takes and confirms writes; the closing command gets no answer
  bool wrong_address = false;      // read, write and closing replies carry another address at 17
  bool zero_read_length = false;   // read replies carry the length byte 0 (the block still follows)
  bool noise_before_reply = false; // before each reply: a datagram without the flag, and one
                                   // with the flag and another command
  std::optional<std::uint8_t> discovery_length;  // the discovery reply's length byte, as given
};

// One request a module took (discovery, or addressed to it), as received.
struct ModuleRequest {
  std::uint8_t command = 0;
  ModuleAddress target{};
  ModuleAddress second{};
  std::uint8_t length = 0;
  ModuleBlock data{};
  std::chrono::steady_clock::time_point at;
  bool answered = false;
};

class VirtualModuleNetwork {
 public:
  // The modules take requests on `port` (the host's remote port).
  explicit VirtualModuleNetwork(std::uint16_t port);
  ~VirtualModuleNetwork();
  VirtualModuleNetwork(const VirtualModuleNetwork&) = delete;
  VirtualModuleNetwork& operator=(const VirtualModuleNetwork&) = delete;

  // Adds a module (before or after Start); its index counts from 0.
  int AddModule(const VirtualModuleConfig& config);
  // Opens the port and starts answering. False, with the reason, outside a
  // private network namespace or when the port is taken.
  bool Start(std::string* error = nullptr);
  void Stop();

  int ModuleCount() const;
  // The configuration block the module holds now.
  ModuleBlock Block(int index) const;
  void SetBlock(int index, const ModuleBlock& block);
  // Closing commands the module took (answered or not).
  unsigned Closes(int index) const;
  ModuleFaults Faults(int index) const;
  void SetFaults(int index, const ModuleFaults& faults);
  std::vector<ModuleRequest> Requests(int index) const;
  // Datagrams no module took, and malformed ones, in words.
  std::vector<std::string> ProtocolErrors() const;
  void ClearLogs();

 private:
  struct Module {
    VirtualModuleConfig config;
    ModuleFaults faults;
    unsigned closes = 0;
    std::vector<ModuleRequest> requests;
  };

  void Run();
  // Carries a datagram out; returns the datagrams that go back to its sender.
  std::vector<std::vector<std::uint8_t>> Handle(std::span<const std::uint8_t> datagram);
  std::vector<std::vector<std::uint8_t>> Answer(Module& module, const ModuleRequest& request);

  const std::uint16_t port_;
  mutable std::mutex mutex_;
  std::vector<Module> modules_;
  std::vector<std::string> errors_;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pelmar::sim
