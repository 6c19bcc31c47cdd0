// TenantAssignmentNode and GDPRComplianceNode over their process-wide registries: the
// operations' round trips, pair keys that a naive join would merge, erasure of consents
// only, and the refusals. Each test uses user ids of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/uuid.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/enterprise_registries.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::enterprise {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Registry state outlives a single test and nothing here clears it, so tests stay apart by
// prefixing their ids. The prefix sits in this base class because base members are initialised
// before those of a derived fixture, whose initialisers already call fresh().
class RegistryNodeTest : public ::testing::Test {
 protected:
  // A refused run is reported with its error text, but the test goes on with an empty map.
  // Expected refusals go through run() and error_of() instead.
  ValueMap ok(const workflow::Node& node, ValueMap inputs) const {
    auto out = run(node, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  std::string fresh(std::string_view name) const { return prefix_ + std::string(name); }

  std::string prefix_ = core::Uuid::new_v4().to_string() + "/";
};

class TenantAssignmentTest : public RegistryNodeTest {
 protected:
  ValueMap tenant(ValueMap inputs) const { return ok(*node_, std::move(inputs)); }

  // Keep this order: node_ is built from *factory_, and members are destroyed in reverse, so the
  // node goes before the factory that made it.
  std::unique_ptr<workflow::NodeFactory> factory_ = tenant_assignment_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
  std::string user_ = fresh("u1");
};

TEST_F(TenantAssignmentTest, AssignReadListAndRevoke) {
  // The whole map is compared, so outputs this operation does not fill must still be present with
  // neutral values: an empty user_tenants and isolation_valid false. With no role_in_tenant given,
  // the role becomes "member".
  EXPECT_EQ(tenant({{"operation", "assign"}, {"user_id", user_}, {"tenant_id", "t1"}}),
            (ValueMap{{"assigned", true},
                      {"tenant", ValueMap{{"tenant_id", "t1"}, {"user_id", user_}, {"role", "member"}}},
                      {"user_tenants", Array{}},
                      {"isolation_valid", false}}));
  // Assigning the same pair again replaces its role: the listing further down shows t1 once, as
  // admin, with no member entry beside it.
  tenant({{"operation", "assign"}, {"user_id", user_}, {"tenant_id", "t1"}, {"role_in_tenant", "admin"}});
  tenant({{"operation", "assign"}, {"user_id", user_}, {"tenant_id", "t2"}});
  // A role of another kind is refused, never recorded as the default "member".
  EXPECT_EQ(error_of(run(*node_, {{"operation", "assign"}, {"user_id", Value(user_)}, {"tenant_id", "t3"},
                                  {"role_in_tenant", 7}})),
            "invalid input 'role_in_tenant': expected a string, got an integer (value not shown)");

  const ValueMap got = tenant({{"operation", "get_tenant"}, {"user_id", user_}, {"tenant_id", "t1"}});
  EXPECT_EQ(*got.find("assigned"), Value(true));
  const ValueMap& record = got.find("tenant")->as_object();
  EXPECT_EQ(*record.find("role"), Value("admin"));
  EXPECT_TRUE(record.find("assigned_at")->is_integer());

  const ValueMap listed = tenant({{"operation", "list_tenants"}, {"user_id", user_}});
  // assigned and tenant describe one pair of user and tenant. A listing has no such pair, so they
  // are false and null although the user belongs to two tenants.
  EXPECT_EQ(*listed.find("assigned"), Value(false));
  EXPECT_EQ(*listed.find("tenant"), Value());
  std::vector<std::string> roles;
  for (const Value& a : listed.find("user_tenants")->as_array())
    roles.push_back(std::string(a.as_object().find("tenant_id")->as_string().view()) + "=" +
                    std::string(a.as_object().find("role")->as_string().view()));
  std::sort(roles.begin(), roles.end());
  // t3 is absent, which shows that the refused assign above recorded nothing.
  EXPECT_EQ(roles, (std::vector<std::string>{"t1=admin", "t2=member"}));

  const ValueMap revoke{{"operation", "revoke"}, {"user_id", user_}, {"tenant_id", "t1"}};
  EXPECT_EQ(*tenant(revoke).find("tenant"),
            Value(ValueMap{{"tenant_id", "t1"}, {"user_id", user_}, {"revoked", true}}));
  // Revoking a pair that is already gone still succeeds, and assigned is true even then. The
  // difference shows in revoked: true the first time, false now.
  const ValueMap again = tenant(revoke);
  EXPECT_EQ(*again.find("assigned"), Value(true));
  EXPECT_EQ(*again.find("tenant")->as_object().find("revoked"), Value(false));
  const ValueMap gone = tenant({{"operation", "get_tenant"}, {"user_id", user_}, {"tenant_id", "t1"}});
  EXPECT_EQ(*gone.find("assigned"), Value(false));
  EXPECT_EQ(*gone.find("tenant"), Value());
}

TEST_F(TenantAssignmentTest, PairsWithSeparatorsStayDistinct) {
  // Joined with a colon, both pairs would give one key: user "a:b" with tenant "c" and user "a"
  // with tenant "b:c" each end in "a:b:c". The lookup must miss, so the registry has to keep the
  // two parts apart.
  tenant({{"operation", "assign"}, {"user_id", user_ + "a:b"}, {"tenant_id", "c"}});
  const ValueMap other = tenant({{"operation", "get_tenant"}, {"user_id", user_ + "a"}, {"tenant_id", "b:c"}});
  EXPECT_EQ(*other.find("assigned"), Value(false));
}

TEST_F(TenantAssignmentTest, IsolationFollowsTheResourceOwner) {
  const std::string resource = fresh("doc");
  const auto check = [&](std::string_view tenant_id) {
    return tenant({{"operation", "check_isolation"}, {"resource_id", resource}, {"tenant_id", tenant_id}});
  };
  // The resource has no owner yet. That is a failed check, not an error, and tenant merely echoes
  // the pair that was asked about.
  EXPECT_EQ(check("t1"), (ValueMap{{"assigned", false},
                                   {"tenant", ValueMap{{"resource_id", resource}, {"tenant_id", "t1"}}},
                                   {"user_tenants", Array{}},
                                   {"isolation_valid", false}}));
  record_tenant_resource(resource, "t1");
  EXPECT_EQ(*check("t1").find("isolation_valid"), Value(true));
  // Tenant ids are compared with their letter case, unlike operation names: "T1" is not the owner
  // "t1".
  EXPECT_EQ(*check("T1").find("isolation_valid"), Value(false));
}

TEST_F(TenantAssignmentTest, RefusalsNameTheFirstMissingInput) {
  const std::string bad_op =
      "invalid input 'operation': expected one of \"assign\", \"revoke\", \"get_tenant\", \"list_tenants\", \"check_isolation\", got \"Asign\" (did you mean \"assign\"?)";
  // The rows pin the order of the checks. The operation comes first; "Assign" gets past it, so
  // letter case is ignored there, and with both ids absent user_id is named before tenant_id. A
  // value of the wrong type is refused without being shown.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"user_id", "u"}}, "missing required input: operation"},
      {{{"operation", "Asign"}}, bad_op},
      {{{"operation", "Assign"}}, "missing required input: user_id"},
      {{{"operation", "assign"}, {"user_id", 5}, {"tenant_id", "t"}},
       "invalid input 'user_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "revoke"}, {"user_id", "u"}}, "missing required input: tenant_id"},
      {{{"operation", "get_tenant"}, {"tenant_id", "t"}}, "missing required input: user_id"},
      {{{"operation", "list_tenants"}}, "missing required input: user_id"},
      {{{"operation", "check_isolation"}, {"tenant_id", "t"}}, "missing required input: resource_id"},
      {{{"operation", "check_isolation"}, {"resource_id", "r"}}, "missing required input: tenant_id"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node_, inputs)), message) << inputs.debug();
}

class GdprComplianceTest : public RegistryNodeTest {
 protected:
  // extra is a copy, so filling it in leaves the caller's map alone. The fixture's user is added
  // only when the caller named none, which lets a test act for another user.
  ValueMap gdpr(std::string_view operation, ValueMap extra = {}) const {
    extra.insert("operation", operation);
    if (!extra.contains("user_id")) extra.insert("user_id", user_);
    return ok(*node_, std::move(extra));
  }
  // The reference points into out. A temporary may be passed if the result is used within the same
  // statement; otherwise keep the output in a variable or copy the result.
  const ValueMap& result(const ValueMap& out) const { return out.find("result")->as_object(); }

  std::unique_ptr<workflow::NodeFactory> factory_ = gdpr_compliance_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
  std::string user_ = fresh("subject");
};

TEST_F(GdprComplianceTest, ConsentsAreCheckedGrantedAndAudited) {
  EXPECT_EQ(error_of(run(*node_, {{"operation", "consent_check"}, {"user_id", Value(user_)}, {"consent_type", 9}})),
            "invalid input 'consent_type': expected a string, got an integer (value not shown)");
  // Without a consent_type the check is made for "general". Finding no consent is a successful run
  // whose compliant output is false.
  EXPECT_EQ(gdpr("consent_check"),
            (ValueMap{{"result", ValueMap{{"user_id", user_}, {"consent_type", "general"}, {"has_consent", false}}},
                      {"compliant", false},
                      {"actions_taken", Array{"consent_verified"}}}));
  const ValueMap granted = gdpr("grant_consent", {{"consent_type", "marketing"}});
  EXPECT_EQ(*granted.find("compliant"), Value(true));
  EXPECT_TRUE(result(granted).find("timestamp")->is_integer());
  EXPECT_EQ(*granted.find("actions_taken"), Value(Array{"consent_recorded"}));
  EXPECT_EQ(*result(gdpr("consent_check", {{"consent_type", "marketing"}})).find("has_consent"), Value(true));

  const ValueMap trail = gdpr("audit_trail");
  // The three entries are the general check, the marketing grant and the marketing check. The
  // refused call at the top left none, or there would be four.
  EXPECT_EQ(*result(trail).find("entry_count"), Value(3));
  std::vector<std::string> details;
  for (const Value& e : result(trail).find("entries")->as_array()) {
    EXPECT_EQ(e.as_object().size(), 4u);
    details.emplace_back(e.as_object().find("details")->as_string().view());
  }
  std::sort(details.begin(), details.end());
  EXPECT_EQ(details, (std::vector<std::string>{"Checked consent for general: false", "Checked consent for marketing: true",
                                               "Consent granted for marketing"}));
  EXPECT_EQ(*result(gdpr("audit_trail")).find("entry_count"), Value(3));  // reading appends nothing
}

TEST_F(GdprComplianceTest, ErasureRemovesConsentsOnlyAndPortabilityExportsTheRest) {
  gdpr("grant_consent", {{"consent_type", "a"}});
  gdpr("grant_consent", {{"consent_type", "b"}});
  gdpr("grant_consent", {{"consent_type", "b"}});  // refreshes, no second record
  const ValueMap request = gdpr("data_subject_request", {{"request_type", "deletion"}});
  EXPECT_EQ(*request.find("actions_taken"), Value(Array{"dsar_created", "audit_logged"}));
  EXPECT_EQ(*result(request).find("status"), Value("pending"));
  // This call also creates the second of the two requests counted below, and shows that
  // request_type may be left out.
  EXPECT_NE(*result(gdpr("data_subject_request")).find("request_id"), *result(request).find("request_id"));

  // This is a copy because gdpr() returns a temporary and result() points into it; a reference
  // would dangle after this statement.
  const ValueMap exported = result(gdpr("data_portability"));
  EXPECT_EQ(*exported.find("format"), Value("json"));
  const ValueMap& data = exported.find("data")->as_object();
  EXPECT_EQ(data.find("consents")->as_array().size(), 2u);
  EXPECT_EQ(data.find("data_subject_requests")->as_array().size(), 2u);

  const ValueMap erased = gdpr("right_to_erasure");
  EXPECT_EQ(erased, (ValueMap{{"result", ValueMap{{"user_id", user_}, {"records_removed", 2}, {"erasure_confirmed", true}}},
                              {"compliant", true},
                              {"actions_taken", Array{"consent_records_removed", "erasure_confirmed", "audit_logged"}}}));
  EXPECT_EQ(*result(gdpr("right_to_erasure")).find("records_removed"), Value(0));
  const ValueMap exported_after = gdpr("data_portability");
  const ValueMap& after = result(exported_after).find("data")->as_object();
  EXPECT_TRUE(after.find("consents")->as_array().empty());
  EXPECT_EQ(after.find("data_subject_requests")->as_array().size(), 2u);  // requests stay
  std::vector<std::string> operations;
  const ValueMap trail = gdpr("audit_trail");
  for (const Value& e : result(trail).find("entries")->as_array()) {
    const ValueMap& entry = e.as_object();
    operations.emplace_back(entry.find("operation")->as_string().view());
    // The two erasures removed 2 and 0 records. Either text is accepted for either entry, so the
    // order of the trail does not matter.
    if (operations.back() == "right_to_erasure") {
      const auto details = entry.find("details")->as_string().view();
      EXPECT_TRUE(details == "Erasure completed: removed 2 consent record(s)" ||
                  details == "Erasure completed: removed 0 consent record(s)");
    }
  }
  // Erasure leaves the audit trail in place, and the trail counts calls, not records: the repeated
  // grant for "b" makes three entries for two stored consents.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "grant_consent"), 3);
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "right_to_erasure"), 2);
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "data_portability"), 2);
}

TEST_F(GdprComplianceTest, PairsWithSeparatorsStayDistinctAndRefusalsAppendNothing) {
  // Without the prefix, both pairs would join to "a:b:c". Neither call names user_ itself, so
  // their audit entries stay out of the trail that must be empty at the end.
  gdpr("grant_consent", {{"user_id", user_ + "a:b"}, {"consent_type", "c"}});
  EXPECT_EQ(*result(gdpr("consent_check", {{"user_id", user_ + "a"}, {"consent_type", "b:c"}})).find("has_consent"),
            Value(false));
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"user_id", user_}}, "missing required input: operation"},
      {{{"operation", "Consent_Check"}}, "missing required input: user_id"},
      {{{"operation", "consent_check"}, {"user_id", 3}},
       "invalid input 'user_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "Consent_Chek"}, {"user_id", user_}},
       "invalid input 'operation': expected one of \"consent_check\", \"grant_consent\", \"data_subject_request\", \"right_to_erasure\", \"data_portability\", \"audit_trail\", got \"Consent_Chek\" (did you mean \"consent_check\"?)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node_, inputs)), message) << inputs.debug();
  // The first and last rows carry user_, so a count of zero shows that refusals write no entry. A
  // user without entries gets an empty trail, not an error.
  EXPECT_EQ(*result(gdpr("audit_trail")).find("entry_count"), Value(0));
}

}  // namespace
}  // namespace verided::nodes::enterprise
