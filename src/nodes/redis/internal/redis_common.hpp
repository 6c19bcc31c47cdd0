// What the Redis node types share: their factories over one store, and the step that
// sends one command and wraps the reply as the node's only output.
#pragma once

#include <memory>
#include <string>

#include "async/task.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/redis/backend.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::redis {

inline constexpr std::string_view kCategory = "redis";

using Backend = std::shared_ptr<const RedisBackend>;

std::unique_ptr<catalogue::Factory> command_node_factory(Backend backend);
std::unique_ptr<catalogue::Factory> pubsub_node_factory(Backend backend);
std::unique_ptr<catalogue::Factory> stream_node_factory(Backend backend);

// {"result": reply}, or the store's failure unchanged.
async::Task<workflow::NodeResult> run_redis_command(const RedisBackend& backend, std::string command,
                                                    core::Array args);

}  // namespace verided::nodes::redis
