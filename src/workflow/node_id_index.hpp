// NodeIdIndex: look-up of a node's index by its id, over the ids a workflow already holds.
// An open-addressing table of (hash, index) slots: compact and cache-friendly for workflows
// of a hundred thousand nodes, where a node-based hash map spends its time in cache misses.
// Used only for look-up and duplicate detection, never for an order.
//
// Readers may share it across threads; insertion needs exclusive access.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace verided::workflow {

class NodeIdIndex {
 public:
  // Prepares an empty table for up to `count` ids.
  void reset(std::size_t count);

  // Files ids[index] unless an equal id is filed; returns the index filed earlier for an
  // equal id, or nothing when this one was filed.
  std::optional<std::uint32_t> insert(std::span<const core::SharedText> ids, std::uint32_t index);

  std::optional<std::uint32_t> find(std::span<const core::SharedText> ids, std::string_view id) const;

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t hash;
    std::uint32_t index;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace verided::workflow
