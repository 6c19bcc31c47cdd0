// The record reader, proven on a test-local record set shaped like workflow definitions.
#include "core/json/record.hpp"
#include "core/json/skip_depth.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace verided::core::json {
namespace {

// The order of the entries in json_record is also the element order of the array form:
// ["NoOpNode","a",{"k":2}] fills type_name, node_id and config. Reordering them would leave object
// input working and break array input.
struct NodeDef {
  std::string type_name;
  std::string node_id;
  // Keys inside this map follow the map's own rule and not the record's: {"k":1,"k":2} is accepted
  // and keeps 2, while a declared record field that comes twice is an error.
  ValueMap config;
  static constexpr auto json_record() {
    // The name given here, not the C++ type name, is what messages show, as in "expected struct
    // NodeDefinition with 3 elements".
    return record<NodeDef>("NodeDefinition", required("type_name", &NodeDef::type_name),
                           required("node_id", &NodeDef::node_id),
                           required("config", &NodeDef::config));
  }
};

// All four fields are required strings, so the array form needs four elements, in the order
// source_node, source_output, target_node, target_input.
struct ConnectionDef {
  std::string source_node, source_output, target_node, target_input;
  static constexpr auto json_record() {
    return record<ConnectionDef>("ConnectionDefinition",
                                 required("source_node", &ConnectionDef::source_node),
                                 required("source_output", &ConnectionDef::source_output),
                                 required("target_node", &ConnectionDef::target_node),
                                 required("target_input", &ConnectionDef::target_input));
  }
};

// A stand-in for a condition read by a custom reader: only strings naming a known rule.
struct Rule {
  std::string name;
};

// Only node_ids is required, and it is second in the list. An array may therefore stop after two
// elements, but [null] fails with "invalid length 1" because it ends before node_ids. The message
// still names the full count of 7.
struct CycleGroupDef {
  std::optional<std::string> name;
  std::vector<std::string> node_ids;
  // The integer width of the member sets the accepted range and the type named in messages:
  // 4294967295 is read here, 4294967296 is refused with "expected u32". The nanosecond fields go
  // up to 18446744073709551615.
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::uint64_t> max_cycle_duration_nanos;
  std::optional<std::uint64_t> max_iteration_duration_nanos;
  std::optional<std::uint32_t> history_lookback;
  // The optional handles a missing key or null; any other value goes to the FieldReader<Rule>
  // specialisation below.
  std::optional<Rule> termination;
  static constexpr auto json_record() {
    using G = CycleGroupDef;
    return record<G>("CycleGroupDefinition", optional("name", &G::name),
                     required("node_ids", &G::node_ids),
                     optional("max_iterations", &G::max_iterations),
                     optional("max_cycle_duration_nanos", &G::max_cycle_duration_nanos),
                     optional("max_iteration_duration_nanos", &G::max_iteration_duration_nanos),
                     optional("history_lookback", &G::history_lookback),
                     optional("termination", &G::termination));
  }
};

struct Definition {
  std::string version;
  std::vector<NodeDef> nodes;
  std::vector<ConnectionDef> connections;
  bool enable_cycles = false;
  // A plain vector declared with optional(): the key may be missing, which leaves the vector
  // empty, but an explicit null is refused with "expected a sequence". Accepting null takes a
  // std::optional member, as in CycleGroupDef.
  std::vector<CycleGroupDef> cycle_groups;
  static constexpr auto json_record() {
    return record<Definition>("WorkflowDefinition", required("version", &Definition::version),
                              required("nodes", &Definition::nodes),
                              required("connections", &Definition::connections),
                              required("enable_cycles", &Definition::enable_cycles),
                              optional("cycle_groups", &Definition::cycle_groups));
  }
};

}  // namespace

// A specialisation must stand in a namespace that encloses the primary template and be declared
// before a use would instantiate it. That is why the anonymous namespace closes above and reopens
// below, ahead of error_of, the first code to read a Definition.
template <>
struct FieldReader<Rule> {
  static bool read(Reader& r, Rule& out) {
    std::string name;
    // Reading through the string reader first gives a value that is not a string the usual type
    // error; that failure is passed on by returning false.
    if (!read_field(r, name)) return false;
    // The string has already been consumed, so the reported position is its closing quote: in
    // {"node_ids":[],"termination":"diverged"} that is character 39 of the group.
    if (name != "converged") return r.fail_here("unknown rule `" + name + "`");
    out.name = name;
    return true;
  }
};

namespace {

// Folds success and failure into one string, so a table can list "ok" beside the error texts and
// compare both the same way.
std::string error_of(std::string_view text) {
  auto d = read<Definition>(text);
  return d.has_value() ? "ok" : d.error().to_string();
}

// Wraps one cycle group in an otherwise valid definition. The text put before the group is 80
// characters long, so an expected column is 80 plus the position inside the group: the 15
// characters of {"name":"loop"} end at column 95. A change to this prefix shifts every column in
// FieldValueRules.
std::string group_error(std::string_view group) {
  std::string text = R"({"version":"1","nodes":[],"connections":[],"enable_cycles":true,)";
  text += R"("cycle_groups":[)";
  text += group;
  text += "]}";
  return error_of(text);
}

// Holds the four required fields and leaves out cycle_groups. It is 67 characters long, which the
// trailing characters case relies on: with " x" appended, the x is at column 69.
constexpr const char* kMinimal =
    R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":false})";

// Both spellings of one definition must give the same result, so the checks are written once and
// run over each text.
TEST(Record, ReadsObjectAndArrayForms) {
  // Beyond the plain fields this text has a duplicate config key, unknown members at two levels,
  // one of them nested, a second node whose keys come in another order, and a null for an optional
  // field.
  const char* object_form =
      R"({"version":"2.5","nodes":[{"type_name":"NoOpNode","node_id":"a","config":{"k":1,"k":2}},)"
      R"({"node_id":"b","description":"ignored","config":{},"type_name":"GateNode"}],)"
      R"("connections":[{"source_node":"a","source_output":"out","target_node":"b",)"
      R"("target_input":"in","extra":{"deep":[1,{"x":null}]}}],"enable_cycles":true,)"
      R"("cycle_groups":[{"node_ids":["a","b"],"max_iterations":4294967295,)"
      R"("max_cycle_duration_nanos":18446744073709551615,"history_lookback":null,)"
      R"("termination":"converged"}],"description":"x"})";
  // Position alone decides the field here, so an absent value in the middle needs a null to hold
  // its place: the group starts with null for name and has two more before "converged".
  const char* array_form =
      R"(["2.5",[["NoOpNode","a",{"k":2}],["GateNode","b",{}]],[["a","out","b","in"]],true,)"
      R"([[null,["a","b"],4294967295,18446744073709551615,null,null,"converged"]]])";
  for (const char* text : {object_form, array_form}) {
    SCOPED_TRACE(text);
    auto d = read<Definition>(text);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(d->version, "2.5");
    ASSERT_EQ(d->nodes.size(), 2u);
    EXPECT_EQ(d->nodes[0].type_name, "NoOpNode");
    // The object form gives k twice, first 1 and then 2; the later value wins, which makes it
    // equal to the array form.
    EXPECT_EQ(Value(d->nodes[0].config).to_json_text(), R"({"k":2})");
    EXPECT_EQ(d->nodes[1].node_id, "b");
    ASSERT_EQ(d->connections.size(), 1u);
    EXPECT_EQ(d->connections[0].target_input, "in");
    EXPECT_TRUE(d->enable_cycles);
    ASSERT_EQ(d->cycle_groups.size(), 1u);
    const CycleGroupDef& g = d->cycle_groups[0];
    EXPECT_FALSE(g.name.has_value());
    EXPECT_EQ(g.node_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g.max_iterations, 4294967295u);
    // The largest 64-bit unsigned value must arrive exactly; a reader that went through a double
    // would round it.
    EXPECT_EQ(g.max_cycle_duration_nanos, 18446744073709551615ull);
    EXPECT_FALSE(g.max_iteration_duration_nanos.has_value());
    EXPECT_FALSE(g.history_lookback.has_value());
    ASSERT_TRUE(g.termination.has_value());
    EXPECT_EQ(g.termination->name, "converged");
  }
  auto minimal = read<Definition>(kMinimal);
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->cycle_groups.empty());
  // Four elements are enough because the fifth, cycle_groups, is optional. The blanks around the
  // array must be accepted as well.
  auto short_array = read<Definition>(R"( ["1.0",[],[],false] )");
  ASSERT_TRUE(short_array.has_value());
  EXPECT_EQ(short_array->version, "1.0");
  // A record can be read on its own as the top-level value, and null for an optional field reads
  // the same as a missing key.
  auto group = read<CycleGroupDef>(R"({"node_ids":["a"],"max_iterations":null})");
  ASSERT_TRUE(group.has_value());
  EXPECT_FALSE(group->max_iterations.has_value());
}

TEST(Record, ErrorsAndPositions) {
  // Columns count from 1 and tell how far the reader had got. A scalar of the wrong type is
  // reported at its last character ("null" at 4), a wrong array or map just before its opening
  // bracket, and a missing field at the closing brace. A duplicate key is found before its value
  // is read, at the character ahead of the colon: 35 normally, 37 with the extra blanks. Unknown
  // members are checked for form, so [1,} fails, while 1e999 passes because its value is not
  // needed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `version` at line 1 column 2"},
      {"{ }\n", "missing field `version` at line 1 column 3"},
      {R"({"version":"1.0","nodes":[],"connections":[]})",
       "missing field `enable_cycles` at line 1 column 45"},
      {R"({"version":"1.0","nodes":[],"nodes":[],"connections":[],"enable_cycles":false})",
       "duplicate field `nodes` at line 1 column 35"},
      {R"({"version":"1.0","nodes":[], "nodes" :[]})", "duplicate field `nodes` at line 1 column 37"},
      {R"(["1.0",[]])",
       "invalid length 2, expected struct WorkflowDefinition with 5 elements at line 1 column 10"},
      {R"([])",
       "invalid length 0, expected struct WorkflowDefinition with 5 elements at line 1 column 2"},
      {R"(["1.0",[],[],false,[],1])", "trailing characters at line 1 column 23"},
      {R"(["1.0",[],[],false,[],])", "trailing comma at line 1 column 23"},
      {std::string(kMinimal) + " x", "trailing characters at line 1 column 69"},
      {"5", "invalid type: integer `5`, expected struct WorkflowDefinition at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct WorkflowDefinition at line 1 column 3)"},
      {"null", "invalid type: null, expected struct WorkflowDefinition at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1","nodes":{}})",
       "invalid type: map, expected a sequence at line 1 column 23"},
      {R"({"version":"1","nodes":[],"connections":[],"enable_cycles":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 64)"},
      {R"({"version":"1","nodes":[],"connections":[],"enable_cycles":true,"cycle_groups":null})",
       "invalid type: null, expected a sequence at line 1 column 83"},
      {R"({"version":"1","nodes":[{"type_name":"A","node_id":"a","config":[]}]})",
       "invalid type: sequence, expected a map at line 1 column 64"},
      {R"({"version":"1","nodes":[{"type_name":"A","node_id":"a"}]})",
       "missing field `config` at line 1 column 55"},
      {R"({"version":"1","nodes":[["A"]]})",
       "invalid length 1, expected struct NodeDefinition with 3 elements at line 1 column 29"},
      {R"({"version":"1","nodes":[],"connections":[5]})",
       "invalid type: integer `5`, expected struct ConnectionDefinition at line 1 column 42"},
      {R"({"version":"1","nodes":[],"connections":[],"enable_cycles":false,"unknown":[1,}]})",
       "expected value at line 1 column 79"},
      {R"({"version":"1","nodes":[],"connections":[],"enable_cycles":false,"big":1e999})", "ok"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(text), error);
  }
}

// Columns in these texts include the 80 characters that group_error puts in front of the group.
TEST(Record, FieldValueRules) {
  // An integer that does not fit is an "invalid value", whereas 3.0 is an "invalid type" although
  // it is a whole number. Integers beyond 64 bits are quoted with their own digits, not as a
  // rounded double. The last row stops after three of seven elements, which is fine because the
  // remaining four are optional.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"node_ids":["a","b"]})", "ok"},
      {R"({"name":"loop"})", "missing field `node_ids` at line 1 column 95"},
      {R"({"node_ids":[],"max_iterations":4294967295})", "ok"},
      {R"({"node_ids":[],"max_iterations":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 122"},
      {R"({"node_ids":[],"max_iterations":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 114"},
      {R"({"node_ids":[],"max_iterations":3.0})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 115"},
      {R"({"node_ids":[],"max_cycle_duration_nanos":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 142"},
      {R"({"node_ids":[],"max_iterations":-99999999999999999999})",
       "invalid value: integer `-99999999999999999999`, expected u32 at line 1 column 133"},
      {R"({"node_ids":[],"history_lookback":"3"})",
       R"(invalid type: string "3", expected u32 at line 1 column 117)"},
      {R"({"node_ids":[],"termination":"diverged"})",
       "unknown rule `diverged` at line 1 column 119"},
      {R"([null])",
       "invalid length 1, expected struct CycleGroupDefinition with 7 elements at line 1 column 86"},
      {R"(["loop",["a"],7])", "ok"},
  };
  for (const auto& [group, error] : cases) {
    SCOPED_TRACE(group);
    EXPECT_EQ(group_error(group), error);
  }
}

TEST(Record, NestingCountsTheRecordItself) {
  // definition { nodes [ node { config { a: arrays... } } ] }: four levels before the arrays.
  auto with_arrays = [](int n) {
    // The text before the first bracket is 69 characters long, so the 124th bracket, the one that
    // goes too deep, is at column 193.
    return R"({"version":"1","nodes":[{"type_name":"A","node_id":"a","config":{"a":)" +
           std::string(n, '[') + std::string(n, ']') + R"(}}],"connections":[],"enable_cycles":false})";
  };
  // The limit allows 127 levels: 4 outer ones plus 123 arrays pass, and one more array makes 128
  // and fails. Records must count like plain containers, or this edge would move.
  EXPECT_EQ(error_of(with_arrays(123)), "ok");
  EXPECT_EQ(error_of(with_arrays(124)), "recursion limit exceeded at line 1 column 193");
}

TEST(Record, UnknownMembersAreSkippedAtAnyDepthWhenAsked) {
  // An unread member is passed over without the depth limit and without recursion: a
  // hundred thousand levels would overflow the stack of a recursive skipper.
  auto with_unknown = [](const std::string& value) {
    // The unknown value starts at column 24, after 23 characters of prefix. In [1e] the bracket
    // that breaks the number is the fourth character, hence column 27.
    return R"({"version":"1","extra":)" + value + R"(,"nodes":[],"connections":[],"enable_cycles":false})";
  };
  // Hides the file-level error_of for the rest of this test, so the calls below run with the depth
  // limit lifted for skipped values.
  auto error_of = [](const std::string& text) {
    // Has to be a named object that lives until read returns; a temporary would be gone at the end
    // of its own statement. Once the lambda returns, the limit is back, as the last check of this
    // test shows.
    const SkipAnyDepth any_depth;
    auto d = read<Definition>(text);
    return d.has_value() ? std::string("ok") : d.error().to_string();
  };
  constexpr int kDeep = 100000;
  std::string objects;
  // Each round opens an object and an array, so this value nests 200000 levels and makes the
  // skipper keep track of which kind of bracket closes next.
  for (int i = 0; i < kDeep; ++i) objects += R"({"k":[)";
  objects += "1";
  for (int i = 0; i < kDeep; ++i) objects += "]}";
  // Expected columns are 23 plus the position in the value. For the unclosed brackets, 100000 of
  // them end at column 100023, and the comma that follows the member, at 100024, is where a value
  // was expected.
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {std::string(kDeep, '[') + std::string(kDeep, ']'), "ok"},
      {objects, "ok"},
      {R"([{"a":[1,"x",{"b":null}],"c":{}},[],true])", "ok"},
      // A skipped number is checked for its form, not read: one beyond a double passes.
      {"[1e400,-1e400]", "ok"},
      {"[1e]", "invalid number at line 1 column 27"},
      // Malformed skipped values still fail where they break, with the usual texts.
      {std::string(kDeep, '['), "expected value at line 1 column 100024"},
      {"[1,]", "trailing comma at line 1 column 27"},
      {R"({"a" 1})", "expected `:` at line 1 column 29"},
      {R"({"a":1,})", "trailing comma at line 1 column 31"},
      {"[1 2]", "expected `,` or `]` at line 1 column 27"},
      {"{1:2}", "key must be a string at line 1 column 25"},
  };
  for (const auto& c : cases) {
    // Cuts the trace to 40 characters, since some of these values are hundreds of thousands of
    // characters long.
    SCOPED_TRACE(c.value.substr(0, 40));
    EXPECT_EQ(error_of(with_unknown(c.value)), c.error);
  }
  // Values that are read keep the depth limit; the default reader limits skipped ones too.
  auto config = [](int n) {
    return R"({"version":"1","nodes":[{"type_name":"A","node_id":"a","config":{"a":)" + std::string(n, '[') +
           std::string(n, ']') + R"(}}],"connections":[],"enable_cycles":false})";
  };
  // config is a declared field and its content is read, so the 124 arrays fail here exactly as
  // they do without SkipAnyDepth.
  EXPECT_EQ(error_of(config(124)), "recursion limit exceeded at line 1 column 193");
  // Reads without a SkipAnyDepth in scope: the 128 skipped arrays now hit the limit, though 100000
  // passed above.
  EXPECT_EQ(::verided::core::json::read<Definition>(with_unknown(std::string(128, '[') + std::string(128, ']')))
                .error()
                .message,
            "recursion limit exceeded");
}

// One timestamp read twice: by the default field reader, and by the relaxed reader that
// records written by people and other tools turn on.
struct Stamps {
  std::optional<UtcNanos> strict;
  std::optional<UtcNanos> relaxed;
  static constexpr auto json_record() {
    // with_reader replaces the reader for this one field only. The function it names handles the
    // whole optional, null included, so it must treat null as absent just as the default does.
    return record<Stamps>("Stamps", optional("strict", &Stamps::strict),
                          with_reader(optional("relaxed", &Stamps::relaxed), &read_optional_relaxed_time));
  }
};

// The instant in UTC with "Z", or the reason the text was refused (position dropped).
std::string stamp_of(std::string_view key, std::string_view value) {
  // The value goes into the text as it is, so callers pass complete JSON: a quoted string, null or
  // 5.
  auto s = read<Stamps>("{\"" + std::string(key) + "\":" + std::string(value) + "}");
  // Only the message is returned: "relaxed" is one letter longer than "strict", so the columns
  // would differ between the two fields.
  if (!s) return s.error().message;
  // Any key other than "strict" selects the relaxed member.
  const auto& at = key == "strict" ? s->strict : s->relaxed;
  return at ? iso8601_z(UtcTime::from(*at)) : "absent";
}

TEST(Record, TimestampTexts) {
  constexpr std::string_view kInvalid = "input contains invalid characters";
  constexpr std::string_view kTrailing = "trailing input";
  constexpr std::string_view kShort = "premature end of input";
  // Where strict and relaxed differ in their refusals, it is because they stop at different
  // characters. For "12:00:00 +02" the strict reader already fails at the blank, while the relaxed
  // one passes it and then finds the offset too short. The double backslash in one row leaves \t
  // in the JSON, which decodes to a tab. In the last row, taking off -00:01 gives
  // 10000-01-01T00:00:59Z, past the last instant.
  const struct {
    std::string_view text;  // the JSON string's content
    std::string_view strict;
    std::string_view relaxed;
  } cases[] = {
      {"2025-01-31T12:00:00Z", "2025-01-31T12:00:00Z", "2025-01-31T12:00:00Z"},
      {"2025-01-31t12:00:00+02:00", "2025-01-31T10:00:00Z", "2025-01-31T10:00:00Z"},
      {"2025-01-31 12:00:00.120z", "2025-01-31T12:00:00.120Z", "2025-01-31T12:00:00.120Z"},
      {"2025-01-31T12:00:00-05:30", "2025-01-31T17:30:00Z", "2025-01-31T17:30:00Z"},
      // "UTC" in any letter case, and white space before any offset, only where relaxed.
      {"2025-01-31 12:00:00 UTC", kInvalid, "2025-01-31T12:00:00Z"},
      {"2025-01-31T12:00:00utc", kInvalid, "2025-01-31T12:00:00Z"},
      {"2025-01-31T12:00:00.5UtC", kInvalid, "2025-01-31T12:00:00.500Z"},
      {"2025-01-31T12:00:00 \\t+02:00", kInvalid, "2025-01-31T10:00:00Z"},
      {"2025-01-31T12:00:00  Z", kInvalid, "2025-01-31T12:00:00Z"},
      {"2025-01-31T23:30:00 -01:00", kInvalid, "2025-02-01T00:30:00Z"},
      // Nothing may follow the offset; an offset must come.
      {"2025-01-31T12:00:00Zjunk", kTrailing, kTrailing},
      {"2025-01-31T12:00:00Z ", kTrailing, kTrailing},
      {"2025-01-31T12:00:00UTCjunk", kInvalid, kTrailing},
      {"2025-01-31 12:00:00 UTC ", kInvalid, kTrailing},
      {"2025-01-31T12:00:00", kShort, kShort},
      {"2025-01-31T12:00:00 ", kInvalid, kShort},
      {"2025-01-31T12:00:00 +02", kInvalid, kShort},
      {"2025-01-31T12:00:00 UT", kInvalid, kInvalid},
      {"2025-01-31T12:00:00 GMT", kInvalid, kInvalid},
      {"2025-01-31_12:00:00 UTC", kInvalid, kInvalid},
      {"2025-01-31T12:00:00+24:00", "input is out of range", "input is out of range"},
      {"2025-02-30T12:00:00 UTC", "input is out of range", "input is out of range"},
      // Far dates up to the last instant of 9999, and past it once the offset is taken off.
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z"},
      {"2999-01-01T00:00:00Z", "2999-01-01T00:00:00Z", "2999-01-01T00:00:00Z"},
      {"9999-12-31 23:59:59.999999999 UTC", kInvalid, "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59-00:01", kInstantOutOfRange, kInstantOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Adds the JSON quotes; the table holds only what stands between them.
    const std::string value = "\"" + std::string(c.text) + "\"";
    EXPECT_EQ(stamp_of("strict", value), c.strict);
    EXPECT_EQ(stamp_of("relaxed", value), c.relaxed);
  }
  // Both take null as absent and refuse any other JSON type alike.
  for (std::string_view key : {"strict", "relaxed"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(stamp_of(key, "null"), "absent");
    EXPECT_EQ(stamp_of(key, "5"), "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
  }
  // stamp_of drops positions, so this checks one in full: 11 characters up to the colon plus 25
  // for the quoted text put the closing quote at column 36.
  auto refused = read<Stamps>(R"({"relaxed":"2025-01-31T12:00:00 GMT"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "input contains invalid characters at line 1 column 36");
}

// The reader also takes plain types at the top level, with the same messages and positions as for
// fields.
TEST(Record, PlainTypesReadDirectly) {
  EXPECT_EQ(*read<std::vector<std::int64_t>>("[1,-2]"), (std::vector<std::int64_t>{1, -2}));
  // One more than the largest signed 64-bit integer; the column is that of its 19th and last
  // digit.
  EXPECT_EQ(read<std::int64_t>("9223372036854775808").error().to_string(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  // An integer is accepted where a double is wanted; the reverse, 3.0 for an integer field, is
  // refused in FieldValueRules.
  EXPECT_EQ(*read<double>("3"), 3.0);
  EXPECT_EQ(read<double>("true").error().to_string(),
            "invalid type: boolean `true`, expected f64 at line 1 column 4");
  EXPECT_EQ(read<Value>("[1,\"a\"]")->debug(), R"(Array([Integer(1), String("a")]))");
  // Json must keep the full unsigned 64-bit range and write the same digits back.
  EXPECT_EQ(read<Json>("{\"a\":18446744073709551615}")->dump(), R"({"a":18446744073709551615})");
  // The arrow reaches through the read result to the optional inside, so this checks that the read
  // gave an empty optional, not that the read failed.
  EXPECT_EQ(read<std::optional<std::string>>("null")->has_value(), false);
}

}  // namespace
}  // namespace verided::core::json
