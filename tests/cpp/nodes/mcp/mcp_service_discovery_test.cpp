// MCPServiceDiscoveryNode over the process-wide registry: registration, discovery by
// capability and health, listing, health verdicts and the input errors. Each test names its
// capabilities uniquely, since the registry is shared by the whole process.
#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "nodes/mcp/mcp_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::mcp {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Drives the discovery node through its operations and checks the outputs and the exact error
// texts. Each test registers services, keeps the ids the node assigned and then queries by
// capability, so results depend on the registry and not on the node object. Because records stay
// in the registry between tests, names are made unique with a tag and the full listing is only
// searched for known ids.
class DiscoveryTest : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::NodeFactory> factory = mcp_service_discovery_factory();
  std::unique_ptr<workflow::Node> node = make_node(*factory);
  // The registry outlives the test: capabilities carry a tag of their own per test.
  const std::string tag = core::Uuid::new_v4().to_string();
  // Exact expectations about who is found hold only for names built here, since a bare name could
  // also match services of other tests.
  std::string cap(std::string_view name) const { return std::string(name) + "-" + tag; }

  std::string register_service(std::string name, std::vector<Value> capabilities) {
    // The service_id passed along is a decoy: callers check that the node assigns an id of its
    // own.
    auto out = run(*node, {{"operation", "register"},
                           {"service_name", Value::from_string(std::move(name))},
                           {"service_endpoint", "stdio://python3/x"},
                           {"capabilities", Value(core::Array(capabilities.begin(), capabilities.end()))},
                           {"service_id", "ignored"}});
    EXPECT_TRUE(out.has_value()) << error_of(out);
    EXPECT_TRUE(out->find("registered")->as_bool());
    return std::string(out->find("service_id")->as_string().view());
  }
  workflow::NodeResult discover(ValueMap filter) {
    return run(*node, {{"operation", "discover"}, {"filter", Value(std::move(filter))}});
  }
  // Keeps the order of the services output. The result must be a successful one, because it is
  // dereferenced without a check.
  std::vector<std::string> ids_of(const workflow::NodeResult& out) {
    std::vector<std::string> ids;
    for (const Value& s : *out->find("services")->if_array())
      ids.emplace_back(s.if_object()->find("service_id")->as_string().view());
    return ids;
  }
  void set_health(const std::string& id, std::optional<Value> verdict) {
    ValueMap in{{"operation", "health_check"}, {"service_id", Value::from_str(id)}};
    // Without a verdict the filter is left out altogether, which is a different input from a
    // filter holding null.
    if (verdict) in.insert("filter", Value(ValueMap{{"healthy", *verdict}}));
    auto out = run(*node, std::move(in));
    // ASSERT is possible here because the function returns void. It ends only this helper, and the
    // calling test carries on.
    ASSERT_TRUE(out.has_value()) << error_of(out);
  }
};

TEST_F(DiscoveryTest, RegisteredServicesAreFoundByExactCapability) {
  const std::string id =
      register_service("search", {Value::from_string(cap("disc-search")), Value::from_string(cap("disc-index"))});
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(id, "ignored");
  auto found = discover(ValueMap{{"capability", Value::from_string(cap("disc-search"))}});
  ASSERT_TRUE(found.has_value()) << error_of(found);
  // The comparison is with the complete list, so one extra match from elsewhere in the registry
  // would fail it.
  EXPECT_EQ(ids_of(found), std::vector<std::string>{id});
  const ValueMap& best = *found->find("best_match")->if_object();
  // Capabilities come back in the order of registration: search stays before index, so they are
  // not sorted.
  EXPECT_EQ(best.find("capabilities")->debug(),
            "Array([String(\"" + cap("disc-search") + "\"), String(\"" + cap("disc-index") + "\")])");
  // Discovery leaves the registration time out, whereas the list operation includes it.
  EXPECT_EQ(best.find("registered_at"), nullptr);
  // Outputs that belong to other operations are still present, with empty or false values.
  EXPECT_TRUE(found->find("service_id")->as_string().empty());
  EXPECT_FALSE(found->find("registered")->as_bool());
  // Only the first letter differs in case, which is enough for no match.
  EXPECT_TRUE(ids_of(discover(ValueMap{{"capability", Value::from_string(cap("Disc-search"))}})).empty());
  auto none = discover(ValueMap{{"capability", Value::from_string(cap("disc-absent"))}});
  // With no match the output exists and is null, so a reader of it has to test for null rather
  // than for absence.
  EXPECT_TRUE(none->find("best_match")->is_null());
}

TEST_F(DiscoveryTest, HealthVerdictsHideAndRestoreServices) {
  const std::string a = register_service("a", {Value::from_string(cap("disc-health"))});
  const std::string b = register_service("b", {Value::from_string(cap("disc-health"))});
  set_health(a, Value(false));
  const Value health = Value::from_string(cap("disc-health"));
  // No healthy_only is given, so hiding unhealthy services is the default.
  EXPECT_EQ(ids_of(discover(ValueMap{{"capability", health}})), std::vector<std::string>{b});
  auto all = ids_of(discover(ValueMap{{"capability", health}, {"healthy_only", false}}));
  // Only the number is checked; the order of the two services is left open.
  EXPECT_EQ(all.size(), 2u);
  set_health(a, Value("false"));  // not a boolean: no verdict, healthy
  EXPECT_EQ(ids_of(discover(ValueMap{{"capability", health}})).size(), 2u);

  // The listing spans the whole process and may hold services of other tests, so the loop looks
  // for one known id and ignores the rest.
  auto listed = run(*node, {{"operation", "list"}});
  ASSERT_TRUE(listed.has_value());
  // Without this flag the test would pass when the service is missing from the listing, since the
  // checks in the loop would not run.
  bool seen = false;
  for (const Value& s : *listed->find("services")->if_array()) {
    const ValueMap& m = *s.if_object();
    if (m.find("service_id")->as_string().view() != a) continue;
    seen = true;
    EXPECT_NE(m.find("registered_at"), nullptr);
    EXPECT_EQ(m.find("metadata"), nullptr);
  }
  EXPECT_TRUE(seen);
  // Listing chooses no service, even when there are some to choose from.
  EXPECT_TRUE(listed->find("best_match")->is_null());
}

TEST_F(DiscoveryTest, DeregisterReportsWhetherARecordWasLeft) {
  const std::string id = register_service("gone", {Value::from_string(cap("disc-gone"))});
  auto first = run(*node, {{"operation", "deregister"}, {"service_id", Value::from_str(id)}});
  EXPECT_FALSE(first->find("registered")->as_bool());
  // Removing the same id again is expected to return outputs, unlike a health check on an unknown
  // id, which is an error.
  auto second = run(*node, {{"operation", "deregister"}, {"service_id", Value::from_str(id)}});
  EXPECT_TRUE(second->find("registered")->as_bool());
  // With healthy_only off an unhealthy record would still show up, so an empty result means that
  // the record is gone and not merely hidden.
  EXPECT_TRUE(
      ids_of(discover(ValueMap{{"capability", Value::from_string(cap("disc-gone"))}, {"healthy_only", false}})).empty());
}

TEST_F(DiscoveryTest, BadInputsFailWithTheirErrors) {
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  // Empty strings count as missing for the name, the endpoint and the id. Health-Check passes the
  // operation check despite its capitals and hyphen, so its error is about the absent id, while
  // Lst is refused with a suggestion. Among missing members the name is reported before the
  // endpoint.
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", Value(3)}}, "invalid input 'operation': expected a string, one of \"register\", \"deregister\", \"discover\", \"list\", \"health_check\", got an integer (value not shown)"},
      {{{"operation", "Lst"}}, "invalid input 'operation': expected one of \"register\", \"deregister\", \"discover\", \"list\", \"health_check\", got \"Lst\" (did you mean \"list\"?)"},
      {{{"operation", "Health-Check"}}, "missing required input: service_id"},
      {{{"operation", "register"}, {"service_name", ""}}, "missing required input: service_name"},
      {{{"operation", "register"}, {"service_name", "n"}, {"service_endpoint", ""}},
       "missing required input: service_endpoint"},
      {{{"operation", "deregister"}, {"service_id", ""}}, "missing required input: service_id"},
      {{{"operation", "health_check"}}, "missing required input: service_id"},
      // A capability that is no string is refused, never dropped from the service's list.
      {{{"operation", "register"},
        {"service_name", "s"},
        {"service_endpoint", "stdio://python3/x"},
        {"capabilities", core::Array{Value("a"), Value(7)}}},
       "invalid input 'capabilities[1]': expected a string, got an integer (value not shown)"},
      {{{"operation", "health_check"}, {"service_id", "no-such-id"}},
       "node execution failed: service not found: no-such-id"},
  };
  // The whole text is compared, so rewording a message means changing its case here. All cases
  // share one node, and a failed call must not affect the next.
  for (const Case& c : cases) EXPECT_EQ(error_of(run(*node, c.inputs)), c.error) << c.inputs.debug();
}

}  // namespace
}  // namespace verided::nodes::mcp
