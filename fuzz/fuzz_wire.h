// The far side of a connection for the fuzz targets: a connected socket
// pair whose far end has sent the input's bytes and then stopped sending, so
// the near end's reads end at once instead of waiting out a time-out, while
// its writes (the host's requests) still go out.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <span>

namespace pelmar::fuzz {

class FarEnd {
 public:
  // Traps when the pair cannot be made or the bytes not sent (keep them
  // well inside a socket's buffer: 32 KB).
  explicit FarEnd(std::span<const std::uint8_t> sent) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) __builtin_trap();
    if (!sent.empty() && write(ends_[1], sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
      __builtin_trap();
    }
    shutdown(ends_[1], SHUT_WR);
  }
  ~FarEnd() { close(ends_[1]); }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // The near end; the caller closes it the way its transport closes a handle.
  int Near() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
};

inline constexpr std::size_t kLargestWireInput = 32 * 1024;

}  // namespace pelmar::fuzz
