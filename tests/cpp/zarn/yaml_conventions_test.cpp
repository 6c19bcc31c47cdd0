// The reading rules every governance record shares (node forms, optional values, scalars,
// budgets, error placement) and the reading of enumeration values from their YAML nodes,
// shown on the records that carry them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "governance/records.hpp"
#include "vrix/dimensions.hpp"
#include "vrix/envelope.hpp"
#include "zarn/org_config.hpp"
#include "support/yaml_reading.hpp"
#include "zarn/yaml_reader.hpp"
#include "zarn/yaml_trust.hpp"

namespace verided::zarn::yaml {
namespace {

using namespace testing;

// One record of each value kind, for the scalar rules.
struct Probe {
  // The fields are all optional, so a test can write just the key it is about: `count: 0x1F` reads
  // without the other seven. A required field here would make the one-line documents below fail
  // with a missing field.
  std::optional<std::string> text;
  std::optional<std::uint64_t> count;
  std::optional<std::uint16_t> small;
  std::optional<double> ratio;
  std::optional<bool> flag;
  std::optional<core::UtcNanos> at;
  std::optional<core::Uuid> id;
  std::optional<std::vector<std::string>> names;

  // The quoted names are the keys the YAML documents below use, each tied to its member. The names
  // also lead the error paths, as in `count: invalid type`, so renaming one changes the expected
  // messages.
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<Probe>("Probe", j::optional("text", &Probe::text), j::optional("count", &Probe::count),
                            j::optional("small", &Probe::small), j::optional("ratio", &Probe::ratio),
                            j::optional("flag", &Probe::flag), j::optional("at", &Probe::at),
                            j::optional("id", &Probe::id), j::optional("names", &Probe::names));
  }
};

// The cast to whole seconds drops any fraction, so this suits instants written without one. The
// far dates further down are compared through `iso8601_z` instead, because their nanoseconds
// matter.
std::string utc(core::UtcNanos t) {
  return core::utc_rfc3339_seconds(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// Separates three things that look alike: a key left out, a key with a null or empty value, and a
// key with an empty mapping. The first two leave an optional record unset, while `{}` is a record
// that is present and lacks its fields.
TEST(YamlConventions, OptionalRecordsAndListElements) {
  using vrix::TemporalConstraints;
  const std::string lists = "rate_limits: []\nblackout_periods: []\n";
  for (const std::string hours : {"operating_hours:\n", "operating_hours: ~\n", "operating_hours: null\n", ""}) {
    EXPECT_FALSE(read_ok<TemporalConstraints>(lists + hours).operating_hours) << hours;
  }
  // Each row pairs a document with its exact outcome. List elements are not optional: `- ~` is
  // refused as a unit value, whereas a bare `-` reads as a record without keys and fails on its
  // first required field. A quoted "null" is text, so the optional list refuses it by type.
  expect_outcomes<TemporalConstraints>({
      {lists + "operating_hours: {}\n", "operating_hours: missing field `timezone` at line 3 column 18"},
      // Only a plain scalar is null; the null tag on anything else is a tag like any other.
      {lists + "operating_hours: !!null\n", "operating_hours: invalid value: string \"\", expected null at line 3 column 18"},
      {lists + "operating_hours: !!null ''\n",
       "operating_hours: invalid type: string \"\", expected struct OperatingHours at line 3 column 18"},
      {"rate_limits: []\nblackout_periods:\n  - ~\n",
       "blackout_periods[0]: invalid type: unit value, expected struct TimeWindow at line 3 column 5"},
      {"rate_limits: []\nblackout_periods:\n  -\n", "blackout_periods[0]: missing field `start_time` at line 3 column 4"},
      {"rate_limits: []\nblackout_periods: [{start_time: a, end_time: b, day_of_week: \"null\"}]\n",
       "blackout_periods[0].day_of_week: invalid type: string \"null\", expected a sequence at line 2 column 62"},
      {"rate_limits: []\nblackout_periods: []\nrate_limits: []\n", "duplicate field `rate_limits`"},
  });
  // The null tag is accepted when the plain scalar under it is itself a null spelling, in contrast
  // to the empty scalar and the quoted one refused above.
  const TemporalConstraints none = read_ok<TemporalConstraints>(lists + "operating_hours: !!null ~\n");
  EXPECT_FALSE(none.operating_hours);
  // The same four ways of saying "no value", now for an optional field inside a list element. The
  // four leading spaces keep the key inside the element opened by `  - start_time`.
  for (const std::string day : {"    day_of_week: null\n", "    day_of_week: ~\n", "    day_of_week:\n", ""}) {
    auto t = read_ok<TemporalConstraints>("rate_limits: []\nblackout_periods:\n  - start_time: a\n    end_time: b\n" + day);
    // Stops the test before the index below if the list does not hold its one element; an EXPECT
    // would carry on and read past the end.
    ASSERT_EQ(t.blackout_periods.size(), 1u);
    EXPECT_FALSE(t.blackout_periods[0].day_of_week) << day;
  }
}

// The target field decides how a scalar is read: `123` is text for a string field and a number for
// a count. Accepted spellings come first, then the refusals with their exact wording.
TEST(YamlConventions, ScalarForms) {
  // One document sets all eight fields, each in a less usual spelling. The braced UUID must be
  // quoted, since a plain `{` would open a YAML mapping.
  Probe p = read_ok<Probe>(
      "text: 123\ncount: +5\nsmall: 0xFF\nratio: 10\nflag: TRUE\nat: 2025-01-31t12:00:00+02:00\n"
      "id: '{6F9619FF-8B86-4D01-B42D-00C04FC964FF}'\nnames: [a, 'b']\n");
  // Text keeps the characters as written, although the plain scalar also looks like an integer.
  EXPECT_EQ(p.text, "123");
  EXPECT_EQ(p.count, 5u);
  EXPECT_EQ(p.small, 255u);
  EXPECT_EQ(p.ratio, 10.0);
  EXPECT_EQ(p.flag, true);
  // Noon at offset +02:00 is 10:00 UTC, so the offset is applied on read and not merely accepted.
  EXPECT_EQ(utc(*p.at), "2025-01-31T10:00:00Z");
  // Braces and capitals are accepted on input but do not survive: the value prints in the
  // lower-case hyphenated form.
  EXPECT_EQ(p.id->to_string(), "6f9619ff-8b86-4d01-b42d-00c04fc964ff");
  EXPECT_EQ(p.names, (std::vector<std::string>{"a", "b"}));

  // The prefixes select the base: 0x1F is 16 + 15 = 31, 0o17 is 8 + 7 = 15 and 0b101 is 4 + 1 = 5.
  // A plus sign may precede a prefix, and the last row is the largest value 64 unsigned bits hold.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"0x1F", 31}, {"0o17", 15}, {"0b101", 5}, {"0", 0}, {"+0x10", 16}, {"18446744073709551615", UINT64_MAX}}) {
    EXPECT_EQ(read_ok<Probe>("count: " + text).count, value) << text;
  }
  // Numbers and truth values are read from plain scalars, and from literal blocks that carry
  // the type's own tag.
  EXPECT_EQ(read_ok<Probe>("count: !!int |-\n  7\n").count, 7u);
  EXPECT_EQ(read_ok<Probe>("flag: !!bool |-\n  false\n").flag, false);
  EXPECT_EQ(read_ok<Probe>("ratio: !!float |-\n  .5\n").ratio, 0.5);
  // On a plain scalar the type's own tag changes nothing: `False` reads as it would untagged.
  EXPECT_EQ(read_ok<Probe>("flag: !!bool False").flag, false);
  // Without a tag a literal block is text, even when its content is a number. The column is that
  // of the `|` mark, not of the digits on the next line.
  EXPECT_EQ(outcome<Probe>("count: |-\n  7\n"), "count: invalid type: string \"7\", expected u64 at line 1 column 8");
  // A tag of another type does not help: the block holds `true`, but an integer tag leaves it a
  // string to a boolean field.
  EXPECT_EQ(outcome<Probe>("flag: !!int |-\n  true\n"),
            "flag: invalid type: string \"true\", expected a boolean at line 1 column 7");
  // Infinity needs its leading dot and may carry a sign, and whole numbers are taken as doubles.
  // `00.5` reads in spite of its leading zeros, while `007` is refused in the table below.
  for (const auto& [text, value] : std::vector<std::pair<std::string, double>>{
           {"1.5", 1.5}, {"-2e3", -2000}, {"+.inf", INFINITY}, {".Inf", INFINITY}, {"-.INF", -INFINITY}, {"0", 0},
           {"00.5", 0.5}, {".5", 0.5}, {"1e3", 1000}, {"-0.0", -0.0}}) {
    EXPECT_EQ(read_ok<Probe>("ratio: " + text).ratio, value) << text;
  }
  // NaN compares unequal to everything, itself included, so it cannot be a row of the loop above
  // and is tested by `isnan`.
  EXPECT_TRUE(std::isnan(*read_ok<Probe>("ratio: .NaN").ratio));
  // A space in place of `T` and the suffix ` UTC` in place of `Z` give the same instant.
  EXPECT_EQ(read_ok<Probe>("at: 2025-01-31 12:00:00 UTC").at, read_ok<Probe>("at: 2025-01-31T12:00:00Z").at);
  // Far dates ("never" as the last instant of 9999) read with their full fraction.
  for (const char* text : {"1970-01-01T00:00:00Z", "2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775808Z",
                           "2999-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    // The second date is the last that a signed 64-bit count of nanoseconds since 1970 can hold,
    // and the third is one nanosecond later. Reading both exactly shows that the time type and the
    // parser do not wrap there.
    const auto at = read_ok<Probe>(std::string("at: ") + text).at;
    ASSERT_TRUE(at) << text;
    // Printing the instant must give back the input text, which checks the date and all nine
    // fraction digits at once. A zero fraction is left out, as the rows without one need.
    EXPECT_EQ(core::iso8601_z(core::UtcTime::from(*at)), text);
  }
  // The URN form and the bare 32 digits in capitals are two spellings of one id, so the parsed
  // values must be equal.
  EXPECT_EQ(read_ok<Probe>("id: urn:uuid:6f9619ff-8b86-4d01-b42d-00c04fc964ff").id,
            read_ok<Probe>("id: 6F9619FF8B864D01B42D00C04FC964FF").id);
  // An empty quoted string is a present value, not an absent one; a bare `text:` would be the null
  // spelling. The next check holds the same for the quoted word null.
  EXPECT_EQ(read_ok<Probe>("text: ''").text, "");
  EXPECT_EQ(read_ok<Probe>("text: 'null'").text, "null");

  // "Invalid type" means that the scalar is of the wrong kind, "invalid value" that the kind fits
  // but the range does not: 65536 is an integer, one past the u16 limit of 65535. Spellings
  // outside the number grammar, such as `007`, `1_000`, `inf` or `1e999`, are reported as strings.
  // The last date in 9999 is refused because its offset of -00:01 moves it to 00:00:59 UTC in year
  // 10000.
  expect_outcomes<Probe>({
      {"count: '5'", "count: invalid type: string \"5\", expected u64 at line 1 column 8"},
      {"count: 007", "count: invalid type: string \"007\", expected u64 at line 1 column 8"},
      {"count: -1", "count: invalid type: integer `-1`, expected u64 at line 1 column 8"},
      {"count: 1.0", "count: invalid type: floating point `1.0`, expected u64 at line 1 column 8"},
      // Fractions show as the JSON reader shows them.
      {"count: 0.00001", "count: invalid type: floating point `0.00001`, expected u64 at line 1 column 8"},
      {"count: 1e16", "count: invalid type: floating point `1e16`, expected u64 at line 1 column 8"},
      {"count: +-1", "count: invalid type: string \"+-1\", expected u64 at line 1 column 8"},
      {"count: 0x", "count: invalid type: string \"0x\", expected u64 at line 1 column 8"},
      {"count: true", "count: invalid type: boolean `true`, expected u64 at line 1 column 8"},
      {"count: [1]", "count: invalid type: sequence, expected u64 at line 1 column 8"},
      {"small: 65536", "small: invalid value: integer `65536`, expected u16 at line 1 column 8"},
      {"ratio: '0.5'", "ratio: invalid type: string \"0.5\", expected f64 at line 1 column 8"},
      {"ratio: 1e999", "ratio: invalid type: string \"1e999\", expected f64 at line 1 column 8"},
      {"ratio: +-.inf", "ratio: invalid type: string \"+-.inf\", expected f64 at line 1 column 8"},
      {"ratio: -.nan", "ratio: invalid type: string \"-.nan\", expected f64 at line 1 column 8"},
      {"ratio: 007", "ratio: invalid type: string \"007\", expected f64 at line 1 column 8"},
      {"ratio: inf", "ratio: invalid type: string \"inf\", expected f64 at line 1 column 8"},
      {"ratio: 1_000", "ratio: invalid type: string \"1_000\", expected f64 at line 1 column 8"},
      {"flag: yes", "flag: invalid type: string \"yes\", expected a boolean at line 1 column 7"},
      {"flag: 1", "flag: invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {"flag: 'true'", "flag: invalid type: string \"true\", expected a boolean at line 1 column 7"},
      {"text: {a: 1}", "text: invalid type: map, expected a string at line 1 column 7"},
      {"names: a", "names: invalid type: string \"a\", expected a sequence at line 1 column 8"},
      {"names: {a: 1}", "names: invalid type: map, expected a sequence at line 1 column 8"},
      {"names: [a, [b]]", "names[1]: invalid type: sequence, expected a string at line 1 column 12"},
      {"at: 2025-01-31T12:00:00Zjunk", "at: trailing input at line 1 column 5"},
      {"at: 2025-01-31", "at: premature end of input at line 1 column 5"},
      {"at: 2025-13-31T12:00:00Z", "at: input is out of range at line 1 column 5"},
      {"at: 9999-12-31T23:59:59-00:01", "at: input is out of range at line 1 column 5"},
      {"at: [2025]", "at: invalid type: sequence, expected an RFC 3339 formatted date and time string at line 1 column 5"},
      {"id: [1]", "id: invalid type: sequence, expected a formatted UUID string at line 1 column 5"},
      {"text: !!null x", "text: invalid value: string \"x\", expected null at line 1 column 7"},
  });
  // Each refusal says why after the fixed lead.
  const std::string lead = "id: UUID parsing failed: ";
  // The value follows `id: `, four characters, so it starts at column 5. Positions inside the UUID
  // are given by the message itself and count from the start of the text, without its quotes.
  const std::string at = " at line 1 column 5";
  // Groups are counted from 0 and characters from 1: the stray `g` is the 36th character, and
  // `b42d00` is group 3. The first row has 31 digits, which fits no accepted length. In the fifth
  // row the group count is reported although one group is also too long, so the count is checked
  // before the lengths.
  expect_outcomes<Probe>({
      {"id: 6f9619ff8b864d01b42d00c04fc964f", lead + "invalid length: expected 32, 36, 38 or 45 characters, found 31" + at},
      {"id: 6f9619ff-8b86-4d01-b42d00-c04fc964ff", lead + "invalid group length in group 3: expected 4, found 6" + at},
      {"id: 6f9619ff-8b86-4d01-b42d-00c04fc964fg", lead + "invalid character: found `g` at 36" + at},
      {"id: 6f9619ff8b86-4d01-b42d-00c04fc964ff-", lead + "invalid group length in group 0: expected 8, found 12" + at},
      {"id: 6f9619ff-8b86-4d01b42d00-c04fc964ff0", lead + "invalid group count: expected 5, found 4" + at},
      {"id: '(6f9619ff-8b86-4d01-b42d-00c04fc964ff)'", lead + "invalid character: found `(` at 1" + at},
      {"id: urn:uuid;6f9619ff-8b86-4d01-b42d-00c04fc964ff", lead + "invalid character: found `;` at 9" + at},
  });
}

// Covers what may stand where a record is expected and how its keys are matched. `RoleConfig`
// passes over keys it does not know, so a misspelt key shows up as a missing field rather than an
// unknown one.
TEST(YamlConventions, RecordNodesKeysAndAliases) {
  using governance::RoleConfig;
  // An empty document counts as a record without keys, but an explicit `~` is a null and is
  // refused by type. The `ID` and `<<` rows end in a missing `id` because those keys are skipped,
  // while a key that is a list or a mapping is refused even after the required fields were read.
  expect_outcomes<RoleConfig>({
      {"", "missing field `id`"},
      {"# only a comment\n", "missing field `id`"},
      {"~", "invalid type: unit value, expected struct RoleConfig"},
      {"''", "invalid type: string \"\", expected struct RoleConfig"},
      {"7", "invalid type: integer `7`, expected struct RoleConfig"},
      {"[a]", "invalid type: sequence, expected struct RoleConfig"},
      // Keys are compared byte for byte; a merge key is a key like any other.
      {"ID: a\nName: b\n", "missing field `id`"},
      {"base: &b {id: a, name: b}\n<<: *b\n", "missing field `id`"},
      {"id: a\nname: b\nid: a\n", "duplicate field `id`"},
      {"id: a\nname: b\n[k]: v\n", "invalid type: sequence, expected field identifier at line 3 column 1"},
      {"id: a\nname: b\n{k: 1}: v\n", "invalid type: map, expected field identifier at line 3 column 1"},
  });
  // Aliases stand for their anchored node wherever a value or a key may stand.
  RoleConfig role = read_ok<RoleConfig>("k: &k id\nv: &v [x]\nn: &n Name\n*k : r1\nname: *n\nagent_id: *n\n");
  // The key `*k` resolves to `id`. The space before its colon is needed, since a colon may be part
  // of an alias name. The keys `k`, `v` and `n` are unknown to the record and skipped, yet their
  // anchors stay usable.
  EXPECT_EQ(role.id, "r1");
  EXPECT_EQ(role.name, "Name");
  EXPECT_EQ(role.agent_id, "Name");
  EXPECT_EQ(outcome<RoleConfig>("n: &n [x]\nid: *n\nname: b\n"),
            "id: invalid type: sequence, expected a string at line 1 column 4");
}

// Mappings nested as deep as the budget allows, through records that descend into them.
std::string nested_departments(int levels, std::string_view innermost) {
  std::string text = "org_id: a\nname: b\ndepartments:\n";
  std::string indent;
  // Each turn writes one department two spaces deeper than the last, so its dash lines up with the
  // keys of the department around it.
  for (int i = 0; i < levels; ++i) {
    text += indent + "- id: d\n" + indent + "  name: D\n" + indent + "  head_role_id: h\n";
    // The innermost department opens no list of its own. After the loop the indent equals the
    // column of its keys, so `innermost` lands there as one more key, such as `teams`.
    if (i + 1 < levels) text += indent + "  departments:\n";
    indent += "  ";
  }
  text += indent + std::string(innermost);
  return text;
}

// Pins the depth limit from both sides: 1 level for the definition, 2 for each of 63 departments
// and 1 for the empty `teams` list make 128, which still reads.
TEST(YamlConventions, NestingBudgetBoundary) {
  // The definition's mapping takes one level, each department its list and its mapping.
  const std::string at_limit = nested_departments(63, "teams: []\n");
  EXPECT_EQ(outcome<governance::OrgDefinition>(at_limit), "ok");
  // The empty mapping inside `teams` is level 129, one more than the reader allows. The check
  // after it compares the lead of the message through `rfind` at position 0, leaving the line and
  // column open.
  const std::string past_limit = nested_departments(63, "teams: [{}]\n");
  EXPECT_EQ(outcome<governance::OrgDefinition>(past_limit).rfind("recursion limit exceeded at line ", 0), 0u)
      << outcome<governance::OrgDefinition>(past_limit);
  // The budget is the document's: a smaller one stops earlier.
  const Document doc = parse_document(nested_departments(2, "teams: []\n"));
  Reader shallow(doc, 4);
  governance::OrgDefinition def;
  // A failed read returns false and leaves its reason in the reader, so the error is looked at
  // after this call.
  EXPECT_FALSE(read_value(shallow, def));
  EXPECT_EQ(shallow.error().message, "recursion limit exceeded at line 8 column 5");
}

// A variant can be named by a scalar or by a local tag such as `!Scoped`. Names are matched
// exactly, so where two spellings are accepted both are in the list and no others pass.
TEST(YamlEnumerations, NamesTagsAndRefusals) {
  using governance::ZarnBridge;
  const std::string head =
      "id: b\nrole_a_address: {segments: [{node_type: Role, sequence: 1}]}\n"
      "role_b_address: {segments: [{node_type: Role, sequence: 2}]}\nbilateral: true\nactive: true\n";
  // Places the two values under test as raw YAML, so a caller can pass tags, quotes, aliases or
  // whole collections as well as names.
  auto bridge = [&](std::string_view type, std::string_view level = "public") {
    return head + "bridge_type: " + std::string(type) + "\nmax_classification: " + std::string(level) + "\n";
  };
  EXPECT_EQ(read_ok<ZarnBridge>(bridge("!Scoped")).bridge_type, governance::BridgeType::Scoped);
  EXPECT_EQ(read_ok<ZarnBridge>(bridge("!AdHoc ~")).bridge_type, governance::BridgeType::AdHoc);
  EXPECT_EQ(read_ok<ZarnBridge>(bridge("\"Standing\"")).bridge_type, governance::BridgeType::Standing);
  EXPECT_EQ(read_ok<ZarnBridge>(bridge("!!str AdHoc")).bridge_type, governance::BridgeType::AdHoc);
  // The anchor sits under an extra key in front of the record, which the bridge skips; the alias
  // then reads as the name it stands for.
  EXPECT_EQ(read_ok<ZarnBridge>("t: &t Scoped\n" + bridge("*t")).bridge_type, governance::BridgeType::Scoped);
  EXPECT_EQ(read_ok<ZarnBridge>(bridge("Standing", "TopSecret")).max_classification,
            governance::ClassificationLevel::TopSecret);
  EXPECT_EQ(read_ok<ZarnBridge>(bridge("Standing", "top_secret")).max_classification,
            governance::ClassificationLevel::TopSecret);

  const std::string kTypes = "expected one of `Standing`, `Scoped`, `AdHoc`";
  const std::string kLevels =
      "expected one of `Public`, `public`, `Restricted`, `restricted`, `Confidential`, `confidential`, `Secret`, "
      "`secret`, `TopSecret`, `top_secret`";
  // An empty value is reported at column 13, right after the colon, and the others at column 14. A
  // variant without data accepts null beneath its tag but refuses `5` or a mapping. The lone `!`
  // is itself taken as the variant name, so the `Scoped` after it is not considered.
  expect_outcomes<ZarnBridge>({
      {bridge(""), "bridge_type: unknown variant ``, " + kTypes + " at line 6 column 13"},
      {bridge("adhoc"), "bridge_type: unknown variant `adhoc`, " + kTypes + " at line 6 column 14"},
      {bridge("{Scoped: ~}"), "bridge_type: invalid type: map, expected a YAML tag starting with '!' at line 6 column 14"},
      {bridge("[Scoped]"),
       "bridge_type: invalid type: sequence, expected a YAML tag starting with '!' at line 6 column 14"},
      {bridge("!Scoped 5"), "bridge_type: invalid type: integer `5`, expected unit value at line 6 column 14"},
      {bridge("!Scoped {a: 1}"), "bridge_type: invalid type: map, expected unit value at line 6 column 14"},
      {bridge("!scoped"), "bridge_type: unknown variant `scoped`, " + kTypes + " at line 6 column 14"},
      {bridge("! Scoped"), "bridge_type: unknown variant `!`, " + kTypes + " at line 6 column 14"},
      {bridge("Standing", "TOP_SECRET"), "max_classification: unknown variant `TOP_SECRET`, " + kLevels +
                                             " at line 7 column 21"},
      {bridge("Standing", "Top_Secret"), "max_classification: unknown variant `Top_Secret`, " + kLevels +
                                             " at line 7 column 21"},
      {bridge("Standing", "topsecret"), "max_classification: unknown variant `topsecret`, " + kLevels +
                                            " at line 7 column 21"},
      {bridge("Standing", "PUBLIC"), "max_classification: unknown variant `PUBLIC`, " + kLevels + " at line 7 column 21"},
  });

  // Approval states: the rejected state needs its reason, so only its tagged form reads.
  const std::string base = bridge("Standing");
  EXPECT_EQ(read_ok<ZarnBridge>(base + "approval_status: pending\n").approval_status,
            governance::BridgeApprovalStatus::pending());
  EXPECT_EQ(read_ok<ZarnBridge>(base + "approval_status: !approved\n").approval_status,
            governance::BridgeApprovalStatus::approved());
  // The tagged mapping carries the reason; the extra key `by` is skipped and does not reach the
  // value.
  EXPECT_EQ(read_ok<ZarnBridge>(base + "approval_status: !rejected {reason: stale, by: x}\n").approval_status,
            governance::BridgeApprovalStatus::rejected("stale"));
  // The plain `rejected` is a known name without its data, hence the complaint about a unit
  // variant. With the tag, no content and `{}` are the same thing, a record that lacks `reason`,
  // but a list is refused by type.
  expect_outcomes<ZarnBridge>({
      {base + "approval_status: rejected\n",
       "approval_status: invalid type: unit variant, expected struct variant at line 8 column 18"},
      {base + "approval_status: !rejected\n", "approval_status: missing field `reason` at line 8 column 18"},
      {base + "approval_status: !rejected {}\n", "approval_status: missing field `reason` at line 8 column 18"},
      {base + "approval_status: !rejected [x]\n",
       "approval_status: invalid type: sequence, expected struct variant BridgeApprovalStatus::Rejected at line 8 "
       "column 18"},
      {base + "approval_status: Approved\n",
       "approval_status: unknown variant `Approved`, expected one of `pending`, `approved`, `rejected` at line 8 "
       "column 18"},
  });
}

// Shows that a set of names belongs to its type: a spelling accepted for a posture or a governance
// record may be refused by the envelope's records.
TEST(YamlEnumerations, PosturesAndTheTrustProtocolSets) {
  using governance::KnowledgeSharePolicy;
  using governance::TrustPostureLevel;
  const std::string policy =
      "id: p\nsource_unit_address: {segments: [{node_type: Role, sequence: 1}]}\n"
      "target_unit_address: {segments: [{node_type: Role, sequence: 2}]}\nmax_classification: public\n"
      "is_active: true\nmin_authority_level: ";
  // Several names lead to one level, and some differ from the enumerator: `tool` gives Supervised
  // and `autonomous` gives ContinuousInsight, not Delegated.
  for (const auto& [name, level] : std::vector<std::pair<std::string, TrustPostureLevel>>{
           {"pseudo", TrustPostureLevel::PseudoAgent},
           {"PseudoAgent", TrustPostureLevel::PseudoAgent},
           {"tool", TrustPostureLevel::Supervised},
           {"shared_planning", TrustPostureLevel::SharedPlanning},
           {"autonomous", TrustPostureLevel::ContinuousInsight},
           {"delegating", TrustPostureLevel::Delegated},
           {"!Delegated", TrustPostureLevel::Delegated}}) {
    EXPECT_EQ(read_ok<KnowledgeSharePolicy>(policy + name + "\n").min_authority_level, level) << name;
  }
  // `autonomous` is accepted in lower case alone. The message lists the enumerator's name first
  // for each level, followed by its other spellings.
  EXPECT_EQ(outcome<KnowledgeSharePolicy>(policy + "Autonomous\n"),
            "min_authority_level: unknown variant `Autonomous`, expected one of `PseudoAgent`, `pseudo`, "
            "`pseudo_agent`, `Supervised`, `supervised`, `tool`, `SharedPlanning`, `shared_planning`, "
            "`ContinuousInsight`, `autonomous`, `continuous_insight`, `Delegated`, `delegated`, `delegating` at line 6 "
            "column 22");

  // The envelope's own sets: one spelling per value, each set its own.
  EXPECT_EQ(read_ok<vrix::Subject>("subject_type: !Workflow\nid: w\n").subject_type, vrix::SubjectType::Workflow);
  EXPECT_EQ(outcome<vrix::Subject>("subject_type: agent\nid: w\n"),
            "subject_type: unknown variant `agent`, expected one of `Agent`, `Delegation`, `Operation`, `Workflow` at "
            "line 1 column 15");
  const std::string access = "pii_handling: none\nallowed_data_sources: []\ndenied_data_sources: []\ndata_classifications: ";
  EXPECT_EQ(read_ok<vrix::DataAccessConstraints>(access + "\n  - top_secret\n  - !public\n").data_classifications,
            (std::vector<vrix::DataClassification>{vrix::DataClassification::TopSecret, vrix::DataClassification::Public}));
  // The bridge above accepts `TopSecret` for its classification, but this set has the lower-case
  // spelling only.
  EXPECT_EQ(outcome<vrix::DataAccessConstraints>(access + "[TopSecret]\n"),
            "data_classifications[0]: unknown variant `TopSecret`, expected one of `public`, `restricted`, "
            "`confidential`, `secret`, `top_secret` at line 4 column 24");
  // The repeated key is refused before its value is read: `None` would be an unknown variant, yet
  // the duplicate is what gets reported.
  EXPECT_EQ(outcome<vrix::DataAccessConstraints>(access + "[]\npii_handling: None\n"), "duplicate field `pii_handling`");
  EXPECT_EQ(outcome<vrix::DataAccessConstraints>(
                "pii_handling: Full_Access\nallowed_data_sources: []\ndenied_data_sources: []\ndata_classifications: []\n"),
            "pii_handling: unknown variant `Full_Access`, expected one of `none`, `anonymized`, `pseudonymized`, "
            "`encrypted`, `full_access` at line 1 column 15");
}

}  // namespace
}  // namespace verided::zarn::yaml
