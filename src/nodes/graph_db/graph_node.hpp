// GraphNode: one node of the in-process graph store (an id, its labels in order and its
// properties) and its rendering as a workflow Value. A plain value; safe to share
// read-only between threads.
#pragma once

#include <string>
#include <vector>

#include "core/value.hpp"

namespace verided::nodes {

struct GraphNode {
  std::string id;
  std::vector<std::string> labels;
  core::ValueMap properties;

  // {"id": String, "labels": Array of String, "properties": Object (a copy)}.
  core::Value to_value() const;
};

}  // namespace verided::nodes
