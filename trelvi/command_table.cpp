// Every command of trelvi, in the order the help text lists them.
#include <vector>

#include "commands.h"

namespace trelvi::cli {

std::span<const CommandSpec> AllCommands() {
  static const std::vector<CommandSpec> all = [] {
    std::vector<CommandSpec> commands;
    for (auto group : {InformationCommands(), DeviceCommands(), ConfigCommands(), DataCommands(), ModuleCommands()}) {
      commands.insert(commands.end(), group.begin(), group.end());
    }
    return commands;
  }();
  return all;
}

}  // namespace trelvi::cli
