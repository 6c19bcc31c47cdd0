// The authority registry: a second registration refused and logged, forced replacement in
// its check order, removal and re-registration, and the sorted listing.
#include <gtest/gtest.h>

#include <mutex>

#include "observability/diag.hpp"
#include "vrix/authority.hpp"

namespace v = verided::vrix;
namespace a = verided::vrix::authority;

namespace {

// The key is a plain label here. The registry accepts it as it stands, so short strings are enough
// to tell entries apart.
a::OrganizationalAuthority authority_of(std::string org, std::string key) {
  return {std::move(org), std::move(key), {v::Capability::LlmCall}};
}

struct AuthorityEvents : verided::observability::Sink {
  std::mutex mu;
  std::vector<verided::observability::Event> events;
  void record(const verided::observability::Event& e) override {
    // The sink is added process-wide and may be called from whichever thread emits an event, hence
    // the lock; events for other targets are dropped.
    std::lock_guard lock(mu);
    if (e.target == a::kAuthorityTarget) events.push_back(e);
  }
};

}  // namespace

TEST(AuthorityRegistry, RefusesSilentReplacement) {
  auto sink = std::make_shared<AuthorityEvents>();
  verided::observability::add_sink(sink);
  a::AuthorityRegistry registry;
  ASSERT_TRUE(registry.register_authority(authority_of("b-corp", "k1")).has_value());
  ASSERT_TRUE(registry.register_authority(authority_of("a-corp", "k2")).has_value());
  // The refusal must leave the first entry in place, so the lookup below still finds k1.
  auto again = registry.register_authority(authority_of("b-corp", "evil"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(),
            "authority for org_id 'b-corp' already registered; use replace(force_replace=true) to intentionally rotate");
  EXPECT_EQ((*registry.lookup("b-corp"))->public_key_hex, "k1");
  EXPECT_EQ(*registry.list_orgs(), (std::vector<std::string>{"a-corp", "b-corp"}));

  // The three refusals pin the order of the checks. This call lacks the force flag and also names
  // an unknown org, and the flag is reported. The next has mismatched ids for an unknown org, and
  // the mismatch is reported. Only the third, with both in order, gets as far as the missing
  // entry.
  EXPECT_EQ(registry.replace("nobody", authority_of("nobody", "k"), false).error().message(),
            "replace() refused for org_id 'nobody' \u2014 pass force_replace=true to acknowledge that the existing "
            "authority will be overwritten");
  EXPECT_EQ(registry.replace("x-corp", authority_of("y-corp", "k"), true).error().message(),
            "invalid configuration: replace() refused \u2014 authority.org_id='y-corp' does not match org_id='x-corp' "
            "argument");
  EXPECT_EQ(registry.replace("x-corp", authority_of("x-corp", "k"), true).error().message(),
            "no existing authority for org_id 'x-corp' \u2014 use register() for fresh inserts");
  EXPECT_FALSE(*registry.contains("x-corp"));
  ASSERT_TRUE(registry.replace("b-corp", authority_of("b-corp", "k3"), true).has_value());
  EXPECT_EQ((*registry.lookup("b-corp"))->public_key_hex, "k3");
  // Once the sink is removed, events can be read below without taking its lock.
  verided::observability::remove_sink(sink.get());

  // One event for the refused second registration and one for the forced replacement; the three
  // refused replacements add none for this target.
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].level, verided::observability::Level::Warn);
  EXPECT_EQ(*sink->events[0].field("event"), "register.hijack_attempt");
  EXPECT_EQ(*sink->events[0].field("org_id"), "b-corp");
  EXPECT_EQ(sink->events[1].message, "authority replaced via force_replace=true");
  EXPECT_EQ(*sink->events[1].field("event"), "replace.ok");

  // Removing an unknown org succeeds with an empty result, so the outer value is the outcome of
  // the call and the inner one is the entry.
  EXPECT_FALSE(registry.unregister("ghost")->has_value());
  EXPECT_EQ((*registry.unregister("a-corp"))->public_key_hex, "k2");
  EXPECT_EQ(*registry.count(), 1u);
  // Removal frees the id, so a plain registration works again without force_replace.
  EXPECT_TRUE(registry.register_authority(authority_of("a-corp", "k4")).has_value());
  EXPECT_FALSE(registry.lookup("A-CORP")->has_value());
}
