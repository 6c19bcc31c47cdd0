// The vector data-store nodes' store: named collections of records (an id, a 32-bit float
// embedding and a metadata map), with upsert by id, similarity search under one of three
// metrics and deletion by ids or metadata filter. One `InMemoryVectorBackend` is made per
// registration run and shared by the three vector node types of that registry; nothing is
// persisted.
//
// Scores are computed in 32-bit floats, every sum accumulated in index order from zero, so
// a score is bit for bit what a plain loop over the two vectors gives. Ranking is highest
// score first, equal scores in collection order; a NaN score ranks after every number.
//
// Every query scores every record that passes its filter; a large collection is scored in
// slices on short-lived helper threads beside the calling one, which waits for them.
//
// Thread-safe: collections live in a ShardedMap; each operation holds exactly one shard
// lock (a query shared, upsert and delete exclusive) and never suspends while holding it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::vector {

struct VectorRecord {
  std::string id;
  std::vector<float> embedding;
  core::ValueMap metadata;
};

enum class VectorMetric { Cosine, Euclidean, DotProduct };

struct VectorMatch {
  std::string id;
  core::ValueMap metadata;
  float score = 0.0F;
};

struct UpsertOutcome {
  std::vector<std::string> ids;
  std::uint64_t count = 0;
};

// The score of a record whose length differs from the query under `Euclidean`: the
// lowest finite 32-bit float, so that such records rank below every comparable one.
inline constexpr float kEuclideanMismatch = -3.4028235e38F;


// One record's score against the query under the metric.
float score_vector(VectorMetric metric, const std::vector<float>& embedding, const std::vector<float>& query);

class VectorBackend {
 public:
  template <class T>
  using Outcome = async::Task<Result<T, workflow::NodeError>>;

  virtual ~VectorBackend() = default;
  // Inserts the records or replaces those with the same id in place; creates the collection.
  virtual Outcome<UpsertOutcome> upsert(std::string collection, std::vector<VectorRecord> records) const = 0;
  // At most `top_k` matches of the records that carry the filter, best first.
  virtual Outcome<std::vector<VectorMatch>> query(std::string collection, std::vector<float> vector,
                                                  std::uint64_t top_k, VectorMetric metric,
                                                  std::optional<core::ValueMap> filter) const = 0;
  // Removes records whose id is listed or whose metadata carries the filter; the count removed.
  virtual Outcome<std::uint64_t> remove(std::string collection, std::optional<std::vector<std::string>> ids,
                                        std::optional<core::ValueMap> filter) const = 0;
};

class InMemoryVectorBackend final : public VectorBackend {
 public:
  Outcome<UpsertOutcome> upsert(std::string collection, std::vector<VectorRecord> records) const override;
  Outcome<std::vector<VectorMatch>> query(std::string collection, std::vector<float> vector, std::uint64_t top_k,
                                          VectorMetric metric, std::optional<core::ValueMap> filter) const override;
  Outcome<std::uint64_t> remove(std::string collection, std::optional<std::vector<std::string>> ids,
                                std::optional<core::ValueMap> filter) const override;

  // The synchronous bodies of the three operations (each completes under one shard lock).
  UpsertOutcome upsert_now(std::string_view collection, std::vector<VectorRecord> records) const;
  std::vector<VectorMatch> query_now(std::string_view collection, const std::vector<float>& vector, std::uint64_t top_k,
                                     VectorMetric metric, const std::optional<core::ValueMap>& filter) const;
  std::uint64_t remove_now(std::string_view collection, const std::optional<std::vector<std::string>>& ids,
                           const std::optional<core::ValueMap>& filter) const;

  // Whether a collection exists under the name (an upsert made it).
  bool has_collection(std::string_view collection) const;

 private:
  struct Collection {
    std::vector<VectorRecord> records;
    std::vector<float> squares;  // each record's sum of squares, in index order
    // Where each id sits, so a bulk upsert into a large collection is not quadratic; it
    // finds exactly the record a scan from the start would.
    std::unordered_map<std::string, std::size_t> position_of_id;
  };
  mutable core::ShardedMap<Collection> collections_;
};

}  // namespace verided::nodes::vector
