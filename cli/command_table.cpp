/*
 * Joins the command groups' tables into one list, built once on first use in kGroups order, and
 * finds a command in it by name.
 */
#include <algorithm>
#include <vector>

#include "cli/cli_command.h"

namespace pelmar::cli {

namespace {

// One line per command group; a new group is added here.
constexpr std::span<const CliCommand> (*kGroups[])() = {
    LiveInputCommands,
    SettingsCommands,
    ScriptCommands,
    UpgradeCommands,
    LcdImageCommands,
};

}  // namespace

std::span<const CliCommand> AllCommands() {
  static const std::vector<CliCommand> all = [] {
    std::vector<CliCommand> commands;
    for (auto group : kGroups) {
      auto g = group();
      commands.insert(commands.end(), g.begin(), g.end());
    }
    return commands;
  }();
  return all;
}

const CliCommand* FindCommand(std::string_view name) {
  auto all = AllCommands();
  auto it = std::find_if(all.begin(), all.end(), [name](const CliCommand& c) { return c.name == name; });
  // A name in no group gives nullptr; with duplicate names the earliest group's entry wins, since
  // find_if stops at the first match.
  return it == all.end() ? nullptr : &*it;
}

}  // namespace pelmar::cli
