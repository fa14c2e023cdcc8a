#pragma once

// The daemon's panes by id, iterated in ascending byte order of id. The table's lock is held
// only to look up, add or take out handles: a pane is never started, ended or dropped under
// it (the last handle to go ends the pane's child and joins its threads).

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "supervisor/core/lock.hpp"

namespace tolvo::supervisor::pane {

class PaneHandle;

class PaneTable {
 public:
  using Handles = std::map<std::string, std::shared_ptr<PaneHandle>>;

  std::shared_ptr<PaneHandle> find(const std::string& id) const;
  // Adds the pane, or replaces the handle under its id.
  void insert(const std::string& id, std::shared_ptr<PaneHandle> handle);
  // Takes out the panes of `ids` that are there; their handles go to the caller, to be let go
  // outside the lock.
  std::vector<std::shared_ptr<PaneHandle>> take(const std::vector<std::string>& ids);
  // Takes out the pane only while `id` still names `handle`.
  void take_if_same(const std::string& id, const std::shared_ptr<PaneHandle>& handle);
  // Takes out every pane.
  Handles take_all();

  // The handles of `ids` in order; "missing pane process: {}" for the first id without one.
  std::vector<std::shared_ptr<PaneHandle>> handles_for(const std::vector<std::string>& ids) const;
  // Every pane as it is now.
  Handles all() const;
  std::size_t size() const;

 private:
  mutable supervisor::Mutex mutex_;
  Handles panes_ TOLVO_GUARDED_BY(mutex_);
};

}  // namespace tolvo::supervisor::pane
