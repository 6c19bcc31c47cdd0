/*
 * Checks the reader that turns JSON text into a ConformanceVectorInput, from either an object with
 * named fields or an array in fixed order. Shared text fragments without their outer brackets are
 * wrapped, extended or cut down into inputs, and the results are compared with one expected
 * record. Accepted inputs are compared field by field, refused ones by exact message and the
 * presence of a position. The fragments and the expected record hold the same values, so a change
 * to one must be made in all three.
 */
#include "infra/audit/anchor_input_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verided::infra {
namespace anchor_input_json_test {

using core::json::Json;
using core::json::JsonObject;

// The surrounding braces are left off so that cases can put members before or after these. No
// value contains a comma, which the field-removing helper below relies on.
const std::string kFields =
    R"("anchor_id": "a-1", "sequence": 7, "previous_hash": "00ff", "agent_id": "agent-7", "action": "deploy",
       "verification_level": "L2", "envelope_id": "env-1", "result": "success", "timestamp": "2024-01-01T00:00:00Z")";
// The nine required values in the order the array form expects, without brackets, so that a case
// can append metadata as the tenth element.
const std::string kPositional =
    R"("a-1", 7, "00ff", "agent-7", "deploy", "L2", "env-1", "success", "2024-01-01T00:00:00Z")";

// With no argument the record has no metadata, which is what the reader must give both for an
// absent metadata member and for an explicit null.
ConformanceVectorInput expected(std::optional<Json> metadata = std::nullopt) {
  return ConformanceVectorInput{"a-1", 7, "00ff", "agent-7", "deploy", "L2", "env-1", "success",
                                "2024-01-01T00:00:00Z", std::move(metadata)};
}

// The JSON text is attached to each check because the cases share this helper. Metadata is
// compared through its dumped text. The ASSERT leaves only this helper when one side lacks
// metadata, which keeps the dump below from dereferencing an empty optional.
void expect_same(const ConformanceVectorInput& got, const ConformanceVectorInput& want, std::string_view json) {
  EXPECT_EQ(got.anchor_id, want.anchor_id) << json;
  EXPECT_EQ(got.sequence, want.sequence) << json;
  EXPECT_EQ(got.previous_hash, want.previous_hash) << json;
  EXPECT_EQ(got.agent_id, want.agent_id) << json;
  EXPECT_EQ(got.action, want.action) << json;
  EXPECT_EQ(got.verification_level, want.verification_level) << json;
  EXPECT_EQ(got.envelope_id, want.envelope_id) << json;
  EXPECT_EQ(got.result, want.result) << json;
  EXPECT_EQ(got.timestamp, want.timestamp) << json;
  ASSERT_EQ(got.metadata.has_value(), want.metadata.has_value()) << json;
  if (got.metadata) EXPECT_EQ(got.metadata->dump(), want.metadata->dump()) << json;
}

TEST(AnchorInputJson, ReadsBothFormsAndKeepsMetadataWhole) {
  // The expected outcome for metadata that repeats the key "b", first with 0 and later with 1: the
  // later value wins.
  JsonObject meta = JsonObject::from_members({{"b", Json(1)}, {"a", Json(Json::Array{Json(true), Json("x")})}});
  const std::vector<std::pair<std::string, ConformanceVectorInput>> cases = {
      {"{" + kFields + "}", expected()},
      {"{" + kFields + R"(, "metadata": null})", expected()},
      {"{" + kFields + R"(, "metadata": {"b": 0, "a": [true, "x"], "b": 1}})", expected(Json(meta))},
      {"{" + kFields + R"(, "metadata": 5})", expected(Json(5))},
      {"{" + kFields + R"(, "metadata": "s"})", expected(Json("s"))},
      {"{" + kFields + R"(, "metadata": [1, 2]})", expected(Json(Json::Array{Json(1), Json(2)}))},
      {R"({"note": {"deep": [1, {"x": null}]}, )" + kFields + "}", expected()},
      {"[" + kPositional + "]", expected()},
      {"[" + kPositional + R"(, {"a": 1}])", expected(Json(JsonObject{{"a", Json(1)}}))},
      {" \n[" + kPositional + ", null] ", expected()},
  };
  // The list also covers an unknown member with nested content, which is skipped, and white space
  // around the document, which is allowed.
  for (const auto& [json, want] : cases) {
    auto read = read_anchor_input(json);
    ASSERT_TRUE(read) << json << ": " << read.error().message;
    expect_same(*read, want, json);
  }
  // The largest unsigned 64-bit number, 2^64 - 1. It does not fit a signed 64-bit integer and a
  // double would round it, so it must be read as unsigned throughout. The array has nine elements,
  // with metadata left out.
  auto big = read_anchor_input(R"(["a", 18446744073709551615, "p", "g", "x", "L", "e", "r", "t"])");
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->sequence, 18446744073709551615ull);

  // The reader leaves content to the pre-image: such metadata is refused only there.
  EXPECT_FALSE(anchor_preimage(*read_anchor_input("{" + kFields + R"(, "metadata": 5})"), "v"));
}

TEST(AnchorInputJson, RefusalsNameTheFaultAndItsPosition) {
  // Returns the full object minus one field. The key must occur in the fragment, since erase
  // throws when given the position of a failed search.
  auto without = [](std::string_view key) {
    std::string fields = kFields;
    const std::size_t at = fields.find("\"" + std::string(key) + "\"");
    const std::size_t end = fields.find(',', at);
    // Removes the field up to and including its comma. For "timestamp", the last field, no comma
    // follows, so the cut runs to the end, and the loop below strips the comma and space left
    // after "result".
    fields.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    while (!fields.empty() && (fields.back() == ',' || fields.back() == ' ')) fields.pop_back();
    return "{" + fields + "}";
  };
  // Values are checked as they are read, so {"sequence": -1} is refused for its number although
  // the other fields are absent too. Missing fields are reported only at the end, starting with
  // the first in order: {"timestamp": "t"} names `anchor_id`. Cutting the positional text at its
  // last comma drops the timestamp and leaves eight values, one short of the nine needed; an
  // eleventh value fails as trailing characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sequence": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"sequence": 1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"sequence": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"agent_id": null})", "invalid type: null, expected a string"},
      {R"({"action": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"action": "a", "action": "b"})", "duplicate field `action`"},
      {R"({"metadata": {"a": }})", "expected value"},
      {"{}", "missing field `anchor_id`"},
      {without("timestamp"), "missing field `timestamp`"},
      {R"({"timestamp": "t"})", "missing field `anchor_id`"},
      {"[" + kPositional.substr(0, kPositional.rfind(',')) + "]",
       "invalid length 8, expected struct ConformanceVectorInput with 10 elements"},
      {"[]", "invalid length 0, expected struct ConformanceVectorInput with 10 elements"},
      {"[" + kPositional + ", null, 1]", "trailing characters"},
      {"null", "invalid type: null, expected struct ConformanceVectorInput"},
      {R"("anchor")", "invalid type: string \"anchor\", expected struct ConformanceVectorInput"},
      {"{" + kFields + "} x", "trailing characters"},
  };
  for (const auto& [json, message] : cases) {
    auto read = read_anchor_input(json);
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error().message, message) << json;
    // Even faults found only at the end of the input, such as a missing field, must carry a
    // position.
    EXPECT_TRUE(read.error().has_position()) << json;
  }
  auto twice = read_anchor_input("{\n  \"action\": \"a\",\n  \"action\": \"b\"}");
  EXPECT_EQ(twice.error().to_string(), "duplicate field `action` at line 3 column 10");
}

}  // namespace anchor_input_json_test
}  // namespace verided::infra
