// ParallelNodeFactory: the "ParallelNode" type, which copies its "data" input under each
// configured branch name into one "results" object. Nothing runs in parallel: downstream
// nodes take the copies. The factory and its nodes are immutable and may be used from any
// number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "workflow/node.hpp"

namespace verided::nodes {

class ParallelNodeFactory final : public workflow::NodeFactory {
 public:
  // The branch names of a node whose configuration names none; empty in the catalogue.
  explicit ParallelNodeFactory(std::vector<std::string> default_branches = {});

  // Reads "branches": an array of texts (absent or null: the default branches); any other
  // value, and an undeclared key, is refused.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;

  const std::vector<std::string>& default_branches() const { return default_branches_; }

 private:
  std::vector<std::string> default_branches_;
};

}  // namespace verided::nodes
