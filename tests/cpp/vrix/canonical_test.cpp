// The canonical bytes every trust digest and signature is computed over, and the limits
// checked before digesting.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/canonical.hpp"
#include "vrix/keys.hpp"

namespace json = verided::core::json;
namespace canonical = verided::vrix::canonical;
using json::Json;

namespace {

// A failure is recorded and an empty string returned, so the caller's comparison fails too and no
// error is dereferenced as a value.
std::string canon(const Json& v) {
  auto r = canonical::canonicalize(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

// Wraps from the inside out: levels counts only the arrays added, and innermost sits one level
// below the last of them.
Json nested_arrays(std::size_t levels, Json innermost) {
  Json v = std::move(innermost);
  for (std::size_t i = 0; i < levels; ++i) v = Json(Json::Array{std::move(v)});
  return v;
}

std::string limit_error(const Json& v) {
  auto r = canonical::check_digest_limits(v);
  return r ? std::string("ok") : r.error().message();
}

Json array_of(std::size_t n) { return Json(Json::Array(n, Json(1))); }

}  // namespace

TEST(Canonical, WritesTheFixedForm) {
  // Keys sort with "B" before "a" and the escaped é after "z". Floats keep a fraction or an
  // exponent: 1e15 is written out with ".0" while 1e16 becomes 1e+16, and 0.00001 stays plain
  // while 0.000001 becomes 1e-6. A change to any of these alters every digest computed over such
  // values.
  const struct {
    std::string_view json_text;
    std::string_view canonical;
  } cases[] = {
      {R"({"b": 1, "a": 2, "B": 3})", R"({"B":3,"a":2,"b":1})"},
      {R"({"\u00e9": 1, "z": 2, "ab": 3, "a": 4})", R"({"a":4,"ab":3,"z":2,"\u00e9":1})"},
      {R"("\t\"\\/")", R"("\t\"\\/")"},
      {R"("\u007f\u0000\u2028\u001b\b\f\n\r")", R"("\u007f\u0000\u2028\u001b\b\f\n\r")"},
      {R"("\ud83d\ude00 caf\u00e9")", R"("\ud83d\ude00 caf\u00e9")"},
      {"[0, -1, 18446744073709551615, true, null, {}, []]", "[0,-1,18446744073709551615,true,null,{},[]]"},
      {"[1.0, 0.1, 100.0, 1e15, 1e16, 0.00001, 0.000001, -0.0, 1.5e-7, 5e-324, 12.34, 1e300]",
       "[1.0,0.1,100.0,1000000000000000.0,1e+16,0.00001,1e-6,-0.0,1.5e-7,5e-324,12.34,1e+300]"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json_text);
    ASSERT_TRUE(v.has_value()) << c.json_text;
    EXPECT_EQ(canon(*v), c.canonical) << c.json_text;
  }
  // Raw UTF-8 in a hand-built value is escaped the same way.
  EXPECT_EQ(canon(Json("caf\xc3\xa9 \xf0\x9f\x98\x80")), R"("caf\u00e9 \ud83d\ude00")");
}

TEST(Canonical, DepthIsBoundedAt256) {
  // Each of the 255 arrays adds two brackets around the single digit, hence 2 * 255 + 1
  // characters.
  EXPECT_EQ(canon(nested_arrays(255, Json(1))).size(), 2 * 255 + 1u);
  // An empty array may sit at the deepest allowed level because nothing lies below it. Giving that
  // array one element, as in the loop below, goes past the limit.
  EXPECT_TRUE(canonical::canonicalize(nested_arrays(255, Json(Json::Array{}))).has_value());
  for (const Json& v : {nested_arrays(256, Json(1)), nested_arrays(255, Json(Json::Array{Json(1)}))}) {
    auto r = canonical::canonicalize(v);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "serialization error: canonical sort_keys: max depth exceeded (256)");
  }
  std::string out;
  // The writer keeps its own depth check. canonicalize reports the sort_keys limit first, so the
  // writer's message can be seen only by calling it directly.
  auto direct = canonical::write_ascii_json(nested_arrays(256, Json(1)), out);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "serialization error: canonical write_ascii_json: max depth exceeded (256)");
}

TEST(Canonical, DigestLimits) {
  const std::string limit = "resource limit exceeded: ";
  Json::Object wide;
  for (int i = 0; i < 501; ++i) wide.insert("k" + std::to_string(i), 1);
  // 200 arrays of 499 elements and one of 200: 200 + 200*499 + 1 + 200 = 100201 values.
  Json::Array many;
  // The outer array, 200 inner arrays and 200 * 499 = 99800 numbers make 100001 nodes, one over
  // the limit, while no single container holds more than 500 children.
  for (int i = 0; i < 200; ++i) many.push_back(array_of(499));
  // Shortening one inner array by a single element gives 1 + 200 + 99799 = 100000, which is still
  // allowed.
  Json::Array exact;  // 1 + 200 + 200*499 - 1 = 100000 values
  for (int i = 0; i < 200; ++i) exact.push_back(array_of(i == 0 ? 498 : 499));
  Json::Object long_key;
  // Keys are held to the same byte limit as string values, so an oversized key is refused even
  // though its value is tiny.
  long_key.insert(std::string(10'000'001, 'k'), 1);
  // Each limit is tried at its last allowed value and one beyond it. The innermost scalar counts
  // as a level, so 49 arrays around a number use 50 and pass, while 50 arrays use 51.
  const struct {
    Json value;
    std::string error;
  } cases[] = {
      {nested_arrays(49, Json(1)), "ok"},
      {nested_arrays(50, Json(1)), limit + "digest_depth (limit: 50, used: 51)"},
      {array_of(500), "ok"},
      {array_of(501), limit + "digest_container_children (limit: 500, used: 501)"},
      {Json(std::move(wide)), limit + "digest_container_children (limit: 500, used: 501)"},
      {Json(std::move(exact)), "ok"},
      {Json(std::move(many)), limit + "digest_total_nodes (limit: 100000, used: 100001)"},
      {Json(std::string(10'000'000, 'x')), "ok"},
      {Json(std::string(10'000'001, 'x')), limit + "digest_string_bytes (limit: 10000000, used: 10000001)"},
      {Json(std::move(long_key)), limit + "digest_string_bytes (limit: 10000000, used: 10000001)"},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_error(c.value), c.error);
}

TEST(Canonical, HexAndSignatureText) {
  // The zero byte must keep both digits, and 0xAB must come out in lower case.
  const std::uint8_t bytes[] = {0x00, 0xAB};
  EXPECT_EQ(verided::vrix::keys::to_hex(std::span(bytes)), "00ab");
  EXPECT_EQ(verided::vrix::keys::to_hex(std::string_view()), "");

  using verided::vrix::Signature;
  // Upper-case input is accepted, but the text form is lower case, so two spellings of one
  // signature print alike.
  const std::string hex(128, 'A');
  auto sig = Signature::from_hex(hex);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->to_hex(), std::string(128, 'a'));
  EXPECT_EQ(sig->debug(), "TrustSignature { hex: \"" + std::string(128, 'a') + "\" }");
  EXPECT_EQ(sig->debug(true), "TrustSignature {\n    hex: \"" + std::string(128, 'a') + "\",\n}");

  std::string non_ascii = hex;
  // Two bytes replace two bytes, so the length stays 128 and the text gets past the length check
  // to the digit check.
  non_ascii.replace(8, 2, "\xc3\xa9");  // one two-byte character filling a pair
  std::string straddling = hex;
  straddling.replace(9, 2, "\xc3\xa9");  // the character spans pairs 8 and 10: the first is refused
  std::string bad = hex;
  // Index 5 is the second digit of the pair that starts at 4; the error gives the start of the
  // pair, not the index of the bad digit.
  bad[5] = 'x';
  const struct {
    std::string text;
    std::string_view error;
  } refusals[] = {
      {std::string(126, 'a'), "expected 128 hex chars, got 126"},
      {bad, "invalid hex at position 4: invalid digit found in string"},
      {non_ascii, "invalid hex at position 8: invalid digit found in string"},
      {straddling, "invalid hex at position 8: invalid digit found in string"},
  };
  for (const auto& c : refusals) {
    auto r = Signature::from_hex(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}
