// The `alg_id` reader of signed trust records: only an active token passes, exactly.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/algorithm_id.hpp"

namespace json = verided::core::json;
using verided::vrix::AlgorithmId;
using verided::vrix::AlgorithmStatus;

namespace {

// Returns an empty string when the value is accepted, so an unexpected pass fails the caller's
// text comparison as well as the check here.
std::string refusal(const json::Json& value) {
  auto r = AlgorithmId::deserialize(value);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().message;
}

// The caller passes the token already quoted and escaped, exactly as the message should show it.
std::string unsupported(std::string_view quoted, std::string_view status) {
  return "unsupported-algorithm: " + std::string(quoted) + " is " + std::string(status) +
         "; active tokens are [\"vrix-v1\"] (VRIX-08 v1.1 §3.3)";
}

// The smallest record with an alg_id field, used to show that a refusal inside a field reaches the
// caller of json::read.
struct Signed {
  AlgorithmId alg_id;
  std::string body;
  static constexpr auto json_record() {
    return json::record<Signed>("Signed", json::required("alg_id", &Signed::alg_id),
                                json::required("body", &Signed::body));
  }
};

}  // namespace

TEST(AlgorithmId, OnlyTheActiveTokenPasses) {
  auto ok = AlgorithmId::deserialize(json::Json("vrix-v1"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->text(), "vrix-v1");

  EXPECT_EQ(refusal(json::Json("vrix-v2")), unsupported("\"vrix-v2\"", "reserved-unregistered"));
  EXPECT_EQ(refusal(json::Json("vrix-v2.ml-dsa")), unsupported("\"vrix-v2.ml-dsa\"", "reserved"));
  // Tokens are matched whole: starting with the active "vrix-v1" does not help. The next two lines
  // show that case is not folded and that a leading space is not trimmed.
  EXPECT_EQ(refusal(json::Json("vrix-v1.1")), unsupported("\"vrix-v1.1\"", "reserved"));
  EXPECT_EQ(refusal(json::Json("VRIX-V1")), unsupported("\"VRIX-V1\"", "unregistered"));
  EXPECT_EQ(refusal(json::Json(" vrix-v1")), unsupported("\" vrix-v1\"", "unregistered"));
  // The quote, backslash, tab and newline must all come back escaped in the message, so a hostile
  // token cannot break up the line.
  EXPECT_EQ(refusal(json::Json("a\"b\\\t\n")), unsupported("\"a\\\"b\\\\\\t\\n\"", "unregistered"));
  EXPECT_EQ(refusal(json::Json("")), "alg_id must be a non-empty string, got empty string");
  // lookup reports the status of a token without refusing it, unlike deserialize.
  EXPECT_EQ(AlgorithmId::lookup("vrix-v2.slh-dsa"), AlgorithmStatus::Reserved);
}

TEST(AlgorithmId, OtherKindsAreTypeErrors) {
  for (json::Json v : {json::Json(5), json::Json(nullptr), json::Json(json::Json::Array{}),
                       *json::parse("{\"a\":1}")}) {
    const auto text = refusal(v);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("invalid type: ", 0), 0u) << text;
    EXPECT_NE(text.find("expected a string"), std::string::npos) << text;
  }
}

TEST(AlgorithmId, RecordsReadTheirAlgIdField) {
  auto ok = json::read<Signed>(R"({"alg_id":"vrix-v1","body":"x"})");
  ASSERT_TRUE(ok.has_value());
  auto bad = json::read<Signed>(R"({"alg_id":"vrix-v2","body":"x"})");
  ASSERT_FALSE(bad.has_value());
  // The field's own message arrives unchanged; the reader supplies the line number separately.
  EXPECT_EQ(bad.error().message, unsupported("\"vrix-v2\"", "reserved-unregistered"));
  EXPECT_EQ(bad.error().line, 1u);
}
