/*
 * Simulates configuration modules that answer over a private UDP socket. Start opens the socket
 * and starts a thread whose Run loop reads each datagram, hands it to Handle, and sends every
 * reply back to the sender. Handle checks the request layout and hands it to Answer once for each
 * module it addresses. Answer applies that module's faults, updates its block and close count, and
 * logs the request. Module state, requests and errors are shared with the caller's accessors under
 * mutex_, and each accessor returns a copy.
 */
#include "sim/virtual_network_module/virtual_module_network.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <span>

#include "platform/byte_order.h"
#include "sim/private_network/private_network.h"

namespace pelmar::sim {

namespace {

constexpr int kPollMs = 20;  // how soon the thread notices a stop
// The flag field holds kModuleFlag followed by a zero byte; the command starts right after it.
constexpr std::size_t kFlagSize = 16;
constexpr std::size_t kCommandAt = 16;
constexpr std::size_t kTargetAt = 17;
constexpr std::size_t kSecondAt = 23;
constexpr std::size_t kLengthAt = 29;
constexpr std::size_t kDataAt = 30;
constexpr std::size_t kTailAt = kDataAt + kModuleBlockSize;  // 51 bytes that stay zero
constexpr std::size_t kInfoWordSize = 4;
// Lies outside the accepted command range, so a client that checks commands must skip a reply
// carrying it.
constexpr std::uint8_t kForeignCommand = 0x7F;

bool HasFlag(std::span<const std::uint8_t> d) {
  return d.size() >= kFlagSize && std::equal(kModuleFlag.begin(), kModuleFlag.end(), d.begin()) &&
         d[kModuleFlag.size()] == 0;
}

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Builds a zero-filled packet with the flag, command and both addresses set; the caller fills the
// length and data, and the tail stays zero.
std::vector<std::uint8_t> Packet(std::uint8_t command, const ModuleAddress& address,
                                 const ModuleAddress& second) {
  std::vector<std::uint8_t> p(kModulePacketSize, 0x00);
  std::copy(kModuleFlag.begin(), kModuleFlag.end(), p.begin());
  p[kCommandAt] = command;
  std::copy(address.begin(), address.end(), p.begin() + kTargetAt);
  std::copy(second.begin(), second.end(), p.begin() + kSecondAt);
  return p;
}

}  // namespace

VirtualModuleNetwork::VirtualModuleNetwork(std::uint16_t port) : port_(port) {}

VirtualModuleNetwork::~VirtualModuleNetwork() { Stop(); }

// The returned index is what every per-module accessor takes; an index no module has makes at()
// throw std::out_of_range.
int VirtualModuleNetwork::AddModule(const VirtualModuleConfig& config) {
  std::lock_guard lock(mutex_);
  modules_.push_back({config, {}, 0, {}});
  return static_cast<int>(modules_.size()) - 1;
}

// A second Start while the thread runs returns true without opening another socket; on failure the
// reason goes to error only if it is non-null.
bool VirtualModuleNetwork::Start(std::string* error) {
  if (thread_.joinable()) return true;
  std::string why;
  socket_ = OpenPrivateUdpSocket(port_, why);
  if (socket_ < 0) {
    if (error != nullptr) *error = why;
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Joins the thread before closing the socket, so Run never polls a closed or reused descriptor.
void VirtualModuleNetwork::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

int VirtualModuleNetwork::ModuleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(modules_.size());
}

ModuleBlock VirtualModuleNetwork::Block(int index) const {
  std::lock_guard lock(mutex_);
  return modules_.at(static_cast<std::size_t>(index)).config.block;
}

void VirtualModuleNetwork::SetBlock(int index, const ModuleBlock& block) {
  std::lock_guard lock(mutex_);
  modules_.at(static_cast<std::size_t>(index)).config.block = block;
}

unsigned VirtualModuleNetwork::Closes(int index) const {
  std::lock_guard lock(mutex_);
  return modules_.at(static_cast<std::size_t>(index)).closes;
}

ModuleFaults VirtualModuleNetwork::Faults(int index) const {
  std::lock_guard lock(mutex_);
  return modules_.at(static_cast<std::size_t>(index)).faults;
}

void VirtualModuleNetwork::SetFaults(int index, const ModuleFaults& faults) {
  std::lock_guard lock(mutex_);
  modules_.at(static_cast<std::size_t>(index)).faults = faults;
}

std::vector<ModuleRequest> VirtualModuleNetwork::Requests(int index) const {
  std::lock_guard lock(mutex_);
  return modules_.at(static_cast<std::size_t>(index)).requests;
}

std::vector<std::string> VirtualModuleNetwork::ProtocolErrors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void VirtualModuleNetwork::ClearLogs() {
  std::lock_guard lock(mutex_);
  for (auto& m : modules_) m.requests.clear();
  errors_.clear();
}

void VirtualModuleNetwork::Run() {
  std::vector<std::uint8_t> room(kModulePacketSize + 1);  // one more: a longer datagram shows
  while (!stop_) {
    pollfd p{socket_, POLLIN, 0};
    // The 20 ms timeout is what lets the loop see stop_; a timeout or an error just goes round
    // again.
    if (poll(&p, 1, kPollMs) <= 0 || (p.revents & POLLIN) == 0) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n =
        recvfrom(socket_, room.data(), room.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) continue;
    for (const auto& reply : Handle(std::span(room).first(static_cast<std::size_t>(n)))) {
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_size);
    }
  }
}

std::vector<std::vector<std::uint8_t>> VirtualModuleNetwork::Handle(std::span<const std::uint8_t> datagram) {
  std::vector<std::vector<std::uint8_t>> replies;
  {
    std::lock_guard lock(mutex_);
    // A datagram one byte too long arrives with its full size because of the spare byte in room,
    // so it lands here rather than passing as a request.
    if (datagram.size() != kModulePacketSize || !HasFlag(datagram)) {
      errors_.push_back("a datagram of " + std::to_string(datagram.size()) +
                        " bytes that is no configuration request");
      return replies;
    }
    ModuleRequest request;
    request.command = datagram[kCommandAt];
    std::copy_n(datagram.begin() + kTargetAt, request.target.size(), request.target.begin());
    std::copy_n(datagram.begin() + kSecondAt, request.second.size(), request.second.begin());
    request.length = datagram[kLengthAt];
    std::copy_n(datagram.begin() + kDataAt, kModuleBlockSize, request.data.begin());
    request.at = std::chrono::steady_clock::now();
    // Relies on the command codes forming one range from kModuleWrite to kModuleDiscover; any code
    // inside it that is not discover, read or write is handled as a close.
    if (request.command < kModuleWrite || request.command > kModuleDiscover) {
      errors_.push_back("a configuration request with command " + std::to_string(request.command));
      return replies;
    }
    const bool write = request.command == kModuleWrite;
    // Writes must carry a full block, other commands no length and no data, and discovery no
    // addresses; a breach is logged, but the request is still answered.
    if (!AllZero(datagram.subspan(kTailAt)) ||
        (write ? request.length != kModuleBlockSize : request.length != 0 || !AllZero(request.data)) ||
        (request.command == kModuleDiscover && (!AllZero(request.target) || !AllZero(request.second)))) {
      errors_.push_back("a configuration request " + std::to_string(request.command) +
                        " with bytes its layout does not have");
    }
    bool taken = false;
    for (auto& m : modules_) {
      // Discovery reaches every module, so one request can bring one reply or more from each
      // module; other commands reach only the module whose address matches the target.
      if (request.command != kModuleDiscover && m.config.address != request.target) continue;
      taken = true;
      for (auto& reply : Answer(m, request)) replies.push_back(std::move(reply));
    }
    if (!taken) errors_.push_back("a configuration request for a module that is not here");
  }
  return replies;
}

std::vector<std::vector<std::uint8_t>> VirtualModuleNetwork::Answer(Module& m, const ModuleRequest& request) {
  // Called with mutex_ held; carries the request out and returns what goes back.
  const ModuleFaults& f = m.faults;
  ModuleRequest taken = request;
  std::vector<std::uint8_t> reply;
  const std::uint8_t command = request.command | kModuleReplyBit;
  ModuleAddress own = m.config.address;
  // Flipping the last address byte makes a reply that a client matching on its target should
  // reject.
  if (f.wrong_address && request.command != kModuleDiscover) own.back() ^= 0xFF;
  if (f.silent) {
    // a silent module takes nothing
  } else if (request.command == kModuleDiscover) {
    reply = Packet(command, m.config.address, {});
    // Text is cut so the info word, the text and one byte after it fit in the block. Example: text
    // "ab" gives length 7, the word at 30–33, text at 34–35, a zero at 36 and info_byte at 37.
    const std::size_t text = std::min(m.config.info_text.size(), kModuleBlockSize - kInfoWordSize - 1);
    const auto length = f.discovery_length.value_or(static_cast<std::uint8_t>(kInfoWordSize + text + 1));
    reply[kLengthAt] = length;
    put_u32le(reply, kDataAt, m.config.info_word);
    std::copy_n(m.config.info_text.begin(), text, reply.begin() + kDataAt + kInfoWordSize);
    // A discovery_length fault can put this position past the packet, and then no info byte is
    // written.
    if (kDataAt + length < reply.size()) reply[kDataAt + length] = m.config.info_byte;
  } else if (request.command == kModuleRead) {
    reply = Packet(command, own, request.second);
    reply[kLengthAt] = f.zero_read_length ? 0 : static_cast<std::uint8_t>(kModuleBlockSize);
    std::copy(m.config.block.begin(), m.config.block.end(), reply.begin() + kDataAt);
  } else if (request.command == kModuleWrite) {
    // With ignore_writes or a wrong length the block keeps its old value and no reply goes out,
    // but the request is still logged.
    if (!f.ignore_writes && request.length == kModuleBlockSize) {
      m.config.block = request.data;
      reply = Packet(command, own, request.second);
      reply[kLengthAt] = static_cast<std::uint8_t>(kModuleBlockSize);
      std::copy(m.config.block.begin(), m.config.block.end(), reply.begin() + kDataAt);
    }
  } else {
    // Counted even when ignore_close holds back the reply; a silent module does not count it.
    ++m.closes;
    if (!f.ignore_close) reply = Packet(command, own, request.second);
  }
  // Silent or ignoring modules log the request with answered false.
  taken.answered = !reply.empty();
  m.requests.push_back(taken);
  std::vector<std::vector<std::uint8_t>> out;
  if (reply.empty()) return out;
  // The client gets a reply with a case-changed flag and one with a foreign command before the
  // real reply, and it must skip both.
  if (f.noise_before_reply) {
    std::vector<std::uint8_t> no_flag = reply;
    no_flag[0] ^= 0x20;  // the flag in other letters
    out.push_back(std::move(no_flag));
    out.push_back(Packet(kForeignCommand | kModuleReplyBit, own, request.second));
  }
  out.push_back(std::move(reply));
  return out;
}

}  // namespace pelmar::sim
