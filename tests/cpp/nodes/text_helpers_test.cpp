// The node library's text helpers: the debug text that input errors quote, and the
// keyword tokens the retrieval nodes score with.
#include "nodes/text_helpers.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <limits>
#include <span>

#include "support/float_specials.hpp"

namespace verided::nodes {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

Value bytes(std::initializer_list<std::uint8_t> b) {
  std::vector<std::uint8_t> v(b);
  return Value(core::SharedBytes(std::span<const std::uint8_t>(v)));
}

TEST(DebugText, RendersEachKindAsReceived) {
  ValueMap filled;
  filled.insert("b", true);
  filled.insert("a", 1);
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value(filled), R"(Object({"a": Integer(1), "b": Bool(true)}))"},
      {Value(Array{1, Value()}), "Array([Integer(1), Null])"},
      {Value(Array{Value(ValueMap{})}), "Array([Object({})])"},
      {Value(std::numeric_limits<std::int64_t>::min()), "Integer(-9223372036854775808)"},
      {Value(1e15), "Float(1000000000000000.0)"},
      {Value(1e16), "Float(1e16)"},
      {Value(1.5e16), "Float(1.5e16)"},
      {Value(0.0001), "Float(0.0001)"},
      {Value(0.00001), "Float(1e-5)"},
      {Value(3.0), "Float(3.0)"},
      {Value(verided::testing::kNaN), "Float(NaN)"},
      {Value("it's \"x\"\n"), R"(String("it's \"x\"\n"))"},
      {Value("a\u00a0b\x07"), R"(String("a\u{a0}b\u{7}"))"},
      {Value("e\u0301"), R"(String("e\u{301}"))"},
      {Value("\u00e9\t\\"), "String(\"\u00e9\\t\\\\\")"},
      {bytes({0x61, 0x00, 0xff, 0x7f, 0x22}), R"(Bytes(b"a\0\xff\x7f\""))"},
      {bytes({}), R"(Bytes(b""))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.text);
}

// A value nested far deeper than any stack frame budget allows is rendered on a thread
// with a small stack: the walk keeps its own stack on the heap. (The value is built and
// destroyed on the main thread, whose stack its recursive destructor needs.)
TEST(DebugText, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 3000;  // 6,000 containers: far past 256 KiB of recursive frames
  Value deep(Array{});
  for (int i = 0; i < kDepth; ++i) {
    Array inner;
    inner.push_back(std::move(deep));  // a braced list would copy the whole tree
    ValueMap wrap;
    wrap.insert("k", Value(std::move(inner)));
    deep = Value(std::move(wrap));
  }
  struct Job {
    const Value* value;
    std::string text;
  } job{&deep, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  j->text = debug_text(*j->value);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += R"(Object({"k": Array([)";
  expected += "Array([])";
  for (int i = 0; i < kDepth; ++i) expected += "])})";
  EXPECT_EQ(job.text, expected);
}

TEST(KeywordTokens, SplitLowerCaseAndKeepTokensOfTwoBytes) {
  using Tokens = std::vector<std::string>;
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"  The QUICK, brown fox a  ", {"the", "quick,", "brown", "fox"}},
      {"a b c 1 2", {}},
      {" \t\n\u3000 ", {}},
      {"", {}},
      {"no\u00a0break\u2003em", {"no", "break", "em"}},
      {"\u00e9 x \u00c9t\u00c9", {"\u00e9", "\u00e9t\u00e9"}},
      {"\u212a K", {}},
      {"\u0130", {"i\u0307"}},
      {"\u039f\u0394\u039f\u03a3 \u03a3\u0391", {"\u03bf\u03b4\u03bf\u03c2", "\u03c3\u03b1"}},
      {"word word", {"word", "word"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyword_tokens(c.text), c.tokens) << c.text;
}

TEST(WordCount, CountsRunsBetweenUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::int64_t words;
  };
  for (const Case& c : {Case{"", 0}, Case{"  ", 0}, Case{"one", 1}, Case{" a  b\tc\n", 3},
                        Case{"a\u00a0b\u3000c", 3}, Case{"na\u00efve caf\u00e9", 2}})
    EXPECT_EQ(word_count(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace verided::nodes
