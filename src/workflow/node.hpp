// The node contract. A `Node` is one configured step of a workflow: it declares its input
// and output parameters and turns an input `ValueMap` into an output `ValueMap`
// asynchronously, or fails with a `NodeError`. A `NodeFactory` is a registered node type:
// its `NodeMetadata` plus the `create` operation that makes configured instances.
//
// Instances are created once per build and shared by every run of the built workflow,
// and runs overlap: `execute` and `gate` are const, keep no per-run state and may be
// called from several threads at once. Factories are likewise used concurrently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "async/cancellation_token.hpp"
#include "workflow/gate_verdict.hpp"
#include "workflow/node_error.hpp"
#include "workflow/node_settings.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::workflow {

class NestedRuns;
class NestedSkipLedger;
class ResourceRegistry;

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
  std::optional<core::Value> default_value;
  core::SharedText name;
  bool required = false;

  static ParamDef make(core::SharedText name, ParamType type, bool required) {
    ParamDef p;
    p.type = std::move(type);
    p.name = std::move(name);
    p.required = required;
    return p;
  }
};

// The description of a node type. `config` lists the configuration keys the type reads
// when a node is made and that are not inputs: the engine merges a node's configuration into
// its inputs, so its check of unknown inputs accepts these beside the declared inputs, while a
// connection may still name only a declared input (feeding one of these would change nothing).
// `settings`, when present, is the type's whole declaration (workflow/node_settings.hpp):
// `inputs` and `config` are then made from it, and a node of the type is refused any key it
// does not declare, fed or not.
struct NodeMetadata {
  std::string type_name;
  std::string description;
  std::string category;
  std::vector<ParamDef> inputs;
  std::vector<ParamDef> outputs;
  std::string version;
  std::string author;
  std::vector<std::string> tags;
  std::vector<ParamDef> config;
  std::optional<NodeSettings> settings;
};

// The declared cycle and iteration a node runs in, when it runs inside a cycle group.
struct CycleIterationContext {
  std::chrono::nanoseconds elapsed{0};  // since the cycle started, when this iteration began
  std::optional<core::SharedText> name;       // the group's declared name
  std::uint32_t cycle_id = 0;           // the group's index in the workflow's condensation
  std::uint32_t iteration = 0;          // counted from 0
  std::uint32_t max_iterations = 0;     // the group's iteration cap
};

// A runtime's typed extensions (the tenant, output classification and the like), filed by
// type. Immutable once shared: a runtime replaces its whole map when one entry changes,
// so a run and its nodes keep the snapshot they started with.
class ExtensionMap {
 public:
  template <class T>
  std::shared_ptr<const T> get() const {
    return std::static_pointer_cast<const T>(find(std::type_index(typeid(T))));
  }
  std::shared_ptr<const void> find(std::type_index type) const;
  // Files `value` under `type`, replacing an earlier entry of that type.
  void set(std::type_index type, std::shared_ptr<const void> value);
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> entries_;
};

// The receiving side of a run's signal cell: one byte that the runtime may change while
// the run is active (255 until anything is sent).
class RunSignal {
 public:
  static constexpr std::uint8_t kInitial = 255;
  RunSignal() = default;
  explicit RunSignal(std::shared_ptr<const std::atomic<std::uint8_t>> cell) : cell_(std::move(cell)) {}
  std::uint8_t value() const { return cell_ ? cell_->load(std::memory_order_acquire) : kInitial; }

 private:
  std::shared_ptr<const std::atomic<std::uint8_t>> cell_;
};

// What the engine lends a node for one execution. Run-wide parts are shared handles, so
// building and copying a context costs reference counts, not copies of maps.
//
// `cancellation` is the node's own token: it is cancelled when the run is cancelled, when
// the node's time limit passes, and when the run stops waiting for the node (a run or
// iteration time limit). A body that is still running then has been abandoned: whatever
// it returns is discarded, so a long body should watch the token and stop. `soft_limit`
// is present when the run has a soft time limit; it is cancelled once that passes.
//
// `nested_runs` is how a node runs a whole workflow of its own (workflow/nested_runs.hpp);
// the engine sets it for every node it runs. A caller that executes a node outside the
// engine leaves it null unless it lends the node a service of its own.
struct ExecutionContext {
  core::SharedText run_id;
  core::SharedText node_id;
  std::optional<CycleIterationContext> cycle;
  std::shared_ptr<const ExtensionMap> extensions;
  std::shared_ptr<const core::ValueMap> workflow_inputs;
  bool debug = false;
  async::CancellationToken cancellation;
  std::optional<async::CancellationToken> soft_limit;
  std::shared_ptr<ResourceRegistry> resources;
  RunSignal signal;
  std::shared_ptr<const NestedRuns> nested_runs;
  // Where a node that runs a nested workflow reports the inner nodes it passed over (for the
  // run's result); null outside the engine.
  std::shared_ptr<NestedSkipLedger> nested_skipped;
  // Identifies the engine runtime running the node (never dereferenced): a run this node
  // starts on that same runtime and waits for borrows the node's permit.
  const void* runtime_key = nullptr;

  // SoftTimeLimitExceeded once the soft limit has passed; success otherwise.
  Result<void, NodeError> check_cancellation() const;
  bool soft_limit_exceeded() const { return soft_limit && soft_limit->is_cancelled(); }
  bool is_cancelled() const { return cancellation.is_cancelled(); }

  // The runtime's extension of type T, or nullptr.
  template <class T>
  std::shared_ptr<const T> extension() const {
    return extensions ? extensions->get<T>() : nullptr;
  }
  // The run's workflow inputs (an empty map when the context carries none).
  const core::ValueMap& inputs() const;
};

using NodeResult = Result<core::ValueMap, NodeError>;

class Node {
 public:
  virtual ~Node() = default;

  // The node's type name; built-in nodes report their factory's registered name.
  virtual std::string_view type_name() const = 0;
  virtual const std::vector<ParamDef>& input_params() const = 0;
  virtual const std::vector<ParamDef>& output_params() const = 0;

  // Runs the node. Arguments are taken by value: the returned task may outlive the
  // caller's frame and resume on any worker thread.
  virtual async::Task<NodeResult> execute(core::ValueMap inputs, ExecutionContext ctx) const = 0;

  // The node's gate verdict over its gathered inputs; only the gate node decides.
  virtual GateVerdict gate(const core::ValueMap& inputs) const;

  // For a node that declares no outputs (its output names come with its configuration): why a
  // connection may not take `port` from it, when the node knows it will never produce that
  // name; none when it may. The builder asks it before it accepts such a connection.
  virtual std::optional<std::string> refuse_undeclared_output(std::string_view port) const;
};

class NodeFactory {
 public:
  explicit NodeFactory(NodeMetadata metadata) : metadata_(std::move(metadata)) {}
  virtual ~NodeFactory() = default;

  // Makes a configured instance; configuration problems are reported as NodeError.
  virtual Result<std::unique_ptr<Node>, NodeError> create(core::ValueMap config) const = 0;

  const NodeMetadata& metadata() const { return metadata_; }

 private:
  NodeMetadata metadata_;
};

}  // namespace verided::workflow
