/*
 * Sends audit events along the path from AuditEvent::make through AuditLogger::log into a store,
 * then reads them back with filters through query and count. Each test builds its own logger and
 * store, so no state passes between tests, and run_task turns each asynchronous call into a result
 * that can be checked in place. The in-memory store serves where the kept events are inspected.
 * The tracing store serves where the evidence is a diagnostic, and there a DiagCapture is
 * constructed ahead of the log call it has to observe. Redaction and scope selection sit in the
 * logger, so events appended straight to a store bypass both.
 */
#include "enterprise/audit/audit_logger.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/run_task.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace verided::enterprise::audit {
namespace {

using async::testing::run_task;

// Fixes the parts the tests don't vary: a user actor, a "doc" resource with no further
// identifiers, the action "read" and an empty outcome reason. No tenant or details are set, and
// later checks depend on that absence.
AuditEvent event(std::string actor, AuditOutcome::Kind outcome = AuditOutcome::Kind::Success,
                 AuditEventType type = AuditEventType::DataAccess) {
  return AuditEvent::make(type, {ActorType::User, std::move(actor), std::nullopt}, {"doc", std::nullopt, std::nullopt},
                          "read", AuditOutcome{outcome, ""});
}

TEST(EnterpriseAuditTest, VocabularyAndFilters) {
  // Parsing takes the snake_case text and compares it exactly. The variant spelling gives nullopt,
  // and so does a leading space, since nothing is trimmed.
  EXPECT_EQ(parse_event_type("data_access"), AuditEventType::DataAccess);
  EXPECT_EQ(parse_event_type("DataAccess"), std::nullopt);
  EXPECT_EQ(parse_actor_type("service_account"), ActorType::ServiceAccount);
  EXPECT_EQ(parse_actor_type(" user"), std::nullopt);

  // Each row below is judged against this one event: actor alice, type DataAccess, outcome
  // Failure, no tenant.
  AuditEvent e = event("alice", AuditOutcome::Kind::Failure);
  struct Case {
    const char* name;
    AuditFilter filter;
    bool match;
  };
  AuditFilter tenant;
  // The event carries no tenant, so a filter that names one has to reject it; a missing value
  // doesn't act as a wildcard.
  tenant.tenant_id = "acme";
  AuditFilter actor;
  actor.actor_id = "alice";
  AuditFilter other_actor;
  // Differs from "alice" in the case of one letter, which shows that actor ids are compared
  // case-sensitively.
  other_actor.actor_id = "alicE";
  AuditFilter failure;
  failure.outcome = AuditOutcome::Kind::Failure;
  AuditFilter type;
  type.event_type = AuditEventType::Authentication;
  AuditFilter window;
  // Both bounds equal the event's own timestamp, so the row matches only while both ends of the
  // window are inclusive.
  window.time_from = e.timestamp;
  window.time_to = e.timestamp;
  AuditFilter paging;
  // As a query these values would return nothing, yet matches() must still say yes: limit and
  // offset choose a page from the matching events and are no part of the match.
  paging.limit = 0;
  paging.offset = 9;
  const Case cases[] = {{"empty", {}, true},           {"tenant vs none", tenant, false},
                        {"actor", actor, true},        {"actor bytes", other_actor, false},
                        {"outcome", failure, true},    {"type", type, false},
                        {"inclusive window", window, true}, {"paging is not matching", paging, true}};
  for (const Case& c : cases) EXPECT_EQ(c.filter.matches(e), c.match) << c.name;
}

TEST(EnterpriseAuditTest, InMemoryPagingAndTracingRefusals) {
  auto store = std::make_shared<InMemoryAuditStore>();
  AuditLogger logger(AuditLoggerConfig{}, store);
  std::vector<std::thread> threads;
  // The threads share one logger and one store by reference, while t is captured by value because
  // the loop goes on changing it. All of them are joined before the first query, so the three
  // appends are complete by then.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] { ASSERT_TRUE(run_task(logger.log(event("u" + std::to_string(t))))); });
  for (auto& t : threads) t.join();
  AuditFilter page;
  page.offset = 1;
  page.limit = 1;
  EXPECT_EQ(run_task(store->query(page)).value().size(), 1u);
  // An offset equal to the number stored is a successful empty page, not an error.
  page.offset = 3;
  EXPECT_TRUE(run_task(store->query(page)).value().empty());
  page.offset.reset();
  // Zero is a real limit and not a way to say "unlimited". The offset is reset first so that the
  // empty page can come from the limit alone.
  page.limit = 0;
  EXPECT_TRUE(run_task(store->query(page)).value().empty());
  // Count ignores paging: the same filter that returned no events still counts three.
  EXPECT_EQ(run_task(store->count(page)).value(), 3u);
  auto all = run_task(store->query({})).value();
  // The three were made and logged by racing threads, so only the count is certain here;
  // the oldest-first order of sequential logs is checked by the Python tests.
  ASSERT_EQ(all.size(), 3u);
  store->clear();
  EXPECT_EQ(run_task(store->count({})).value(), 0u);

  TracingAuditStore tracing;
  {
    // The inner scope limits the capture to a single log call, which must produce one diagnostic
    // from the logger and one from the store. The size of the store's list is asserted because the
    // next line indexes into it.
    verided::testing::DiagCapture capture;
    AuditLogger traced(AuditLoggerConfig{}, std::make_shared<TracingAuditStore>());
    EXPECT_TRUE(run_task(traced.log(event("bob"))));
    EXPECT_EQ(capture.events_for("verided_enterprise::audit::logger").size(), 1u);
    ASSERT_EQ(capture.events_for("verided_enterprise::audit::stores").size(), 1u);
    EXPECT_EQ(*capture.events_for("verided_enterprise::audit::stores")[0].field("actor_id"), "bob");
  }
  auto q = run_task(tracing.query({}));
  // Reading a write-only store has to fail. An empty list or a zero count would look to a caller
  // like a log in which nothing had happened.
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().message().starts_with("Audit store error: TracingAuditStore is write-only and cannot be queried"));
  EXPECT_NE(q.error().message().find("not an empty result"), std::string::npos);
  auto c = run_task(tracing.count({}));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find("not a count of zero"), std::string::npos);
}

TEST(EnterpriseAuditTest, LoggerRedactsDetailsAndHonoursSelection) {
  auto store = std::make_shared<InMemoryAuditStore>();
  AuditLogger logger(AuditLoggerConfig{}, store);
  AuditEvent e = event("alice");
  // Sensitive keys are placed in a nested map and in a map inside an array, so redaction has to
  // descend through both kinds of container. The token value is an integer, and it too must come
  // back as the "[REDACTED]" string.
  e.details = core::Value(core::ValueMap{{core::SharedText("user"), core::Value::from_str("alice")},
                             {core::SharedText("Auth"), core::Value(core::ValueMap{{core::SharedText("X-Api_Key"), core::Value::from_str("k")},
                                                                 {core::SharedText("MyPassword"), core::Value::from_str("p")}})},
                             {core::SharedText("list"), core::Value(core::Array{core::Value(core::ValueMap{{core::SharedText("token"), core::Value(1)}})})}});
  e = std::move(e).with_metadata("password", core::Value::from_str("kept"));
  ASSERT_TRUE(run_task(logger.log(std::move(e))));
  // This is a copy held by the test, so the reference d taken from it stays valid after the query
  // result is gone.
  auto stored = run_task(store->query({})).value().at(0);
  const core::ValueMap& d = stored.details->as_object();
  EXPECT_EQ(d.find("user")->as_string().view(), "alice");
  // A key is redacted when it merely contains a sensitive word, in whatever letter case:
  // MyPassword and X-Api_Key are both caught.
  EXPECT_EQ(d.find("Auth")->as_object().find("MyPassword")->as_string().view(), "[REDACTED]");
  EXPECT_EQ(d.find("Auth")->as_object().find("X-Api_Key")->as_string().view(), "[REDACTED]");
  EXPECT_EQ(d.find("list")->as_array()[0].as_object().find("token")->as_string().view(), "[REDACTED]");
  EXPECT_EQ(stored.metadata.find("password")->as_string().view(), "kept");  // metadata is not touched

  AuditLoggerConfig security;
  security.min_scope = AuditScope::SecurityOnly;
  AuditLogger only_security(security, store);
  // The store still holds alice's event from the first logger; without this the final count would
  // be 2.
  store->clear();
  // An event outside the scope is dropped, but log still reports success, so the result doesn't
  // tell a caller whether anything was stored. Here "a" is dropped and "b" is kept.
  ASSERT_TRUE(run_task(only_security.log(event("a"))));
  ASSERT_TRUE(run_task(only_security.log(event("b", AuditOutcome::Kind::Success, AuditEventType::SecurityEvent))));
  EXPECT_EQ(run_task(store->count({})).value(), 1u);
}

TEST(EnterpriseAuditTest, DisplayTexts) {
  EXPECT_EQ(event_type_text(AuditEventType::DataAccess), "data_access");
  EXPECT_EQ(event_type_variant_name(AuditEventType::DataAccess), "DataAccess");
  EXPECT_EQ(actor_type_text(ActorType::ServiceAccount), "service_account");
  // A failure keeps its colon and space even when the reason is empty, and quotes in a reason
  // aren't escaped. The other kinds shown print their bare name.
  const std::pair<AuditOutcome, std::string> outcomes[] = {
      {AuditOutcome::success(), "success"},
      {AuditOutcome::failure("token expired"), "failure: token expired"},
      {AuditOutcome::failure(""), "failure: "},
      {AuditOutcome::failure("a: \"b\""), "failure: a: \"b\""},
      {{AuditOutcome::Kind::PartialSuccess, ""}, "partial_success"},
      {{AuditOutcome::Kind::Unknown, ""}, "unknown"},
  };
  for (const auto& [outcome, text] : outcomes) EXPECT_EQ(outcome.text(), text);
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using std::chrono::sys_days;
  const AuditTimestamp base = sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} +
                              std::chrono::minutes{4} + std::chrono::seconds{5};
  // The fraction is as short as three, six or nine digits allow: 250 ms gives .250, 12000 ns is 12
  // whole microseconds and gives .000012, 1500 ns needs all nine, and a whole second has no
  // fraction.
  EXPECT_EQ(audit_time_text(base + milliseconds{250}), "2026-01-02 03:04:05.250 UTC");
  EXPECT_EQ(audit_time_text(base), "2026-01-02 03:04:05 UTC");
  EXPECT_EQ(audit_time_text(base + nanoseconds{1500}), "2026-01-02 03:04:05.000001500 UTC");
  EXPECT_EQ(audit_time_text(base + nanoseconds{12000}), "2026-01-02 03:04:05.000012 UTC");
}

TEST(EnterpriseAuditTest, EventsAndDiagnosticFields) {
  AuditEvent a = event("alice");
  AuditEvent b = event("alice");
  EXPECT_NE(a.event_id, b.event_id);
  // In the text form of a UUID, index 14 holds the version digit and index 19 the variant digit,
  // so these two checks identify a random version 4 id.
  EXPECT_EQ(a.event_id[14], '4');
  EXPECT_NE(std::string("89ab").find(a.event_id[19]), std::string::npos);
  a = std::move(a).with_tenant_id("acme").with_ip_address("10.0.0.1").with_metadata("k", core::Value(1));
  // Setting a key again replaces its value, so k ends as 2. The key "a" is added last but comes
  // first in iteration, because metadata is kept in key order.
  a = std::move(a).with_metadata("k", core::Value(2)).with_metadata("a", core::Value(0));
  EXPECT_EQ(a.metadata.find("k")->as_integer(), 2);
  EXPECT_EQ(a.metadata.begin()->first.view(), "a");
  EXPECT_EQ(a.ip_address, "10.0.0.1");

  verided::testing::DiagCapture capture;
  AuditLogger traced(AuditLoggerConfig{}, std::make_shared<TracingAuditStore>());
  AuditEvent e = AuditEvent::make(AuditEventType::DataAccess, {ActorType::ServiceAccount, "svc", "reader"},
                                  {"doc", "d1", "/docs/d1"}, "read", AuditOutcome::failure("no: \"x\""));
  ASSERT_TRUE(run_task(traced.log(std::move(e))));
  const auto logged = capture.with_message("audit event logged");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("event_type"), "data_access");
  EXPECT_EQ(*logged[0].field("outcome"), "failure: no: \"x\"");
  // The match is on the whole message: a substring match would also return the "audit event
  // logged" entry and make the size 2.
  const auto stored = capture.with_message("audit event");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(*stored[0].field("actor_type"), "service_account");
  EXPECT_EQ(*stored[0].field("resource_id"), "d1");
  // A missing tenant is still emitted, as an empty field, so the dereference is valid.
  EXPECT_EQ(*stored[0].field("tenant_id"), "");
  EXPECT_TRUE(stored[0].field("timestamp")->ends_with(" UTC"));
}

TEST(EnterpriseAuditTest, PagingScopesAndDeepRedaction) {
  auto store = std::make_shared<InMemoryAuditStore>();
  AuditLogger logger(AuditLoggerConfig{}, store);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run_task(logger.log(event("u" + std::to_string(i)))));
  AuditFilter page;
  // One thread logs u0 to u4 in sequence, so the order is fixed: skipping two and taking two gives
  // u2 and u3.
  page.offset = 2;
  page.limit = 2;
  auto found = run_task(logger.query(page)).value();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].actor.actor_id, "u2");
  EXPECT_EQ(found[1].actor.actor_id, "u3");
  page.offset = 5;
  EXPECT_TRUE(run_task(logger.query(page)).value().empty());
  EXPECT_EQ(run_task(logger.count(page)).value(), 5u);
  // The same event, with the same event_id, is appended twice and counted twice; this store
  // doesn't deduplicate.
  AuditEvent twice = event("dup");
  ASSERT_TRUE(run_task(store->append(twice)));
  ASSERT_TRUE(run_task(store->append(twice)));
  AuditFilter dup;
  dup.actor_id = "dup";
  EXPECT_EQ(run_task(store->count(dup)).value(), 2u);

  store->clear();
  AuditLoggerConfig failures;
  // Three outcomes other than Success are logged and two are kept, so this scope is narrower than
  // "anything but Success".
  failures.min_scope = AuditScope::FailuresOnly;
  AuditLogger failures_only(failures, store);
  ASSERT_TRUE(run_task(failures_only.log(event("p", AuditOutcome::Kind::PartialSuccess))));
  ASSERT_TRUE(run_task(failures_only.log(event("u", AuditOutcome::Kind::Unknown))));
  ASSERT_TRUE(run_task(failures_only.log(event("f", AuditOutcome::Kind::Failure))));
  EXPECT_EQ(run_task(store->count({})).value(), 2u);

  core::Value deep(core::ValueMap{{"Client_Secret_Hash", "x"}});
  // Buries the map under 5000 arrays, so redact has to cope with deep nesting as well as find the
  // key. Each pass moves the value into a new wrapper and then assigns the wrapper back, so deep
  // is never read in its moved-from state.
  for (int i = 0; i < 5000; ++i) {
    core::Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = core::Value(std::move(wrapper));
  }
  core::Value redacted = AuditLogger::redact(std::move(deep), AuditLoggerConfig{}.redact_keys);
  const core::Value* v = &redacted;
  while (v->is_array()) v = &v->as_array()[0];
  EXPECT_EQ(v->as_object().find("Client_Secret_Hash")->as_string().view(), "[REDACTED]");
  // Non-ASCII bytes after PASSWORD must not upset the case-insensitive match. The key apiKey stays
  // readable: ignoring case doesn't make it equal to a name with an underscore, such as X-Api_Key
  // above.
  core::Value unicode(core::ValueMap{{"PASSWORD\xc3\x9f", "x"}, {"apiKey", "y"}});
  unicode = AuditLogger::redact(std::move(unicode), AuditLoggerConfig{}.redact_keys);
  EXPECT_EQ(unicode.as_object().find("PASSWORD\xc3\x9f")->as_string().view(), "[REDACTED]");
  EXPECT_EQ(unicode.as_object().find("apiKey")->as_string().view(), "y");
}

}  // namespace
}  // namespace verided::enterprise::audit
