/*
 * Holds the daemon's pane handles in a map by id behind one mutex. Each method locks only for the
 * map operation itself: lookups hand out copies of the handles, and the take methods move handles
 * out of the map so that they are released by the caller after the lock is gone.
 */
#include "supervisor/pane/table.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "supervisor/pane/pane.hpp"

namespace tolvo::supervisor::pane {

using supervisor::Lock;

std::shared_ptr<PaneHandle> PaneTable::find(const std::string& id) const {
  Lock lock(mutex_);
  auto it = panes_.find(id);
  return it == panes_.end() ? nullptr : it->second;
}

void PaneTable::insert(const std::string& id, std::shared_ptr<PaneHandle> handle) {
  Lock lock(mutex_);
  panes_.insert_or_assign(id, std::move(handle));
}

std::vector<std::shared_ptr<PaneHandle>> PaneTable::take(const std::vector<std::string>& ids) {
  // Declared before the lock, so the handles are moved out under the lock but are let go after it
  // is released.
  std::vector<std::shared_ptr<PaneHandle>> taken;
  Lock lock(mutex_);
  for (const auto& id : ids) {
    auto it = panes_.find(id);
    if (it == panes_.end()) continue;
    // Moved out before the erase; the caller now holds the table's reference to the pane.
    taken.push_back(std::move(it->second));
    panes_.erase(it);
  }
  return taken;
}

void PaneTable::take_if_same(const std::string& id, const std::shared_ptr<PaneHandle>& handle) {
  // Declared before the lock, so it is destroyed after the lock is released: the table's reference
  // is dropped outside the lock.
  std::shared_ptr<PaneHandle> taken;
  Lock lock(mutex_);
  auto it = panes_.find(id);
  // A pane that was replaced under the same id is left alone, because only the same handle is
  // taken out.
  if (it == panes_.end() || it->second != handle) return;
  taken = std::move(it->second);
  panes_.erase(it);
  // `handle` is still the caller's: the pane does not end here, under the lock.
}

PaneTable::Handles PaneTable::take_all() {
  Handles taken;
  Lock lock(mutex_);
  // Swapping moves the whole map out and leaves the table empty in one step.
  taken.swap(panes_);
  return taken;
}

std::vector<std::shared_ptr<PaneHandle>> PaneTable::handles_for(
    const std::vector<std::string>& ids) const {
  std::vector<std::shared_ptr<PaneHandle>> out;
  out.reserve(ids.size());
  // The output vector is reserved before locking, so the locked section only does lookups and
  // copies.
  Lock lock(mutex_);
  for (const auto& id : ids) {
    auto it = panes_.find(id);
    if (it == panes_.end()) throw Error(fmt::format("missing pane process: {}", id));
    out.push_back(it->second);
  }
  return out;
}

PaneTable::Handles PaneTable::all() const {
  Lock lock(mutex_);
  // Returns a copy of the map, so every handle in it stays alive while the caller iterates.
  return panes_;
}

std::size_t PaneTable::size() const {
  Lock lock(mutex_);
  return panes_.size();
}

}  // namespace tolvo::supervisor::pane
