// Every command of trelvi, in the order the help text lists them.
#include <vector>

#include "commands.h"

namespace trelvi::cli {

std::span<const CommandRow> AllCommands() {
  static const std::vector<CommandRow> all = [] {
    std::vector<CommandRow> commands;
    for (auto group : {InformationCommands(), DeviceCommands(), ConfigCommands(), DataCommands(), ModuleCommands()}) {
      commands.insert(commands.end(), group.begin(), group.end());
    }
    return commands;
  }();
  return all;
}

}  // namespace trelvi::cli
