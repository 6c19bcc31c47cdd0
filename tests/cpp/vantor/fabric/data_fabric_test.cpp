// The data fabric: source registration, the circuit breaker with its last-known-good
// answer and cool-down (on a manual clock), and the guarded, recorded create, update and
// count entry points over a real SQLite express engine.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "support/event_capture.hpp"
#include "support/manual_clock.hpp"
#include "vantor/express/express_fixture.hpp"
#include "vantor/express/express_metrics.hpp"
#include "vantor/fabric/data_fabric.hpp"

namespace verided::vantor::fabric {
namespace {

using namespace express::testing;
using std::chrono::seconds;

// Answers each fetch with the next scripted outcome (a value, or a failure when none is
// scripted) and counts the calls.
class ScriptedSource final : public SourceAdapter {
 public:
  // The counter is shared with the fixture, because the adapter itself moves into the engine and
  // is out of the test's reach afterwards.
  explicit ScriptedSource(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
  ScriptedSource& then(std::optional<core::Value> outcome) {
    script_.push_back(std::move(outcome));
    return *this;
  }
  async::Task<Result<void, VantorError>> connect() override { co_return Result<void, VantorError>{}; }
  async::Task<Result<void, VantorError>> disconnect() override { co_return Result<void, VantorError>{}; }
  async::Task<Result<bool, VantorError>> health_check() override { co_return true; }
  async::Task<Result<core::Value, VantorError>> fetch(std::optional<std::string> query) override {
    // The call is counted before its outcome is chosen, so failed fetches count too.
    calls_->fetch_add(1);
    last_query = query;
    // This stays empty both when the script has run out and when a failure was scripted, so both
    // cases leave through the same error return.
    std::optional<core::Value> next;
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    }
    if (!next) co_return std::unexpected(VantorError::Database{nullptr});
    co_return std::move(*next);
  }
  async::Task<Result<bool, VantorError>> has_changed() override { co_return false; }
  AdapterState state() const override { return AdapterState::Active; }
  const core::Value* last_value() const override { return nullptr; }
  // The registration test expects this same value in the kind_code of the fetch result.
  std::uint8_t kind_code() const override { return 7; }
  std::optional<std::string> last_query;

 private:
  std::shared_ptr<std::atomic<int>> calls_;
  std::deque<std::optional<core::Value>> script_;
};

// Each test gets its own database, engine, clock and call counter, so breaker states and
// statistics start fresh. The set of model labels is still shared by the process.
class DataFabric : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a broken
    // database.
    ASSERT_EQ(db.error(), "");
    db.add(note_model(db.table()));
    // The engine's clocks come from the manual clock, so a cool-down passes only when a test calls
    // advance() and no test has to sleep.
    fabric = std::make_unique<DataFabricEngine>(db.shared(), std::chrono::milliseconds(1000),
                                                FabricClocks{clock.monotonic(), clock.wall()});
  }
  // Registers "feed" with the script; the calls are counted in `calls`.
  void feed(std::vector<std::optional<core::Value>> script) {
    auto source = std::make_unique<ScriptedSource>(calls);
    for (auto& s : script) source->then(std::move(s));
    // A fatal assertion leaves only this helper; the calling test would carry on after it.
    ASSERT_TRUE(fabric->register_source("feed", std::move(source)));
  }
  Result<FetchResult, VantorError> fetch() { return run_task(fabric->fetch_source("feed", std::nullopt)); }
  // state() and failures() dereference the breaker of "feed", so feed() must have been called
  // first.
  CircuitState state() { return fabric->breaker("feed")->state; }
  std::uint32_t failures() { return fabric->breaker("feed")->consecutive_failures; }

  ExpressDb db{Dialect::Sqlite};
  verided::testing::ManualClock clock;
  // Members are destroyed in reverse order, so the engine goes before the clock and the database
  // declared above it.
  std::unique_ptr<DataFabricEngine> fabric;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DataFabric, RegistrationAndNames) {
  EXPECT_TRUE(fabric->source_names().empty());
  feed({core::Value(1)});
  // This second adapter has an empty script. Had it replaced the first one, the fetch below would
  // fail instead of returning 1.
  auto again = fabric->register_source("feed", std::make_unique<ScriptedSource>(calls));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "configuration error: source adapter already registered: feed");
  EXPECT_EQ(fabric->source_names(), std::vector<std::string>{"feed"});
  // The first adapter still answers.
  auto live = fetch();
  ASSERT_TRUE(live) << live.error().to_string();
  EXPECT_EQ(live->data, core::Value(1));
  EXPECT_EQ(live->status_message, "live fetch from source 'feed'");
  EXPECT_EQ(live->source_tag, "source:feed");
  EXPECT_EQ(live->freshness, 1.0);
  EXPECT_EQ(live->kind_code, 7);
  EXPECT_EQ(live->fetched_at, "2024-01-01T00:00:00Z");

  // An unregistered name is reported as not found, unlike the duplicate registration above, which
  // is a configuration error.
  auto unknown = run_task(fabric->fetch_source("nope", std::string("q")));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "not found: source adapter not registered: nope");
}

TEST_F(DataFabric, FailuresBelowThresholdThenSuccessStayClosed) {
  // Two failures stay below the three that open the breaker. The success then sets the count back
  // to 0, so only failures in a row add up.
  feed({std::nullopt, std::nullopt, core::Value("ok")});
  EXPECT_FALSE(fetch());
  EXPECT_FALSE(fetch());
  EXPECT_EQ(state(), CircuitState::Closed);
  EXPECT_EQ(failures(), 2u);
  EXPECT_TRUE(fetch());
  EXPECT_EQ(state(), CircuitState::Closed);
  EXPECT_EQ(failures(), 0u);
}

TEST_F(DataFabric, OpenBreakerWithoutLastGoodRefusesWithoutCallingTheSource) {
  feed({});
  // With an empty script every fetch fails, and the third failure in a row opens the breaker.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fetch());
  EXPECT_EQ(state(), CircuitState::Open);
  // One second short of the 30-second cool-down, so the breaker still refuses.
  clock.advance(seconds(29));
  auto refused = fetch();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "configuration error: circuit breaker open for source 'feed' (failures: 3, state: Open)");
  // Still three calls: the refused fetch never reached the adapter.
  EXPECT_EQ(calls->load(), 3);
}

TEST_F(DataFabric, OpenBreakerServesLastGoodThenHalfOpensAtCoolDown) {
  // The outcomes are used in order: v1 becomes the last good value, three failures open the
  // breaker, the fourth failure is the trial at the first cool-down, and v2 answers the trial at
  // the second. Fetches served while the breaker is open use up no outcome.
  feed({core::Value("v1"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::Value("v2")});
  ASSERT_TRUE(fetch());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fetch());
  ASSERT_EQ(state(), CircuitState::Open);

  auto degraded = fetch();
  // A degraded answer is a success, not an error; a caller can tell it from a live one by the
  // freshness of 0.5 and the status message.
  ASSERT_TRUE(degraded);
  EXPECT_EQ(degraded->data, core::Value("v1"));
  EXPECT_EQ(degraded->freshness, 0.5);
  EXPECT_EQ(degraded->status_message,
            "degraded: circuit breaker open for source 'feed'; serving last-known-good cached data");
  EXPECT_EQ(calls->load(), 4) << "an open breaker does not call the source";

  // Exactly at the cool-down the source is tried again; a failure reopens at once.
  clock.advance(seconds(30));
  // The failed trial returns its error even though v1 is still held; cached data is served only
  // while the breaker is refusing calls.
  EXPECT_FALSE(fetch());
  EXPECT_EQ(calls->load(), 5);
  EXPECT_EQ(state(), CircuitState::Open);
  // Opening does not reset the count: three failures before it and the failed trial make four.
  EXPECT_EQ(failures(), 4u);
  clock.advance(seconds(29));
  EXPECT_TRUE(fetch());  // degraded again: the cool-down restarted
  EXPECT_EQ(calls->load(), 5);

  // 29 s and 1 s make the full 30 s since the breaker reopened, so the source is tried again and
  // yields v2.
  clock.advance(seconds(1));
  auto recovered = fetch();
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->data, core::Value("v2"));
  EXPECT_EQ(recovered->freshness, 1.0);
  EXPECT_EQ(state(), CircuitState::Closed);
  EXPECT_EQ(failures(), 0u);
}

TEST_F(DataFabric, EntryPointsGuardAndRecord) {
  verided::testing::DiagCapture diag;
  // An empty body is refused before the query is timed, so the statistics stay empty.
  auto empty = run_task(fabric->create("Note", {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(),
            "configuration error: fabric integrity: create on Note received empty body; refusing to write");
  EXPECT_TRUE(fabric->queries().stats().empty()) << "a refused write is not recorded";

  auto created = run_task(fabric->create("Note", {{"title", core::Value("t")}}));
  ASSERT_TRUE(created) << created.error().to_string();
  // The body had no id; the created record carries one, and the update addresses the row by it.
  auto updated = run_task(fabric->update("Note", *created->find("id"), {{"title", core::Value("u")}}));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(*updated->find("title"), core::Value("u"));
  auto counted = run_task(fabric->count("Note"));
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 1);
  // No model of this name was added to the fixture. The count fails, yet it is recorded below,
  // unlike the refused empty create.
  auto failing = run_task(fabric->count("Missing"));
  ASSERT_FALSE(failing);

  // Copying into a map allows lookup by key whatever order stats() uses; a key that was never
  // recorded reads as 0 and fails its check.
  std::map<std::string, std::uint64_t> executions;
  for (const auto& [key, s] : fabric->queries().stats()) executions[key] = s.execution_count;
  const std::string note = express::query_metrics::bounded_model_label("Note");
  const std::string missing = express::query_metrics::bounded_model_label("Missing");
  EXPECT_EQ(executions["create." + note], 1u);
  EXPECT_EQ(executions["update." + note], 1u);
  EXPECT_EQ(executions["count." + note], 1u);
  EXPECT_EQ(executions["count." + missing], 1u);
}

TEST_F(DataFabric, ReadDeleteListRecordAndMask) {
  auto created = run_task(fabric->create("Note", {{"title", core::Value("b")}, {"secret", core::Value("s1")}}));
  ASSERT_TRUE(created) << created.error().to_string();
  ASSERT_TRUE(run_task(fabric->create("Note", {{"title", core::Value("a")}})));
  const core::Value id = *created->find("id");
  auto read = run_task(fabric->read("Note", id));
  // The outer result tells whether the read succeeded, the inner optional whether a row was found.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(*(*read)->find("secret"), core::Value("[REDACTED]")) << "no clearance reads at the floor";

  FabricListOptions descending;
  descending.order_by = "title";
  descending.descending = true;
  auto listed = run_task(fabric->list("Note", descending));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(*(*listed)[0].find("title"), core::Value("b"));

  FabricListOptions negative;
  // A negative offset comes back as an error, but the attempt still counts among the two lists
  // expected at the end.
  negative.offset = -1;
  auto refused = run_task(fabric->list("Note", negative));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "query build error: OFFSET must be non-negative, got -1");

  auto removed = run_task(fabric->remove("Note", id));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Deleting a row that is not there is a success holding false, not an error; likewise the read
  // below succeeds with an empty optional.
  EXPECT_FALSE(*run_task(fabric->remove("Note", id))) << "a second delete finds nothing";
  auto gone = run_task(fabric->read("Note", id));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  std::map<std::string, std::uint64_t> executions;
  for (const auto& [key, s] : fabric->queries().stats()) executions[key] = s.execution_count;
  // The expected keys ask for the label in use, since a full label set would replace "Note" by the
  // shared overflow label.
  const std::string note = express::query_metrics::bounded_model_label("Note");
  // Each pair is one call with a result and one without: a found and a missing row, a valid and a
  // refused list, a real and an empty delete.
  EXPECT_EQ(executions["read." + note], 2u);
  EXPECT_EQ(executions["list." + note], 2u);
  EXPECT_EQ(executions["delete." + note], 2u);
}

// The order column never reaches SQL as text: a hostile name, an identifier that is no
// field, and a classified field are all refused before any statement (a refusal of the
// framework, not of the database).
TEST_F(DataFabric, ListOrderColumnIsCheckedAgainstTheModel) {
  ASSERT_TRUE(run_task(fabric->create("Note", {{"title", core::Value("a")}})));
  for (std::string column : {"title; DROP TABLE x --", "nope", "secret"}) {
    FabricListOptions options;
    options.order_by = column;
    auto listed = run_task(fabric->list("Note", options));
    ASSERT_FALSE(listed) << column;
    // A database error would mean that the name had got as far as a statement.
    EXPECT_EQ(listed.error().to_string().find("database error"), std::string::npos) << listed.error().to_string();
  }
  EXPECT_EQ(*run_task(fabric->count("Note")), 1) << "the table is still there";
}

TEST_F(DataFabric, FieldClassificationAndRepresentation) {
  EXPECT_EQ(fabric->field_classification("Note", "secret"), DataClassification::PII);
  EXPECT_EQ(fabric->field_classification("Note", "Secret"), std::nullopt) << "names compare byte for byte";
  // An unknown model gives the same empty answer as an unknown field.
  EXPECT_EQ(fabric->field_classification("Missing", "secret"), std::nullopt);
  EXPECT_EQ(fabric->representation(), "DataFabricEngine(classification=false, retention=false)");
  // Even an empty configuration counts as set, so both flags turn true below.
  fabric->set_retention({});
  fabric->set_classification_policy({});
  EXPECT_EQ(fabric->representation(), "DataFabricEngine(classification=true, retention=true)");
}

TEST_F(DataFabric, RetentionActionOfTheFirstEntry) {
  using retention::RetentionAction;
  using retention::RetentionPolicy;
  // Without a configuration there is no answer at all; once one is set, a field without a policy,
  // such as "other" below, is retained.
  EXPECT_EQ(fabric->retention_action("email", 0), std::nullopt) << "no configuration";
  retention::DataRetentionEnforcer config;
  config.add_policy("email", RetentionPolicy::days(30));
  // The first policy added for a field decides. If this second one did, "email" would still be
  // retained at 31 days.
  config.add_policy("email", RetentionPolicy::indefinite());
  config.add_policy("year", RetentionPolicy::years(1));
  config.add_policy("edge", RetentionPolicy::years(retention::kMaxYears));
  // A year counts as 365 days. The longest period that fits gives 4294967045 days; one more year
  // would be 4294967410, above the 32-bit maximum of 4294967295. Such a period keeps the data at
  // any age instead of wrapping round to a short limit.
  config.add_policy("huge", RetentionPolicy::years(retention::kMaxYears + 1));
  config.add_policy("consent", RetentionPolicy::until_consent_revoked());
  fabric->set_retention(std::move(config));
  struct Case {
    const char* field;
    std::uint32_t age;
    RetentionAction action;
  };
  // The limit itself is still inside the period: 30 days retains and 31 deletes. Consent-based
  // policies ignore the age, so 0 and the largest age give the same action.
  for (const Case& c : {Case{"email", 30, RetentionAction::Retain}, Case{"email", 31, RetentionAction::Delete},
                        Case{"other", 99999, RetentionAction::Retain}, Case{"year", 365, RetentionAction::Retain},
                        Case{"year", 366, RetentionAction::Delete}, Case{"edge", 4294967045u, RetentionAction::Retain},
                        Case{"edge", 4294967046u, RetentionAction::Delete},
                        Case{"huge", 4294967295u, RetentionAction::Retain},
                        Case{"consent", 0, RetentionAction::RequiresConsent},
                        Case{"consent", 4294967295u, RetentionAction::RequiresConsent}})
    EXPECT_EQ(fabric->retention_action(c.field, c.age), c.action) << c.field << " " << c.age;
}

TEST(FabricTexts, StateNames) {
  EXPECT_EQ(circuit_state_text(CircuitState::Closed), "Closed");
  EXPECT_EQ(circuit_state_text(CircuitState::Open), "Open");
  EXPECT_EQ(circuit_state_text(CircuitState::HalfOpen), "HalfOpen");
  const std::string_view states[] = {"Registered", "Connecting", "Active", "Paused", "Error", "Disconnected"};
  // Casting the index ties each name to its numeric value, so the members must keep this order.
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(adapter_state_text(static_cast<AdapterState>(i)), states[i]);
}

}  // namespace
}  // namespace verided::vantor::fabric
