// What the SQL node tests share: the three node types made through their factories, a
// context that carries a pool registry of the test's own (and, when asked, a resource
// registry), the three real databases as connection strings, and a helper that connects a
// pool under a key and disconnects it at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nodes/node_sql.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/sql_test_support.hpp"
#include "workflow/resource_registry.hpp"

namespace verided::nodes::sql_nodes::testing {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using sql::testing::unique_name;

inline workflow::ExecutionContext context_with(std::shared_ptr<const node_sql::SqlPoolRegistry> registry,
                                               std::shared_ptr<workflow::ResourceRegistry> resources = nullptr) {
  workflow::ExecutionContext ctx{"run-sql", "node-sql"};
  auto extensions = std::make_shared<workflow::ExtensionMap>();
  extensions->set(typeid(node_sql::SqlPoolRegistry), registry);
  ctx.extensions = std::move(extensions);
  ctx.resources = std::move(resources);
  return ctx;
}

// A pool registry of the test's own, and the nodes run against it.
class SqlNodes {
 public:
  explicit SqlNodes(std::size_t capacity = node_sql::kDefaultRegistryCapacity,
                    std::shared_ptr<workflow::ResourceRegistry> resources = nullptr)
      : registry_(std::make_shared<const node_sql::SqlPoolRegistry>(capacity)), resources_(std::move(resources)) {}
  ~SqlNodes() {
    for (const auto& key : connected_) (void)disconnect(key);
  }

  workflow::ExecutionContext ctx() const { return context_with(registry_, resources_); }
  const node_sql::SqlPoolRegistry& registry() const { return *registry_; }

  workflow::NodeResult connection(const ValueMap& config, std::string_view action) {
    auto node = make_node(*database_connection_factory(), config);
    if (const Value* key = config.find("pool_key"); key && key->is_string() && action == "connect")
      connected_.push_back(key->as_string().str());
    return nodes::testing::run(*node, ValueMap{{"action", action}}, ctx());
  }

  // Connects `url` under a new key; the test fails when it cannot.
  std::string connect(const std::string& url, std::int64_t max_connections = 1, ValueMap extra = {}) {
    std::string key = unique_name("pool");
    ValueMap config = std::move(extra);
    config.insert("connection_string", url);
    config.insert("pool_key", key);
    config.insert("max_connections", max_connections);
    auto r = connection(config, "connect");
    EXPECT_TRUE(r.has_value()) << error_of(r);
    return key;
  }

  workflow::NodeResult disconnect(const std::string& key) {
    return connection(ValueMap{{"pool_key", key}}, "disconnect");
  }

  workflow::NodeResult query(const std::string& pool, std::string sql, Value params = Value(),
                             ValueMap config = {}) {
    auto node = make_node(*sql_query_factory(), std::move(config));
    ValueMap inputs{{"pool", pool}, {"query", Value(sql)}};
    if (!params.is_null()) inputs.insert("params", std::move(params));
    return nodes::testing::run(*node, std::move(inputs), ctx());
  }

  // The rows of a statement that must succeed.
  core::Array rows(const std::string& pool, std::string sql, Value params = Value()) {
    auto r = query(pool, std::move(sql), std::move(params));
    EXPECT_TRUE(r.has_value()) << error_of(r);
    return r ? (*r->find("rows")).as_array() : core::Array{};
  }

  workflow::NodeResult transaction(ValueMap inputs, ValueMap config = {}) {
    auto node = make_node(*sql_transaction_factory(), std::move(config));
    return nodes::testing::run(*node, std::move(inputs), ctx());
  }

 private:
  std::shared_ptr<const node_sql::SqlPoolRegistry> registry_;
  std::shared_ptr<workflow::ResourceRegistry> resources_;
  std::vector<std::string> connected_;
};

inline std::string sqlite_file_url(const sql::testing::TempDir& dir) {
  return "sqlite://" + dir.file("nodes.db") + "?mode=rwc";
}

}  // namespace verided::nodes::sql_nodes::testing
