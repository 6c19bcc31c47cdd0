/*
 * Sends the family's commands to the store and registers its three factories over one shared
 * in-process keyspace. Each factory is wrapped so that settings naming a server are refused, then
 * filed. At run time the nodes come back through `run_redis_command`, which awaits the store and
 * wraps its reply.
 */
#include "nodes/redis/redis_nodes.hpp"

#include "core/result_try.hpp"
#include "nodes/in_process_store.hpp"
#include "nodes/redis/internal/redis_common.hpp"

namespace verided::nodes::redis {

async::Task<workflow::NodeResult> run_redis_command(const RedisBackend& backend, std::string command,
                                                    core::Array args) {
  VERIDED_CO_TRY(reply, co_await backend.execute(std::move(command), std::move(args)));
  co_return core::ValueMap{{"result", std::move(*reply)}};
}

namespace {

// The settings that would name a Redis server; the family's nodes refuse them when made.
constexpr std::string_view kServerKeys[] = {"url", "redis_url", "uri", "host", "port", "password", "username", "db",
                                            "connection_string", "ssl", "tls"};

std::unique_ptr<workflow::NodeFactory> in_process(std::unique_ptr<workflow::NodeFactory> factory) {
  return std::make_unique<InProcessStoreFactory>(
      std::move(factory), InProcessStore{kServerKeys, "an in-process keyspace", "a Redis server"});
}

}  // namespace

void register_redis_nodes(workflow::NodeRegistry& registry) {
  // Each factory copies this pointer, so what one node publishes another can fetch. The results
  // below are discarded, so a refused name does not stop the later registrations.
  const Backend store = std::make_shared<const InMemoryRedis>();
  (void)registry.register_factory(in_process(command_node_factory(store)));
  (void)registry.register_factory(in_process(pubsub_node_factory(store)));
  (void)registry.register_factory(in_process(stream_node_factory(store)));
}

}  // namespace verided::nodes::redis
