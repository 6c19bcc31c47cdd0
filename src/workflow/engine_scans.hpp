// Two lazy scans the execution engine runs while it executes a workflow: the outputs of a
// list of nodes (a cycle group's members) taken from its node-outputs table, and the input
// keys a node neither declares nor receives through a connection.
//
// Each scan yields one item per `next()` call, copies only what it yields and leaves its
// sources unchanged; once it has reported its end it stays ended. A scan borrows its sources
// and is used by one thread; the caller keeps the sources alive (and read-locked) meanwhile.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text_hash.hpp"
#include "workflow/node.hpp"
#include "core/value.hpp"

namespace verided::workflow {

// Input names accepted beside the declared ones: the target ports of a node's connections.
using AcceptedInputNames = std::unordered_set<core::SharedText, core::TextHash, std::equal_to<>>;

// (node id, copy of its outputs) for each listed id that has an entry in `table`, in list
// order. `Table` maps node ids to ValueMaps and offers empty(), end() and find(id).
template <class Table>
class ListedNodeOutputs {
 public:
  ListedNodeOutputs(std::span<const std::string> ids, const Table& table) : ids_(ids), table_(table) {
    if (table_.empty()) pos_ = ids_.size();
  }

  std::optional<std::pair<core::SharedText, core::ValueMap>> next() {
    while (pos_ < ids_.size()) {
      const std::string& id = ids_[pos_++];
      auto it = table_.find(id);
      if (it != table_.end()) return std::pair<core::SharedText, core::ValueMap>(core::SharedText(id), it->second);
    }
    return std::nullopt;
  }

 private:
  std::span<const std::string> ids_;
  const Table& table_;
  std::size_t pos_ = 0;
};

template <class Table>
ListedNodeOutputs<Table> listed_node_outputs(std::span<const std::string> ids, const Table& table) {
  return ListedNodeOutputs<Table>(ids, table);
}

// The keys of `inputs`, in key order, that match no declared input, no configuration key the
// node's type declares (`config`) and none of the accepted names.
class UnknownInputKeys {
 public:
  UnknownInputKeys(const core::ValueMap& inputs, const std::vector<ParamDef>& declared,
                   const std::vector<ParamDef>& config, const AcceptedInputNames& accepted)
      : inputs_(inputs), declared_(declared), config_(config), accepted_(accepted), it_(inputs.begin()) {}

  std::optional<std::string> next();

 private:
  const core::ValueMap& inputs_;
  const std::vector<ParamDef>& declared_;
  const std::vector<ParamDef>& config_;
  const AcceptedInputNames& accepted_;
  core::ValueMap::const_iterator it_;
};

inline UnknownInputKeys unknown_input_keys(const core::ValueMap& inputs, const std::vector<ParamDef>& declared,
                                           const std::vector<ParamDef>& config, const AcceptedInputNames& accepted) {
  return UnknownInputKeys(inputs, declared, config, accepted);
}

}  // namespace verided::workflow
