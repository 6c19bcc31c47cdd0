/*
 * Covers constraint templates, the conversion of plain sentences into an envelope, and the shadow
 * enforcer that tries a candidate envelope beside the production one. A shadow evaluation runs
 * both envelopes, returns the production verdict and stores a record of the pair. Reports are
 * computed from the stored records, which are capped and can be cleared, and from lifetime
 * counters that are not. The divergence rate is then compared with two thresholds to recommend
 * promoting, keeping or reverting the candidate. The last test checks the exact files written and
 * the defaults used when a configuration is read.
 */
#include <cmath>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "dravel/record_json.hpp"
#include "dravel/shadow_enforcer.hpp"
#include "dravel/templates.hpp"
#include "observability/diag.hpp"

namespace verided::dravel {
namespace {

TEST(Templates, BuiltInsAndRegistration) {
  TemplateRegistry registry;
  EXPECT_EQ(registry.list_templates().size(), 3u);
  const ConstraintTemplate* governance = registry.get_template("governance", "Halvorn Foundation");
  ASSERT_NE(governance, nullptr);
  EXPECT_TRUE(governance->envelope.communication.requires_review);
  // Lookup needs the exact author, including case; an empty author is not a wildcard.
  EXPECT_EQ(registry.get_template("governance", "halvorn foundation"), nullptr);
  EXPECT_EQ(registry.get_template("governance", ""), nullptr);
  for (const char* name : {"governance", "software", "research"}) {
    const ConstraintTemplate* t = registry.get_template(name, "Halvorn Foundation");
    ASSERT_NE(t, nullptr);
    // An envelope without constraints must not count as tighter than a built-in one. The check
    // after the loop tests the opposite direction.
    EXPECT_FALSE(ConstraintEnvelope{}.is_tighter_than(t->envelope)) << name;
    auto back = parse_record<ConstraintTemplate>(t->to_text());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->envelope, t->envelope);
  }
  EXPECT_TRUE(governance->envelope.is_tighter_than(ConstraintEnvelope{}));

  ConstraintTemplate copy = *governance;
  auto duplicate = registry.register_template(copy);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "duplicate template: name=governance, author=Halvorn Foundation");
  // Uniqueness goes by name and author together, so a new author makes the same name acceptable
  // once, and the second attempt is refused.
  copy.author = "someone";
  EXPECT_TRUE(registry.register_template(copy).has_value());
  EXPECT_FALSE(registry.register_template(copy).has_value());
  // Three built-ins and one accepted copy; the refused registrations left nothing behind.
  EXPECT_EQ(registry.list_templates().size(), 4u);
  // The text has no envelope, and a template cannot be read without one.
  EXPECT_FALSE(parse_record<ConstraintTemplate>(R"({"name":"x","author":"y","description":"z","tags":[]})").has_value());
}

TEST(Templates, LegacyConversion) {
  // Each sentence goes whole into one list, in input order and with duplicates kept. The repeated
  // first sentence therefore appears twice among the blocked paths.
  const ConstraintEnvelope e = from_legacy({"never write under /etc/", "spend at most $5", "no business hours work",
                                            "do not ping Slack", "keep the user profile", "file cost report",
                                            "no EMAIL", "never write under /etc/"});
  EXPECT_EQ(e.data_access.blocked_paths,
            (std::vector<std::string>{"never write under /etc/", "keep the user profile", "file cost report",
                                      "never write under /etc/"}));
  EXPECT_EQ(e.operational.blocked_actions, (std::vector<std::string>{"spend at most $5", "no business hours work"}));
  EXPECT_EQ(e.communication.blocked_channels, (std::vector<std::string>{"do not ping Slack", "no EMAIL"}));
  EXPECT_TRUE(e.financial.budget_tracking);
  // This sentence is filed with the paths, and its mention of cost does not turn budget tracking
  // on. In the larger list above it was another sentence that did.
  EXPECT_FALSE(from_legacy({"file cost report"}).financial.budget_tracking);
  EXPECT_EQ(from_legacy({}), ConstraintEnvelope{});
}

ConstraintEnvelope blocking(std::vector<std::string> actions) {
  ConstraintEnvelope e;
  e.operational.blocked_actions = std::move(actions);
  return e;
}

// Creation can fail, so this helper is for configurations expected to be valid; the refused ones
// call create() directly.
std::unique_ptr<ShadowEnforcer> shadow(const ConstraintEnvelope& production, const ConstraintEnvelope& candidate,
                                       ShadowConfig config) {
  auto s = ShadowEnforcer::create(production, candidate, config);
  EXPECT_TRUE(s.has_value()) << s.error().to_string();
  return std::move(*s);
}

TEST(ShadowEnforcer, ConfigurationChecks) {
  struct Case {
    ShadowConfig config;
    std::string error;
  };
  // The values are, in order, the record cap, the persist flag, the minimum sample count, and the
  // promote and revert thresholds. A cap of 1000000 is still accepted. Equal thresholds are
  // refused because promote must be strictly lower. The value 2.0 is also above 0.2 yet gets the
  // range message, so ranges are checked before the two are compared.
  const std::vector<Case> cases = {
      {{0, true, 100, 0.05, 0.2}, "constraint violation: max_records must be greater than zero"},
      {{1000001, true, 100, 0.05, 0.2}, "constraint violation: max_records (1000001) exceeds limit (1000000)"},
      {{1000000, true, 100, 0.05, 0.2}, ""},
      {{10, true, 100, 0.2, 0.2}, "constraint violation: promote_threshold (0.2) must be less than revert_threshold (0.2)"},
      {{10, true, 100, 2.0, 0.2}, "constraint violation: promote_threshold (2) must be between 0.0 and 1.0"},
      {{10, true, 100, std::nan(""), 0.2}, "constraint violation: promote_threshold (NaN) must be between 0.0 and 1.0"},
      {{10, true, 100, 0.05, -1.0}, "constraint violation: revert_threshold (-1) must be between 0.0 and 1.0"},
  };
  for (const Case& c : cases) {
    auto s = ShadowEnforcer::create({}, {}, c.config);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value());
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().to_string(), c.error);
    }
  }
}

TEST(ShadowEnforcer, ZeroMinimumSamplesIsAcceptedWithAWarning) {
  // The sink must be in place before create(), which is where the warning is issued, and the
  // events are fetched before it is removed.
  auto capture = observability::CaptureSink::install();
  auto zero = ShadowEnforcer::create({}, {}, {10, true, 0, 0.05, 0.2});
  auto usual = ShadowEnforcer::create({}, {}, {10, true, 1, 0.05, 0.2});
  const auto events = capture->events_for("dravel::shadow");
  capture->uninstall();
  ASSERT_TRUE(zero.has_value());
  ASSERT_TRUE(usual.has_value());
  // Two enforcers were made but one event is expected, so a minimum of 1 gives no warning.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  EXPECT_EQ(events[0].message, "min_samples_for_recommend is 0: recommendations will be made from the first evaluation");
}

TEST(ShadowEnforcer, EvaluatesBothAndReturnsProduction) {
  auto s = shadow(blocking({"deploy"}), blocking({"deploy", "delete"}), {3, true, 100, 0.05, 0.2});
  // The candidate blocks "delete", yet the caller gets the production approval; the disagreement
  // is visible in the record alone.
  EXPECT_EQ(s->evaluate("delete", {}), Verdict::AutoApproved);
  auto records = s->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].divergent);
  EXPECT_EQ(records[0].candidate_verdict, Verdict::Blocked);
  ShadowReport r = s->report();
  // The single divergence is one where the candidate stopped what production let through, so its
  // share is 1 of 1 and the opposite share is 0.
  EXPECT_EQ(r.false_negative_decrease, 1.0);
  EXPECT_EQ(r.false_positive_increase, 0.0);
  // This makes five evaluations with room for three records. The oldest two, "delete" and "read0",
  // are dropped, which leaves "read1" at the front.
  for (int i = 0; i < 4; ++i) s->evaluate("read" + std::to_string(i), {});
  records = s->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.front().action, "read1");
  EXPECT_EQ(s->report().lifetime_evaluations, 5u);
  // Clearing empties the records behind the current figures but keeps the lifetime counters: 1
  // divergence in 5 evaluations is still 0.2.
  s->clear_records();
  r = s->report();
  EXPECT_EQ(r.total_evaluated, 0u);
  EXPECT_EQ(r.recommendation, Recommendation::Keep);
  EXPECT_EQ(r.lifetime_evaluations, 5u);
  EXPECT_EQ(r.lifetime_divergences, 1u);
  EXPECT_DOUBLE_EQ(r.lifetime_divergence_rate, 0.2);
}

// `divergent` evaluations of "x" (blocked by production only, or by the candidate only when
// `candidate_tighter`) among `total`.
ShadowReport run(std::uint64_t total, std::uint64_t divergent, ShadowConfig config, bool candidate_tighter = true) {
  auto s = candidate_tighter ? shadow({}, blocking({"x"}), config) : shadow(blocking({"x"}), {}, config);
  // The divergent evaluations come first, so a record cap below `total` would push them out before
  // the report.
  for (std::uint64_t i = 0; i < total; ++i) s->evaluate(i < divergent ? "x" : "y", {});
  return s->report();
}

TEST(ShadowEnforcer, RecommendationTable) {
  const ShadowConfig base{10000, true, 100, 0.05, 0.20};
  struct Case {
    std::uint64_t total, divergent;
    Recommendation want;
  };
  // Both thresholds are strict. 5 of 100 equals 0.05 and is kept while 4 promotes; 20 of 100
  // equals 0.20 and is kept while 21 reverts.
  for (const Case& c : {Case{100, 5, Recommendation::Keep}, Case{100, 4, Recommendation::Promote},
                        Case{100, 21, Recommendation::Revert}, Case{100, 20, Recommendation::Keep}}) {
    const ShadowReport r = run(c.total, c.divergent, base);
    EXPECT_EQ(r.recommendation, c.want) << c.divergent;
    EXPECT_FALSE(r.recommendation_note.has_value());
  }
  // 1 of 10 is 0.1, between the thresholds. The result would be Keep with enough samples too, so
  // nothing was suppressed and there is no note.
  ShadowReport few = run(10, 1, base);
  EXPECT_DOUBLE_EQ(few.divergence_rate, 0.1);
  EXPECT_EQ(few.recommendation, Recommendation::Keep);
  EXPECT_FALSE(few.recommendation_note.has_value());
  // A rate of 0 is below 0.05 and would promote, but 10 samples fall short of 100. The note tells
  // this Keep apart from an ordinary one.
  few = run(10, 0, base);
  EXPECT_EQ(few.recommendation, Recommendation::Keep);
  EXPECT_EQ(few.recommendation_note, "Raw rate (0.0%) would suggest Promote, but suppressed to Keep (need 100 samples, have 10)");
  // With a minimum of 0 the first evaluation already counts: 1 of 1 is a rate of 1.0, above 0.2.
  EXPECT_EQ(run(1, 1, {10, true, 0, 0.05, 0.2}).recommendation, Recommendation::Revert);
  // A low rate never promotes a candidate that let through what production stopped.
  EXPECT_EQ(run(100, 4, base, false).recommendation, Recommendation::Keep);
  // The figure is a share of the divergent evaluations, 4 of 4, and not of all 100.
  EXPECT_EQ(run(100, 4, base, false).false_positive_increase, 1.0);
}

TEST(ShadowEnforcer, FilesRoundTrip) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("dravel-shadow-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(atomic_write(dir / "config.json", R"({"max_records": 5, "persist_records": false})").has_value());
  auto config = ShadowConfig::read_file(dir / "config.json");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->max_records, 5u);
  // The file sets just two members, and those left out take their defaults instead of failing the
  // read. An array that is too short gets no such filling in and is a serialization error.
  EXPECT_EQ(config->min_samples_for_recommend, 100u);
  EXPECT_EQ(config->promote_threshold, 0.05);
  EXPECT_EQ(config->revert_threshold, 0.2);
  ASSERT_TRUE(atomic_write(dir / "short.json", R"([5])").has_value());
  auto short_array = ShadowConfig::read_file(dir / "short.json");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().kind(), DravelError::Kind::Serialization);
  auto missing = ShadowConfig::read_file(dir / "absent.json");
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be opened and one that cannot be parsed give different error kinds, so
  // callers can tell them apart.
  EXPECT_EQ(missing.error().kind(), DravelError::Kind::Io);
  ASSERT_TRUE(write_shadow_records(dir / "empty.json", {}).has_value());
  EXPECT_EQ(*read_file_bytes(dir / "empty.json"), "[]");
  const ShadowRecord record{core::UtcNanos(std::chrono::seconds(1767323045)), "deploy", Verdict::AutoApproved,
                            Verdict::Blocked, true};
  ASSERT_TRUE(write_shadow_records(dir / "records.json", {record}).has_value());
  // Compared byte for byte, so indentation, member order, the verdict spellings and the missing
  // final newline are all part of the format.
  EXPECT_EQ(*read_file_bytes(dir / "records.json"),
            "[\n  {\n    \"timestamp\": \"2026-01-02T03:04:05Z\",\n    \"action\": \"deploy\",\n    "
            "\"production_verdict\": \"auto_approved\",\n    \"candidate_verdict\": \"blocked\",\n    \"divergent\": true\n  }\n]");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace verided::dravel
