/*
 * Finds a node's index from its id by hashing into a power-of-two table with linear probing. Slots
 * hold no text, only part of the hash and a position in the caller's id list, so insert() and
 * find() must be given the same list in the same order. reset() has to come before the first
 * insert() and must allow for every id to be filed, since a probe ends only at a match or an empty
 * slot.
 */
#include "workflow/node_id_index.hpp"

#include <bit>
#include <functional>

namespace verided::workflow {

namespace {

std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

void NodeIdIndex::reset(std::size_t count) {
  // At most half full.
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, count * 2));
  // For 100 ids the size is 200 rounded up to 256; for none it is 16.
  slots_.assign(size, Slot{0, kEmpty});
  // With a power-of-two size, `& mask_` equals the remainder by the size and wraps a probe from
  // the last slot to the first.
  mask_ = size - 1;
}

std::optional<std::uint32_t> NodeIdIndex::insert(std::span<const core::SharedText> ids, std::uint32_t index) {
  const std::uint64_t h = hash_of(ids[index].view());
  // The tag takes the high half of the hash while the starting slot comes from the low bits, so
  // ids that share a slot can still be told apart.
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.index == kEmpty) {
      slot = Slot{tag, index};
      return std::nullopt;
    }
    // The tag is compared first to spare reading the id text for most mismatches; equal tags do
    // not prove equal ids, so the text decides.
    if (slot.hash == tag && ids[slot.index] == ids[index]) return slot.index;
  }
}

std::optional<std::uint32_t> NodeIdIndex::find(std::span<const core::SharedText> ids, std::string_view id) const {
  // Before any reset() there are no slots and the mask is 0, so probing would read slot 0 of an
  // empty vector.
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t h = hash_of(id);
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.index == kEmpty) return std::nullopt;
    if (slot.hash == tag && ids[slot.index] == id) return slot.index;
  }
}

}  // namespace verided::workflow
