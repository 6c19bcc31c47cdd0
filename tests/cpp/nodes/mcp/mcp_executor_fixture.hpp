// Shared by the executor node tests: registers services in the process-wide registry
// through the discovery node and runs the executor node.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "nodes/mcp/mcp_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::mcp::testing_support {

// Gives executor tests a way to fill the process-wide registry and run the executor on it.
// Registration and health changes go through one discovery node kept for the test, while each
// execution builds a fresh executor node from its configuration. The registry is the only link
// between them: the id returned by registration is what later calls pass on.
class ExecutorTest : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::NodeFactory> discovery_factory = mcp_service_discovery_factory();
  std::unique_ptr<workflow::NodeFactory> executor_factory = enterprise_mcp_executor_factory();
  std::unique_ptr<workflow::Node> discovery = nodes::testing::make_node(*discovery_factory);

  // The registry outlives the test: capabilities carry a tag of their own per test.
  const std::string tag = core::Uuid::new_v4().to_string();

  std::string register_service(const std::string& endpoint, std::vector<std::string> capabilities) {
    core::Array caps;
    // The tag is appended to each capability, so failover cannot pick a service left by another
    // test.
    for (auto& c : capabilities) caps.push_back(core::Value::from_string(c + "-" + tag));
    auto out = nodes::testing::run(*discovery, {{"operation", "register"},
                                                {"service_name", "svc"},
                                                {"service_endpoint", core::Value::from_str(endpoint)},
                                                {"capabilities", core::Value(std::move(caps))}});
    EXPECT_TRUE(out.has_value()) << nodes::testing::error_of(out);
    return std::string(out->find("service_id")->as_string().view());
  }

  void mark_unhealthy(const std::string& id) {
    // Despite the operation's name, the verdict is supplied by the caller in the filter.
    auto out = nodes::testing::run(*discovery, {{"operation", "health_check"},
                                                {"service_id", core::Value::from_str(id)},
                                                {"filter", core::Value(core::ValueMap{{"healthy", false}})}});
    EXPECT_TRUE(out.has_value()) << nodes::testing::error_of(out);
  }

  workflow::NodeResult execute(core::ValueMap inputs, core::ValueMap config = {}) {
    // A new node per call keeps one execution's configuration out of the next.
    auto node = nodes::testing::make_node(*executor_factory, std::move(config));
    return nodes::testing::run(*node, std::move(inputs));
  }
};

}  // namespace verided::nodes::mcp::testing_support
