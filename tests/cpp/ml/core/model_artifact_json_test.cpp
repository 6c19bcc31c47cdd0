/*
 * Converts model artifacts to JSON and back, and checks which JSON is accepted. Objects are read
 * by key and arrays by field order, at both the outer and the metadata level. Refusals are
 * compared by the start of their message.
 */
#include "ml/core/model_artifact_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"

namespace verided::ml::core {
namespace {

using ::verided::core::json::Json;

// A text that does not parse is recorded as a failure and replaced by a default Json, since a
// function that returns a value cannot use gtest's ASSERT macros.
Json parse_artifact_json(const std::string& text) {
  auto parsed = ::verided::core::json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Json();
}

TEST(ModelArtifactJson, RoundTripsEveryFieldInKeyOrder) {
  ModelArtifact a;
  a.algorithm_name = "ridge";
  // The largest 32-bit value; one more is refused in the last test.
  a.version = 4294967295u;
  a.metadata = {10, 3, 1.5, 7, std::vector<double>{0.25, 0.75}, std::vector<std::string>{"x", "y"}};
  a.model_bytes = {0, 128, 255};
  const Json json = artifact_to_json(a);
  // Keys come out alphabetically at both levels, not in field order, and the bytes are written as
  // numbers.
  EXPECT_EQ(json.dump(),
            "{\"algorithm_name\":\"ridge\",\"metadata\":{\"feature_importances\":[0.25,0.75],"
            "\"feature_names\":[\"x\",\"y\"],\"fit_time_secs\":1.5,\"n_features\":3,\"n_iterations\":7,"
            "\"n_samples\":10},\"model_bytes\":[0,128,255],\"version\":4294967295}");
  auto back = artifact_from_json(json);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, a);
}

TEST(ModelArtifactJson, AcceptsFieldOrderedArraysAndMissingOptionals) {
  // The order is name, version, metadata, bytes. The integer 3 is accepted as a fit time of 3.0.
  auto a = artifact_from_json(parse_artifact_json("[\"a\", 2, [1, 2, 3, null, null, null], [9]]"));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->metadata.fit_time_secs, 3.0);
  EXPECT_FALSE(a->metadata.n_iterations || a->metadata.feature_importances || a->metadata.feature_names);
}

TEST(ModelArtifactJson, RefusalsNameTheFault) {
  struct Case {
    const char* json;
    const char* error_start;
  };
  // The first missing field is the one named: "version" is reported though "metadata" is absent
  // too. In array form an absent optional still needs its null, so three metadata elements are too
  // few. A version of 1.0 is refused as a float, and 256 does not fit a byte.
  const Case cases[] = {
      {"{}", "missing field `algorithm_name`"},
      {"{\"model_bytes\":[],\"algorithm_name\":\"a\"}", "missing field `version`"},
      {"{\"algorithm_name\":\"a\",\"version\":1,\"model_bytes\":[],\"metadata\":{\"n_samples\":1}}",
       "missing field `n_features`"},
      {"[\"a\", 1, [1, 2, 3, null, null, null]]", "invalid length 3"},
      {"[\"a\", 1, [1, 2, 3], []]", "invalid length 3, expected struct TrainingMetadata with 6 elements"},
      {"[\"a\", 1.0, [1, 2, 3, null, null, null], []]", "invalid type: floating point"},
      {"[\"a\", 4294967296, [1, 2, 3, null, null, null], []]", "invalid value: integer `4294967296`"},
      {"[\"a\", 1, [1, 2, 3, null, null, null], [256]]", "invalid value: integer `256`"},
      {"[\"a\", 1, [-1, 2, 3, null, null, null], []]", "invalid type: integer `-1`"},
      {"\"text\"", "invalid type: string"},
  };
  for (const auto& c : cases) {
    auto r = artifact_from_json(parse_artifact_json(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.json << " -> " << r.error();
  }
}

}  // namespace
}  // namespace verided::ml::core
