// SPDX-License-Identifier: MIT
// The handlers of tag tables found in one step.  A directory walk meets
// thousands of entries, and the tables are searched for each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace ortix {

// Handler: a struct with an unsigned `tag`.  The tables are taken in the
// order given, each in its own order, and the first handler of a tag among
// them all is the one found, as a search through them one after the other
// would find it.
template <class Handler> class tag_index {
public:
  explicit tag_index(std::initializer_list<std::span<const Handler>> tables) : slot_(1 << 16, 0) {
    for (std::span<const Handler> t : tables)
      for (const Handler& h : t) {
        if (h.tag >= slot_.size() || slot_[h.tag] || handlers_.size() >= 0xFFFF) continue;
        handlers_.push_back(h);
        slot_[h.tag] = static_cast<uint16_t>(handlers_.size());
      }
  }

  // The handler of tag, or nullptr.
  const Handler* find(unsigned tag) const {
    if (tag >= slot_.size() || !slot_[tag]) return nullptr;
    return &handlers_[slot_[tag] - 1];
  }

private:
  std::vector<Handler> handlers_;
  std::vector<uint16_t> slot_; // per tag: 1 + its handler's place, or 0
};

} // namespace ortix
