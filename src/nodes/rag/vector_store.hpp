// RagVectorStore: the retrieval family's process-wide, in-memory store of named collections
// of embedded chunks. One instance per process (`RagVectorStore::instance`), made on first
// use and never destroyed; no size limit, no removal, no persistence. Separate from the
// vector nodes' stores.
//
// Vectors are kept and scored in 64-bit floats: cosine similarity whose three sums (the
// dot product and each vector's sum of squares) are each accumulated in index order, so a
// score is bit for bit the one a plain loop over the two vectors gives. An entry's sum of
// squares is taken once at upsert, in that same order. Ranking is highest score first, NaN scores last, equal scores in
// collection order (a total order, so the result does not depend on the sort used). A
// search of a large collection scores slices of it on short-lived helper threads beside
// the calling one, and returns after all have finished.
//
// Thread-safe: collections live in a ShardedMap; an upsert holds its collection's shard
// exclusively for that one entry, a search holds it shared while it scores and copies its
// hits. No lock is held once a call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sharded_map.hpp"
#include "core/value.hpp"

namespace verided::nodes::rag {

// One stored chunk.
struct RagStoreEntry {
  std::string id;
  std::vector<double> embedding;
  std::string content;
  core::ValueMap metadata;
};

// One search hit: the entry's copies with its score.
struct RagSearchHit {
  std::string id;
  std::string content;
  double score = 0.0;
  core::ValueMap metadata;
};

class RagVectorStore {
 public:
  static RagVectorStore& instance();

  // Replaces the entry with the same id in place, or appends it; creates the collection.
  void upsert(std::string_view collection, RagStoreEntry entry);

  // At most `top_k` hits of the collection, best first; none for an unknown collection.
  std::vector<RagSearchHit> search(std::string_view collection, std::span<const double> query,
                                   std::uint64_t top_k) const;

  // A store of its own, for tests and measurements that must not share the process's.
  RagVectorStore() = default;
  RagVectorStore(const RagVectorStore&) = delete;
  RagVectorStore& operator=(const RagVectorStore&) = delete;

 private:
  struct Collection {
    std::vector<RagStoreEntry> entries;
    std::vector<double> squares;  // each entry's sum of squares, in index order
    std::unordered_map<std::string, std::size_t> position_of_id;
  };
  core::ShardedMap<Collection> collections_;
};

// A hit as the nodes output it: an Object with `id`, `content`, `score` and `metadata`.
core::Value hit_to_value(RagSearchHit hit);

}  // namespace verided::nodes::rag
