/*
 * Probes a device node with a non-blocking read-write open and tells a permission refusal apart
 * from every other outcome.
 */
#include "platform/device_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pelmar {

bool OpenNotAllowed(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EACCES || errno == EPERM;
}

}  // namespace pelmar
