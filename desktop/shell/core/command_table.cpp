/*
 * Specs stay in order of adding in a vector, and a map from name to index serves the lookups.
 */
#include "desktop/shell/core/command_table.h"

#include <utility>

namespace tandrel::desktop {

bool CommandTable::add(CommandSpec spec) {
  if (by_name_.contains(spec.name)) return false;
  // The size before the push is the new spec's index, and the name is copied before the move
  // empties it.
  by_name_.emplace(spec.name, specs_.size());
  specs_.push_back(std::move(spec));
  return true;
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &specs_[it->second];
}

}  // namespace tandrel::desktop
