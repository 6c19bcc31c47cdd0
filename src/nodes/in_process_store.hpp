// The server settings that the node families over an in-process store refuse (the Redis
// family's keyspace, the graph node's graph). Those nodes keep their data in this process and
// connect to no server: a `url` naming a Redis server or a `uri` naming a graph server taken
// and ignored would leave the data in memory while the caller believes it stored on the
// server. The value is never shown (a server URL may carry a password). Pure; any thread.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes {

// The first key of `config` that is one of `keys` (null included: the key was written),
// refused as invalid input naming it and saying where the data lives (`store`, such as "an
// in-process keyspace") and which server the node never reaches (`server`, such as "a Redis
// server"). The configuration is walked, not looked up: no key is read that the node does not
// declare.
inline Result<void, workflow::NodeError> refuse_server_settings(std::string_view node_type, const core::ValueMap& config,
                                                                std::span<const std::string_view> keys,
                                                                std::string_view store, std::string_view server) {
  for (const auto& [given, value] : config) {
    const std::string_view key = given.view();
    if (std::ranges::find(keys, key) == keys.end()) continue;
    return std::unexpected(workflow::NodeError::invalid_input(
        std::string(key),
        fmt::format("no server setting: {} keeps its data in this process, in {}, and never connects to {}", node_type,
                    store, server),
        "a server setting"));
  }
  return {};
}

// Where an in-process store keeps its data, and the server its settings would name.
struct InProcessStore {
  std::span<const std::string_view> server_keys;
  std::string_view store;   // "an in-process keyspace"
  std::string_view server;  // "a Redis server"
};

// A factory that refuses the store's server settings, then makes the node as `inner` does.
class InProcessStoreFactory final : public workflow::NodeFactory {
 public:
  InProcessStoreFactory(std::unique_ptr<workflow::NodeFactory> inner, InProcessStore store)
      : workflow::NodeFactory(inner->metadata()), inner_(std::move(inner)), store_(store) {}

  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override {
    if (auto refused = refuse_server_settings(metadata().type_name, config, store_.server_keys, store_.store,
                                              store_.server);
        !refused)
      return std::unexpected(std::move(refused.error()));
    return inner_->create(std::move(config));
  }

 private:
  std::unique_ptr<workflow::NodeFactory> inner_;
  InProcessStore store_;
};

}  // namespace verided::nodes
