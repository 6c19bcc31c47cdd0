/*
 * Exercises the two text nodes: TextTransformNode for case, trimming, reversing, repeating and
 * replacing, and StringOperationsNode for splitting, joining, searching, positions and padding.
 * Most tests hand run_cases pairs of JSON input and the expected debug form or error text. A unit
 * runs through the expectations: characters are what gets reversed, split and indexed, while
 * lengths and pad widths are in UTF-8 bytes. Two tests go beyond single results, one for the size
 * limit on results and one for a node shared between threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/transform_driver.hpp"

using namespace transform_test;

namespace {

// The debug form of a String result, for texts whose escaping is not the point.
std::string str(const char* text) { return Value(text).debug(); }

// The inputs with one more entry, for values that JSON text cannot spell (huge integers).
ValueMap with(ValueMap in, const char* key, Value v) {
  // The map is taken by value and handed back, so calls can be nested inside result_of.
  in.insert(key, std::move(v));
  return in;
}

}  // namespace

// Mapping may change the number of characters: ß becomes SS, the ligature ﬁ becomes FI, and İ
// becomes i followed by a combining dot. A capital sigma at the end of a word turns into the final
// form ς, also when a full stop follows it, so lowercasing has to look at the neighbours and not
// at one character at a time.
TEST(TextTransformNode, CaseMappingIsFullUnicode) {
  run_cases("TextTransformNode", {
      {R"({"text": "straße", "operation": "uppercase"})", R"(String("STRASSE"))"},
      {R"({"text": "ǆemal ﬁ", "operation": "uppercase"})", R"(String("ǄEMAL FI"))"},
      {R"({"text": "ΟΔΟΣ ΟΔΟΣ.", "operation": "lowercase"})", R"(String("οδος οδος."))"},
      {R"({"text": "İ", "operation": "lowercase"})", str("i\u0307")},
      {R"({"text": "", "operation": "uppercase"})", R"(String(""))"},
  });
}

// Only the ends are touched; the space between a and b stays. No-break space, ideographic space,
// line separator and next line all count as white space.
TEST(TextTransformNode, TrimsUnicodeWhiteSpaceOnly) {
  run_cases("TextTransformNode", {
      {R"({"text": "\u00a0\u3000 a b\t\u2028\u0085", "operation": "trim"})", R"(String("a b"))"},
      {R"({"text": "  a  ", "operation": "trim_start"})", R"(String("a  "))"},
      {R"({"text": "  a  ", "operation": "trim_end"})", R"(String("  a"))"},
      // U+200B ZERO WIDTH SPACE is not White_Space.
      {R"({"text": "\u200bx\u200b", "operation": "trim"})", str("\u200bx\u200b")},
      {R"({"text": " \u2000\u200a ", "operation": "trim"})", R"(String(""))"},
  });
}

// Length counts bytes, so héllo is 6, since é takes two.
TEST(TextTransformNode, ReverseLengthRepeatReplace) {
  // Replace scans from the left without overlap: in "aaa" the first two letters match "aa" and the
  // last is left over, giving "ba". An empty pattern matches before each character and once at the
  // end, so "ab" becomes "-a-b-" and an empty text becomes a single "-". It never matches between
  // the two bytes of é. Matching is case-sensitive.
  run_cases("TextTransformNode", {
      {R"({"text": "abc", "operation": "reverse"})", R"(String("cba"))"},
      {R"({"text": "", "operation": "reverse"})", R"(String(""))"},
      // Characters, not bytes and not graphemes: the combining mark comes out first.
      {R"({"text": "ae\u0301😀", "operation": "reverse"})", str("😀\u0301ea")},
      {R"({"text": "héllo", "operation": "length"})", "Integer(6)"},
      {R"({"text": "ab", "operation": "repeat", "count": 3})", R"(String("ababab"))"},
      {R"({"text": "ab", "operation": "repeat", "count": 0})", R"(String(""))"},
      {R"({"text": "aaa", "operation": "replace", "pattern": "aa", "replacement": "b"})", R"(String("ba"))"},
      {R"({"text": "ab", "operation": "replace", "pattern": "", "replacement": "-"})", R"(String("-a-b-"))"},
      {R"({"text": "é", "operation": "replace", "pattern": "", "replacement": "-"})", R"(String("-é-"))"},
      {R"({"text": "", "operation": "replace", "pattern": "", "replacement": "-"})", R"(String("-"))"},
      {R"({"text": "Aa", "operation": "replace", "pattern": "a", "replacement": "x"})", R"(String("Ax"))"},
  });
}

// Text is checked first, then the operation, then what that operation needs.
TEST(TextTransformNode, InputErrorsInOrder) {
  // A supplied value of the wrong kind is reported before a missing one: with replacement 1 and no
  // pattern, the complaint is about the replacement. When both are merely absent, pattern comes
  // before replacement. Count takes integers only, so 2.0 is refused although it is whole, and the
  // message for -1 shows the value because its kind was right.
  run_cases("TextTransformNode", {
      {R"({})", "error: missing required input: text"},
      {R"({"text": 5})", "error: invalid input 'text': expected a string, got an integer (value not shown)"},
      {R"({"text": "x"})", "error: missing required input: operation"},
      {R"({"text": "x", "operation": "title"})",
       "error: invalid input 'operation': expected one of \"uppercase\", \"lowercase\", \"trim\", \"trim_start\", \"trim_end\", \"reverse\", \"length\", \"repeat\", \"replace\", got \"title\""},
      // A word is read with its case and separators folded.
      {R"({"text": "x", "operation": "Uppercase"})", R"(String("X"))"},
      {R"({"text": " x ", "operation": "TRIM-START"})", R"(String("x "))"},
      {R"({"text": "x", "operation": "uppercas"})",
       "error: invalid input 'operation': expected one of \"uppercase\", \"lowercase\", \"trim\", \"trim_start\", \"trim_end\", \"reverse\", \"length\", \"repeat\", \"replace\", got \"uppercas\" (did you mean \"uppercase\"?)"},
      {R"({"text": "x", "operation": "repeat"})", "error: missing required input: count"},
      {R"({"text": "x", "operation": "repeat", "count": 2.0})",
       "error: invalid input 'count': expected a non-negative integer, got a float (value not shown)"},
      {R"({"text": "x", "operation": "repeat", "count": -1})",
       "error: invalid input 'count': expected a non-negative integer, got -1"},
      {R"({"text": "x", "operation": "replace", "replacement": 1})",
       "error: invalid input 'replacement': expected a string, got an integer (value not shown)"},
      {R"({"text": "x", "operation": "replace", "replacement": "y"})", "error: missing required input: pattern"},
      {R"({"text": "x", "operation": "replace", "pattern": "x"})", "error: missing required input: replacement"},
  });
}

// Requests for texts larger than the bound fail with the resource limit before anything
// is allocated, instead of exhausting memory.
TEST(TextNodes, OversizedResultsFailWithTheResourceLimit) {
  // 268435456 is 2^28, the largest permitted result in bytes.
  const std::string limit = "error: resource limit exceeded: result text size (limit: 268435456 bytes)";
  // The count is inserted as an integer value, so the largest 64-bit number arrives exactly.
  const auto repeat = [](const char* text, std::int64_t count) {
    ValueMap in = inputs(R"({"operation": "repeat"})");
    in.insert("text", Value(text));
    return result_of("TextTransformNode", with(std::move(in), "count", Value(count)));
  };
  // Doubling this count would overflow a signed 64-bit product, so the size check must not depend
  // on a plain multiplication that could wrap to a small number.
  EXPECT_EQ(repeat("ab", INT64_MAX), limit);
  // The smallest count that breaks the limit for a two-byte text: 2 * (2^27 + 1) is 2^28 + 2
  // bytes.
  EXPECT_EQ(repeat("ab", (std::int64_t{1} << 27) + 1), limit);
  // The limit is on the size of the result and not on the count: nothing repeated any number of
  // times is still empty. It must also return promptly, without looping over the count.
  EXPECT_EQ(repeat("", INT64_MAX), R"(String(""))");

  // The text is one byte long, so nearly the whole width has to be filled with padding.
  const auto pad = [](const char* op, const char* pad_char, std::int64_t width) {
    ValueMap in = inputs(R"({"text": "x"})");
    in.insert("operation", Value(op));
    in.insert("pad_char", Value(pad_char));
    return result_of("StringOperationsNode", with(std::move(in), "width", Value(width)));
  };
  EXPECT_EQ(pad("pad_left", "0", INT64_MAX), limit);
  EXPECT_EQ(pad("pad_right", "0", INT64_MAX), limit);
  // A two-byte pad character doubles the size of the same width.
  EXPECT_EQ(pad("pad_left", "é", std::int64_t{1} << 28), limit);

  // An empty pattern matches 1001 times in 1000 letters. Each match inserts 300000 bytes, so the
  // result would have 300301000 bytes, though both inputs are small.
  ValueMap replace = inputs(R"({"operation": "replace", "pattern": ""})");
  replace.insert("text", Value(std::string(1000, 'a')));
  replace.insert("replacement", Value(std::string(300000, '-')));
  EXPECT_EQ(result_of("TextTransformNode", std::move(replace)), limit);

  // Three hundred elements need 299 delimiters of 1048576 bytes, which is 313524224 bytes before
  // the elements themselves are counted.
  ValueMap join = inputs(R"({"operation": "join"})");
  join.insert("array", Value(verided::core::Array(300, Value())));
  join.insert("delimiter", Value(std::string(1 << 20, ',')));
  EXPECT_EQ(result_of("StringOperationsNode", std::move(join)), limit);
}

// Split and join are not exact opposites, as join turns other kinds into text that split gives
// back as strings.
TEST(StringOperationsNode, SplitJoinAndSearch) {
  // Split keeps empty fields, also after a trailing delimiter, so an empty text gives one empty
  // string and not an empty array. An empty delimiter cuts around each character, leaving an empty
  // string at both ends. Join writes strings bare at the top level but as quoted JSON inside
  // nested arrays and objects; null becomes the word null, and 2.0 keeps its decimal part.
  // Searches are case-sensitive, an empty pattern is found in any text, and a pattern longer than
  // the text simply does not match.
  run_cases("StringOperationsNode", {
      {R"({"operation": "split", "text": "a,,b", "delimiter": ","})",
       R"(Array([String("a"), String(""), String("b")]))"},
      {R"({"operation": "split", "text": "a,b,", "delimiter": ","})",
       R"(Array([String("a"), String("b"), String("")]))"},
      {R"({"operation": "split", "text": "", "delimiter": ","})", R"(Array([String("")]))"},
      {R"({"operation": "split", "text": "abc", "delimiter": "::"})", R"(Array([String("abc")]))"},
      {R"({"operation": "split", "text": "aé", "delimiter": ""})",
       R"(Array([String(""), String("a"), String("é"), String("")]))"},
      {R"({"operation": "join", "array": ["a", 1, null, true, 2.0], "delimiter": "-"})",
       R"(String("a-1-null-true-2.0"))"},
      {R"({"operation": "join", "array": [["x", 1], {"k": "v"}], "delimiter": "|"})",
       R"(String("[\"x\", 1]|{\"k\": \"v\"}"))"},
      {R"({"operation": "join", "array": [], "delimiter": "-"})", R"(String(""))"},
      {R"({"operation": "contains", "text": "abc", "pattern": ""})", "Bool(true)"},
      {R"({"operation": "contains", "text": "abc", "pattern": "bc"})", "Bool(true)"},
      {R"({"operation": "contains", "text": "abc", "pattern": "B"})", "Bool(false)"},
      {R"({"operation": "starts_with", "text": "ab", "pattern": "abc"})", "Bool(false)"},
      {R"({"operation": "starts_with", "text": "ab", "pattern": ""})", "Bool(true)"},
      {R"({"operation": "ends_with", "text": "abc", "pattern": "bc"})", "Bool(true)"},
      {R"({"operation": "ends_with", "text": "abc", "pattern": "ab"})", "Bool(false)"},
  });
}

// Positions out of range are not errors: char_at gives an empty string, and substring holds its
// bounds to the text. A start beyond the end gives an empty string as well, without swapping the
// two.
TEST(StringOperationsNode, PositionsCountCharactersLengthsCountBytes) {
  // Substring positions count characters: in héllo, -4 and -2 become 1 and 3, giving él. Padding
  // instead compares the width with the text's length in bytes and adds one pad character for each
  // missing unit. So é, two bytes long, gets a single space at width 3, and "a" gets two € signs
  // although the result is then seven bytes long. Only the first character of pad_char is used, a
  // space stands in when it is empty or absent, and a text already wide enough is returned
  // unchanged.
  run_cases("StringOperationsNode", {
      {R"({"operation": "length", "text": "héllo"})", "Integer(6)"},
      {R"({"operation": "char_at", "text": "héllo", "index": 1})", R"(String("é"))"},
      {R"({"operation": "char_at", "text": "abc", "index": 3})", R"(String(""))"},
      // Negative positions count from the end, as Python reads them.
      {R"({"operation": "char_at", "text": "abc", "index": -1})", R"(String("c"))"},
      {R"({"operation": "char_at", "text": "abc", "index": -4})", R"(String(""))"},
      {R"({"operation": "substring", "text": "héllo", "start": 1, "end": 3})", R"(String("él"))"},
      {R"({"operation": "substring", "text": "hello", "start": 1})", R"(String("ello"))"},
      {R"({"operation": "substring", "text": "hello", "start": 1, "end": 99})", R"(String("ello"))"},
      {R"({"operation": "substring", "text": "hello", "start": 1, "end": -1})", R"(String("ell"))"},
      {R"({"operation": "substring", "text": "héllo", "start": -4, "end": -2})", R"(String("él"))"},
      {R"({"operation": "substring", "text": "hello", "start": 1, "end": 2.5})",
       "error: invalid input 'end': expected an integer, got a float (value not shown)"},
      {R"({"operation": "substring", "text": "hello", "start": 3, "end": 3})", R"(String(""))"},
      {R"({"operation": "substring", "text": "hello", "start": 4, "end": 2})", R"(String(""))"},
      {R"({"operation": "substring", "text": "hello", "start": -1})", R"(String("o"))"},
      {R"({"operation": "substring", "text": "hello", "start": -9})", R"(String("hello"))"},
      {R"({"operation": "substring", "text": "hello", "start": 0, "end": 0})", R"(String(""))"},
      {R"({"operation": "pad_left", "text": "7", "width": 3, "pad_char": "0"})", R"(String("007"))"},
      {R"({"operation": "pad_right", "text": "ab", "width": 4})", R"(String("ab  "))"},
      {R"({"operation": "pad_left", "text": "ab", "width": 4, "pad_char": "xyz"})", R"(String("xxab"))"},
      {R"({"operation": "pad_left", "text": "ab", "width": 4, "pad_char": ""})", R"(String("  ab"))"},
      {R"({"operation": "pad_left", "text": "ab", "width": 4, "pad_char": 5})",
       "error: invalid input 'pad_char': expected a string, got an integer (value not shown)"},
      {R"({"operation": "pad_left", "text": "é", "width": 3})", R"(String(" é"))"},
      {R"({"operation": "pad_right", "text": "a", "width": 3, "pad_char": "€"})", R"(String("a€€"))"},
      {R"({"operation": "pad_left", "text": "abc", "width": 2})", R"(String("abc"))"},
      {R"({"operation": "pad_left", "text": "abc", "width": -5})",
       "error: invalid input 'width': expected a non-negative integer, got -5"},
  });
}

// Two passes show in these cases: supplied settings are checked for their kind first, and only
// then does the chosen operation ask for what it lacks.
TEST(StringOperationsNode, InputErrorsInOrder) {
  // With split and delimiter 1 the wrong kind is reported even though text is missing too; with a
  // valid delimiter the missing text comes up. Join asks for the array before the delimiter. An
  // explicit null for text counts as a value of the wrong kind and not as a missing input. The
  // operation is matched with case and separators folded, so Starts-With is accepted.
  run_cases("StringOperationsNode", {
      // The settings are read in their declared order, each by its kind, before the operation runs.
      {R"({"text": 1})", "error: invalid input 'text': expected a string, got an integer (value not shown)"},
      {R"({"text": "a"})", "error: missing required input: operation"},
      {R"({"operation": 1})",
       "error: invalid input 'operation': expected a string, one of \"split\", \"join\", \"contains\", \"starts_with\", \"ends_with\", \"substring\", \"length\", \"char_at\", \"pad_left\", \"pad_right\", got an integer (value not shown)"},
      {R"({"operation": "Starts-With", "text": "ab", "pattern": "a"})", "Bool(true)"},
      {R"({"operation": "substrng", "text": "ab"})",
       "error: invalid input 'operation': expected one of \"split\", \"join\", \"contains\", \"starts_with\", \"ends_with\", \"substring\", \"length\", \"char_at\", \"pad_left\", \"pad_right\", got \"substrng\" (did you mean \"substring\"?)"},
      {R"({"operation": "shout"})", "error: invalid input 'operation': expected one of \"split\", \"join\", \"contains\", \"starts_with\", \"ends_with\", \"substring\", \"length\", \"char_at\", \"pad_left\", \"pad_right\", got \"shout\""},
      {R"({"operation": "split", "delimiter": 1})",
       "error: invalid input 'delimiter': expected a string, got an integer (value not shown)"},
      {R"({"operation": "split", "delimiter": ","})", "error: missing required input: text"},
      {R"({"operation": "split", "text": "a", "delimiter": 1})",
       "error: invalid input 'delimiter': expected a string, got an integer (value not shown)"},
      {R"({"operation": "join", "delimiter": ","})", "error: missing required input: array"},
      {R"({"operation": "join", "array": "abc"})",
       "error: invalid input 'array': expected an array, got a string (value not shown)"},
      {R"({"operation": "join", "array": []})", "error: missing required input: delimiter"},
      {R"({"operation": "contains", "text": "a"})", "error: missing required input: pattern"},
      {R"({"operation": "substring", "text": "a", "start": 1.0})",
       "error: invalid input 'start': expected an integer, got a float (value not shown)"},
      {R"({"operation": "char_at", "text": "a"})", "error: missing required input: index"},
      {R"({"operation": "pad_left", "text": "a", "width": "3"})",
       "error: invalid input 'width': expected a non-negative integer, got a string (value not shown)"},
      {R"({"operation": "length", "text": null})", "error: invalid input 'text': expected string, got null"},
  });
}

// One node instance serves every run of a workflow, and runs overlap.
TEST(TextTransformNode, OneInstanceServesConcurrentExecutions) {
  // All threads below call this one node, so state kept in it between runs would show up as wrong
  // results.
  const auto node = create_node("TextTransformNode");
  ASSERT_NE(node, nullptr);
  std::vector<std::thread> threads;
  // One slot for each thread, so no two threads write to the same element and no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The node and the failure counts are captured by reference, which holds because the
    // threads are joined before either goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The number makes each text unique: i stays below 1000, so thread 3 in round 7 uses 3007
        // and no other run does. A result that leaked from another run would therefore not match.
        const std::string text = "stra\u00dfe-" + std::to_string(t * 1000 + i);
        ValueMap in = inputs(R"({"operation": "uppercase"})");
        // The text is wrapped in quotes to form a JSON string; it holds nothing that would need
        // escaping.
        in.insert("text", j("\"" + text + "\""));
        auto out = execute(*node, std::move(in));
        // A failed run is counted before its missing result could be read. For 3007 the expected
        // text is STRASSE-3007.
        if (!out || out->find("result")->as_string() != "STRASSE-" + std::to_string(t * 1000 + i)) ++failures[t];
      }
    });
  }
  // The counts may be read only after each thread has finished.
  for (auto& thread : threads) thread.join();
  // Comparing the whole vector shows in a failure message which threads went wrong and how often.
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}
