// ComplianceCheckNode, ThreatDetectionNode (with the process-wide rate tracker) and
// BehaviorAnalysisNode: rules, scores, levels and configuration fallbacks.
#include <cmath>
#include <gtest/gtest.h>

#include "nodes/security/request_rate_tracker.hpp"
#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using namespace security::testing;

Array texts(std::initializer_list<const char*> items) {
  Array out;
  for (const char* item : items) out.push_back(Value(item));
  return out;
}

class ComplianceCheckNode : public ::testing::Test {
 protected:
  workflow::NodeResult check(ValueMap data, Array regulations) {
    return run(*node_, ValueMap{{"data", std::move(data)}, {"regulations", std::move(regulations)}});
  }
  static double score(const workflow::NodeResult& r) { return r ? r->find("compliance_score")->as_float() : -1; }
  static std::size_t violations(const workflow::NodeResult& r) {
    return r ? r->find("violations")->as_array().size() : 999;
  }
  std::unique_ptr<workflow::NodeFactory> factory_ = compliance_check_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(ComplianceCheckNode, AppliesTheRuleCatalogueAndScores) {
  const auto gdpr = check({{"email", "a@b.c"}}, texts({"gdpr"}));
  ASSERT_TRUE(gdpr) << error_of(gdpr);
  EXPECT_EQ(*gdpr->find("violations"),
            Value(texts({"GDPR Art. 6: PII data present without consent tracking",
                         "GDPR Art. 5(1)(b): No processing purpose specified for PII data",
                         "GDPR Art. 5(1)(e): No data retention period specified"})));
  EXPECT_EQ(gdpr->find("recommendations")->as_array()[0], Value("Add consent_given field with timestamp to track data subject consent"));
  EXPECT_EQ(score(gdpr), 0.0);
  EXPECT_FALSE(gdpr->find("compliant")->as_bool());
  // Values are never read.
  const auto satisfied = check({{"email", "x"}, {"consent", false}, {"purpose", nullptr}, {"expires_at", 1}}, texts({"gdpr"}));
  EXPECT_TRUE(satisfied->find("compliant")->as_bool());
  EXPECT_EQ(score(satisfied), 1.0);
  EXPECT_NEAR(score(check({{"revenue", 1}}, texts({"sox"}))), 1.0 / 3.0, 1e-12);
  EXPECT_EQ(score(check({}, texts({"gdpr", "hipaa", "sox"}))), 1.0);
  EXPECT_EQ(violations(check({{"ssn", "x"}}, texts({"gdpr", "hipaa"}))), 6u);
  // Listed twice: texts doubled, score unchanged.
  const auto twice = check({{"email", "x"}}, texts({"gdpr", "gdpr"}));
  EXPECT_EQ(violations(twice), 6u);
  EXPECT_EQ(score(twice), 0.0);
}

TEST_F(ComplianceCheckNode, FindsCardNumbersAnywhereInTheRecord) {
  const auto nested = check({{"order", ValueMap{{"note", "paid with 4111-1111-1111-1111"}}}}, texts({"pci_dss"}));
  EXPECT_EQ(*nested->find("violations"), Value(texts({"PCI DSS 3.4: PAN data found in plain text"})));
  EXPECT_NEAR(score(nested), 2.0 / 3.0, 1e-12);
  EXPECT_EQ(violations(check({{"n", std::int64_t{4111111111111111}}}, texts({"pci_dss"}))), 1u);
  EXPECT_EQ(violations(check({{"n", "41111111111111112"}}, texts({"pci_dss"}))), 0u);
  EXPECT_EQ(violations(check({{"n", "4111111111111111x"}}, texts({"pci_dss"}))), 0u);
  EXPECT_EQ(violations(check({{"card_number", "x"}, {"encryption", false}}, texts({"pci_dss"}))), 0u);
  EXPECT_EQ(*check({{"card_number", "x"}}, texts({"pci_dss"}))->find("violations"),
            Value(texts({"PCI DSS 3.4: No encryption indicator for stored cardholder data"})));
  EXPECT_EQ(violations(check({{"cvc", 1}}, texts({"pci_dss"}))), 1u);
}

TEST_F(ComplianceCheckNode, RefusesBadInputsWithoutPartialResults) {
  EXPECT_EQ(violations(check({}, texts({"gdpr", "GDPR", "PCI-DSS"}))), violations(check({}, texts({"gdpr", "gdpr", "pci_dss"}))));
  EXPECT_EQ(error_of(check({}, texts({"gdpr", "GDRP"}))),
            "invalid input 'regulations[1]': expected one of \"gdpr\", \"pci_dss\", \"hipaa\", \"sox\", got \"GDRP\" "
            "(did you mean \"gdpr\"?)");
  EXPECT_EQ(error_of(check({}, Array{Value("gdpr"), Value(1)})),
            "invalid input 'regulations[1]': expected a string, one of \"gdpr\", \"pci_dss\", \"hipaa\", \"sox\", got "
            "an integer (value not shown)");
  EXPECT_EQ(error_of(check({}, Array{})),
            "invalid input 'regulations': expected at least one of \"gdpr\", \"pci_dss\", \"hipaa\", \"sox\", got an "
            "empty array");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"data", ValueMap{}}, {"regulations", "gdpr"}})),
            "invalid input 'regulations': expected an array of strings, each one of \"gdpr\", \"pci_dss\", \"hipaa\", "
            "\"sox\", got a string (value not shown)");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"data", ValueMap{}}})), "missing required input: regulations");
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"data", Array{}}, {"regulations", Array{}}})),
            "invalid input 'data': expected an object, got an array (value not shown)");
}

workflow::NodeResult threat(const workflow::Node& node, ValueMap request, std::optional<Array> checks = {}) {
  ValueMap in{{"request_data", std::move(request)}};
  if (checks) in.insert("check_types", std::move(*checks));
  return run(node, std::move(in));
}

TEST(ThreatDetectionNode, ScoresIndicatorsIntoLevels) {
  auto factory = threat_detection_factory();
  auto node = make_node(*factory, ValueMap{{"rate_threshold", 1000000}});
  struct Case {
    ValueMap request;
    std::optional<Array> checks;
    double score;
    const char* level;
    const char* action;
  };
  const Case cases[] = {
      {{}, texts({"ip_reputation"}), 0.2, "low", "monitor"},
      {{{"ip", "203.0.113.7"}}, std::nullopt, 0.35, "medium", "challenge"},
      {{{"path", "/login?u=' OR 1=1"}}, texts({"ip_reputation", "attack_patterns"}), 0.5, "high", "block"},
      {{{"ip", "8.8.8.8"}, {"body", "' or 1=1"}}, texts({"attack_patterns"}), 0.3, "medium", "challenge"},
      {{{"ip", "8.8.8.8"}, {"path", "/a union"}, {"body", "select b"}}, texts({"attack_patterns"}), 0.3, "medium",
       "challenge"},
      {{{"ip", "10.0.0.3"}}, texts({"IP-Reputation"}), 0.2, "low", "monitor"},
      {{{"ip", "127.x"}}, texts({"ip_reputation"}), 0.2, "low", "monitor"},
      {{{"ip", "::1"}}, texts({"ip_reputation", "geo_anomaly"}), 0.0, "none", "allow"},
      {{{"ip", "198.51.100.1"}, {"path", "../etc/passwd <script>"}, {"body", "; ls && curl"}}, std::nullopt, 1.0,
       "critical", "ban"},
  };
  for (const Case& c : cases) {
    const auto r = threat(*node, c.request, c.checks);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_NEAR(r->find("score")->as_float(), c.score, 1e-12) << c.request.debug();
    EXPECT_EQ(text_of(r, "threat_level"), c.level) << c.request.debug();
    EXPECT_EQ(text_of(r, "recommended_action"), c.action) << c.request.debug();
  }
  const auto xss = threat(*node, {{"ip", "8.8.8.8"}, {"body", "<script>alert(1)"}}, texts({"attack_patterns"}));
  EXPECT_EQ(*xss->find("indicators"),
            Value(Array{ValueMap{{"category", "xss"}, {"description", "XSS pattern detected: <script>"}, {"severity", 0.3}}}));
  EXPECT_EQ(error_of(run(*node, ValueMap{{"request_data", "x"}})),
            "invalid input 'request_data': expected an object, got a string (value not shown)");
  // A check it does not know, or none at all, is refused: never graded "none, allow".
  EXPECT_EQ(error_of(threat(*node, {{"ip", "10.1.2.3"}}, texts({"ip_reputation", "bogus"}))),
            "invalid input 'check_types[1]': expected one of \"ip_reputation\", \"attack_patterns\", \"rate_analysis\", "
            "\"geo_anomaly\", got \"bogus\"");
  EXPECT_EQ(error_of(threat(*node, {{"ip", "0.0.0.1"}}, Array{})),
            "invalid input 'check_types': expected at least one of \"ip_reputation\", \"attack_patterns\", "
            "\"rate_analysis\", \"geo_anomaly\", got an empty array");
}

TEST(ThreatDetectionNode, CountsRequestsPerAddressAcrossInstances) {
  auto factory = threat_detection_factory();
  auto strict = make_node(*factory, ValueMap{{"rate_threshold", 0}});
  auto lenient = make_node(*factory, ValueMap{{"rate_threshold", 2}});
  const std::string ip = "192.0.2.250-rate-test";
  const auto first = threat(*strict, {{"ip", ip}}, texts({"rate_analysis"}));
  EXPECT_EQ(*first->find("indicators"),
            Value(Array{ValueMap{{"category", "rate_analysis"},
                                 {"description", "High request rate from " + ip + ": 1 req/min (threshold: 0)"},
                                 {"severity", 0.25}}}));
  // The lenient node sees the strict one's request: 2 then 3 (rate_analysis listed twice).
  EXPECT_EQ(threat(*lenient, {{"ip", ip}}, texts({"rate_analysis"}))->find("indicators")->as_array().size(), 0u);
  const auto twice = threat(*lenient, {{"ip", ip}}, texts({"rate_analysis", "rate_analysis"}));
  EXPECT_EQ(twice->find("indicators")->as_array().size(), 2u);
  // A threshold of another kind, or a negative one, is refused when the node is made.
  for (const Value& wrong : {Value(50.0), Value("2"), Value(-1), Value(true)})
    EXPECT_FALSE(factory->create(ValueMap{{"rate_threshold", wrong}})) << wrong.debug();
}

TEST(RequestRateTracker, CountsTheWindowAndDropsAddressesWhoseWindowEmptied) {
  RequestRateTracker tracker(1);
  EXPECT_EQ(tracker.record("a", 1'000'000), 1u);
  EXPECT_EQ(tracker.record("a", 1'030'000), 2u);
  EXPECT_EQ(tracker.record("b", 1'050'000), 1u);
  EXPECT_EQ(tracker.record("a", 1'070'000), 2u);  // the first time left the window
  EXPECT_EQ(tracker.address_count(), 2u);
  // Two minutes later a request from another address sweeps both stale ones.
  EXPECT_EQ(tracker.record("c", 1'200'000), 1u);
  EXPECT_EQ(tracker.address_count(), 1u);
  EXPECT_EQ(tracker.record("a", 1'200'001), 1u);
}

class BehaviorAnalysisNode : public ::testing::Test {
 protected:
  workflow::NodeResult analyse(ValueMap session, std::optional<ValueMap> baseline = {}) {
    ValueMap in{{"session_data", std::move(session)}};
    if (baseline) in.insert("baseline", std::move(*baseline));
    return run(*node_, std::move(in));
  }
  static Array repeated(const char* action, int n) { return Array(static_cast<std::size_t>(n), Value(action)); }
  std::unique_ptr<workflow::NodeFactory> factory_ = behavior_analysis_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(BehaviorAnalysisNode, AppliesTheFiveRules) {
  const auto empty = analyse({});
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(empty->find("risk_score")->as_float(), 0.0);
  EXPECT_EQ(*empty->find("behavior_profile"),
            Value(ValueMap{{"user_id", "unknown"}, {"total_actions", 0}, {"unique_ips", 0}, {"admin_actions", 0},
                           {"data_access_actions", 0}, {"anomaly_count", 0}}));
  struct Case {
    ValueMap session;
    std::optional<ValueMap> baseline;
    std::vector<std::string> anomalies;
  };
  const Case cases[] = {
      {{{"actions", repeated("view", 41)}}, std::nullopt, {"High action frequency: 41 actions (baseline avg: 20)"}},
      {{{"actions", repeated("view", 40)}}, std::nullopt, {}},
      {{{"actions", repeated("view", 11)}}, ValueMap{{"avg_actions", 5}}, {"High action frequency: 11 actions (baseline avg: 5)"}},
      {{{"actions", repeated("view", 11)}}, ValueMap{{"avg_actions", 5.0}}, {"High action frequency: 11 actions (baseline avg: 5)"}},
      {{{"ip_addresses", texts({"1.1.1.1", "1.1.1.1"})}}, std::nullopt, {}},
      {{{"ip_addresses", texts({"1.1.1.1", "2.2.2.2"})}, {"user_id", "u7"}}, std::nullopt,
       {"Multiple IPs in session: 2 unique IPs detected for user u7"}},
      {{{"timestamps", Array{Value(3 * 3600)}}}, std::nullopt, {}},
      {{{"timestamps", Array{Value(3 * 3600)}}}, ValueMap{}, {"Activity outside normal hours (hour 3, normal: 8-20)"}},
      {{{"timestamps", Array{Value(8 * 3600.0), Value(20 * 3600)}}}, ValueMap{{"normal_hour_end", 20.5}},
       {}},
      {{{"timestamps", Array{Value(8 * 3600.0), Value(20 * 3600)}}}, ValueMap{},
       {"Activity outside normal hours (hour 20, normal: 8-20)"}},
      {{{"timestamps", Array{Value(-5.0)}}}, ValueMap{}, {"Activity outside normal hours (hour 0, normal: 8-20)"}},
      {{{"actions", texts({"drop_table"})}}, std::nullopt, {"Non-admin user (user) performed 1 admin action(s)"}},
      {{{"actions", texts({"drop_table"})}, {"role", "admin"}}, std::nullopt, {}},
      {{{"actions", texts({"drop_table"})}, {"role", "Admin"}}, std::nullopt,
       {"Non-admin user (Admin) performed 1 admin action(s)"}},
      {{{"actions", repeated("download_file", 11)}}, std::nullopt,
       {"High data access volume: 11 data operations (baseline avg: 5)"}},
      {{{"actions", repeated("download_file", 10)}}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto r = analyse(c.session, c.baseline);
    ASSERT_TRUE(r) << error_of(r);
    std::vector<std::string> got;
    for (const Value& v : r->find("anomalies")->as_array()) got.push_back(v.as_string().str());
    EXPECT_EQ(got, c.anomalies) << c.session.debug();
  }
}

TEST_F(BehaviorAnalysisNode, ThresholdIsStrictAndANumberFromZeroToOne) {
  // 0.3 + 0.25 = 0.55 stays below 0.6; adding 0.2 crosses it.
  ValueMap session{{"actions", texts({"drop_table"})}, {"ip_addresses", texts({"a", "b"})}};
  EXPECT_FALSE(analyse(session)->find("is_anomalous")->as_bool());
  session.insert("actions", Array(41, Value("drop_table")));
  const auto high = analyse(session);
  EXPECT_NEAR(high->find("risk_score")->as_float(), 0.75, 1e-12);
  EXPECT_TRUE(high->find("is_anomalous")->as_bool());
  auto at_threshold = make_node(*factory_, ValueMap{{"anomaly_threshold", 0.25}});
  EXPECT_FALSE(run(*at_threshold, ValueMap{{"session_data", ValueMap{{"ip_addresses", texts({"a", "b"})}}}})
                   ->find("is_anomalous")
                   ->as_bool());
  auto integer_threshold = make_node(*factory_, ValueMap{{"anomaly_threshold", 0}});
  EXPECT_TRUE(run(*integer_threshold, ValueMap{{"session_data", ValueMap{{"ip_addresses", texts({"a", "b"})}}}})
                   ->find("is_anomalous")
                   ->as_bool());
  auto one = make_node(*factory_, ValueMap{{"anomaly_threshold", 1}});
  EXPECT_FALSE(run(*one, ValueMap{{"session_data", session}})->find("is_anomalous")->as_bool());
  for (const Value& wrong : {Value("0.9"), Value(true), Value(1.5), Value(-0.1), Value(std::nan(""))}) {
    auto refused = factory_->create(ValueMap{{"anomaly_threshold", wrong}});
    ASSERT_FALSE(refused) << wrong.debug();
    EXPECT_NE(refused.error().message().find("'anomaly_threshold'"), std::string::npos);
  }
  EXPECT_EQ(error_of(analyse({}, ValueMap{{"avg_actions", "5"}})),
            "invalid input 'baseline.avg_actions': expected a finite number, got a string (value not shown)");
  EXPECT_EQ(error_of(run(*node_, ValueMap{})), "missing required input: session_data");
}

}  // namespace
}  // namespace verided::nodes::security
