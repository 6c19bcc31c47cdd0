/*
 * Exercises the dynamic value type with its shared texts and its sorted maps. Samples go through
 * the text, debug and JSON forms and back, and through three ways of comparing: strict equality,
 * numeric comparison, and an ordering across variants. Other tests look at storage: which texts
 * share a block, how maps of different sizes sort and look up, and whether maps survive being
 * freed on another thread. Many expectations rest on the same two rules, that Integer and Float
 * are separate variants and that keys sort by byte.
 */
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "support/float_specials.hpp"

namespace verided::core {
namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

Value bytes(std::initializer_list<std::uint8_t> b) {
  std::vector<std::uint8_t> v(b);
  return Value(SharedBytes(std::span<const std::uint8_t>(v)));
}

TEST(Value, TypeNamesFollowVariantOrder) {
  const Value values[] = {Value(),    Value(true),       Value(1),      Value(1.0),
                          Value("s"), bytes({1}),        Value(Array{}), Value(ValueMap{})};
  const char* names[] = {"null", "bool", "integer", "float", "string", "bytes", "array", "object"};
  // The index ties the kind's number to its name, so a new or moved variant means changing both
  // arrays and this bound. The ordering test further down relies on the same sequence.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(static_cast<int>(values[i].kind()), i);
    EXPECT_EQ(values[i].type_name(), names[i]);
  }
}

TEST(Value, TextAndDebugForms) {
  ValueMap nested{{"b", 1}, {"a", "x\"y"}, {"B", Value()}};
  // Each row holds a value, its text and its debug form. The text puts quotes around strings but
  // escapes nothing inside, so it is not JSON and cannot be parsed back reliably; the debug form
  // escapes and names the variant.
  const std::tuple<Value, const char*, const char*> cases[] = {
      {Value(), "null", "Null"},
      {Value(true), "true", "Bool(true)"},
      {Value(-5), "-5", "Integer(-5)"},
      {Value(2.0), "2.0", "Float(2.0)"},
      {Value(2.5), "2.5", "Float(2.5)"},
      {Value(-0.0), "-0.0", "Float(-0.0)"},
      {Value(1e19), "10000000000000000000", "Float(1e19)"},
      {Value(-9223372036854775808.0), "-9223372036854775808.0", "Float(-9.223372036854776e18)"},
      {Value(1e-7), "0.0000001", "Float(1e-7)"},
      {Value(kNaN), "NaN", "Float(NaN)"},
      {Value(kInf), "Infinity", "Float(inf)"},
      {Value(-kInf), "-Infinity", "Float(-inf)"},
      {Value("say \"hi\"\n"), "\"say \"hi\"\n\"", R"(String("say \"hi\"\n"))"},
      {bytes({1, 2, 3}), "<3 bytes>", R"(Bytes(b"\x01\x02\x03"))"},
      {Value(Array{1, "a", Array{}}), "[1, \"a\", []]", R"(Array([Integer(1), String("a"), Array([])]))"},
      {Value(Array{}), "[]", "Array([])"},
      {Value(nested), R"({"B": null, "a": "x"y", "b": 1})",
       R"(Object({"B": Null, "a": String("x\"y"), "b": Integer(1)}))"},
      {Value(ValueMap{}), "{}", "Object({})"},
  };
  for (const auto& [v, text, debug] : cases) {
    EXPECT_EQ(v.to_text(), text);
    EXPECT_EQ(v.debug(), debug);
  }
  EXPECT_EQ(fmt::format("<{}>", Value(3.0)), "<3.0>");
}

TEST(Value, JsonNumbersAndRoundTrip) {
  // text read into a Value -> expected debug form -> JSON text written back
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"9223372036854775807", "Integer(9223372036854775807)", "9223372036854775807"},
      {"9223372036854775808", "Float(9.223372036854776e18)", "9.223372036854776e18"},
      {"-9223372036854775808", "Integer(-9223372036854775808)", "-9223372036854775808"},
      {"-9223372036854775809", "Float(-9.223372036854776e18)", "-9.223372036854776e18"},
      {"18446744073709551615", "Float(1.8446744073709552e19)", "1.8446744073709552e19"},
      {"1e400000000000000000000", nullptr, nullptr},
      {"1.0", "Float(1.0)", "1.0"},
      {"1", "Integer(1)", "1"},
      {"-0", "Integer(0)", "0"},
      {"-0.0", "Float(-0.0)", "-0.0"},
      {"1E+2", "Float(100.0)", "100.0"},
      {"1e-400", "Float(0.0)", "0.0"},
      {"0.1", "Float(0.1)", "0.1"},
      {"123456789012345678901234567890", "Float(1.2345678901234568e29)",
       "1.2345678901234568e29"},
  };
  for (const auto& [text, debug, back] : cases) {
    SCOPED_TRACE(text);
    auto v = json::read_value(text);
    if (!debug) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().message, "number out of range");
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    EXPECT_EQ(v->debug(), debug);
    EXPECT_EQ(v->to_json_text(), back);
    // The document path agrees with the direct path.
    auto doc = json::parse(text);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(Value::from_json(*doc).debug(), debug);
  }
  auto big = json::parse("18446744073709551615");
  ASSERT_TRUE(big.has_value());
  // The JSON document has an unsigned kind and so keeps all digits, while the table above shows
  // the same text becoming a rounded Float in a Value.
  EXPECT_EQ(big->kind(), json::Json::Kind::UInt);
  EXPECT_EQ(big->dump(), "18446744073709551615");
}

TEST(Value, ToJson) {
  // JSON has no spelling for NaN or infinity, so both turn into null and cannot be recovered.
  EXPECT_TRUE(Value(kNaN).to_json().is_null());
  EXPECT_TRUE(Value(-kInf).to_json().is_null());
  EXPECT_EQ(bytes({1, 2, 3}).to_json(), json::Json("AQID"));
  EXPECT_EQ(bytes({1, 2}).to_json(), json::Json("AQI="));
  EXPECT_EQ(bytes({1}).to_json(), json::Json("AQ=="));
  EXPECT_EQ(bytes({}).to_json(), json::Json(""));
  // These bytes reach the last two characters of the base64 alphabet: the bits 111110 111111
  // 1111(00) give "+", "/" and "8", so the standard alphabet is used and not the URL one.
  EXPECT_EQ(bytes({0xfb, 0xff}).to_json_text(), R"("+/8=")");
  Value v(ValueMap{{"b", Array{1, 2.5, Value()}}, {"a", true}});
  json::Json doc = v.to_json();
  EXPECT_EQ(doc.dump(), R"({"a":true,"b":[1,2.5,null]})");
  // Equality holds because the sample has no bytes, which would come back as an ordinary string.
  EXPECT_EQ(Value::from_json(doc), v);
  EXPECT_EQ(Value("q\"uote").to_json_text(), R"("q\"uote")");
}

TEST(Value, ObjectKeysInByteOrder) {
  ValueMap m;
  m.insert("b", 1);
  m.insert("a", 2);
  m.insert("B", 3);
  m.insert("ab", 4);
  m.insert("a", 5);  // replaces
  std::string order;
  for (const auto& [k, v] : m) order += std::string(k.view()) + ",";
  // "B" is 0x42 and "a" is 0x61, so capitals come first, and a prefix comes before the longer key.
  EXPECT_EQ(order, "B,a,ab,b,");
  EXPECT_EQ(Value(m).to_json_text(), R"({"B":3,"a":5,"ab":4,"b":1})");
  EXPECT_EQ(m.find("a")->as_integer(), 5);
  EXPECT_EQ(m.find("c"), nullptr);
  EXPECT_TRUE(m.erase("ab"));
  // The result tells whether a key was removed, so the second call finds nothing.
  EXPECT_FALSE(m.erase("ab"));
  m["c"] = Value("new");
  EXPECT_EQ(Value(m).to_text(), R"({"B": 3, "a": 5, "b": 1, "c": "new"})");
  // Initializer lists and from_entries: the last entry for a key wins.
  EXPECT_EQ(Value(ValueMap{{"k", 1}, {"j", 0}, {"k", 2}}).to_json_text(), R"({"j":0,"k":2})");
}

TEST(Value, MapsOfAnySizeSortAndFindAsOne) {
  // Small and large maps take different ways to sort and to look up: both must give byte
  // order (unsigned, prefixes first), the last entry of a repeated key, and every key found.
  const std::vector<std::string> words = {"b", "a", "\xff", "ab", "", "A", "a\x01", "aa", "b", "\x7f", "ab", "ba", "a"};
  for (std::size_t n = 1; n <= 40; ++n) {
    ValueMap::Entries entries;
    // The reference result: std::map orders strings by unsigned byte, and assigning through []
    // keeps the last value.
    std::map<std::string, std::int64_t> expected;
    for (std::size_t i = 0; i < n; ++i) {
      // Each pass over the 13 words adds one more "z", so i = 13 gives "bz". Within a pass "b"
      // returns at i = 8, so with n = 9 the map holds 8 keys and "b" is 8.
      const std::string key = words[i % words.size()] + std::string(i / words.size(), 'z');
      entries.emplace_back(key, static_cast<std::int64_t>(i));
      expected[key] = static_cast<std::int64_t>(i);
    }
    const ValueMap m = ValueMap::from_entries(std::move(entries));
    // Stops the test on a size mismatch, as the loop below would otherwise step past the end of
    // `m`.
    ASSERT_EQ(m.size(), expected.size()) << n;
    auto it = m.begin();
    for (const auto& [key, value] : expected) {
      EXPECT_EQ(it->first.view(), key) << n;
      EXPECT_EQ(it->second.as_integer(), value) << n;
      ++it;
      const Value* found = m.find(key);
      ASSERT_NE(found, nullptr) << n << ' ' << key;
      EXPECT_EQ(found->as_integer(), value) << n;
    }
    for (const char* absent : {"c", "aaa", "\x01", "abzzzz"}) EXPECT_EQ(m.find(absent), nullptr) << n << ' ' << absent;
  }
}

// The room of maps freed on a thread serves that thread's next maps; maps made on one thread
// and freed on another, or freed by a thread's own objects after the thread gave back its
// kept room, must each stay whole.
TEST(Value, MapsFreedOnAnyThreadOrAtThreadEndStayWhole) {
  auto row = [](std::int64_t i) {
    return ValueMap{{"id", i}, {"note", "n"}, {"score", i * 2}, {"title", "title " + std::to_string(i)}};
  };
  std::vector<ValueMap> made;
  for (int round = 0; round < 3; ++round) {
    // Frees 300 maps at once, so that the next round builds on the room they gave back.
    made.clear();
    for (std::int64_t i = 0; i < 300; ++i) made.push_back(row(i));
    // The fresh row is built while all the others are alive, so room handed out twice would spoil
    // one of them and show up here.
    for (std::int64_t i = 0; i < 300; ++i) ASSERT_EQ(made[static_cast<std::size_t>(i)], row(i)) << round;
  }
  std::thread([moved = std::move(made)]() mutable {
    // Made before this thread frees any map, so destroyed after the thread's room is released.
    thread_local std::vector<ValueMap> held_to_thread_end;
    held_to_thread_end.reserve(1);
    held_to_thread_end.push_back(ValueMap{{"a", 1}, {"b", 2}});
    moved.clear();  // made on the test's thread, freed on this one
    std::vector<ValueMap> more;
    // Built just after this thread freed maps that came from another one, so that room may be used
    // again here.
    for (std::int64_t i = 0; i < 50; ++i) more.push_back(ValueMap{{"k", i}});
  }).join();
  EXPECT_EQ(row(7).find("title")->as_string(), "title 7");
}

TEST(Value, EqualityIsVariantStrict) {
  // Strict about the variant, unlike compare_numeric, which calls these two equal.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(-0.0), Value(0.0));
  EXPECT_NE(Value(kNaN), Value(kNaN));
  EXPECT_EQ(Value("a"), Value::from_string(std::string("a")));
  EXPECT_NE(Value("a"), bytes({'a'}));
  EXPECT_EQ(Value(Array{1, "x"}), Value(Array{1, "x"}));
  EXPECT_NE(Value(Array{1}), Value(Array{1, 1}));
  EXPECT_EQ(Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1}}));
  EXPECT_NE(Value(ValueMap{{"a", 1}}), Value(ValueMap{{"b", 1}}));
  EXPECT_NE(Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1.0}}));
  // Shared texts compare with any text by bytes.
  EXPECT_TRUE(SharedText("a") == "a");
  EXPECT_TRUE(SharedText("a") == std::string("a"));
  EXPECT_TRUE(SharedText("B") < SharedText("a"));
  EXPECT_TRUE(SharedText("a") < std::string_view("ab"));
}

TEST(Value, CopiesShareTextButNotStructure) {
  // Long enough for a heap block: short texts are held inline and copied whole.
  Value original(Array{Value::from_str("a shared text of some length"), ValueMap{{"k", "v"}}});
  Value copy = original.clone();
  EXPECT_TRUE(copy.as_array()[0].as_string().shares_with(original.as_array()[0].as_string()));
  // One count for the original and one for the clone.
  EXPECT_EQ(original.as_array()[0].as_string().use_count(), 2u);
  // Both changes go to the clone only; the sizes checked below show that arrays and maps were
  // copied, not shared.
  copy.as_array().push_back(1);
  copy.as_array()[1].as_object().insert("k2", 2);
  EXPECT_EQ(original.as_array().size(), 2u);
  EXPECT_EQ(original.as_array()[1].as_object().size(), 1u);
  Value moved = std::move(copy);
  // A move passes the handle on without adding an owner, so the count is still two.
  EXPECT_EQ(original.as_array()[0].as_string().use_count(), 2u);
}

TEST(Value, ShortTextsLiveInTheHandleLongOnesInOneSharedBlock) {
  // The sizes lie on both sides of the 14-byte limit for texts held inline.
  for (std::size_t n : {0u, 1u, 13u, 14u, 15u, 64u}) {
    const std::string bytes(n, 'x');
    SharedText text(bytes);
    SharedText copy = text;
    EXPECT_EQ(copy.view(), bytes) << n;
    EXPECT_EQ(std::strlen(copy.c_str()), n) << "NUL-terminated at " << n;
    EXPECT_TRUE(copy.shares_with(text)) << n;
    // Tells the storage apart: an empty text counts 0, an inline copy is its own sole owner, and
    // from 15 bytes on both handles count on one block. The shares_with check above cannot show
    // this, as it also holds for inline copies.
    EXPECT_EQ(text.use_count(), n == 0 ? 0u : n <= 14 ? 1u : 2u) << n;
    SharedText moved = std::move(copy);
    EXPECT_EQ(moved.view(), bytes) << n;
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT: a moved-from text is empty
  }
  // Bytes with a NUL inside stay whole in either form.
  EXPECT_EQ(SharedText(std::string_view("a\0b", 3)).size(), 3u);
  // 23 bytes, past the inline limit, with the NUL at index 1.
  const SharedText long_text(std::string(std::string_view("a\0b", 3)).append(20, 'c'));
  EXPECT_EQ(long_text.view().substr(0, 3), std::string_view("a\0b", 3));
}

TEST(Value, CompareNumeric) {
  const SharedText node("n1");
  const SharedText path("outputs.x");
  // Node and path play no part in the comparison; they only end up in the error.
  auto cmp = [&](const Value& a, const Value& b) {
    return Value::compare_numeric(a, b, node, path);
  };
  EXPECT_EQ(*cmp(Value(1), Value(1.0)), std::strong_ordering::equal);
  // Numeric comparison puts floats in a total order: -0.0 is below 0.0, a positive NaN is above
  // infinity and a negative one below minus infinity. That is why it can return a strong ordering.
  EXPECT_EQ(*cmp(Value(-0.0), Value(0.0)), std::strong_ordering::less);
  EXPECT_EQ(*cmp(Value(2), Value(1)), std::strong_ordering::greater);
  // Exact integer comparison where doubles would tie.
  EXPECT_EQ(*cmp(Value(INT64_MAX), Value(INT64_MAX - 1)), std::strong_ordering::greater);
  EXPECT_EQ(*cmp(Value(kNaN), Value(kInf)), std::strong_ordering::greater);
  EXPECT_EQ(*cmp(Value(-kNaN), Value(-kInf)), std::strong_ordering::less);
  EXPECT_EQ(*cmp(Value(-kInf), Value(-1e308)), std::strong_ordering::less);

  auto left = cmp(Value("s"), Value(true));
  ASSERT_FALSE(left.has_value());
  // Both operands are of the wrong type here, and the left one is reported.
  EXPECT_EQ(left.error(), (TypeMismatch{node, path, OperandSide::Observed, "number", "string"}));
  auto right = cmp(Value(1), Value());
  ASSERT_FALSE(right.has_value());
  EXPECT_EQ(right.error().side, OperandSide::Literal);
  EXPECT_EQ(right.error().actual, "null");
}

TEST(Value, CompareIsATotalOrderByVariantThenPayload) {
  // Ascending; neighbours compare less.
  const Value ascending[] = {
      Value(),
      Value(false),
      Value(true),
      Value(INT64_MIN),
      Value(100),
      Value(-1e300),  // every Integer is less than every Float
      Value(-0.0),
      Value(2.5),
      Value(""),
      Value("B"),
      Value("a"),
      Value("ab"),
      bytes({}),
      bytes({0x00}),
      bytes({0xff}),
      Value(Array{}),
      Value(Array{1}),
      Value(Array{1, 2}),
      Value(Array{2}),
      Value(ValueMap{}),
      Value(ValueMap{{"a", 2}}),
      Value(ValueMap{{"a", 2}, {"b", 0}}),
      Value(ValueMap{{"a", 3}}),
      Value(ValueMap{{"b", 0}}),
  };
  const std::size_t n = std::size(ascending);
  // Checks every pair in both directions. Arrays compare element by element, so [1, 2] is less
  // than [2]. Maps compare entry by entry, key and then value, so {"a": 2, "b": 0} is less than
  // {"a": 3}.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      auto c = Value::compare(ascending[i], ascending[j]);
      EXPECT_EQ(c, i < j ? std::partial_ordering::less
                         : i == j ? std::partial_ordering::equivalent
                                  : std::partial_ordering::greater)
          << ascending[i].debug() << " vs " << ascending[j].debug();
    }
  }
  EXPECT_EQ(Value::compare(Value(kNaN), Value(1.0)), std::partial_ordering::unordered);
  // NaN has no place in the order, and one inside an array makes the whole comparison unordered.
  EXPECT_EQ(Value::compare(Value(Array{kNaN}), Value(Array{1.0})),
            std::partial_ordering::unordered);
  // Zeros of either sign tie here, although compare_numeric tells them apart.
  EXPECT_EQ(Value::compare(Value(-0.0), Value(0.0)), std::partial_ordering::equivalent);
}

}  // namespace
}  // namespace verided::core
