// The in-process property graph behind GraphDatabaseNode: graph nodes with labels and
// properties at dense positions, directed typed relationships between them, an id index,
// and a small MATCH query form. One mutex guards the whole graph; every operation holds it
// from its first look to its end and never across a suspension. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/backends.hpp"
#include "nodes/graph_db/graph_node.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::graph_db {


using backends::Outcome;

class GraphBackend {
 public:
  virtual ~GraphBackend() = default;
  // An Array of the graph node Objects that a MATCH text selects, in list order.
  virtual async::Task<Outcome> query(std::string text) const = 0;
  // The new id, as a String.
  virtual async::Task<Outcome> create_node(std::vector<std::string> labels, core::ValueMap properties) const = 0;
  virtual async::Task<Outcome> create_relationship(std::string from, std::string to, std::string type,
                                                   core::ValueMap properties) const = 0;
  // Removes the graph node and every relationship it takes part in.
  virtual async::Task<Outcome> delete_node(std::string id) const = 0;
  // An Array of the graph node Objects carrying every label given whose properties hold the
  // filter's values (numbers compared by value: 30 equals 30.0, never "30").
  virtual async::Task<Outcome> match_nodes(std::vector<std::string> labels, core::ValueMap filter) const = 0;
};

// A parsed MATCH text: the labels a graph node must all carry and the inline property filter
// (its literals read as Cypher reads them: numbers, quoted texts, true, false, null).
struct MatchQuery {
  std::vector<std::string> labels;
  core::ValueMap filter;
};

// "MATCH (n:Label[:Label...] {key: literal, ...}) [RETURN n]", keywords in any letter case;
// any other form (a WHERE clause, a value that is no literal, a part left over) fails with
// "unsupported query syntax: " and the text as received.
Result<MatchQuery, workflow::NodeError> parse_match_query(std::string_view text);

class InMemoryGraphBackend final : public GraphBackend {
 public:
  async::Task<Outcome> query(std::string text) const override;
  async::Task<Outcome> create_node(std::vector<std::string> labels, core::ValueMap properties) const override;
  async::Task<Outcome> create_relationship(std::string from, std::string to, std::string type,
                                           core::ValueMap properties) const override;
  async::Task<Outcome> delete_node(std::string id) const override;
  async::Task<Outcome> match_nodes(std::vector<std::string> labels, core::ValueMap filter) const override;

 private:
  struct Relationship {
    std::string type;
    core::ValueMap properties;
    std::uint32_t source;
    std::uint32_t target;
  };
  struct Slot {
    GraphNode node;
    std::vector<std::uint64_t> outgoing;  // relationship ids
    std::vector<std::uint64_t> incoming;
  };
  struct Graph {
    std::vector<Slot> slots;
    std::unordered_map<std::uint64_t, Relationship> relationships;
    std::unordered_map<std::string, std::uint32_t> index;
    std::uint64_t next_node_id = 1;
    std::uint64_t next_relationship_id = 1;
  };

  Outcome create_node_locked(std::vector<std::string> labels, core::ValueMap properties) const;
  Outcome create_relationship_locked(const std::string& from, const std::string& to, std::string type,
                                     core::ValueMap properties) const;
  Outcome delete_node_locked(const std::string& id) const;
  core::Value match_locked(const std::vector<std::string>& labels, const core::ValueMap& filter) const;
  void drop_relationship(std::uint64_t rel) const;
  void move_slot(std::uint32_t from, std::uint32_t to) const;

  mutable std::mutex mu_;
  mutable Graph graph_;
};

}  // namespace verided::nodes::graph_db
