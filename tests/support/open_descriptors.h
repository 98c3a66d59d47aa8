// How many descriptors this process holds open: tests compare it before and
// after an operation to show that every socket or device it opened was
// closed again.
#pragma once

#include <dirent.h>

inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}
