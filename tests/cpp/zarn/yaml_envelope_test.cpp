// Constraint envelopes read from YAML: the envelope refusing keys it does not know, its
// subject, thresholds checked on read, reasoning trace and signature, and the five dimension
// records with their own key sets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vrix/envelope.hpp"
#include "support/yaml_reading.hpp"
#include "zarn/yaml_reader.hpp"
#include "zarn/yaml_trust.hpp"

namespace verided::zarn::yaml {
namespace {

using vrix::constraints::ConstraintEnvelope;
using namespace testing;

// Every key of the envelope and of its records, one per line.
constexpr std::string_view kFull = R"(envelope_id: 6f9619ff-8b86-4d01-b42d-00c04fc964ff
version: 2.0
issued_at: 2025-01-31T12:00:00+02:00
expires_at: 2026-01-01 00:00:00 UTC
issuer: ops
subject:
  subject_type: Delegation
  id: d-1
  name: nightly
  hash: skipped
dimensions:
  hash: skipped
  financial:
    max_transaction_cents: 0x10
    max_cumulative_cents: 18446744073709551615
    cumulative_period: month
    approval_threshold_cents: 500
    allowed_currencies: [USD, EUR, USD]
    spending_allowed: True
    transaction_value: {max_cents: 100, approval_threshold_cents: 200}
  operational:
    allowed_operations: [read]
    denied_operations: [read]
    resource_limits:
      cpu: 4
      memory_mb: 2048
      cpu: 8
    max_concurrent_operations: 0
    require_approval_for: []
  temporal:
    operating_hours:
      timezone: 123
      windows:
        - {day_of_week: [monday], start_time: "09:00", end_time: "17:00"}
    max_duration_seconds: 0
    rate_limits:
      - {operation: "tool_call:x", max_count: 0, window_seconds: 60}
    blackout_periods: []
    circuit_failure_threshold: 4294967295
    circuit_window_seconds: .inf
    circuit_cooldown_seconds: -1.5
  data_access:
    data_classifications: [public, top_secret]
    pii_handling: pseudonymized
    allowed_data_sources:
    denied_data_sources: [crm]
    max_data_retention_days: ~
  communication:
    allowed_channels: [email]
    denied_channels: []
    allowed_recipients: []
    denied_recipients: []
    require_approval_for_external: FALSE
    max_message_length: 4294967295
    content_filters: []
chain_ref: chain-1
context: ~
reasoning_trace:
  decision: allow
  rationale: policy
  confidentiality: TopSecret
  methodology: review
  confidence_bps: 65535
  timestamp: 2025-01-31T12:00:00Z
  evidence:
    - {evidence_type: doc, reference: r1, hash: skipped}
  hash: skipped
signed_by: key-1
signed_at: 2025-01-31T12:00:00Z
signature: [0, 255]
gradient_thresholds: {auto_approve: 0, flag: 1, hold: 1, hash: skipped}
posture_ceiling: autonomous
)";

// Reading without an error is itself part of the test: the `hash` entries in the subject, the
// dimensions, the trace, its evidence and the thresholds are unknown keys that must be skipped.
// The envelope's own mapping and the single dimension records refuse such keys, as later tests
// show.
TEST(YamlEnvelope, ReadsEveryRecord) {
  const ConstraintEnvelope env = read_ok<ConstraintEnvelope>(kFull);
  EXPECT_EQ(env.envelope_id.to_string(), "6f9619ff-8b86-4d01-b42d-00c04fc964ff");
  // The version is text, so the plain `2.0` keeps its characters and is not turned into a number
  // and back.
  EXPECT_EQ(env.version, "2.0");
  // The document gives 12:00 at offset +02:00, which is 10:00 UTC. Seconds are enough here because
  // the input has no fraction.
  EXPECT_EQ(core::utc_rfc3339_seconds(
                std::chrono::duration_cast<std::chrono::seconds>(env.issued_at.time_since_epoch()).count()),
            "2025-01-31T10:00:00Z");
  EXPECT_TRUE(env.expires_at);
  EXPECT_EQ(env.subject.subject_type, vrix::SubjectType::Delegation);
  EXPECT_EQ(env.subject.name, "nightly");
  EXPECT_EQ(env.chain_ref, "chain-1");
  // A null for an optional text leaves it unset rather than storing "~" or an empty string.
  EXPECT_FALSE(env.context);
  EXPECT_EQ(env.signed_by, "key-1");
  // The signature is a YAML list of integers, one per byte; 0 and 255 are the two ends of what an
  // element may hold.
  EXPECT_EQ(env.signature, (std::vector<std::uint8_t>{0, 255}));
  // Guards the dereferences that follow, since the thresholds are optional and reading through an
  // empty one is undefined.
  ASSERT_TRUE(env.gradient_thresholds);
  // The document writes the integer `1`, which a floating-point threshold accepts. Its `hold` is
  // also 1, so equal neighbours pass the order check.
  EXPECT_EQ(env.gradient_thresholds->flag(), 1.0);
  EXPECT_FALSE(env.gradient_thresholds->confidence_threshold());
  // `autonomous` is another spelling of this level; the enumerator has a different name.
  EXPECT_EQ(env.posture_ceiling, vrix::Posture::ContinuousInsight);

  const auto& fin = *env.dimensions.financial;
  // 0x10 is 16: amounts accept the same hexadecimal form as other integers.
  EXPECT_EQ(fin.max_transaction_cents, 16u);
  // The largest unsigned 64-bit value must arrive exactly. A detour through a double would lose
  // it, since a double keeps 53 significant bits.
  EXPECT_EQ(fin.max_cumulative_cents, UINT64_MAX);
  EXPECT_EQ(fin.cumulative_period, "month");
  // The list keeps its order and its repeated `USD`; nothing is sorted or merged on read.
  EXPECT_EQ(fin.allowed_currencies, (std::vector<std::string>{"USD", "EUR", "USD"}));
  EXPECT_TRUE(fin.spending_allowed);
  // Amounts are not compared with one another on read.
  EXPECT_EQ(fin.transaction_value->approval_threshold_cents, 200u);

  const auto& op = *env.dimensions.operational;
  // `cpu` is written twice, 4 and then 8, and the last one wins. That holds for free-form maps
  // like this one; a repeated field of a record is refused as a duplicate.
  EXPECT_EQ(op.resource_limits, (std::map<std::string, std::uint64_t>{{"cpu", 8}, {"memory_mb", 2048}}));
  // Zero is read as a number like any other, neither refused nor taken for a missing limit.
  EXPECT_EQ(op.max_concurrent_operations, 0u);
  // The document both allows and denies `read`. The reader keeps both lists as written and does
  // not settle the conflict, so code that uses the record must decide which one counts.
  EXPECT_EQ(op.allowed_operations, op.denied_operations);

  const auto& tmp = *env.dimensions.temporal;
  // The time zone is plain text to the reader: `123` is accepted and no zone name is looked up.
  EXPECT_EQ(tmp.operating_hours->timezone, "123");
  EXPECT_EQ(tmp.operating_hours->windows[0].day_of_week, (std::vector<std::string>{"monday"}));
  EXPECT_EQ(tmp.max_duration_seconds, 0u);
  EXPECT_EQ(tmp.rate_limits[0].window_seconds, 60u);
  // 4294967295 is the top of the unsigned 32-bit range; the next value is refused in the temporal
  // test below.
  EXPECT_EQ(tmp.circuit_failure_threshold, 4294967295u);
  // The two circuit times are taken as they stand, infinite or negative. The range and finiteness
  // checks of the gradient thresholds do not apply to them, so a user of these fields cannot
  // assume a finite or positive number.
  EXPECT_EQ(tmp.circuit_window_seconds, INFINITY);
  EXPECT_EQ(tmp.circuit_cooldown_seconds, -1.5);

  const auto& data = *env.dimensions.data_access;
  EXPECT_EQ(data.pii_handling, vrix::PiiHandling::Pseudonymized);
  // The document lists `public` first and `top_secret` second, so the last element shows that the
  // written order is kept.
  EXPECT_EQ(data.data_classifications.back(), vrix::DataClassification::TopSecret);
  // The key is there with nothing after it, which reads as an empty list. An explicit `~` in the
  // same place is refused in the data access test.
  EXPECT_TRUE(data.allowed_data_sources.empty());
  EXPECT_FALSE(data.max_data_retention_days);

  const auto& comm = *env.dimensions.communication;
  EXPECT_FALSE(comm.require_approval_for_external);
  EXPECT_EQ(comm.max_message_length, 4294967295u);

  const auto& trace = *env.reasoning_trace;
  // The trace spells this level `TopSecret`, while the data classifications of the same document
  // write `top_secret`: the two enumerations have separate sets of names.
  EXPECT_EQ(trace.confidentiality, vrix::ConfidentialityLevel::TopSecret);
  // The full 16-bit range is accepted, and 65536 is refused in the trace test below.
  EXPECT_EQ(trace.confidence_bps, 65535);
  // The document leaves this list out altogether; a list that may be absent reads as empty, not as
  // an error.
  EXPECT_TRUE(trace.alternatives_considered.empty());
  // Makes sure that the one evidence record is there before it is indexed.
  ASSERT_EQ(trace.evidence.size(), 1u);
  EXPECT_FALSE(trace.evidence[0].summary);
}

// `dimensions` must be written but may be empty, whereas the optional parts may be absent or null.
// The table afterwards shows what is refused on the same minimal envelope.
TEST(YamlEnvelope, EmptyAndAbsentParts) {
  const std::string head =
      "envelope_id: 6f9619ff8b864d01b42d00c04fc964ff\nversion: 1\nissued_at: 2025-01-31T12:00:00Z\nissuer: ops\n"
      "subject: {subject_type: Agent, id: a}\n";
  // No value, an empty mapping and null entries for single dimensions are three ways to set no
  // constraints at all.
  for (const std::string dims : {"dimensions:\n", "dimensions: {}\n", "dimensions: {financial: ~, temporal: null}\n"}) {
    const ConstraintEnvelope env = read_ok<ConstraintEnvelope>(head + dims);
    EXPECT_EQ(env.version, "1");
    // Comparing with a default-constructed value covers the five dimensions in one step, including
    // those the document does not name.
    EXPECT_EQ(env.dimensions, vrix::Dimensions{}) << dims;
    EXPECT_FALSE(env.gradient_thresholds || env.reasoning_trace || env.signature || env.posture_ceiling);
  }
  // The same parts as in the loop, but now the keys are present with `~`, `null` or nothing after
  // them. The result must not differ from leaving them out.
  const ConstraintEnvelope bare = read_ok<ConstraintEnvelope>(
      head + "dimensions:\nsignature: ~\ngradient_thresholds:\nreasoning_trace: ~\nposture_ceiling: null\n");
  EXPECT_FALSE(bare.signature || bare.gradient_thresholds || bare.reasoning_trace || bare.posture_ceiling);

  // A wrong key at the top level has neither a path nor a position, while a fault in a nested
  // record names both. An empty `subject:` is read as a record without keys and reported at column
  // 9, just after the colon; with `{id: a}` the position is the brace at column 10. A signature
  // element of 256 is one past the byte range and is named by its index.
  expect_outcomes<ConstraintEnvelope>({
      {head + "dimensions:\nhash: x\n",
       "unknown field `hash`, expected one of `envelope_id`, `version`, `issued_at`, `expires_at`, `issuer`, "
       "`subject`, `dimensions`, `chain_ref`, `context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, "
       "`gradient_thresholds`, `posture_ceiling`"},
      {replaced(head, "subject: {subject_type: Agent, id: a}", "subject:") + "dimensions:\n",
       "subject: missing field `subject_type` at line 5 column 9"},
      {replaced(head, "subject: {subject_type: Agent, id: a}", "subject: {id: a}") + "dimensions:\n",
       "subject: missing field `subject_type` at line 5 column 10"},
      {head, "missing field `dimensions`"},
      {"version: 1\n", "missing field `envelope_id`"},
      {head + "dimensions: []\n", "dimensions: invalid type: sequence, expected struct Dimensions at line 6 column 13"},
      {head + "dimensions:\nsignature: [0, 256]\n",
       "signature[1]: invalid value: integer `256`, expected u8 at line 7 column 16"},
      {head + "dimensions:\nsignature: 0\n", "signature: invalid type: integer `0`, expected a sequence at line 7 column 12"},
      {head + "dimensions:\nposture_ceiling: Autonomous\n",
       "posture_ceiling: unknown variant `Autonomous`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, "
       "`Supervised`, `supervised`, `tool`, `SharedPlanning`, `shared_planning`, `ContinuousInsight`, `autonomous`, "
       "`continuous_insight`, `Delegated`, `delegated`, `delegating` at line 7 column 18"},
  });
}

// The thresholds are checked while the envelope is read, so a bad set never comes out as a value.
// They must be finite, lie between 0 and 1, and rise in the order `auto_approve`, `flag`, `hold`,
// with equality allowed.
TEST(YamlEnvelope, GradientThresholdsAreCheckedOnRead) {
  const std::string head =
      "envelope_id: 6f9619ff8b864d01b42d00c04fc964ff\nversion: 1\nissued_at: 2025-01-31T12:00:00Z\nissuer: ops\n"
      "subject: {subject_type: Agent, id: a}\ndimensions:\ngradient_thresholds: ";
  // Wraps a bare threshold mapping into a complete envelope and returns the outcome text, so the
  // cases need to hold no more than the part that varies.
  auto thresholds = [&](std::string_view body) { return outcome<ConstraintEnvelope>(head + std::string(body) + "\n"); };
  const std::string at = " at line 7 column 22";
  // Each row holds the middle of its message; the loop adds the path and the position. An infinite
  // `flag` is reported as not finite rather than as above 1.0, so finiteness is tested before the
  // range. NaN needs that test as well, because its comparisons with any bound are false. In the
  // first row 0.9 is above 0.5, which breaks the rising order.
  const Cases cases = {
      {"{auto_approve: 0.9, flag: 0.5, hold: 0.95}", "auto_approve (0.9) must be <= flag (0.5)"},
      {"{auto_approve: 0.2, flag: .inf, hold: 0.9}", "gradient threshold 'flag' is not finite: inf"},
      {"{auto_approve: .nan, flag: 0.5, hold: 0.9}", "gradient threshold 'auto_approve' is not finite: NaN"},
      {"{auto_approve: -0.1, flag: 0.5, hold: 0.9}", "gradient threshold 'auto_approve' is negative: -0.1"},
      {"{auto_approve: 0.1, flag: 0.5, hold: 1.5}", "gradient threshold 'hold' exceeds 1.0: 1.5"},
      {"{auto_approve: 0.1, flag: 0.95, hold: 0.9}", "flag (0.95) must be <= hold (0.9)"},
      {"{auto_approve: 0.1, flag: 0.5, hold: 0.9, confidence_threshold: 1.5}",
       "confidence_threshold (1.5) must be in [0.0, 1.0]"},
      {"{auto_approve: 0.1, flag: 0.5, hold: 0.9, confidence_threshold: -.inf}",
       "confidence_threshold is not finite: -inf"},
      {"{auto_approve: 0.1, flag: 0.5}", "missing field `hold`"},
      {"{}", "missing field `auto_approve`"},
      {"{auto_approve: '0.1', flag: 0.5, hold: 0.9}", "invalid type: string \"0.1\", expected f64"},
  };
  for (const auto& [body, message] : cases) {
    // Two kinds of fault differ in where they are reported. A value of the wrong type is found
    // while its field is read, so the path ends in the field. A missing field or a broken rule
    // concerns the record as a whole and is reported there.
    const std::string path = message.find("invalid type") == 0 ? "gradient_thresholds.auto_approve: "
                                                                : "gradient_thresholds: ";
    // For the type fault the position is the quoted value itself: the brace is at column 22, and
    // `auto_approve: ` takes columns 23 to 36, which leaves 37.
    const std::string where = message.find("invalid type") == 0 ? " at line 7 column 37" : at;
    EXPECT_EQ(thresholds(body), path + message + where) << body;
  }
  // The edges that must still pass: 0 and 1 themselves, neighbours that are equal, and a
  // confidence threshold of exactly 0.
  for (const std::string ok : {"{auto_approve: 0, flag: 1, hold: 1}", "{auto_approve: 0.5, flag: 0.5, hold: 0.5, "
                                                                      "confidence_threshold: 0}"}) {
    EXPECT_EQ(thresholds(ok), "ok") << ok;
  }
}

// Reads the trace on its own, without an envelope around it, so paths start at its own fields and
// lines count from its first key.
TEST(YamlEnvelope, ReasoningTrace) {
  using vrix::ReasoningTrace;
  const std::string base = "decision: d\nrationale: r\nconfidentiality: Secret\n";
  const ReasoningTrace full = read_ok<ReasoningTrace>(base + "confidence_bps: 0\ntimestamp: 2025-01-31T12:00:00Z\n"
                                                             "alternatives_considered: [a, b]\n");
  EXPECT_EQ(full.alternatives_considered.size(), 2u);
  // `evidence` is not in the document and reads as an empty list, like `alternatives_considered`
  // in the full envelope above.
  EXPECT_TRUE(full.evidence.empty());
  // With both remaining fields absent, `confidence_bps` is the one reported; `timestamp` follows
  // once the first is supplied, so one missing field is named at a time. The evidence fault
  // carries the element's index and the position of its mapping.
  expect_outcomes<ReasoningTrace>({
      {base, "missing field `confidence_bps`"},
      {base + "confidence_bps: 1\n", "missing field `timestamp`"},
      {base + "confidence_bps: 65536\ntimestamp: 2025-01-31T12:00:00Z\n",
       "confidence_bps: invalid value: integer `65536`, expected u16 at line 4 column 17"},
      {replaced(base, "Secret", "top_secret") + "confidence_bps: 1\ntimestamp: 2025-01-31T12:00:00Z\n",
       "confidentiality: unknown variant `top_secret`, expected one of `Public`, `Restricted`, `Confidential`, "
       "`Secret`, `TopSecret` at line 3 column 18"},
      {base + "confidence_bps: 1\ntimestamp: 2025-01-31T12:00:00Z\nevidence:\n  - {reference: r}\n",
       "evidence[0]: missing field `evidence_type` at line 7 column 5"},
  });
}

// Unlike the envelope's subject or trace, the temporal record and its nested records refuse
// unknown keys, so a misspelt limit is an error and not a limit silently dropped.
TEST(YamlDimensions, TemporalRecords) {
  using vrix::TemporalConstraints;
  // The two lists are the whole of what this record requires; with both empty it equals a
  // default-constructed one.
  const TemporalConstraints empty = read_ok<TemporalConstraints>("rate_limits: []\nblackout_periods: []\n");
  EXPECT_EQ(empty, TemporalConstraints{});
  // A key with nothing after it satisfies a required list. Leaving the key out does not, as the
  // first two rows of the table show.
  EXPECT_TRUE(read_ok<TemporalConstraints>("rate_limits:\nblackout_periods:\n").rate_limits.empty());
  const std::string lists = "rate_limits: []\nblackout_periods: []\n";
  // An unknown key is refused as soon as it is met: `{tz: UTC}` also lacks `timezone`, yet `tz` is
  // what gets reported. The message names two possible keys with "or" and longer sets with "one
  // of". Paths go down to the element and field, as in `rate_limits[0].max_count`, where column 41
  // is the `-1` itself. 4294967296 is one past the unsigned 32-bit range.
  expect_outcomes<TemporalConstraints>({
      {"blackout_periods: []\n", "missing field `rate_limits`"},
      {"{}", "missing field `rate_limits`"},
      {lists + "operating_hours: {tz: UTC}\n",
       "operating_hours: unknown field `tz`, expected `timezone` or `windows` at line 3 column 18"},
      {lists + "operating_hours: {timezone: UTC}\n", "operating_hours: missing field `windows` at line 3 column 18"},
      {"rate_limits: []\nblackout_periods: [{start_time: a, end_time: b, day_of_week: monday}]\n",
       "blackout_periods[0].day_of_week: invalid type: string \"monday\", expected a sequence at line 2 column 62"},
      {"rate_limits: []\nblackout_periods: [{start_time: a, end_time: b, weekday: [x]}]\n",
       "blackout_periods[0]: unknown field `weekday`, expected one of `day_of_week`, `start_time`, `end_time` at line "
       "2 column 20"},
      {"rate_limits:\n  - {operation: x, max_count: 1, window_seconds: 1}\n  - {operation: y, max_count: 2}\n"
       "blackout_periods: []\n",
       "rate_limits[1]: missing field `window_seconds` at line 3 column 5"},
      {"rate_limits: [{operation: x, max_count: -1, window_seconds: 1}]\nblackout_periods: []\n",
       "rate_limits[0].max_count: invalid type: integer `-1`, expected u64 at line 1 column 41"},
      {"rate_limits: [{}]\nblackout_periods: []\n", "rate_limits[0]: missing field `operation` at line 1 column 15"},
      {"rate_limits: [{operation: x, max_count: 1, window_seconds: 1, burst: 2}]\nblackout_periods: []\n",
       "rate_limits[0]: unknown field `burst`, expected one of `operation`, `max_count`, `window_seconds` at line 1 "
       "column 15"},
      {lists + "circuit_failure_threshold: 4294967296\n",
       "circuit_failure_threshold: invalid value: integer `4294967296`, expected u32 at line 3 column 28"},
      {lists + "max_duration: 5\n",
       "unknown field `max_duration`, expected one of `operating_hours`, `max_duration_seconds`, `rate_limits`, "
       "`blackout_periods`, `circuit_failure_threshold`, `circuit_window_seconds`, `circuit_cooldown_seconds`"},
  });
}

// Amounts must be plain whole numbers. Fractions, negatives and quoted digits are refused rather
// than rounded or converted, so no amount changes on its way in.
TEST(YamlDimensions, FinancialRecords) {
  using vrix::FinancialConstraints;
  // The approval threshold of 5000 is higher than both maxima, 100 and 1000, and the record still
  // reads, because the amounts are checked one by one and not against each other.
  const std::string all =
      "max_transaction_cents: 100\nmax_cumulative_cents: 1000\napproval_threshold_cents: 5000\n"
      "allowed_currencies:\nspending_allowed: false\n";
  const FinancialConstraints fin = read_ok<FinancialConstraints>(all);
  // These two fields are optional and absent from the text above; the rest of the record must be
  // written.
  EXPECT_FALSE(fin.cumulative_period || fin.transaction_value);
  EXPECT_TRUE(fin.allowed_currencies.empty());
  EXPECT_EQ(fin.approval_threshold_cents, 5000u);
  // `10.50` comes back as `10.5`: the message prints the parsed number, not the source text. The
  // last two rows have the required fields in place and fail solely on an extra key, once in the
  // nested record and once at the top, where no position is given.
  expect_outcomes<FinancialConstraints>({
      {"{}", "missing field `max_transaction_cents`"},
      {replaced(all, "spending_allowed: false\n", ""), "missing field `spending_allowed`"},
      {replaced(all, "allowed_currencies:\n", ""), "missing field `allowed_currencies`"},
      {replaced(all, "100", "10.50"),
       "max_transaction_cents: invalid type: floating point `10.5`, expected u64 at line 1 column 24"},
      {replaced(all, "100", "-100"), "max_transaction_cents: invalid type: integer `-100`, expected u64 at line 1 column 24"},
      {replaced(all, "100", "\"100\""),
       "max_transaction_cents: invalid type: string \"100\", expected u64 at line 1 column 24"},
      {replaced(all, "false", "yes"), "spending_allowed: invalid type: string \"yes\", expected a boolean at line 5 column 19"},
      {all + "transaction_value: {max_cents: 1}\n",
       "transaction_value: missing field `approval_threshold_cents` at line 6 column 20"},
      {all + "transaction_value: {max_cents: 1, approval_threshold_cents: 2, currency: USD}\n",
       "transaction_value: unknown field `currency`, expected `max_cents` or `approval_threshold_cents` at line 6 "
       "column 20"},
      {all + "currency: USD\n",
       "unknown field `currency`, expected one of `max_transaction_cents`, `max_cumulative_cents`, `cumulative_period`, "
       "`approval_threshold_cents`, `allowed_currencies`, `spending_allowed`, `transaction_value`"},
  });
}

// Three records share one test because their rules are close: fixed keys, required lists and few
// optional fields. `resource_limits` is the exception, a map whose keys are free.
TEST(YamlDimensions, DataAccessOperationalCommunication) {
  using vrix::CommunicationConstraints;
  using vrix::DataAccessConstraints;
  using vrix::OperationalConstraints;
  const std::string data =
      "data_classifications: [secret]\npii_handling: encrypted\nallowed_data_sources: []\ndenied_data_sources: []\n";
  // The retention limit may be left out; unset is a different state from a limit of 0.
  EXPECT_FALSE(read_ok<DataAccessConstraints>(data).max_data_retention_days);
  // A required list accepts an empty value but not `~`, which is a null of the wrong type.
  // `shared_paths` is refused although the other fields are complete, and `Secret` fails because
  // these names are lower case.
  expect_outcomes<DataAccessConstraints>({
      {replaced(data, "pii_handling: encrypted\n", ""), "missing field `pii_handling`"},
      {"{}", "missing field `data_classifications`"},
      {"[]", "invalid type: sequence, expected struct DataAccessConstraints"},
      {data + "shared_paths: []\n",
       "unknown field `shared_paths`, expected one of `data_classifications`, `pii_handling`, `allowed_data_sources`, "
       "`denied_data_sources`, `max_data_retention_days`"},
      {replaced(data, "[secret]", "[Secret]"),
       "data_classifications[0]: unknown variant `Secret`, expected one of `public`, `restricted`, `confidential`, "
       "`secret`, `top_secret` at line 1 column 24"},
      {replaced(data, "allowed_data_sources: []", "allowed_data_sources: ~"),
       "allowed_data_sources: invalid type: unit value, expected a sequence at line 3 column 23"},
  });

  // The text stops right after the colon of `resource_limits`, so a row can go on with a value on
  // the same line or with a newline for no value.
  const std::string op = "allowed_operations: []\ndenied_operations: []\nrequire_approval_for: []\nresource_limits:";
  EXPECT_TRUE(read_ok<OperationalConstraints>(op + "\n").resource_limits.empty());
  // Map keys are read as text, so the plain `7` becomes the string "7", and a quoted key may
  // contain a space. The values follow the integer rules, with 0x2 giving 2.
  EXPECT_EQ(read_ok<OperationalConstraints>(op + " {7: 1, 'a b': 0x2}\n").resource_limits,
            (std::map<std::string, std::uint64_t>{{"7", 1}, {"a b", 2}}));
  // A bad value is reported under its key, as `resource_limits.cpu`. A key that is itself a list
  // has no name to show, so the path stops at the map and the position is that of the key, column
  // 19.
  expect_outcomes<OperationalConstraints>({
      {op + " ~\n", "resource_limits: invalid type: unit value, expected a map at line 4 column 18"},
      {op + " 'x'\n", "resource_limits: invalid type: string \"x\", expected a map at line 4 column 18"},
      {op + " [cpu]\n", "resource_limits: invalid type: sequence, expected a map at line 4 column 18"},
      {op + " {cpu: 2.5}\n", "resource_limits.cpu: invalid type: floating point `2.5`, expected u64 at line 4 column 24"},
      {op + " {[cpu]: 1}\n", "resource_limits: invalid type: sequence, expected a string at line 4 column 19"},
      {op + "\nmax_concurrent_operations: 4294967296\n",
       "max_concurrent_operations: invalid value: integer `4294967296`, expected u32 at line 5 column 28"},
      {"{}", "missing field `allowed_operations`"},
      {"- a\n", "invalid type: sequence, expected struct OperationalConstraints"},
  });

  const std::string comm =
      "allowed_channels: [a]\ndenied_channels: []\nallowed_recipients: []\ndenied_recipients: []\n"
      "require_approval_for_external: True\ncontent_filters: []\n";
  const CommunicationConstraints c = read_ok<CommunicationConstraints>(comm + "max_message_length: 0\n");
  EXPECT_TRUE(c.require_approval_for_external);
  EXPECT_EQ(c.max_message_length, 0u);
  // Kept apart because two refusals of `<<` need the same list: one for the record at the top of a
  // document and one for it inside the dimensions.
  const std::string keys =
      "expected one of `allowed_channels`, `denied_channels`, `allowed_recipients`, `denied_recipients`, "
      "`require_approval_for_external`, `max_message_length`, `content_filters`";
  // In the last row `content_filters` is given through a merge key alone. The outcome names `<<`
  // as unknown rather than `content_filters` as missing, which shows that the key is refused
  // before missing fields are looked for.
  expect_outcomes<CommunicationConstraints>({
      {"{}", "missing field `allowed_channels`"},
      {comm + "allowed_channels: [a]\n", "duplicate field `allowed_channels`"},
      {comm + "max_message_length: 4294967296\n",
       "max_message_length: invalid value: integer `4294967296`, expected u32 at line 7 column 21"},
      {replaced(comm, "True", "yes"),
       "require_approval_for_external: invalid type: string \"yes\", expected a boolean at line 5 column 32"},
      {replaced(comm, "content_filters: []\n", "<<: {content_filters: []}\n"), "unknown field `<<`, " + keys},
  });

  // A merge key does not merge: it is a key the record does not know. A dimension is
  // shared only whole, by an alias in place of the record.
  std::string flow = "{";
  for (std::string line : {"allowed_channels: [a]", "denied_channels: []", "allowed_recipients: []",
                           "denied_recipients: []", "require_approval_for_external: true", "content_filters: []"}) {
    // `flow` starts as the single character `{`, so a length above 1 means that an entry is
    // already there and a comma is needed.
    flow += (flow.size() > 1 ? ", " : "") + line;
  }
  flow += "}";
  // The anchored record sits under the key `shared`, which the dimensions skip as unknown. The
  // communication record would refuse such a key, so the anchor has to live one level up.
  const std::string shared = "shared: &c " + flow + "\n";
  const auto aliased = read_ok<vrix::Dimensions>(shared + "communication: *c\n").communication;
  // The dimension is optional, so its presence is confirmed before it is dereferenced.
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->allowed_channels, std::vector<std::string>{"a"});
  EXPECT_TRUE(aliased->require_approval_for_external);
  EXPECT_EQ(outcome<vrix::Dimensions>(shared + "communication:\n  <<: *c\n"),
            "communication: unknown field `<<`, " + keys + " at line 3 column 3");
}

}  // namespace
}  // namespace verided::zarn::yaml
