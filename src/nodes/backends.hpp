// The shared in-memory backends that some catalogue entries hand their nodes: a document
// store, a message broker, a vector store and a directory. Nodes reach them only through
// these interfaces. Every operation copies its arguments into the pending operation it
// returns, so the caller's data may change or go away once the call returns; the work
// runs when the operation is awaited. Implementations are shared by every node of their
// registration and used from any thread: each guards its own state.
//
// The operations here are those every implementation shares; the data-store, broker and
// directory families add theirs with their nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::backends {

using Outcome = Result<core::Value, workflow::NodeError>;

class DocumentStoreBackend {
 public:
  virtual ~DocumentStoreBackend() = default;

  // Stores the document under a fresh random id, written into it as "_id" (the 36-character
  // lower-case hyphenated UUID), replacing any "_id" the caller gave.
  async::Task<Outcome> insert(std::string collection, core::ValueMap document) const;

  // Copies of the matching documents, in collection order, as an Array of Objects.
  virtual async::Task<Outcome> find(std::string collection, core::ValueMap filter) const = 0;
  // A copy of the first matching document, or Null.
  virtual async::Task<Outcome> find_one(std::string collection, core::ValueMap filter) const = 0;
  // Sets the update's keys in every matching document; gives the number matched (Integer).
  virtual async::Task<Outcome> update(std::string collection, core::ValueMap filter, core::ValueMap update) const = 0;
  // Removes the matching documents; gives the number removed (Integer).
  virtual async::Task<Outcome> remove(std::string collection, core::ValueMap filter) const = 0;
  // The number of matching documents (Integer).
  virtual async::Task<Outcome> count(std::string collection, core::ValueMap filter) const = 0;
  // Runs an aggregation pipeline ("$match", "$group", "$sort", "$limit", "$count" stages).
  virtual async::Task<Outcome> aggregate(std::string collection, core::Array stages) const = 0;

 protected:
  // Stores a document that already carries its "_id".
  virtual async::Task<Outcome> store(std::string collection, std::string id, core::ValueMap document) const = 0;
};

class MessageBrokerBackend {
 public:
  virtual ~MessageBrokerBackend() = default;
  // Appends a message to the topic.
  virtual async::Task<Outcome> publish(std::string topic, std::optional<core::SharedBytes> key, core::SharedBytes value,
                                       core::ValueMap headers) const = 0;
};

class VectorStoreBackend {
 public:
  virtual ~VectorStoreBackend() = default;
  virtual async::Task<Outcome> upsert(std::string collection, core::Array records) const = 0;
  virtual async::Task<Outcome> query(std::string collection, std::vector<float> vector, std::uint64_t count,
                                     bool include_vectors, std::optional<core::ValueMap> filter) const = 0;
  virtual async::Task<Outcome> remove(std::string collection, std::optional<std::vector<std::string>> ids,
                                      std::optional<core::ValueMap> filter) const = 0;
};

class DirectoryBackend {
 public:
  virtual ~DirectoryBackend() = default;
  // The filter is judged when the search runs.
  virtual async::Task<Outcome> search(std::string base, std::string filter,
                                      std::vector<std::string> attributes) const = 0;
};

}  // namespace verided::nodes::backends
