/*
 * Exercises the audit types of the outer enterprise namespace: events are made, passed through a
 * logger that selects and redacts, and read back from a store. Here the actor and resource go to
 * AuditEvent::make as plain arguments, the time window is earliest to latest, and the logger's
 * choice of events is its selection setting. The in-memory store shows what was kept, while the
 * tracing store is observed through captured diagnostics and refuses to be read.
 */
#include "enterprise/enterprise_audit.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/run_task.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace verided::enterprise {
namespace {

using async::testing::run_task;

// Varies the actor, outcome and type; the rest is constant, and the tenant is left unset, which
// the filter table below relies on.
AuditEvent event(std::string actor, AuditOutcome::Kind outcome = AuditOutcome::Kind::Success,
                 AuditEventType type = AuditEventType::DataAccess) {
  return AuditEvent::make(type, ActorType::User, std::move(actor), "doc", "read", AuditOutcome{outcome, ""});
}

TEST(EnterpriseAudit, VocabularyAndFilters) {
  EXPECT_EQ(parse_event_type("data_access"), AuditEventType::DataAccess);
  EXPECT_EQ(parse_event_type("DataAccess"), std::nullopt);
  EXPECT_EQ(parse_actor_type("service_account"), ActorType::ServiceAccount);
  EXPECT_EQ(parse_actor_type(" user"), std::nullopt);

  // The single subject of the table: each filter sets one aspect, so a failing row points to the
  // criterion that broke.
  AuditEvent e = event("alice", AuditOutcome::Kind::Failure);
  struct Case {
    const char* name;
    AuditFilter filter;
    bool match;
  };
  AuditFilter tenant;
  // Has to miss, because the event has no tenant and absence doesn't satisfy a named tenant.
  tenant.tenant_id = "acme";
  AuditFilter actor;
  actor.actor_id = "alice";
  AuditFilter other_actor;
  other_actor.actor_id = "alicE";
  AuditFilter failure;
  failure.outcome = AuditOutcome::Kind::Failure;
  AuditFilter type;
  type.event_type = AuditEventType::Authentication;
  AuditFilter window;
  // A window of zero width at the event's timestamp matches only if neither bound is exclusive.
  window.earliest = e.timestamp;
  window.latest = e.timestamp;
  AuditFilter paging;
  // Paging values that would give an empty page must not affect matches().
  paging.limit = 0;
  paging.offset = 9;
  const Case cases[] = {{"empty", {}, true},           {"tenant vs none", tenant, false},
                        {"actor", actor, true},        {"actor bytes", other_actor, false},
                        {"outcome", failure, true},    {"type", type, false},
                        {"inclusive window", window, true}, {"paging is not matching", paging, true}};
  for (const Case& c : cases) EXPECT_EQ(c.filter.matches(e), c.match) << c.name;
}

TEST(EnterpriseAudit, InMemoryPagingAndTracingRefusals) {
  auto store = std::make_shared<InMemoryAuditStore>();
  AuditLogger logger(AuditLoggerConfig{}, store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] { ASSERT_TRUE(run_task(logger.log(event("u" + std::to_string(t))))); });
  // Joining makes the three appends visible to the queries below and ends the threads' use of the
  // captured logger.
  for (auto& t : threads) t.join();
  AuditFilter page;
  page.offset = 1;
  page.limit = 1;
  EXPECT_EQ(run_task(store->query(page)).value().size(), 1u);
  // Three events are stored, so skipping three leaves an empty page and no error.
  page.offset = 3;
  EXPECT_TRUE(run_task(store->query(page)).value().empty());
  page.offset.reset();
  // A zero limit returns nothing, yet count with the same filter still gives 3, because it
  // disregards paging.
  page.limit = 0;
  EXPECT_TRUE(run_task(store->query(page)).value().empty());
  EXPECT_EQ(run_task(store->count(page)).value(), 3u);
  auto all = run_task(store->query({})).value();
  // The three were made and logged by racing threads, so only the count is certain here;
  // the oldest-first order of sequential logs is checked by the Python tests.
  ASSERT_EQ(all.size(), 3u);
  store->clear();
  EXPECT_EQ(run_task(store->count({})).value(), 0u);

  TracingAuditStore tracing;
  {
    verided::testing::DiagCapture capture;
    // This logger has a tracing store of its own; the instance declared above serves the refused
    // reads that follow.
    AuditLogger traced(AuditLoggerConfig{}, std::make_shared<TracingAuditStore>());
    EXPECT_TRUE(run_task(traced.log(event("bob"))));
    EXPECT_EQ(capture.events_for("verided_enterprise::audit::logger").size(), 1u);
    ASSERT_EQ(capture.events_for("verided_enterprise::audit::stores").size(), 1u);
    EXPECT_EQ(*capture.events_for("verided_enterprise::audit::stores")[0].field("actor_id"), "bob");
  }
  auto q = run_task(tracing.query({}));
  // Refusing with an error keeps a caller from reading "cannot be queried" as "no events". The
  // message says so in words, and the checks hold it to that.
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().message().starts_with("Audit store error: TracingAuditStore is write-only and cannot be queried"));
  EXPECT_NE(q.error().message().find("not an empty result"), std::string::npos);
  auto c = run_task(tracing.count({}));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find("not a count of zero"), std::string::npos);
}

TEST(EnterpriseAudit, LoggerRedactsDetailsAndHonoursSelection) {
  auto store = std::make_shared<InMemoryAuditStore>();
  AuditLogger logger(AuditLoggerConfig{}, store);
  AuditEvent e = event("alice");
  // The secrets lie one level down in a map and inside an array element, so a redaction limited to
  // the top level would miss them. The plain "user" key must survive.
  e.details = core::Value(core::ValueMap{{core::SharedText("user"), core::Value::from_str("alice")},
                             {core::SharedText("Auth"), core::Value(core::ValueMap{{core::SharedText("X-Api_Key"), core::Value::from_str("k")},
                                                                 {core::SharedText("MyPassword"), core::Value::from_str("p")}})},
                             {core::SharedText("list"), core::Value(core::Array{core::Value(core::ValueMap{{core::SharedText("token"), core::Value(1)}})})}});
  e = std::move(e).with_metadata("password", core::Value::from_str("kept"));
  ASSERT_TRUE(run_task(logger.log(std::move(e))));
  // Holds a copy of the stored event, which d then refers into. Were nothing stored, at(0) would
  // throw instead of reading out of range.
  auto stored = run_task(store->query({})).value().at(0);
  const core::ValueMap& d = stored.details->as_object();
  EXPECT_EQ(d.find("user")->as_string().view(), "alice");
  EXPECT_EQ(d.find("Auth")->as_object().find("MyPassword")->as_string().view(), "[REDACTED]");
  EXPECT_EQ(d.find("Auth")->as_object().find("X-Api_Key")->as_string().view(), "[REDACTED]");
  // The value was the integer 1; redaction replaces it with text whatever its type.
  EXPECT_EQ(d.find("list")->as_array()[0].as_object().find("token")->as_string().view(), "[REDACTED]");
  EXPECT_EQ(stored.metadata.at("password").as_string().view(), "kept");  // metadata is not touched

  AuditLoggerConfig security;
  security.selection = AuditLoggerConfig::Selection::SecurityOnly;
  AuditLogger only_security(security, store);
  // Both loggers write to the same store, so alice's event has to go before the count means
  // anything.
  store->clear();
  // The DataAccess event is filtered out without an error, which leaves "b", the SecurityEvent, as
  // the one counted.
  ASSERT_TRUE(run_task(only_security.log(event("a"))));
  ASSERT_TRUE(run_task(only_security.log(event("b", AuditOutcome::Kind::Success, AuditEventType::SecurityEvent))));
  EXPECT_EQ(run_task(store->count({})).value(), 1u);
}

}  // namespace
}  // namespace verided::enterprise
