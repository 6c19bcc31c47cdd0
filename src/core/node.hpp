// The node contract. A `Node` is one configured step of a workflow: it declares its input
// and output parameters and turns an input `ValueMap` into an output `ValueMap`
// asynchronously, or fails with a `NodeError`. A `NodeFactory` is a registered node type:
// its `NodeMetadata` plus the `create` operation that makes configured instances.
//
// Instances are created once per build and shared by every run of the built workflow,
// and runs overlap: `execute` and `gate` are const, keep no per-run state and may be
// called from several threads at once. Factories are likewise used concurrently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/gate_verdict.hpp"
#include "core/node_error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::core {

// The declared kind of a parameter. `Array` carries the element's kind.
class ParamType {
 public:
  enum class Kind { String, Integer, Float, Boolean, Bytes, Array, Object, Any };

  ParamType(Kind kind) : kind_(kind) {}  // NOLINT: implicit from a kind without payload
  static ParamType array_of(ParamType element) {
    ParamType t(Kind::Array);
    t.element_ = std::make_shared<const ParamType>(std::move(element));
    return t;
  }

  Kind kind() const { return kind_; }
  // The element kind of an Array; nullptr otherwise.
  const ParamType* element() const { return element_.get(); }

  // String, Integer, ..., Array(Integer)
  std::string debug() const;

  friend bool operator==(const ParamType& a, const ParamType& b);

 private:
  Kind kind_;
  std::shared_ptr<const ParamType> element_;
};

// One declared parameter of a node type.
struct ParamDef {
  ParamType type = ParamType::Kind::Any;
  std::optional<std::string> description;
  std::optional<Value> default_value;
  SharedText name;
  bool required = false;

  static ParamDef make(SharedText name, ParamType type, bool required) {
    ParamDef p;
    p.type = std::move(type);
    p.name = std::move(name);
    p.required = required;
    return p;
  }
};

// The description of a node type.
struct NodeMetadata {
  std::string type_name;
  std::string description;
  std::string category;
  std::vector<ParamDef> inputs;
  std::vector<ParamDef> outputs;
  std::string version;
  std::string author;
  std::vector<std::string> tags;
};

// What the engine lends a node for one execution: the run's id and the executing
// node's id.
struct ExecutionContext {
  SharedText run_id;
  SharedText node_id;
};

using NodeResult = Result<ValueMap, NodeError>;

class Node {
 public:
  virtual ~Node() = default;

  // The node's type name; built-in nodes report their factory's registered name.
  virtual std::string_view type_name() const = 0;
  virtual const std::vector<ParamDef>& input_params() const = 0;
  virtual const std::vector<ParamDef>& output_params() const = 0;

  // Runs the node. Arguments are taken by value: the returned task may outlive the
  // caller's frame and resume on any worker thread.
  virtual Task<NodeResult> execute(ValueMap inputs, ExecutionContext ctx) const = 0;

  // The node's gate verdict over its gathered inputs; only the gate node decides.
  virtual GateVerdict gate(const ValueMap& inputs) const;
};

class NodeFactory {
 public:
  explicit NodeFactory(NodeMetadata metadata) : metadata_(std::move(metadata)) {}
  virtual ~NodeFactory() = default;

  // Makes a configured instance; configuration problems are reported as NodeError.
  virtual Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const = 0;

  const NodeMetadata& metadata() const { return metadata_; }

 private:
  NodeMetadata metadata_;
};

}  // namespace verided::core
