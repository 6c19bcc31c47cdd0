/*
 * Builds multipart/form-data bodies as text, passes them through read_multipart with chosen
 * limits, and checks the parts or the refusal that comes back. form_body writes the same boundary
 * that form_headers announces, which lets the reader find the parts. Further tests follow a part's
 * content from memory to a temporary file and on to the file's removal. The last test covers the
 * splitting of query strings and cookies and the mapping of parameter names to header names.
 */
#include "velder/routing/multipart.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "velder/routing/extract_responses.hpp"

namespace verided::velder {
namespace {

constexpr std::string_view kBoundary = "XyZ";

// An unset filename or content type leaves that piece out of the part's headers altogether, which
// differs from sending it empty.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string data;
  std::optional<std::string> content_type;
};

// Writes each part as a delimiter line, its headers, a blank line and the data, then the closing
// delimiter. A part {"a", {}, "1", {}} becomes "--XyZ", the Content-Disposition line, an empty
// line and "1", each ended by CRLF. Names and data are inserted without escaping, so a quote in a
// name or the boundary in the data would change the structure.
std::string form_body(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\n";
    if (p.content_type) body += "Content-Type: " + *p.content_type + "\r\n";
    body += "\r\n" + p.data + "\r\n";
  }
  return body + "--" + std::string(kBoundary) + "--\r\n";
}

Headers form_headers() { return Headers{{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}}; }

TEST(MultipartReader, PartsInBodyOrderWithNamesFilesAndTypes) {
  // The file data holds a NUL byte, so its length of 7 is given explicitly; without it the string
  // would stop after "PNG". The data also ends in CRLF, so the reader may strip only the one CRLF
  // that belongs to the delimiter. The repeated name "tags" must give two separate parts.
  auto parts = read_multipart(form_headers(),
                              form_body({{"tags", {}, "a", {}},
                                         {"doc", "a.png", std::string("\x89PNG\0\r\n", 7), "image/png"},
                                         {"tags", {}, "b", {}}}),
                              MultipartLimits{});
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].field_name, "tags");
  EXPECT_EQ((*parts)[0].filename, std::nullopt);
  EXPECT_EQ((*parts)[1].filename, std::optional<std::string>("a.png"));
  EXPECT_EQ((*parts)[1].content_type, std::optional<std::string>("image/png"));
  EXPECT_EQ((*parts)[1].content->read().value(), std::string("\x89PNG\0\r\n", 7));
  EXPECT_EQ((*parts)[2].content->size(), 1u);
}

TEST(MultipartReader, RefusalsCarryTheirMessages) {
  MultipartLimits limits;
  // The limits are small enough for short bodies to cross them one at a time. Three one-byte
  // fields exceed only the count of 2, and one field of 9 bytes exceeds 8 but not the total of 10.
  // Two fields of 6 bytes each stay under 8 but add up to 12. The total counts field data, not
  // delimiters and headers, which alone are longer than 10 bytes.
  limits.max_fields = 2;
  limits.max_body_bytes = 10;
  limits.max_field_bytes = 8;
  // A name of 100 characters is cut to 64 in the message and marked as truncated, so client input
  // cannot make the message grow without bound.
  std::string long_name(100, 'n');
  struct Case {
    Headers headers;
    std::string body;
    std::string message;
    MultipartError::Kind kind;
  };
  const std::vector<Case> cases{
      {Headers{{"content-type", "application/json"}}, "{}",
       "invalid multipart content-type: Invalid `boundary` for `multipart/form-data` request",
       MultipartError::Kind::InvalidContentType},
      {form_headers(), "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
       "malformed multipart body: Error parsing `multipart/form-data` request", MultipartError::Kind::MalformedBody},
      {form_headers(), form_body({{"a", {}, "1", {}}, {"b", {}, "2", {}}, {"c", {}, "3", {}}}),
       "multipart body has too many fields: exceeds limit 2", MultipartError::Kind::TooManyFields},
      {form_headers(), form_body({{"up", std::string(".."), "x", {}}}),
       "multipart field up has unsafe filename: filename is a path-traversal segment",
       MultipartError::Kind::UnsafeFilename},
      {form_headers(), form_body({{"up", std::string("a/b"), "x", {}}}),
       "multipart field up has unsafe filename: filename contains a path separator",
       MultipartError::Kind::UnsafeFilename},
      {form_headers(), form_body({{long_name, {}, "123456789", {}}}),
       "multipart field " + std::string(64, 'n') + "\xE2\x80\xA6(truncated) too large: exceeds per-field limit 8",
       MultipartError::Kind::FieldTooLarge},
      {form_headers(), form_body({{"a", {}, "123456", {}}, {"b", {}, "123456", {}}}),
       "multipart body too large: read 12 bytes, exceeds limit 10", MultipartError::Kind::BodyTooLarge},
      {form_headers(), "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--\r\n",
       "malformed multipart body: part has no field name", MultipartError::Kind::MalformedBody},
  };
  for (const auto& c : cases) {
    auto parts = read_multipart(c.headers, c.body, limits);
    ASSERT_FALSE(parts) << c.message;
    EXPECT_EQ(parts.error().message(), c.message);
    EXPECT_EQ(parts.error().kind(), c.kind);
    // Whatever the kind of refusal in these cases, the client receives a 400.
    EXPECT_EQ(parts.error().to_velder_error().into_response().status, 400);
  }
}

TEST(MultipartReader, LargePartSpillsToATemporaryFileRemovedWithTheLastHolder) {
  MultipartLimits limits;
  limits.memory_threshold_bytes = 16;
  // One byte over the threshold of 16: the part is spilled only when its size is greater than the
  // threshold, not when it is equal.
  std::string big(17, 'z');
  auto parts = read_multipart(form_headers(), form_body({{"small", {}, std::string(16, 's'), {}}, {"big", "b.bin", big, {}}}),
                              limits);
  ASSERT_TRUE(parts);
  EXPECT_EQ((*parts)[0].content->path(), std::nullopt);  // exactly at the threshold: memory
  auto path = (*parts)[1].content->path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::filesystem::path(*path).filename().string().starts_with("verided-velder-upload-"));
  EXPECT_EQ((*parts)[1].content->size(), 17u);
  EXPECT_EQ((*parts)[1].content->read().value(), big);

  // This second reference keeps the content alive after the parts are cleared, so the file must
  // still exist then. Releasing it drops the last holder, and that removes the file.
  auto holder = (*parts)[1].content;
  parts->clear();
  EXPECT_TRUE(std::filesystem::exists(*path));
  holder.reset();
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST(MultipartReader, AVanishedSpillFileReadsAsAFieldReadFailure) {
  MultipartLimits limits;
  // With a threshold of 1, the three bytes of "abc" go to a file, so the part has a path to delete
  // below.
  limits.memory_threshold_bytes = 1;
  auto parts = read_multipart(form_headers(), form_body({{"big", "b.bin", "abc", {}}}), limits);
  ASSERT_TRUE(parts);
  // The file is deleted behind the content's back. Reading must then return an error, because the
  // bytes are no longer held in memory.
  std::filesystem::remove(*(*parts)[0].content->path());
  auto bytes = (*parts)[0].content->read();
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().message().starts_with("multipart field read failed: temp file read failed: "));
}

TEST(ExtractRequestParts, QueryKeepsTheFirstValueAndCookiesSplit) {
  // Traced by segment: "a=1" is kept and "a=2" dropped as a repeat, "x+y%21" decodes to "x y!",
  // the empty segment between the two ampersands is skipped, and "c" without an equals sign gets
  // an empty value. That leaves three pairs.
  auto query = extract::query_pairs("a=1&a=2&b=x+y%21&&c");
  ASSERT_EQ(query.size(), 3u);
  EXPECT_EQ(query[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(query[1].second, "x y!");
  EXPECT_EQ(query[2], (std::pair<std::string, std::string>{"c", ""}));
  // Both headers are read, since header names ignore case. The second sid is dropped in favour of
  // the first, and the quotes around dark are removed.
  auto cookies = extract::cookie_pairs(Headers{{"Cookie", "sid=abc; theme=\"dark\""}, {"cookie", "sid=zzz"}});
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].second, "abc");
  EXPECT_EQ(cookies[1].second, "dark");
  EXPECT_EQ(extract::header_name_for("x_request_id"), std::optional<std::string>("x-request-id"));
  // A name with a non-ASCII character cannot be a header name, so there is no result instead of an
  // altered name.
  EXPECT_EQ(extract::header_name_for("caf\xC3\xA9"), std::nullopt);
}

}  // namespace
}  // namespace verided::velder
