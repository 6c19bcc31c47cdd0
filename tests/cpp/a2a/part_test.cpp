/*
 * Feeds JSON text to the A2APart list reader and checks which content alternative each part
 * becomes, what the writer gives back, and which error text a malformed list produces. Each test
 * goes through one helper that parses the text first, so the errors seen here come from reading
 * parts, not from JSON syntax. The raw cases also pin down strict base64 decoding, including the
 * symbol and offset named in the message.
 */
#include "a2a/part.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace verided::a2a {
namespace {

using core::json::Json;

// Dereferences the parse result unchecked, so the text passed in must be valid JSON.
Result<std::vector<A2APart>, std::string> parts(std::string_view text) {
  return A2APart::deserialize_list(*core::json::parse(text));
}

TEST(A2APartList, ContentByPriority) {
  EXPECT_TRUE(parts("[]")->empty());
  // A content key counts only if its value fits: text 5 is passed over and data is taken, while an
  // explicit data null is content in its own right. Wrongly typed filename, mediaType and metadata
  // read as absent instead of failing the part.
  auto read = parts(R"([{"text":"hi","url":"http://x"},{"text":5,"data":{"a":1}},{"data":null},)"
                    R"({"raw":"aGk=","kind":"file"},{"url":"u","filename":7,"mediaType":null,"metadata":[]},)"
                    R"({"text":"t","filename":"f.txt","mediaType":"text/plain","metadata":{}}])");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 6u);
  EXPECT_EQ((*read)[0].content, (decltype(A2APart::content))A2APart::Text{"hi"});
  EXPECT_EQ((*read)[1].content, (decltype(A2APart::content))A2APart::Data{*core::json::parse(R"({"a":1})")});
  EXPECT_EQ((*read)[2].content, (decltype(A2APart::content))A2APart::Data{Json(nullptr)});
  EXPECT_EQ((*read)[3].content, (decltype(A2APart::content))A2APart::Raw{"hi"});
  EXPECT_FALSE((*read)[4].filename || (*read)[4].media_type || (*read)[4].metadata);
  ASSERT_TRUE((*read)[5].metadata);
  EXPECT_TRUE((*read)[5].metadata->empty());
  EXPECT_EQ((*read)[5].filename, "f.txt");

  // Writing isn't a mirror of reading: the empty metadata object held in memory is left out, and
  // so is the unknown kind key.
  std::string out;
  write_json(out, (*read)[5]);
  EXPECT_EQ(out, R"({"text":"t","filename":"f.txt","mediaType":"text/plain"})");
  out.clear();
  write_json(out, (*read)[3]);
  EXPECT_EQ(out, R"({"raw":"aGk="})");
}

TEST(A2APartList, Refusals) {
  // Bad base64 is reported by symbol code and zero-based offset, so the newline in "abc\n" is
  // symbol 10 at offset 3. In "aGl=", l stands for 37, binary 100101; one pad leaves its two low
  // bits unused, and since they are 01 rather than 00 the symbol is refused.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"text":"x"})", "invalid type: map, expected a sequence"},
      {R"([{"text":"ok"},5])", "invalid type: integer `5`, expected a map"},
      {R"([{"text":null}])", "Part must have one of: text, raw, url, data"},
      {R"([{}])", "Part must have one of: text, raw, url, data"},
      {R"([{"raw":"abc\n"}])", "Invalid symbol 10, offset 3."},
      {R"([{"raw":"abc"}])", "Invalid padding"},
      {R"([{"raw":"a"}])", "Invalid input length: 1"},
      {R"([{"raw":"aGl="}])", "Invalid last symbol 108, offset 2."},
      {R"([{"raw":"a==="}])", "Invalid symbol 61, offset 1."},
      {R"([{"raw":"=abc"}])", "Invalid symbol 61, offset 0."},
      {R"([{"raw":"ab==cd=="}])", "Invalid symbol 61, offset 2."},
      {R"([{"raw":"ab c"}])", "Invalid symbol 32, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    auto r = parts(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // An empty raw string is valid and decodes to zero bytes; it must not be mistaken for a part
  // without content.
  auto empty = parts(R"([{"raw":""}])");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)[0].content, (decltype(A2APart::content))A2APart::Raw{""});
}

}  // namespace
}  // namespace verided::a2a
