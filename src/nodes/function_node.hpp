// `FunctionNode`: a built-in node whose whole work is one function of its inputs and, where
// its family keeps one, a shared handle (a store, a broker). `function_node_factory` files
// such a type's catalogue entry; its create drops the configuration unread and cannot fail.
// `register_declared_function_node` (or `declared_function_factory`, for a caller that wraps
// the entry) files a declared type's entry instead, with or without a shared handle: its
// create reads the configuration by the declaration and each run reads the inputs by it
// before the body.
// A node is immutable once made; the handle is shared by every node of the type, so whatever
// it points to must be safe from several threads.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nodes/builtin_node.hpp"
#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::builtin {

// A type's two declared lists.
struct Ports {
  std::vector<workflow::ParamDef> inputs;
  std::vector<workflow::ParamDef> outputs;
};

// `Handle` is the shared handle's type, or void for a node that needs none.
template <typename Handle>
class FunctionNode final : public BuiltinNode {
 public:
  using Body = async::Task<workflow::NodeResult> (*)(Handle, core::ValueMap);

  FunctionNode(std::string_view type_name, Ports ports, Body body, Handle handle)
      : BuiltinNode(type_name, std::move(ports.inputs), std::move(ports.outputs)),
        body_(body),
        handle_(std::move(handle)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    return body_(handle_, std::move(inputs));
  }

 private:
  Body body_;
  Handle handle_;
};

template <>
class FunctionNode<void> final : public BuiltinNode {
 public:
  using Body = async::Task<workflow::NodeResult> (*)(core::ValueMap);

  FunctionNode(std::string_view type_name, Ports ports, Body body)
      : BuiltinNode(type_name, std::move(ports.inputs), std::move(ports.outputs)), body_(body) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    return body_(std::move(inputs));
  }

 private:
  Body body_;
};

namespace detail {

// The row's entry with the registered lists; `make` builds each node from its own copy of
// the node lists.
template <typename Make>
std::unique_ptr<workflow::NodeFactory> function_factory(const catalogue::Row& row, Ports registered, Ports node,
                                                        Make make) {
  auto metadata = catalogue::metadata(row, std::move(registered.inputs), std::move(registered.outputs));
  // The catalogue's rows live as long as the program, so the type name's view stays valid.
  auto create = [type_name = row.type_name, node = std::move(node), make = std::move(make)](
                    core::ValueMap) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
    return make(type_name, Ports(node));
  };
  return std::make_unique<catalogue::Factory>(std::move(metadata), std::move(create));
}

}  // namespace detail

// The entry of a type whose nodes run `body` on the shared handle and their inputs.
template <typename Handle>
std::unique_ptr<workflow::NodeFactory> function_node_factory(const catalogue::Row& row, Ports registered, Ports node,
                                                             async::Task<workflow::NodeResult> (*body)(Handle,
                                                                                                       core::ValueMap),
                                                             std::type_identity_t<Handle> handle) {
  return detail::function_factory(row, std::move(registered), std::move(node),
                                  [body, handle = std::move(handle)](std::string_view type_name, Ports ports) {
                                    return std::make_unique<FunctionNode<Handle>>(type_name, std::move(ports), body,
                                                                                  handle);
                                  });
}

// The entry of a type whose nodes run `body` on their inputs alone.
inline std::unique_ptr<workflow::NodeFactory> function_node_factory(const catalogue::Row& row, Ports registered,
                                                                    Ports node,
                                                                    async::Task<workflow::NodeResult> (*body)(
                                                                        core::ValueMap)) {
  return detail::function_factory(row, std::move(registered), std::move(node),
                                  [body](std::string_view type_name, Ports ports) {
                                    return std::make_unique<FunctionNode<void>>(type_name, std::move(ports), body);
                                  });
}

using PortList = std::vector<workflow::ParamDef> (*)(Describe);

// A node of a declared type whose whole work is one function of the settings it read when made,
// the settings its inputs carry (read by the declaration first, so a value of another kind
// never reaches the body) and the inputs themselves. The declaration lives as long as the
// program; `made` stays valid while the execution runs.
class DeclaredFunctionNode final : public BuiltinNode {
 public:
  using Body = async::Task<workflow::NodeResult> (*)(const settings::Values& made, settings::Values now,
                                                     core::ValueMap inputs);

  DeclaredFunctionNode(std::string_view type_name, const workflow::NodeSettings& declared,
                       std::vector<workflow::ParamDef> outputs, settings::Values made, Body body)
      : BuiltinNode(type_name, workflow::declared_inputs(declared, true), std::move(outputs)),
        declared_(&declared),
        made_(std::move(made)),
        body_(body) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(*declared_, inputs, &made_));
    co_return co_await body_(made_, std::move(*now), std::move(inputs));
  }

 private:
  const workflow::NodeSettings* declared_;
  settings::Values made_;
  Body body_;
};

// A rule between settings that no single declared setting can state (one size below another),
// judged on what a node was made with; its refusal stops the node being made.
using MadeCheck = Result<void, workflow::NodeError> (*)(const settings::Values& made);

// The entry of a declared type whose nodes run `body`: its inputs and `config` list come from
// `declared`, its record lists `registered_outputs` (a type's record may name fewer outputs
// than its nodes give), and a node is made only from a configuration the declaration reads
// (and `check`, when given, accepts).
inline std::unique_ptr<catalogue::Factory> declared_function_factory(
    const catalogue::Row& row, const workflow::NodeSettings& declared,
    std::vector<workflow::ParamDef> registered_outputs, PortList outputs, DeclaredFunctionNode::Body body,
    MadeCheck check = nullptr) {
  auto metadata = settings::declared(catalogue::metadata(row, {}, std::move(registered_outputs)), declared);
  auto create = [type_name = row.type_name, &declared, outputs, body,
                 check](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
    VERIDED_TRY(made, settings::read_when_made(type_name, declared, config));
    if (check != nullptr)
      if (auto checked = check(*made); !checked) return std::unexpected(std::move(checked).error());
    return std::make_unique<DeclaredFunctionNode>(type_name, declared, outputs(Describe::Yes), std::move(*made), body);
  };
  return std::make_unique<catalogue::Factory>(std::move(metadata), std::move(create));
}

// The same entry, its record listing the outputs its nodes give.
inline std::unique_ptr<catalogue::Factory> declared_function_factory(const catalogue::Row& row,
                                                                     const workflow::NodeSettings& declared,
                                                                     PortList outputs,
                                                                     DeclaredFunctionNode::Body body,
                                                                     MadeCheck check = nullptr) {
  return declared_function_factory(row, declared, outputs(Describe::No), outputs, body, check);
}

// Files the entry made by `declared_function_factory` with the same arguments.
inline void register_declared_function_node(workflow::NodeRegistry& registry, const catalogue::Row& row,
                                            const workflow::NodeSettings& declared, PortList outputs,
                                            DeclaredFunctionNode::Body body, MadeCheck check = nullptr) {
  (void)registry.register_factory(declared_function_factory(row, declared, outputs, body, check));
}

// The same for a type whose nodes also share a handle (a store, a broker): the body gets it first.
template <typename Handle>
class DeclaredHandleNode final : public BuiltinNode {
 public:
  using Body = async::Task<workflow::NodeResult> (*)(Handle handle, const settings::Values& made,
                                                     settings::Values now, core::ValueMap inputs);

  DeclaredHandleNode(std::string_view type_name, const workflow::NodeSettings& declared,
                     std::vector<workflow::ParamDef> outputs, settings::Values made, Body body, Handle handle)
      : BuiltinNode(type_name, workflow::declared_inputs(declared, true), std::move(outputs)),
        declared_(&declared),
        made_(std::move(made)),
        body_(body),
        handle_(std::move(handle)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(*declared_, inputs, &made_));
    co_return co_await body_(handle_, made_, std::move(*now), std::move(inputs));
  }

 private:
  const workflow::NodeSettings* declared_;
  settings::Values made_;
  Body body_;
  Handle handle_;
};

// A node of a declared type over a shared handle, made only from a configuration the
// declaration reads.
template <typename Handle>
Result<std::unique_ptr<workflow::Node>, workflow::NodeError> make_declared_node(
    std::string_view type_name, const workflow::NodeSettings& declared, PortList outputs,
    async::Task<workflow::NodeResult> (*body)(Handle, const settings::Values&, settings::Values, core::ValueMap),
    std::type_identity_t<Handle> handle, const core::ValueMap& config) {
  VERIDED_TRY(made, settings::read_when_made(type_name, declared, config));
  return std::make_unique<DeclaredHandleNode<Handle>>(type_name, declared, outputs(Describe::Yes), std::move(*made),
                                                      body, std::move(handle));
}

// The entry of a declared type whose nodes run `body` on the shared handle.
template <typename Handle>
std::unique_ptr<catalogue::Factory> declared_function_factory(const catalogue::Row& row,
                                                              const workflow::NodeSettings& declared,
                                                              PortList outputs,
                                                              async::Task<workflow::NodeResult> (*body)(
                                                                  Handle, const settings::Values&, settings::Values,
                                                                  core::ValueMap),
                                                              std::type_identity_t<Handle> handle) {
  auto metadata = settings::declared(catalogue::metadata(row, {}, outputs(Describe::No)), declared);
  auto create = [type_name = row.type_name, &declared, outputs, body,
                 handle = std::move(handle)](core::ValueMap config) {
    return make_declared_node<Handle>(type_name, declared, outputs, body, handle, config);
  };
  return std::make_unique<catalogue::Factory>(std::move(metadata), std::move(create));
}

// Files the entry made by `declared_function_factory`.
template <typename Handle>
void register_declared_function_node(workflow::NodeRegistry& registry, const catalogue::Row& row,
                                     const workflow::NodeSettings& declared, PortList outputs,
                                     async::Task<workflow::NodeResult> (*body)(Handle, const settings::Values&,
                                                                               settings::Values, core::ValueMap),
                                     std::type_identity_t<Handle> handle) {
  (void)registry.register_factory(declared_function_factory<Handle>(row, declared, outputs, body, std::move(handle)));
}

}  // namespace verided::nodes::builtin
