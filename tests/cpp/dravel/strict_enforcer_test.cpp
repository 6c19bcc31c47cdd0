/*
 * Runs the glob matcher, the path helpers and the strict enforcer against tables of inputs and
 * expected verdicts. An enforcer is built from a constraint envelope and a clock, and then judges
 * an action together with an optional channel, path and cost. Checks are not independent: they
 * start the session, record times for the cooldown and add to the session cost, so in the session,
 * cooldown and budget tests the order of calls is part of the test. The clock is a shared value
 * that the tests move by hand, which makes elapsed times exact. Refusals are compared by their
 * full reason text, since several rules can give the same verdict.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/glob.hpp"
#include "dravel/strict_enforcer.hpp"

namespace verided::dravel {
namespace {

using namespace std::chrono_literals;

// The time sits behind a shared pointer so that moving it after an enforcer is made changes what
// that enforcer reads. It starts at 12:00 UTC on 2 January 2026.
struct TestClock {
  std::shared_ptr<core::UtcNanos> now = std::make_shared<core::UtcNanos>(core::UtcNanos(std::chrono::sys_days(
      std::chrono::year(2026) / 1 / 2)) + 12h);
  // The lambda owns its own reference to the time, so the clock stays valid even if the enforcer
  // outlives this object.
  EnforcerClock clock() const {
    auto shared = now;
    return [shared] { return *shared; };
  }
  // Sets an absolute time on the starting day and drops earlier moves, unlike the `+=` steps used
  // in other tests.
  void at_hour(int h, int minute = 0) {
    *now = core::UtcNanos(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)) + std::chrono::hours(h) +
           std::chrono::minutes(minute);
  }
};

// The envelope must be a valid one. The error text is evaluated on failure alone, because gtest
// does not run the streamed part of a passing check.
StrictEnforcer make(const ConstraintEnvelope& e, const TestClock& clock) {
  auto enforcer = StrictEnforcer::create(e, clock.clock());
  EXPECT_TRUE(enforcer.has_value()) << enforcer.error().to_string();
  return std::move(*enforcer);
}

// The context members are, in order, channel, resource path and cost; this fills the path alone.
EnforcementContext path(std::string p) { return {std::nullopt, std::move(p), std::nullopt}; }
EnforcementContext cost(double c) { return {std::nullopt, std::nullopt, c}; }

// Fixes the pattern syntax that blocked patterns rely on, one matching and one failing text for
// many of the forms.
TEST(Glob, SyntaxTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.key", "/etc/ssl/server.key", true},  {"*.key", "server.pem", false},
      {"**/pii/**", "data/pii/x.csv", true},   {"**/pii/**", "pii/x", true},
      {"**/pii/**", "data/pii", false},        {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},             {"foo/**", "foo/a/b", true},
      {"foo/**", "foo", false},                {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},             {"a**b", "a/x/b", true},
      {"file?.txt", "file1.txt", true},        {"file?.txt", "file10.txt", false},
      {"[a-c]x", "bx", true},                  {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},                 {"*.{pem,key}", "a.pem", true},
      {"*.{pem,key}", "a.crt", false},         {"C:\\x", "C:\\x", true},
      {"Secret*", "secret.txt", false},        {"a.b", "axb", false},
      {"(x)+", "(x)+", true},                  {"a\\s", "a\\s", true},
      {"a\\s", "a ", false},                   {"a\\d[\\]", "a\\d\\", true},
      {"a$^b", "a$^b", true},
  };
  for (const Case& c : cases) {
    auto set = GlobSet::compile({c.pattern});
    ASSERT_TRUE(set.has_value()) << c.pattern;
    EXPECT_EQ(set->is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
  for (const char* bad : {"[abc", "{a,b", "a}"}) {
    // A valid pattern comes first so that the error has to name the failing one and not just the
    // first in the list.
    auto set = GlobSet::compile({"ok", bad});
    ASSERT_FALSE(set.has_value()) << bad;
    EXPECT_EQ(set.error().pattern, bad);
  }
}

TEST(StrictEnforcer, BadPatternIsAConstraintViolation) {
  ConstraintEnvelope e;
  e.data_access.blocked_patterns = {"[abc"};
  auto enforcer = StrictEnforcer::create(e);
  ASSERT_FALSE(enforcer.has_value());
  EXPECT_EQ(enforcer.error().to_string(),
            "constraint violation: invalid glob pattern '[abc': unclosed character class; missing ']'");
}

// The envelope is arranged so that rules overlap and the reason shows which one decided. The order
// is the action lists, then the channel, then the path.
TEST(StrictEnforcer, StatelessRulesInOrder) {
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"deploy"};
  // "deploy" is also in the blocked list, which must win. "Write" is listed so that it gets past
  // the action rule and reaches the path rule.
  e.operational.allowed_actions = std::vector<std::string>{"deploy", "read", "write", "Write", "update"};
  e.communication.blocked_channels = {"sms"};
  e.communication.allowed_channels = std::vector<std::string>{"slack", "sms"};
  e.data_access.blocked_paths = {"/etc/passwd"};
  e.data_access.blocked_patterns = {"*.key"};
  // "/tmp" can be read but not written, which tells the two allowlists apart: "write" on /tmp/x is
  // refused, while "update" on the same path passes because it is not held to the write list.
  e.data_access.read_paths = std::vector<std::string>{"/data", "/tmp", "/out"};
  e.data_access.write_paths = std::vector<std::string>{"/out"};
  TestClock clock;
  const StrictEnforcer enforcer = make(e, clock);
  struct Case {
    std::string action;
    EnforcementContext context;
    Verdict verdict;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"deploy", {}, Verdict::Blocked, "action 'deploy' is in the blocked list"},
      {"DEPLOY", {}, Verdict::Blocked, "action 'DEPLOY' is in the blocked list"},
      {"dep\u200bloy", {}, Verdict::Blocked, "action 'dep\u200bloy' is in the blocked list"},
      {"\uff44\uff45\uff50\uff4c\uff4f\uff59", {}, Verdict::Blocked,
       "action '\uff44\uff45\uff50\uff4c\uff4f\uff59' is in the blocked list"},
      {"d\u0435ploy", {}, Verdict::Blocked, "action 'd\u0435ploy' is in the blocked list"},
      {"de\u00adploy", {}, Verdict::Blocked, "action 'de\u00adploy' is in the blocked list"},
      {"depIoy", {}, Verdict::Blocked, "action 'depIoy' is in the blocked list"},
      {"deploy\n", {}, Verdict::Blocked, "action 'deploy\n' is in the blocked list"},
      {"\tdeploy\u00a0", {}, Verdict::Blocked, "action '\tdeploy\u00a0' is in the blocked list"},
      {"deployed", {}, Verdict::Blocked, "action 'deployed' is not in the allowed list"},
      {"launch", {}, Verdict::Blocked, "action 'launch' is not in the allowed list"},
      {"read", {"sms", std::nullopt, std::nullopt}, Verdict::Blocked, "channel 'sms' is blocked"},
      {"read", {"SMS ", std::nullopt, std::nullopt}, Verdict::Blocked, "channel 'SMS ' is blocked"},
      {"read", {"\u0455ms", std::nullopt, std::nullopt}, Verdict::Blocked, "channel '\u0455ms' is blocked"},
      {"read", {"email", std::nullopt, std::nullopt}, Verdict::Blocked, "channel 'email' is not in the allowed list"},
      {"read", path("/etc/./passwd"), Verdict::Blocked, "path '/etc/passwd' is blocked"},
      {"read", path("/tmp/../etc/passwd"), Verdict::Blocked, "path '/etc/passwd' is blocked"},
      // A blocked entry covers what is below it, whichever side carries a trailing slash or a dot.
      {"read", path("/etc/passwd/extra"), Verdict::Blocked, "path '/etc/passwd/extra' is blocked"},
      {"read", path("/etc/passwd/"), Verdict::Blocked, "path '/etc/passwd' is blocked"},
      {"read", path("/etc/passwd.bak"), Verdict::Blocked, "path '/etc/passwd.bak' is not in the read allowlist"},
      // No rule is judged on a path that holds a control: the system call would end it at the NUL.
      {"read", path(std::string("/data/a.key\0.txt", 16)), Verdict::Blocked,
       "path \"/data/a.key\\0.txt\" contains a control character"},
      {"read", path(std::string("/etc/passwd\0/../../data/x", 25)), Verdict::Blocked,
       "path \"/etc/passwd\\0/../../data/x\" contains a control character"},
      {"read", path("/data/x\x1b[0m"), Verdict::Blocked, "path \"/data/x\\u{1b}[0m\" contains a control character"},
      {"dep\x1b[0mloy", {}, Verdict::Blocked, "action \"dep\\u{1b}[0mloy\" contains a control character"},
      {std::string("dep\0loy", 7), {}, Verdict::Blocked, "action \"dep\\0loy\" contains a control character"},
      {"read", {"sm\x1bs", std::nullopt, std::nullopt}, Verdict::Blocked,
       "channel \"sm\\u{1b}s\" contains a control character"},
      {"read", path("/data/a.key"), Verdict::Blocked, "path '/data/a.key' matches a blocked pattern"},
      {"read", path("/data"), Verdict::AutoApproved, std::nullopt},
      {"read", path("/data/x"), Verdict::AutoApproved, std::nullopt},
      {"read", path("/database/x"), Verdict::Blocked, "path '/database/x' is not in the read allowlist"},
      {"write", path("/tmp/x"), Verdict::Blocked, "path '/tmp/x' is not in the write allowlist"},
      // Every spelling of a writing action is held to the write allowlist.
      {"Write", path("/tmp/x"), Verdict::Blocked, "path '/tmp/x' is not in the write allowlist"},
      {"update", path("/tmp/x"), Verdict::AutoApproved, std::nullopt},
      {"write", path("/out/x"), Verdict::AutoApproved, std::nullopt},
  };
  for (const Case& c : cases) {
    // check() must agree with check_detailed() on every row. Calling both is harmless here, as
    // this envelope sets no cooldown or budget that a first call could use up.
    const VerdictDetail d = enforcer.check_detailed(c.action, c.context);
    EXPECT_EQ(d.verdict, c.verdict) << c.action;
    EXPECT_EQ(d.reason, c.reason) << c.action;
    EXPECT_EQ(enforcer.check(c.action, c.context), c.verdict);
  }
  // Further attributes are carried, never judged: naming a blocked channel or path there
  // changes nothing.
  EnforcementContext attributed = EnforcementContext::empty();
  attributed.attributes = {{"channel", "sms"}, {"resource_path", "/etc/passwd"}};
  // The three actions cover an approval, a blocked-list refusal and an allowlist refusal, so
  // attributes are shown to leave both verdict and reason alone.
  for (const char* action : {"read", "deploy", "launch"}) {
    const VerdictDetail plain = enforcer.check_detailed(action, EnforcementContext::empty());
    const VerdictDetail with = enforcer.check_detailed(action, attributed);
    EXPECT_EQ(with.verdict, plain.verdict) << action;
    EXPECT_EQ(with.reason, plain.reason) << action;
  }
}

TEST(StrictEnforcer, PathHelpers) {
  // "a/.." cancels out and "." disappears, leaving "/data/b".
  EXPECT_EQ(normalize_path("/data/./a/../b"), "/data/b");
  // Nothing lies above the root, so a ".." there is dropped.
  EXPECT_EQ(normalize_path("/../etc/passwd"), "/etc/passwd");
  EXPECT_EQ(normalize_path("/data//logs/"), "/data/logs");
  // A relative path keeps the ".." that leads out of where it starts.
  EXPECT_EQ(normalize_path("../x"), "../x");
  // The first ".." cancels "a"; the second has nothing left to cancel and stays.
  EXPECT_EQ(normalize_path("a/../../x"), "../x");
  // The last ".." removes "x" but must not cancel the leading ones, which would turn a path two
  // levels up into the starting directory.
  EXPECT_EQ(normalize_path("../../x/.."), "../..");
  EXPECT_EQ(normalize_path("./"), ".");
  // An empty path reads as the current directory, the same as "./".
  EXPECT_EQ(normalize_path(""), ".");
  EXPECT_EQ(normalize_path("/.."), "/");
  EXPECT_TRUE(path_within("/data", "/data"));
  EXPECT_TRUE(path_within("/data/x", "/data"));
  // Containment goes by whole components. A plain prefix test would let "/database" in under
  // "/data".
  EXPECT_FALSE(path_within("/database/x", "/data"));
  EXPECT_TRUE(path_within("/data/x", "/data/"));
  EXPECT_TRUE(path_within("/etc", "/"));
  // A relative path is not taken to lie under the root, because its starting directory is unknown
  // at this level. The enforcer resolves it first.
  EXPECT_FALSE(path_within("etc", "/"));
  EXPECT_TRUE(path_within("data/x", "."));
  EXPECT_FALSE(path_within("../x", "."));
  EXPECT_FALSE(path_within("/x", "."));
}

// The entries of every path list are read as the path is: "/etc/" and "/etc/." cover /etc and
// what is below it; a relative path and a relative entry are read against the working
// directory, so that a relative allowlist admits that directory's files however they are
// written and nothing that leads out of it.
TEST(StrictEnforcer, PathListEntriesAreNormalisedAndCoverTheirDirectory) {
  // The expected results depend on where the test runs, so absolute spellings are built from the
  // real working directory.
  const std::string cwd = std::filesystem::current_path().string();
  ConstraintEnvelope blocking;
  blocking.data_access.blocked_paths = {"/etc/", "/sys/.", "/var//log/"};
  ConstraintEnvelope reading;
  reading.data_access.read_paths = std::vector<std::string>{"data/", "./pub", "/srv/"};
  TestClock clock;
  const StrictEnforcer blocks = make(blocking, clock);
  const StrictEnforcer reads = make(reading, clock);
  // Adds one "../" more than there are slashes in the working directory: "/a/b" has two, which
  // gives three steps up. The surplus does no harm, since ".." at the root is dropped, so the
  // result leads to "/" from any depth.
  std::string to_root;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(std::count(cwd.begin(), cwd.end(), '/')); ++i) to_root += "../";
  // Each row names the enforcer it uses, so both stay alive as locals while the table holds their
  // addresses. "/etcetera" checks the component boundary, and "data/../../pub/y" starts inside an
  // allowed entry but ends outside the working directory.
  const std::vector<std::tuple<const StrictEnforcer*, std::string, Verdict>> cases = {
      {&blocks, "/etc/passwd", Verdict::Blocked},   {&blocks, "/etc", Verdict::Blocked},
      {&blocks, "/etc/", Verdict::Blocked},         {&blocks, "/sys/kernel", Verdict::Blocked},
      {&blocks, "/var/log/syslog", Verdict::Blocked}, {&blocks, "/etcetera", Verdict::AutoApproved},
      {&blocks, to_root + "etc/passwd", Verdict::Blocked}, {&blocks, to_root + "var//log/./x", Verdict::Blocked},
      {&reads, "data/x", Verdict::AutoApproved},    {&reads, "pub/y", Verdict::AutoApproved},
      {&reads, cwd + "/data/x", Verdict::AutoApproved}, {&reads, "/srv/z", Verdict::AutoApproved},
      {&reads, to_root + "srv/z", Verdict::AutoApproved}, {&reads, "/tmp/x", Verdict::Blocked},
      {&reads, "../data/x", Verdict::Blocked},      {&reads, "data/../../pub/y", Verdict::Blocked},
      {&reads, "other/x", Verdict::Blocked},
  };
  for (const auto& [enforcer, p, verdict] : cases) EXPECT_EQ(enforcer->check("read", path(p)), verdict) << p;
}

// A list that is present but empty permits nothing, whereas a list that was not set places no
// limit. Code that treats the two alike would open up the strictest envelope.
TEST(StrictEnforcer, EmptyAllowlistsAllowNothing) {
  ConstraintEnvelope e;
  e.operational.allowed_actions = std::vector<std::string>{};
  TestClock clock;
  EXPECT_EQ(make(e, clock).check("read", {}), Verdict::Blocked);
  ConstraintEnvelope reads;
  reads.data_access.read_paths = std::vector<std::string>{};
  const StrictEnforcer r = make(reads, clock);
  EXPECT_EQ(r.check("read", path("/x")), Verdict::Blocked);
  // The path rule applies when a path is given, so an action without one passes even an empty read
  // list.
  EXPECT_EQ(r.check("read", {}), Verdict::AutoApproved);
}

// A window includes its start hour and excludes its end hour, and one whose start is later than
// its end runs across midnight.
TEST(StrictEnforcer, AllowedHours) {
  struct Case {
    std::vector<HourWindow> windows;
    int hour, minute;
    Verdict verdict;
  };
  // For {22, 6}, 23:00 and 05:59 are inside and 06:00 is already out. {9, 9} covers no time at
  // all, not a whole day, and an empty list of windows blocks every hour. An end of 24 is what
  // lets {0, 24} reach 23:59.
  const Case cases[] = {
      {{{22, 6}}, 23, 0, Verdict::AutoApproved}, {{{22, 6}}, 5, 59, Verdict::AutoApproved},
      {{{22, 6}}, 6, 0, Verdict::Blocked},       {{{22, 6}}, 12, 0, Verdict::Blocked},
      {{{9, 9}}, 9, 0, Verdict::Blocked},        {{}, 12, 0, Verdict::Blocked},
      {{{0, 24}}, 23, 59, Verdict::AutoApproved},
  };
  for (const Case& c : cases) {
    ConstraintEnvelope e;
    e.temporal.allowed_hours = c.windows;
    TestClock clock;
    clock.at_hour(c.hour, c.minute);
    const VerdictDetail d = make(e, clock).check_detailed("read", {});
    EXPECT_EQ(d.verdict, c.verdict) << c.hour << ":" << c.minute;
    if (c.verdict == Verdict::Blocked) EXPECT_EQ(d.reason, "Action attempted outside allowed hours");
  }
}

// Follows one enforcer through time, so each step depends on the ones before it.
TEST(StrictEnforcer, SessionTimeAndCooldown) {
  ConstraintEnvelope e;
  e.temporal.max_session_hours = 1.0;
  e.temporal.cooldown_minutes = 5;
  TestClock clock;
  const StrictEnforcer enforcer = make(e, clock);
  // The first check opens the session and records "deploy" as the start of its cooldown.
  EXPECT_EQ(enforcer.check("deploy", {}), Verdict::AutoApproved);
  EXPECT_TRUE(enforcer.session_start().has_value());
  *clock.now += 2min;
  auto d = enforcer.check_detailed("deploy", {});
  EXPECT_EQ(d.verdict, Verdict::Flagged);
  EXPECT_EQ(d.reason, "Action 'deploy' attempted within cooldown period (2.0min elapsed, 5min required)");
  // The cooldown is kept per action, so another name passes at the same moment.
  EXPECT_EQ(enforcer.check("build", {}), Verdict::AutoApproved);
  // A respelling of the action is the same action to the cooldown.
  for (const char* respelt : {"DEPLOY", "deploy ", "dep\u200bloy", "depIoy", "d\u0435ploy"}) {
    EXPECT_EQ(enforcer.check(respelt, {}), Verdict::Flagged) << respelt;
  }
  *clock.now += 2min;
  // The flagged attempt did not refresh the cooldown: 4 minutes since the recorded one.
  EXPECT_EQ(enforcer.check_detailed("deploy", {}).reason,
            "Action 'deploy' attempted within cooldown period (4.0min elapsed, 5min required)");
  // Only four of the five minutes have passed, so the approval that follows shows that the reset
  // clears cooldown times too.
  enforcer.reset_session();
  EXPECT_EQ(enforcer.check("deploy", {}), Verdict::AutoApproved);
  *clock.now += 90min;
  // The session restarted at the last "deploy", so 90 minutes are 1.5 hours against a limit of
  // 1.0. An action not used before keeps the cooldown out of the result.
  d = enforcer.check_detailed("other", {});
  EXPECT_EQ(d.verdict, Verdict::Held);
  EXPECT_EQ(d.reason, "Session time limit exceeded (1.5h elapsed, 1.0h limit) -- requires human review");
}

TEST(StrictEnforcer, CostsAndBudget) {
  ConstraintEnvelope e;
  e.financial.max_cost_per_action = 5.0;
  e.financial.max_cost_per_session = 10.0;
  TestClock clock;
  const StrictEnforcer enforcer = make(e, clock);
  // Zero is a valid cost, while negative zero in the list below is held.
  EXPECT_EQ(enforcer.check("a", cost(0.0)), Verdict::AutoApproved);
  // A cost that cannot be measured would pass `cost > limit` and lower the running total.
  for (double unmeasured : {-3.0, -0.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const auto held = enforcer.check_detailed("a", cost(unmeasured));
    EXPECT_EQ(held.verdict, Verdict::Held) << unmeasured;
    EXPECT_TRUE(held.reason->ends_with("and cannot be judged against the cost limits -- requires human review"));
  }
  // Held checks add nothing to the running total.
  EXPECT_EQ(enforcer.session_cost(), 0.0);
  EXPECT_EQ(enforcer.check("a", cost(5.0)), Verdict::AutoApproved);  // equal to the limit passes
  EXPECT_EQ(enforcer.check("a", cost(3.0)), Verdict::AutoApproved);
  // 5 + 3 + 2 comes to exactly 10, and reaching the budget is allowed; just going past it is
  // refused.
  EXPECT_EQ(enforcer.check("a", cost(2.0)), Verdict::AutoApproved);
  EXPECT_EQ(enforcer.session_cost(), 10.0);
  // 10 + 0.5 is over the budget. A spent budget blocks, whereas a single cost that is too high is
  // held for a person to decide.
  auto d = enforcer.check_detailed("a", cost(0.5));
  EXPECT_EQ(d.verdict, Verdict::Blocked);
  EXPECT_EQ(d.reason, "Session cost budget exhausted (current: 10.00, action: 0.50, limit: 10.00)");
  // 7 breaks both limits, so the verdict reveals which is tested first.
  d = enforcer.check_detailed("a", cost(7.0));
  EXPECT_EQ(d.verdict, Verdict::Held);  // the per-action limit comes first
  EXPECT_EQ(d.reason, "Estimated cost (7.00) exceeds per-action limit (5.00) -- requires human review");
  EXPECT_EQ(enforcer.session_cost(), 10.0);

  // A limit that never fires is refused when the enforcer is made.
  ConstraintEnvelope nan_limit;
  // Every comparison with NaN is false, so `cost > limit` could not hold for any cost.
  nan_limit.financial.max_cost_per_action = std::nan("");
  auto refused = StrictEnforcer::create(nan_limit, clock.clock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "constraint violation: max_cost_per_action must be a non-negative number, got NaN");
  ConstraintEnvelope negative_hours;
  negative_hours.temporal.max_session_hours = -1.0;
  auto refused_hours = StrictEnforcer::create(negative_hours, clock.clock());
  ASSERT_FALSE(refused_hours.has_value());
  EXPECT_EQ(refused_hours.error().to_string(),
            "constraint violation: max_session_hours must be a non-negative number, got -1");
}

TEST(StrictEnforcer, ReviewFlagRecordsTheCheck) {
  ConstraintEnvelope e;
  e.communication.requires_review = true;
  TestClock clock;
  const StrictEnforcer enforcer = make(e, clock);
  EXPECT_EQ(enforcer.check("send", cost(2.0)), Verdict::AutoApproved);  // no channel: no review
  // A flagged check still counts its cost: 2 + 3 gives the 5 expected below. This differs from the
  // cooldown, where a flagged attempt is not recorded as a new start.
  auto d = enforcer.check_detailed("send", {"email", std::nullopt, 3.0});
  EXPECT_EQ(d.verdict, Verdict::Flagged);
  EXPECT_EQ(d.reason, "communication requires human review");
  EXPECT_EQ(enforcer.session_cost(), 5.0);
}

// A failure inside the enforcer must end in a held verdict, not in an approval or an exception
// that reaches the caller.
TEST(StrictEnforcer, InternalFailureIsHeldAndLaterChecksRun) {
  ConstraintEnvelope e;
  auto calls = std::make_shared<int>(0);
  // The bad time is handed out on the first reading alone. That reading has to fall in the first
  // check, so create() must not read the clock itself.
  auto enforcer = StrictEnforcer::create(e, [calls]() -> core::UtcNanos {
    if ((*calls)++ == 0) return core::UtcNanos(std::chrono::seconds(-5));  // before 1970
    return core::UtcNanos(std::chrono::seconds(1'700'000'000));
  });
  ASSERT_TRUE(enforcer.has_value());
  auto d = enforcer->check_detailed("a", {});
  EXPECT_EQ(d.verdict, Verdict::Held);
  EXPECT_EQ(d.reason, "internal enforcer panic -- failing to human review");
  // The failure leaves no lasting damage: the same enforcer judges the next check normally.
  EXPECT_EQ(enforcer->check("a", {}), Verdict::AutoApproved);
}

// Comparing a cost with the budget and adding it to the total must be one step under concurrency.
// Were they separate, two threads could both see 9 spent and both be approved.
TEST(StrictEnforcer, ConcurrentChecksNeverOverspendTheBudget) {
  ConstraintEnvelope e;
  e.financial.max_cost_per_session = 10.0;
  TestClock clock;
  const StrictEnforcer enforcer = make(e, clock);
  std::atomic<int> approved{0};
  std::vector<std::thread> threads;
  // Eight threads with 50 attempts each make 400 attempts at cost 1 for a budget of 10, so exactly
  // 10 may pass.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (enforcer.check("spend", cost(1.0)) == Verdict::AutoApproved) ++approved;
      }
    });
  }
  // The threads use the locals by reference, so they must finish before the totals are read and
  // before the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(approved.load(), 10);
  EXPECT_EQ(enforcer.session_cost(), 10.0);
}

}  // namespace
}  // namespace verided::dravel
