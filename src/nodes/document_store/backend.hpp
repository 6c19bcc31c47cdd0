// InMemoryDocumentBackend: named collections of schemaless documents kept in the process,
// with the filter test and the aggregation pipeline. Collections live in a ShardedMap keyed
// by name; every operation holds its collection's shard lock for its whole scan (aggregate
// only while copying), so each is atomic against the others on that shard. No lock is held
// across a suspension: every operation completes on its first resumption. Thread-safe.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "nodes/backends.hpp"

namespace verided::nodes::document_store {

namespace detail {
struct Clause;
}

// A filter read once for the scan of one operation: operator names resolved and "$regex"
// patterns compiled, so each document costs only its tests. Borrows the filter, which must
// outlive it. Immutable once built; safe to share between threads.
class DocumentFilter {
 public:
  explicit DocumentFilter(const core::ValueMap& filter);
  ~DocumentFilter();
  DocumentFilter(DocumentFilter&&) noexcept;

  bool matches(const core::ValueMap& document) const;

  // Tests the documents of one scan, one after another, remembering where in each document
  // every field of the filter was found: the documents of a collection mostly share their
  // keys, so the next document's field is usually at the same place and needs no search.
  // Gives the same answers as `matches`. One per scan; not to be shared between threads.
  class Scan {
   public:
    explicit Scan(const DocumentFilter& filter) : filter_(filter), hints_(filter.conditions_.size(), 0) {}
    bool matches(const core::ValueMap& document);

   private:
    const DocumentFilter& filter_;
    std::vector<std::size_t> hints_;
  };

 private:
  struct Condition {
    core::SharedText field;
    const core::Value* equal_to;  // an equality condition; null for an operator object
    std::vector<detail::Clause> clauses;
  };
  bool holds(const Condition& condition, const core::Value* field) const;

  std::vector<Condition> conditions_;
};

// Whether the document satisfies every entry of the filter: equality, or an operator
// object of "$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$regex". Top-level fields
// only. Never fails: a malformed condition or a pattern that does not compile fails to match.
bool document_matches(const core::ValueMap& document, const core::ValueMap& filter);

// Runs the stages (Objects; other elements are passed over) over the documents, in order.
core::Array run_pipeline(std::vector<core::ValueMap> documents, std::span<const core::Value> stages);

class InMemoryDocumentBackend final : public backends::DocumentStoreBackend {
 public:
  async::Task<backends::Outcome> find(std::string collection, core::ValueMap filter) const override;
  async::Task<backends::Outcome> find_one(std::string collection, core::ValueMap filter) const override;
  async::Task<backends::Outcome> update(std::string collection, core::ValueMap filter,
                                        core::ValueMap update) const override;
  async::Task<backends::Outcome> remove(std::string collection, core::ValueMap filter) const override;
  async::Task<backends::Outcome> count(std::string collection, core::ValueMap filter) const override;
  async::Task<backends::Outcome> aggregate(std::string collection, core::Array stages) const override;

 protected:
  async::Task<backends::Outcome> store(std::string collection, std::string id, core::ValueMap document) const override;

 private:
  using Collection = std::vector<core::ValueMap>;
  // Mutable: the interface's operations are const, the collections are the shared state.
  mutable core::ShardedMap<Collection> collections_;
};

}  // namespace verided::nodes::document_store
