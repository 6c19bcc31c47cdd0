// LogProcessorNode: each format's entries from real-looking lines, level counting, the
// filter operators (user patterns included), field extraction, a long list read in slices
// giving what its parts give in order, inputs of the wrong kind and the registered record.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nodes/monitoring/monitoring_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/text_expectations.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// The sample ends with a referrer and a client string, yet no field is expected for either, so
// text after the size must not stop the line from matching. Its 404 status is what makes the
// derived level a warning.
constexpr std::string_view kNginx404 =
    R"(203.0.113.7 - alice [10/Oct/2000:13:55:36 -0700] "GET /missing HTTP/1.1" 404 153 "-" "curl/8.0")";
// The size is a dash and nothing follows it. Entries from this line carry no body_bytes_sent at
// all, which the filter and extraction tests below rely on.
constexpr std::string_view kApache503 = R"(10.0.0.1 - - [11/Oct/2000:08:01:02 +0000] "POST /api HTTP/2.0" 503 -)";
// The host is an IPv6 address and the size is a real 0, so this line does have a body_bytes_sent.
// A 200 adds to neither the error nor the warning count.
constexpr std::string_view kNginx200 = R"(::1 - - [12/Oct/2000:00:00:00 +0000] "GET / HTTP/1.0" 200 0)";

core::Array lines(std::vector<Value> items) { return core::Array(items.begin(), items.end()); }

// Runs a fresh node on the given lines, with the other inputs passed in extra. If no node can be
// made, the caller gets an ordinary error result, so the test fails on its own check instead of
// dereferencing null.
workflow::NodeResult process(core::Array log_lines, ValueMap extra = {}) {
  auto node = nodes::testing::make_node(*log_processor_factory());
  if (node == nullptr) return std::unexpected(workflow::NodeError::internal("not created"));
  extra.insert("log_lines", Value(std::move(log_lines)));
  return nodes::testing::run(*node, std::move(extra));
}

// The kept entries of one run.
core::Array entries(core::Array log_lines, ValueMap extra = {}) {
  // EXPECT_TRUE records a failure but lets the code go on, so the next line must test out again
  // before reading it. A failed run then looks like an empty list to the caller, with the test
  // already marked as failed.
  auto out = process(std::move(log_lines), std::move(extra));
  EXPECT_TRUE(out) << error_of(out);
  return out ? out->find("parsed_entries")->as_array() : core::Array{};
}

// Reads a single line without filters and gives its entry, or nullopt when the line was dropped. A
// null format leaves the input out, which is how the table below exercises the default format.
std::optional<ValueMap> entry_of(std::string_view line, Value format) {
  ValueMap extra;
  if (!format.is_null()) extra.insert("format", std::move(format));
  core::Array kept = entries({Value(line)}, std::move(extra));
  if (kept.empty()) return std::nullopt;
  EXPECT_EQ(kept.size(), 1u);
  return kept[0].as_object();
}

TEST(LogProcessor, ParsesEachFormatIntoItsEntry) {
  // An entry of nullopt says the line must be dropped, which differs from an entry with no fields.
  // The name only labels a failing row.
  struct Case {
    const char* name;
    std::string_view line;
    Value format;
    std::optional<ValueMap> entry;
  };
  // The level is not in the line but derived from the status: 404 gives warning here, and 503
  // gives error in the size dash row.
  const ValueMap nginx404{{"body_bytes_sent", Value(153)}, {"level", Value("warning")}, {"method", Value("GET")},
                          {"path", Value("/missing")}, {"protocol", Value("HTTP/1.1")}, {"remote_addr", Value("203.0.113.7")},
                          {"remote_user", Value("alice")}, {"status", Value(404)}, {"timestamp", Value("10/Oct/2000:13:55:36 -0700")}};
  ValueMap nginx404_as_apache = nginx404;
  // Rows worth tracing: 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer,
  // so it is expected as a float. Nested JSON comes back as a string with sorted keys and no
  // spaces. A status that stays text gives no level, and a size that is no decimal integer is left
  // out instead of being kept as text.
  const std::vector<Case> cases = {
      {"json scalars", R"( {"level":"info","n":5,"big":18446744073709551615,"x":1.5,"ok":true,"none":null} )", Value(),
       ValueMap{{"level", Value("info")}, {"n", Value(5)}, {"big", Value(18446744073709551615.0)}, {"x", Value(1.5)},
                {"ok", Value(true)}, {"none", Value()}}},
      {"json nested values become compact text", R"({"ctx": {"b": [1, 2], "a": "x"}, "tags": [ "p", {} ]})", Value("json"),
       ValueMap{{"ctx", Value(R"({"a":"x","b":[1,2]})")}, {"tags", Value(R"(["p",{}])")}}},
      {"json array", "[1, 2]", Value(), std::nullopt},
      {"json bare number", "42", Value(), std::nullopt},
      {"not json", "level=error something broke", Value(), std::nullopt},
      {"json with trailing text", R"({"a":1} x)", Value(), std::nullopt},
      {"nginx", kNginx404, Value("nginx"), nginx404},
      {"apache reads the same", kNginx404, Value("apache"), nginx404_as_apache},
      {"size dash", kApache503, Value("apache"),
       ValueMap{{"level", Value("error")}, {"method", Value("POST")}, {"path", Value("/api")}, {"protocol", Value("HTTP/2.0")},
                {"remote_addr", Value("10.0.0.1")}, {"remote_user", Value("-")}, {"status", Value(503)},
                {"timestamp", Value("11/Oct/2000:08:01:02 +0000")}}},
      // Unicode digits match the pattern's \d but are no decimal integer: the status stays text.
      {"status of other digits", R"(h - u [t] "GET / HTTP/1.1" ٤٠٤ ١٢)", Value("nginx"),
       ValueMap{{"method", Value("GET")}, {"path", Value("/")}, {"protocol", Value("HTTP/1.1")}, {"remote_addr", Value("h")},
                {"remote_user", Value("u")}, {"status", Value("٤٠٤")}, {"timestamp", Value("t")}}},
      {"status beyond 64 bits", R"(h - u [t] "GET / HTTP/1.1" 99999999999999999999 12)", Value("nginx"),
       ValueMap{{"body_bytes_sent", Value(12)}, {"method", Value("GET")}, {"path", Value("/")}, {"protocol", Value("HTTP/1.1")},
                {"remote_addr", Value("h")}, {"remote_user", Value("u")}, {"status", Value("99999999999999999999")},
                {"timestamp", Value("t")}}},
      {"not an access line", "GET / HTTP/1.1 200", Value("nginx"), std::nullopt},
      {"syslog with pid", "Oct 11 22:14:15 mybox sshd[4123]: Accepted publickey for bob", Value("syslog"),
       ValueMap{{"hostname", Value("mybox")}, {"level", Value("info")}, {"message", Value("Accepted publickey for bob")},
                {"pid", Value(4123)}, {"process", Value("sshd")}, {"timestamp", Value("Oct 11 22:14:15")}}},
      {"syslog without pid", "Oct  1 01:02:03 host kernel: eth0 up", Value("syslog"),
       ValueMap{{"hostname", Value("host")}, {"level", Value("info")}, {"message", Value("eth0 up")}, {"process", Value("kernel")},
                {"timestamp", Value("Oct  1 01:02:03")}}},
      // \w and \s are Unicode classes: an accented month and a no-break space still match.
      {"syslog beyond ASCII", "Déc\u00a011 08:00:00 hôte app: prêt", Value("syslog"),
       ValueMap{{"hostname", Value("hôte")}, {"level", Value("info")}, {"message", Value("prêt")}, {"process", Value("app")},
                {"timestamp", Value("Déc\u00a011 08:00:00")}}},
      {"not syslog", "just words", Value("syslog"), std::nullopt},
      {"custom keeps the raw line", "anything at all", Value("custom"), ValueMap{{"raw", Value("anything at all")}}},
      {"JSON in capitals is json", R"({"a":1})", Value("JSON"), ValueMap{{"a", Value(1)}}},
      {"Nginx reads as nginx", kNginx404, Value(" Nginx"), nginx404},
  };
  // Whole entries are compared, so a field too many fails just as a missing one does. That is how
  // the rows prove that level, pid or body_bytes_sent is absent.
  for (const Case& c : cases) EXPECT_EQ(entry_of(c.line, c.format), c.entry) << c.name;
  // A format that is no text, or names none, is refused, not read as JSON or kept raw.
  const std::string known = R"("json", "syslog", "nginx", "apache", "custom")";
  // The three rows separate a wrong kind, an empty string and an unknown word. A number's value is
  // withheld from the message, while a misspelt word is quoted, with the nearest known name when
  // one is close: sylog lacks one letter of syslog.
  const std::vector<std::pair<Value, std::string>> refused{
      {Value(7), "invalid input 'format': expected a string, one of " + known + ", got an integer (value not shown)"},
      {Value(""), "invalid input 'format': expected one of " + known + ", got an empty string"},
      {Value("sylog"), "invalid input 'format': expected one of " + known + ", got \"sylog\" (did you mean \"syslog\"?)"}};
  // The line itself is valid JSON, so the format is the only thing the node can object to.
  for (const auto& [format, message] : refused)
    EXPECT_EQ(error_of(process(lines({Value(R"({"a":1})")}), ValueMap{{"format", format}})), message);
}

// Checks that the counts cover the parsed entries, not just the kept ones, and that elements which
// are no string or do not parse are passed over without failing the run.
TEST(LogProcessor, CountsLevelsBeforeFilteringAndSkipsWhatIsNoLine) {
  // Errors are ERROR, Fatal and critical, found under three different keys and in any case: 3.
  // Warnings are warn and WARNING: 2. The word "errors" adds nothing, because the whole word has
  // to match and not just its start.
  const core::Array log_lines = lines({Value(R"({"level":"ERROR"})"), Value(R"({"severity":"Fatal"})"),
                                       Value(R"({"log_level":"critical"})"), Value(R"({"level":"warn"})"),
                                       Value(R"({"severity":"WARNING"})"),
                                       // level is present, so severity is not looked at.
                                       Value(R"({"level":5,"severity":"warn"})"), Value(R"({"level":"errors"})"),
                                       Value(42), Value(), Value("not json"), Value(R"({"msg":"x"})")});
  // This filter has no operator key, so it compares for equality. Only the last line has msg, so
  // one entry is kept. It has no level, which means the counts of 3 and 2 come entirely from
  // entries the filter removed.
  auto out = process(log_lines, ValueMap{{"filters", Value(core::Array{Value(ValueMap{{"field", Value("msg")}, {"value", Value("x")}})})}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("error_count")->as_integer(), 3);
  EXPECT_EQ(out->find("warning_count")->as_integer(), 2);
  EXPECT_EQ(out->find("matched_count")->as_integer(), 1);
  EXPECT_EQ(out->find("parsed_entries")->as_array().size(), 1u);

  // Here levels come from the status: 503 is the one error, 404 the one warning, and 200 is
  // neither. With no filters, all three entries match.
  auto access = process(lines({Value(kNginx404), Value(kApache503), Value(kNginx200)}), ValueMap{{"format", Value("nginx")}});
  ASSERT_TRUE(access) << error_of(access);
  EXPECT_EQ(access->find("error_count")->as_integer(), 1);
  EXPECT_EQ(access->find("warning_count")->as_integer(), 1);
  EXPECT_EQ(access->find("matched_count")->as_integer(), 3);

  // The word "failed" in the message must not raise the count: a syslog entry gets the level info
  // whatever its text says.
  auto syslog = process(lines({Value("Oct 11 22:14:15 box app: failed")}), ValueMap{{"format", Value("syslog")}});
  ASSERT_TRUE(syslog) << error_of(syslog);
  EXPECT_EQ(syslog->find("error_count")->as_integer(), 0);
}

// Builds one filter object. A nullopt value leaves the key out, to test a missing value, while a
// null operator stays in the object as null and must still read as eq.
Value filter(Value field, Value op, std::optional<Value> value) {
  ValueMap f{{"field", std::move(field)}, {"operator", std::move(op)}};
  if (value) f.insert("value", std::move(*value));
  return Value(std::move(f));
}

TEST(LogProcessor, KeepsTheEntriesThatPassEveryFilter) {
  const core::Array access = lines({Value(kNginx404), Value(kApache503), Value(kNginx200)});
  // The three access lines have different statuses, so a list of statuses identifies the kept
  // entries and also pins their order, which is that of the input.
  struct Case {
    const char* name;
    core::Array filters;
    std::vector<std::int64_t> statuses;
  };
  // Comparisons are strict and do not convert between kinds: lt 404 leaves out 404 itself, gt
  // 399.0 matches no integer status, and the text "404" does not equal the number. A missing field
  // fails its filter: body_bytes_sent above -1 keeps sizes 153 and 0 but drops the 503 line, which
  // has none.
  const std::vector<Case> cases = {
      {"gt integer", {filter(Value("status"), Value("gt"), Value(399))}, {404, 503}},
      {"gt float against integers", {filter(Value("status"), Value("gt"), Value(399.0))}, {}},
      {"lt integer", {filter(Value("status"), Value("lt"), Value(404))}, {200}},
      {"eq integer", {filter(Value("status"), Value("eq"), Value(503))}, {503}},
      {"eq is the default operator", {filter(Value("method"), Value(), Value("GET"))}, {404, 200}},
      {"eq text", {filter(Value("method"), Value("eq"), Value("POST"))}, {503}},
      {"eq integer against text", {filter(Value("status"), Value("eq"), Value("404"))}, {}},
      {"contains", {filter(Value("path"), Value("contains"), Value("miss"))}, {404}},
      {"contains empty", {filter(Value("path"), Value("contains"), Value(""))}, {404, 503, 200}},
      {"contains on an integer", {filter(Value("status"), Value("contains"), Value("4"))}, {}},
      {"regex", {filter(Value("path"), Value("regex"), Value(R"(^/(api|missing)$)"))}, {404, 503}},
      {"field missing from the entry", {filter(Value("body_bytes_sent"), Value("gt"), Value(-1))}, {404, 200}},
      {"operators read as setting words", {filter(Value("status"), Value("EQ"), Value(404)), filter(Value("path"), Value(" Contains"), Value("miss"))}, {404}},
      {"every filter must pass",
       {filter(Value("method"), Value("eq"), Value("GET")), filter(Value("status"), Value("gt"), Value(300))},
       {404}},
  };
  // All rows share the same lines and format, so only the filters can change which statuses come
  // back.
  for (const Case& c : cases) {
    std::vector<std::int64_t> statuses;
    for (const Value& e : entries(access, ValueMap{{"format", Value("nginx")}, {"filters", Value(c.filters)}}))
      statuses.push_back(e.as_object().find("status")->as_integer());
    EXPECT_EQ(statuses, c.statuses) << c.name;
  }

  // A filter that cannot be read is refused: dropped or ignored, it would let every line through.
  const std::string operators = R"("eq", "gt", "lt", "contains", "regex")";
  // The messages give the filter's index and key, so a user can find the bad one in a long list.
  // "neq" is close enough to eq to earn a suggestion and "==" is not. An absent value is reported
  // as a missing input, not an invalid one.
  const std::vector<std::pair<Value, std::string>> refused{
      {filter(Value("status"), Value("neq"), Value(1)),
       "invalid input 'filters[0].operator': expected one of " + operators + ", got \"neq\" (did you mean \"eq\"?)"},
      {filter(Value("status"), Value("=="), Value(1)),
       "invalid input 'filters[0].operator': expected one of " + operators + ", got \"==\""},
      {filter(Value("status"), Value("eq"), std::nullopt), "missing required input: filters[0].value"},
      {filter(Value(1), Value("eq"), Value(404)),
       "invalid input 'filters[0].field': expected a string, got an integer (value not shown)"},
      {Value("status"), "invalid input 'filters[0]': expected an object, got a string (value not shown)"}};
  for (const auto& [bad, message] : refused)
    EXPECT_EQ(error_of(process(access, ValueMap{{"format", Value("nginx")}, {"filters", Value(core::Array{bad})}})), message);
  // No format is given, so these access lines are read as JSON and none of them parses. The error
  // must appear all the same, so a bad pattern is refused even when no entry ever reaches the
  // filter. Only the start of the message is compared.
  EXPECT_STARTS_WITH(error_of(process(access, ValueMap{{"filters", Value(core::Array{filter(Value("path"), Value("regex"), Value("(unclosed"))})}})),
                     "invalid input 'filters[0].value': expected a regular expression, got ");

  // Floats compare with floats; a NaN passes neither way.
  const core::Array json = lines({Value(R"({"t":1.5})"), Value(R"({"t":0.5})")});
  // Of 1.5 and 0.5, only 1.5 is above 1.0, so one entry remains.
  EXPECT_EQ(entries(json, ValueMap{{"filters", Value(core::Array{filter(Value("t"), Value("gt"), Value(1.0))})}}).size(), 1u);
  // Both directions are tried because a comparison written as the negation of its opposite would
  // let NaN through in one of them.
  for (const char* op : {"gt", "lt"})
    EXPECT_TRUE(entries(json, ValueMap{{"filters", Value(core::Array{filter(Value("t"), Value(op), Value(std::nan("")))})}}).empty()) << op;
  // eq never matches floats.
  EXPECT_TRUE(entries(json, ValueMap{{"filters", Value(core::Array{filter(Value("t"), Value("eq"), Value(1.5))})}}).empty());
}

// Extraction runs on what the filters leave: the 200 line is gone, so neither its status nor its
// size of 0 may show up in the lists.
TEST(LogProcessor, ExtractsNamedFieldsOfKeptEntries) {
  auto out = process(lines({Value(kNginx404), Value(kApache503), Value(kNginx200)}),
                     ValueMap{{"format", Value("nginx")},
                              {"filters", Value(core::Array{filter(Value("status"), Value("gt"), Value(300))})},
                              {"fields_to_extract", Value(core::Array{Value("status"), Value("body_bytes_sent"), Value("status"),
                                                                      Value("nowhere")})}});
  ASSERT_TRUE(out) << error_of(out);
  // Status is asked for twice, so each entry gives its value twice in a row: 404, 404, 503, 503,
  // not 404, 503, 404, 503. The 503 line has no size, so that list holds 153 alone, and a name
  // found in no entry gets no list at all.
  const ValueMap expected{{"body_bytes_sent", Value(core::Array{Value(153)})},
                          {"status", Value(core::Array{Value(404), Value(404), Value(503), Value(503)})}};
  EXPECT_EQ(out->find("extracted_fields")->as_object(), expected);
}

// Lines of every kind the formats meet, some of them beyond ASCII, and elements that are
// no line at all.
core::Array varied_lines(std::size_t count) {
  // The fixed seed makes a build produce the same list on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Picks one word at random. Repeating a word raises its share: GET appears twice among four
  // methods, so about half the access lines use it. The list must not be empty, since its size is
  // the divisor.
  const auto pick = [&](std::initializer_list<const char*> words) { return std::string(words.begin()[rng() % words.size()]); };
  core::Array out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // Of eight equally likely draws, three give access lines, and one each gives a line without
    // brackets, a JSON line, a syslog line, an integer and a null. Whatever format is tested, most
    // elements are therefore dropped or skipped, except under custom, which keeps any text.
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        // The number n makes each line unique, so a lost, doubled or swapped entry shows in the
        // comparison. The statuses include non-ASCII digits and a 20-digit number, and the sizes
        // include 2^64, to mix values that stay text or are left out with ordinary integers.
        out.emplace_back("10.0." + n + " - " + pick({"-", "alice", "bob"}) + " [" + n + "/Oct/2023:13:55:36 +0000] \"" +
                         pick({"GET", "GET", "POST", "DELETE"}) + " /" + pick({"", "api/v1/items/42", "missing", "caf\u00e9"}) +
                         " HTTP/1.1\" " + pick({"200", "201", "404", "500", "503", "\u0664\u0660\u0664", "99999999999999999999"}) + " " +
                         pick({"-", "0", "512", "18446744073709551616"}) + " \"-\" \"curl/8.0\"");
        break;
      case 3: out.emplace_back("10.0.0.1 - - " + n + " \"GET / HTTP/1.1\" 200 1"); break;  // no brackets
      case 4:
        out.emplace_back("{\"level\":\"" + pick({"ERROR", "warn", "info", "Fatal"}) + "\",\"n\":" + n + ",\"msg\":\"m" + n + "\"}");
        break;
      case 5: out.emplace_back("Oct 11 22:14:15 host" + n + " app[" + n + "]: started " + n); break;
      // Integers and nulls still take up places in the list, so the positions of elements and of
      // kept entries drift apart.
      case 6: out.emplace_back(Value(static_cast<std::int64_t>(i))); break;
      default: out.emplace_back(Value()); break;
    }
  }
  return out;
}

// The outputs of consecutive runs over the parts, joined as one run over the whole gives
// them: entries and extracted values in order, counts added.
ValueMap joined_outputs(const std::vector<ValueMap>& parts) {
  // Joining by appending is valid because filters and extraction look at one entry at a time, so
  // no result depends on lines in another part.
  core::Array kept;
  std::int64_t errors = 0, warnings = 0, matched = 0;
  ValueMap extracted;
  for (const ValueMap& part : parts) {
    for (const Value& entry : part.find("parsed_entries")->as_array()) kept.push_back(entry);
    errors += part.find("error_count")->as_integer();
    warnings += part.find("warning_count")->as_integer();
    matched += part.find("matched_count")->as_integer();
    for (const auto& [name, values] : part.find("extracted_fields")->as_object()) {
      // A name seen for the first time starts as something other than an array and is turned into
      // an empty one before values are added. A name that no part extracted gets no key, just as
      // in a single run.
      Value& list = extracted[name];
      if (!list.is_array()) list = Value(core::Array{});
      for (const Value& v : values.as_array()) list.as_array().push_back(v);
    }
  }
  return ValueMap{{"parsed_entries", Value(std::move(kept))}, {"error_count", Value(errors)}, {"warning_count", Value(warnings)},
                  {"matched_count", Value(matched)}, {"extracted_fields", Value(std::move(extracted))}};
}

// Compares one run over the whole list with the joined results of many short runs, so entries
// lost, repeated or reordered where slices meet would show up.
TEST(LogProcessor, ALongListGivesWhatItsPartsGiveInOrder) {
  // Long enough to be read in several slices; each part is read in one.
  const core::Array all = varied_lines(70'000);
  // 70,000 lines in parts of 1,000 make 70 short runs for each case.
  constexpr std::size_t kPart = 1'000;
  struct Case {
    const char* format;
    core::Array filters;
    core::Array extract;
  };
  // Each format gets its own filters and names. The nginx case asks for status twice, so the order
  // of repeated values is checked across slices too, and the syslog case has no filters, so all
  // its parsed entries are kept.
  const std::vector<Case> cases = {
      {"nginx", {filter(Value("method"), Value("eq"), Value("GET"))}, {Value("status"), Value("body_bytes_sent"), Value("status")}},
      {"apache", {filter(Value("status"), Value("gt"), Value(300)), filter(Value("path"), Value("regex"), Value("^/(api|caf)"))},
       {Value("path"), Value("level")}},
      {"json", {filter(Value("n"), Value("gt"), Value(100))}, {Value("level"), Value("n")}},
      {"syslog", {}, {Value("pid")}},
      {"custom", {filter(Value("raw"), Value("contains"), Value("GET"))}, {}},
  };
  for (const Case& c : cases) {
    // The whole run and every part use these same settings, so any difference can only come from
    // how the list was divided.
    const ValueMap settings{{"format", Value(c.format)}, {"filters", Value(c.filters)}, {"fields_to_extract", Value(c.extract)}};
    auto whole = process(all, settings);
    // Stops the test here on an error, because the result is dereferenced further down.
    ASSERT_TRUE(whole) << error_of(whole);
    std::vector<ValueMap> parts;
    // The end of each part is capped at the list's size. 70,000 divides evenly, so the cap matters
    // only if the count or the part size is changed.
    for (std::size_t at = 0; at < all.size(); at += kPart) {
      auto part = process(core::Array(all.begin() + static_cast<std::ptrdiff_t>(at),
                                      all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kPart))),
                          settings);
      ASSERT_TRUE(part) << error_of(part);
      parts.push_back(std::move(*part));
    }
    // Comparing inside EXPECT_TRUE keeps a failure short: it reports the format and does not print
    // two maps holding thousands of entries.
    EXPECT_TRUE(*whole == joined_outputs(parts)) << c.format;
    // Guards against an empty success, since two runs that keep nothing would also be equal. About
    // 26,000 lines are access lines and half of those are GET, so the nginx case should keep some
    // 13,000, far above the limit.
    EXPECT_GT(whole->find("matched_count")->as_integer(), 1000) << c.format;
  }
}

TEST(LogProcessor, EmptyAndWrongKindInputs) {
  // An empty list is valid input, unlike a missing one, which is refused below.
  auto empty = process({});
  ASSERT_TRUE(empty) << error_of(empty);
  // All five outputs must be present even with nothing to report: zero counts, an empty array and
  // an empty object, so a reader of the result need not check for absent keys.
  const ValueMap expected{{"parsed_entries", Value(core::Array{})}, {"error_count", Value(0)}, {"warning_count", Value(0)},
                          {"matched_count", Value(0)}, {"extracted_fields", Value(ValueMap{})}};
  EXPECT_EQ(*empty, expected);

  // The node is run directly here because process fills in log_lines itself and could not show it
  // missing or of the wrong kind.
  auto node = nodes::testing::make_node(*log_processor_factory());
  EXPECT_EQ(error_of(nodes::testing::run(*node, {})), "missing required input: log_lines");
  // A single string is not taken as a list of one line.
  EXPECT_EQ(error_of(nodes::testing::run(*node, {{"log_lines", Value("one line")}})),
            "invalid input 'log_lines': expected an array, got a string (value not shown)");
  // Settings of the wrong kind are refused: read as absent, every line would match.
  EXPECT_EQ(error_of(process(lines({Value(R"({"a":1})")}), ValueMap{{"filters", Value("x")}})),
            "invalid input 'filters': expected an array, got a string (value not shown)");
  // The message asks for an array of strings, so it names the element kind too, unlike the one for
  // filters.
  EXPECT_EQ(error_of(process(lines({Value(R"({"a":1})")}), ValueMap{{"fields_to_extract", Value(1)}})),
            "invalid input 'fields_to_extract': expected an array of strings, got an integer (value not shown)");
}

// Compares two descriptions of the same node: the factory's record and the parameters the node
// itself reports. They differ on purpose in this test, so a change to one must not be copied
// blindly to the other.
TEST(LogProcessor, RecordListsTheDeclaredInputsAndLeavesOutTheExtractedFields) {
  auto factory = log_processor_factory();
  const workflow::NodeMetadata& record = factory->metadata();
  // Adds a plus sign to each name that has a description, so one list of strings checks names,
  // order and the presence of descriptions together.
  auto names = [](const std::vector<workflow::ParamDef>& params) {
    std::vector<std::string> out;
    for (const auto& p : params) out.push_back(p.name.str() + (p.description ? "+" : ""));
    return out;
  };
  // No plus signs here: the record's parameters must carry no descriptions.
  EXPECT_EQ(names(record.inputs), (std::vector<std::string>{"log_lines", "format", "filters", "fields_to_extract"}));
  EXPECT_EQ(names(record.outputs), (std::vector<std::string>{"parsed_entries", "error_count", "warning_count", "matched_count"}));
  // The node's own lists carry a description for every parameter and also include
  // extracted_fields, which the record's outputs lack.
  auto node = nodes::testing::make_node(*factory);
  EXPECT_EQ(names(node->input_params()), (std::vector<std::string>{"log_lines+", "format+", "filters+", "fields_to_extract+"}));
  EXPECT_EQ(names(node->output_params()),
            (std::vector<std::string>{"parsed_entries+", "error_count+", "warning_count+", "matched_count+", "extracted_fields+"}));
}

}  // namespace
}  // namespace verided::nodes::monitoring
