// The multipart/form-data writer: the exact bytes of a form, quoting that keeps names from
// breaking the framing, refused content types and fresh boundaries.
#include <gtest/gtest.h>

#include <set>

#include "nodes/ai/multipart.hpp"

namespace verided::nodes::ai {
namespace {

TEST(MultipartFormTest, WritesPartsInOrderWithExactFraming) {
  MultipartForm form("XyZ");
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=XyZ");
  // File content holding CRLF, a lone delimiter-like line and a NUL goes out untouched.
  const std::string bytes("RIFF\r\n--XyZ\0\xff", 13);
  ASSERT_TRUE(form.add_file("file", "audio.wav", "audio/wav", bytes));
  form.add_text("model", "whisper-1");
  form.add_text("empty", "");
  EXPECT_EQ(std::move(form).finish(),
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n"
            "\r\n" +
                bytes +
                "\r\n"
                "--XyZ\r\n"
                "Content-Disposition: form-data; name=\"model\"\r\n"
                "\r\n"
                "whisper-1\r\n"
                "--XyZ\r\n"
                "Content-Disposition: form-data; name=\"empty\"\r\n"
                "\r\n"
                "\r\n"
                "--XyZ--\r\n");
}

TEST(MultipartFormTest, NamesCannotBreakTheHeaderLine) {
  MultipartForm form("b");
  ASSERT_TRUE(form.add_file("a\"b", "x\r\nContent-Type: text/html\".wav", "audio/wav; codecs=1", "z"));
  form.add_text("line\nbreak", "v");
  EXPECT_EQ(std::move(form).finish(),
            "--b\r\n"
            "Content-Disposition: form-data; name=\"a%22b\"; filename=\"x%0D%0AContent-Type: text/html%22.wav\"\r\n"
            "Content-Type: audio/wav; codecs=1\r\n"
            "\r\n"
            "z\r\n"
            "--b\r\n"
            "Content-Disposition: form-data; name=\"line%0Abreak\"\r\n"
            "\r\n"
            "v\r\n"
            "--b--\r\n");
}

TEST(MultipartFormTest, RefusesContentTypesThatAreNotMediaTypes) {
  for (const std::string bad : {"", "audio", "/wav", "audio/", "au dio/wav", "audio/wav\r\nX-Evil: 1",
                                "audio/wav; a=\n"}) {
    MultipartForm form("b");
    auto added = form.add_file("file", "f", bad, "z");
    ASSERT_FALSE(added) << bad;
    EXPECT_EQ(added.error().message, "invalid content type \"" + bad + "\"");
    EXPECT_EQ(std::move(form).finish(), "--b--\r\n") << "a refused part leaves nothing behind";
  }
}

TEST(MultipartFormTest, EachFormGetsAFreshBoundaryOfSafeCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const MultipartForm form;
    const std::string& boundary = form.boundary();
    EXPECT_LE(boundary.size(), 70u);
    EXPECT_EQ(boundary.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace verided::nodes::ai
