/*
 * Exercises the in-memory stores for envelopes, clearances, access policies, vacancies and held
 * actions, and the parser for classification levels. Each test builds its own store, writes
 * through the put calls and reads back through get and list, so nothing is shared between tests.
 * The stores differ in what they do at capacity: role envelopes refuse a new key, while clearances
 * drop the key written longest ago. Lookups wrap an optional in a result, so a missing key is a
 * successful call with an empty value.
 */
#include "governance/stores.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "governance/enums.hpp"

namespace verided::governance {
namespace {

// The address must parse, because the result is dereferenced unchecked.
RoleEnvelope envelope_at(std::string_view address) {
  RoleEnvelope r;
  r.role_address = *Address::parse(address);
  return r;
}

// Gives a distinct address for each index, starting with D1-R1-R2 for 0.
std::string role_address_text(std::size_t i) { return "D1-R1-R" + std::to_string(i + 2); }

TEST(EnvelopeStore, FullStoreRefusesNewKeysAndKeepsAncestors) {
  MemoryEnvelopeStore store;
  for (std::size_t i = 0; i < kStoreCapacity; ++i) ASSERT_TRUE(store.put_role_envelope(envelope_at(role_address_text(i))));
  // The store already holds 10000 envelopes. Refusing the new key, rather than evicting an old
  // one, keeps the limits set for existing roles in force.
  auto refused = store.put_role_envelope(envelope_at("D2-R1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "store capacity exceeded: 10000 items (max 10000)");
  EXPECT_TRUE(store.get_role_envelope(*Address::parse(role_address_text(0))).value());
  // A key already present is replaced, full or not.
  EXPECT_TRUE(store.put_role_envelope(envelope_at(role_address_text(0))));
  // Task envelopes fill on their own.
  TaskEnvelope t;
  t.task_id = "t1";
  EXPECT_TRUE(store.put_task_envelope(t));

  MemoryEnvelopeStore small;
  ASSERT_TRUE(small.put_role_envelope(envelope_at("D1-R1")));
  ASSERT_TRUE(small.put_role_envelope(envelope_at("D1-R1-T1-R1")));
  // D2-R1 has no envelope and is skipped without an error. The two that exist come back in the
  // order asked for.
  auto chain = small.get_role_envelopes(
      {*Address::parse("D1-R1"), *Address::parse("D2-R1"), *Address::parse("D1-R1-T1-R1")});
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[1].role_address.text(), "D1-R1-T1-R1");
  ASSERT_TRUE(small.put_role_envelope(envelope_at("D10-R1")));
  ASSERT_TRUE(small.put_role_envelope(envelope_at("D2-R1")));
  std::vector<std::string> order;
  const auto listed = small.list_role_envelopes();
  for (const auto& e : *listed) order.push_back(e.role_address.text());
  // The order is that of the text, not of the numbers or of insertion: D10-R1 precedes D2-R1
  // because '1' sorts before '2', and D1-R1-T1-R1 precedes D10-R1 because '-' sorts before '0'.
  EXPECT_EQ(order, (std::vector<std::string>{"D1-R1", "D1-R1-T1-R1", "D10-R1", "D2-R1"}));
}

TEST(ClearanceStore, EvictsTheLeastRecentlyWrittenKey) {
  MemoryClearanceStore store;
  auto put = [&](std::string id) {
    RoleClearance c;
    c.role_id = std::move(id);
    ASSERT_TRUE(store.put_clearance(std::move(c)));
  };
  put("A");
  put("B");
  put("C");
  // Writing A again makes it the newest, which leaves B as the oldest. The 9997 fillers bring the
  // store to exactly 10000, so the single extra key pushes out B and nothing else.
  put("A");
  for (std::size_t i = 0; i < kStoreCapacity - 3; ++i) put("fill" + std::to_string(i));
  EXPECT_EQ(store.list_clearances()->size(), kStoreCapacity);
  put("one-more");
  EXPECT_FALSE(store.get_clearance("B").value());
  EXPECT_TRUE(store.get_clearance("A").value());
  EXPECT_TRUE(store.get_clearance("C").value());
  // Removing a key that is not there succeeds.
  EXPECT_TRUE(store.remove_clearance("absent"));
}

TEST(AccessPolicyStore, UpdateKeepsPlaceAndReportsMissing) {
  MemoryAccessPolicyStore store;
  ZarnBridge b;
  b.id = "b1";
  ASSERT_TRUE(store.put_bridge(b));
  b.active = true;
  EXPECT_TRUE(store.update_bridge("b1", b));
  EXPECT_TRUE(store.get_bridge("b1").value()->active);
  // An update does not create: an unknown id is an error that names it.
  auto missing = store.update_bridge("nope", b);
  EXPECT_EQ(missing.error().message(), "not found: bridge 'nope' not found");
  KnowledgeSharePolicy p;
  p.id = "b";
  ASSERT_TRUE(store.put_ksp(p));
  p.id = "a";
  ASSERT_TRUE(store.put_ksp(p));
  // The list is ordered by id, so "a" comes first although it was put second.
  EXPECT_EQ(store.list_ksps()->front().id, "a");
}

TEST(VacancyStore, ListsOnlyDesignationsInForce) {
  MemoryVacancyStore store;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // It expired one second ago. It stays stored and get_designation still returns it; only the
  // listing leaves it out.
  VacancyDesignation lapsed{*Address::parse("D1-R1"), "x", "y", now, now - std::chrono::seconds(1)};
  VacancyDesignation live{*Address::parse("D2-R1"), "x", "y", now, now + std::chrono::hours(1)};
  ASSERT_TRUE(store.put_designation(lapsed));
  ASSERT_TRUE(store.put_designation(live));
  ASSERT_EQ(store.list_designations()->size(), 1u);
  EXPECT_TRUE(store.get_designation("D1-R1").value());
  // The expiry instant itself still counts as in force.
  EXPECT_TRUE(live.in_force_at(live.expires_at));
}

TEST(HeldActionStore, NumbersStatesAndListing) {
  MemoryHeldActionStore store;
  HeldAction a;
  // The store ignores the number the caller brings and assigns its own, counting from 1.
  a.action_id = 99;
  EXPECT_EQ(*store.put(a), 1u);
  EXPECT_EQ(*store.put(a), 2u);
  EXPECT_EQ(*store.put(a), 3u);
  EXPECT_EQ(store.get(2).value()->action_id, 2u);
  const core::UtcNanos t = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
  ASSERT_TRUE(store.update_state(2, ApprovalState{ApprovalState::Approved{"ann", t}}));
  EXPECT_EQ(store.update_state(7, ApprovalState{}).error().message(), "not found: held action 7");
  // Passing true lists only the actions still pending, here 1 and 3; false lists decided ones as
  // well.
  EXPECT_EQ(store.list(true)->size(), 2u);
  EXPECT_EQ(store.list(false)->size(), 3u);
  EXPECT_EQ(store.get(2).value()->state.debug(), "Approved { approved_by: \"ann\", approved_at: 2025-01-01T00:00:00Z }");
  // Half a second prints as .5, without trailing zeros.
  EXPECT_EQ((ApprovalState{ApprovalState::Rejected{"bo", t + std::chrono::milliseconds(500), "no"}}.debug()),
            "Rejected { rejected_by: \"bo\", rejected_at: 2025-01-01T00:00:00.5Z, reason: \"no\" }");
  // Before 1970 and past 2262 the same form, from the calendar rather than the system clock.
  for (const auto& [at, text] : {std::pair{"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z"},
                                 std::pair{"2999-01-01T00:00:00Z", "2999-01-01T00:00:00Z"},
                                 std::pair{"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"}}) {
    // A signed 64-bit count of nanoseconds since 1970 runs out in 2262, so the later dates would
    // wrap if the time passed through one.
    EXPECT_EQ((ApprovalState{ApprovalState::Approved{"ann", *core::parse_rfc3339(at)}}.debug()),
              std::string("Approved { approved_by: \"ann\", approved_at: ") + text + " }");
  }

  // Eight threads put 100 actions each. A race on the counter or the container could lose entries
  // or numbers, so the size and both ends of the list are checked.
  MemoryHeldActionStore shared;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) (void)shared.put(HeldAction{});
    });
  }
  for (auto& th : threads) th.join();
  const auto all = *shared.list(false);
  ASSERT_EQ(all.size(), 800u);
  EXPECT_EQ(all.front().action_id, 1u);
  EXPECT_EQ(all.back().action_id, 800u);
}

TEST(ClassificationParsing, CaseInsensitiveWithItsMessage) {
  EXPECT_EQ(parse_classification_level("PUBLIC"), ClassificationLevel::Public);
  EXPECT_EQ(parse_classification_level("TopSecret"), ClassificationLevel::TopSecret);
  EXPECT_EQ(parse_classification_level("TOP_SECRET"), ClassificationLevel::TopSecret);
  // An underscore may be left out but not replaced by a space. The error quotes the input in lower
  // case.
  EXPECT_EQ(parse_classification_level("Top Secret").error(),
            "invalid classification level: 'top secret'. Valid values: public, restricted, confidential, secret, "
            "top_secret");
  // White space is not trimmed, so a leading space is enough to fail.
  EXPECT_FALSE(parse_classification_level(" public"));
  // The fixed text before the value is 30 characters long, so the empty quotes start at index 30.
  EXPECT_EQ(parse_classification_level("").error().find("''"), 30u);
}

}  // namespace
}  // namespace verided::governance
