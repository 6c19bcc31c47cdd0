// Two envelopes' dimensions combined without widening either.
#include <gtest/gtest.h>

#include "vrix/intersection.hpp"

namespace v = verided::vrix;
namespace c = verided::vrix::constraints;

namespace {

v::OperationalConstraints ops(std::vector<std::string> allowed, std::vector<std::string> denied = {}) {
  v::OperationalConstraints o;
  o.allowed_operations = std::move(allowed);
  o.denied_operations = std::move(denied);
  return o;
}

// Unset values stay unset, so breaker({}, {}, {}) describes a side that says nothing about the
// breaker.
v::TemporalConstraints breaker(std::optional<std::uint32_t> t, std::optional<double> w, std::optional<double> cd) {
  v::TemporalConstraints out;
  out.circuit_failure_threshold = t;
  out.circuit_window_seconds = w;
  out.circuit_cooldown_seconds = cd;
  return out;
}

c::CircuitBreaker cb(std::optional<std::uint32_t> t, std::optional<double> w, std::optional<double> cd) {
  return {t, w, cd};
}

}  // namespace

TEST(Intersection, ListsLimitsAndFlags) {
  v::Dimensions a, b;
  a.operational = ops({"read", "write", "read"}, {"a", "a"});
  a.operational->resource_limits = {{"cpu", 10}, {"mem", 5}};
  a.operational->max_concurrent_operations = 2;
  b.operational = ops({"read"}, {"b", "a", "b"});
  b.operational->resource_limits = {{"cpu", 4}, {"disk", 7}};
  b.operational->max_concurrent_operations = 4;
  // The zeros are deliberate: the cumulative maximum and the approval threshold are both 0 here
  // and 5000 on the other side, yet they combine differently below.
  a.financial = v::FinancialConstraints{500, 0, std::nullopt, 0, {"USD", "EUR"}, true, std::nullopt};
  b.financial = v::FinancialConstraints{300, 5000, "monthly", 5000, {"EUR"}, false, v::TransactionValueConstraint{9, 0}};
  a.data_access = v::DataAccessConstraints{{v::DataClassification::Secret, v::DataClassification::Public},
                                           v::PiiHandling::Encrypted, {}, {}, std::nullopt};
  b.data_access = v::DataAccessConstraints{{v::DataClassification::Public, v::DataClassification::Secret},
                                           v::PiiHandling::Anonymized, {"crm"}, {}, 30};
  a.communication = v::CommunicationConstraints{{}, {}, {}, {}, false, std::nullopt, {"x"}};
  b.communication = v::CommunicationConstraints{{"email"}, {}, {}, {}, true, 100, {"y", "x"}};
  a.temporal = v::TemporalConstraints{};
  a.temporal->rate_limits = {{"send", 1, 60}};

  auto r = c::intersect_dimensions(a, b);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Entries of the first list are kept if the second has them, in the first list's order and with
  // its repeats: read, write, read against read gives read twice.
  EXPECT_EQ(r->operational->allowed_operations, (std::vector<std::string>{"read", "read"}));
  // Denials add up: the first list stands as it is, repeats included, then each entry it lacks is
  // added once, here only b.
  EXPECT_EQ(r->operational->denied_operations, (std::vector<std::string>{"a", "a", "b"}));
  // The smaller limit wins where both sides name a resource, and a limit named by one side is
  // kept, since dropping it would widen that side.
  EXPECT_EQ(r->operational->resource_limits, (std::map<std::string, std::uint64_t>{{"cpu", 4}, {"disk", 7}, {"mem", 5}}));
  EXPECT_EQ(r->operational->max_concurrent_operations, 2u);
  EXPECT_EQ(r->financial->max_transaction_cents, 300u);
  // Zero is a real limit here and wins as the smaller of 0 and 5000.
  EXPECT_EQ(r->financial->max_cumulative_cents, 0u);
  // For the threshold zero gives way to the other side, so the result is 5000 and not the plain
  // minimum.
  EXPECT_EQ(r->financial->approval_threshold_cents, 5000u);
  EXPECT_EQ(r->financial->cumulative_period, "monthly");
  EXPECT_EQ(r->financial->allowed_currencies, (std::vector<std::string>{"EUR"}));
  // Spending needs the consent of both sides.
  EXPECT_FALSE(r->financial->spending_allowed);
  EXPECT_EQ(r->financial->transaction_value, (v::TransactionValueConstraint{9, 0}));
  EXPECT_EQ(r->data_access->data_classifications,
            (std::vector<v::DataClassification>{v::DataClassification::Secret, v::DataClassification::Public}));
  // The two sides ask for Encrypted and Anonymized, and Anonymized is the one that wins.
  EXPECT_EQ(r->data_access->pii_handling, v::PiiHandling::Anonymized);
  // An empty source list places no restriction, so the other side's list is taken over. Treated as
  // a plain set it would leave an empty result, which would read as unrestricted.
  EXPECT_EQ(r->data_access->allowed_data_sources, (std::vector<std::string>{"crm"}));
  EXPECT_EQ(r->data_access->max_data_retention_days, 30u);
  // An approval demanded by either side stays in force.
  EXPECT_TRUE(r->communication->require_approval_for_external);
  EXPECT_EQ(r->communication->content_filters, (std::vector<std::string>{"x", "y"}));
  // A record on one side only is copied as it stands.
  EXPECT_EQ(r->temporal, a.temporal);
}

TEST(Intersection, DisjointAllowListsAreRefusedInDimensionOrder) {
  v::Dimensions a, b;
  a.operational = ops({"read"});
  b.operational = ops({"write"});
  // The data sources clash as well, so the check on the dimension below shows that the operational
  // clash is reported first.
  a.data_access = v::DataAccessConstraints{{}, v::PiiHandling::None, {"x"}, {}, std::nullopt};
  b.data_access = v::DataAccessConstraints{{}, v::PiiHandling::None, {"y"}, {}, std::nullopt};
  auto r = c::intersect_dimensions(a, b);
  ASSERT_FALSE(r.has_value());
  const auto* e = r.error().as<v::errors::DisjointAllowList>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dimension, "operational");
  // The error carries both lists as they were given, so a caller can show what failed to overlap.
  EXPECT_EQ(e->a, (std::vector<std::string>{"read"}));
  EXPECT_EQ(e->b, (std::vector<std::string>{"write"}));

  v::Dimensions f1, f2;
  f1.financial = v::FinancialConstraints{1, 1, std::nullopt, 0, {"USD"}, true, std::nullopt};
  f2.financial = v::FinancialConstraints{1, 1, std::nullopt, 0, {"EUR"}, true, std::nullopt};
  EXPECT_EQ(c::intersect_dimensions(f1, f2).error().as<v::errors::DisjointAllowList>()->dimension, "financial");
  v::Dimensions m1, m2;
  // Both sides share the email entry, but the third list has nothing in common. One disjoint list
  // is enough to refuse the whole combination.
  m1.communication = v::CommunicationConstraints{{"email"}, {}, {"a"}, {}, false, std::nullopt, {}};
  m2.communication = v::CommunicationConstraints{{"email"}, {}, {"b"}, {}, false, std::nullopt, {}};
  auto comm = c::intersect_dimensions(m1, m2);
  ASSERT_FALSE(comm.has_value());
  EXPECT_EQ(comm.error().as<v::errors::DisjointAllowList>()->a, (std::vector<std::string>{"a"}));
}

TEST(Intersection, CircuitBreakerSettings) {
  // With two complete settings the lower threshold and the longer window and cooldown win: min(5,
  // 3) = 3, max(60, 120) = 120, max(30, 10) = 30.
  EXPECT_EQ(c::intersect_circuit_breaker(breaker(5, 60.0, 30.0), breaker(3, 120.0, 10.0)), cb(3, 120.0, 30.0));
  EXPECT_EQ(c::intersect_circuit_breaker(breaker(5, 60.0, 30.0), breaker({}, {}, {})), cb(5, 60.0, 30.0));
  // A zero threshold is taken with its own window and cooldown. Mixing field by field would have
  // given a window of 120.
  EXPECT_EQ(c::intersect_circuit_breaker(breaker(0, 60.0, 30.0), breaker(3, 120.0, 10.0)), cb(0, 60.0, 30.0));
  // A threshold without window and cooldown also stays whole; the missing values are not filled in
  // from the other side.
  EXPECT_EQ(c::intersect_circuit_breaker(breaker(3, 120.0, 10.0), breaker(2, {}, {})), cb(2, {}, {}));
  // A window of 0.0004 s makes its side win whole, even though the other threshold is lower. At
  // 0.0005 s, on the next line, the fields are combined again: threshold 2, window 5, cooldown 1.
  EXPECT_EQ(c::intersect_circuit_breaker(breaker(3, 0.0004, 1.0), breaker(2, 5.0, 5.0)), cb(3, 0.0004, 1.0));
  EXPECT_EQ(c::intersect_circuit_breaker(breaker(3, 0.0005, 1.0), breaker(2, 5.0, 0.5)), cb(2, 5.0, 1.0));
}
