// The multipart/form-data writer.
#include "nodes/ai/multipart.hpp"

#include <algorithm>
#include <random>

#include <fmt/format.h>

namespace verided::nodes::ai {

namespace {

// RFC 9110 token characters.
bool multipart_is_tchar(char c) {
  // Explicit ranges keep the test to ASCII letters and digits whatever the locale, which
  // std::isalnum would not.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool multipart_is_token(std::string_view text) {
  // all_of is true for an empty range, so without the first test "image/" and "/png" would count
  // as media types.
  return !text.empty() && std::all_of(text.begin(), text.end(), multipart_is_tchar);
}

// "type/subtype" with optional "; parameter" tail; the tail may hold no control byte, so
// it cannot end the header line early.
bool multipart_is_media_type(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  // Without a semicolon the position is npos and substr returns the whole text. For "text/plain;
  // charset=utf-8" the essence is "text/plain".
  const std::string_view essence = text.substr(0, semicolon);
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  // The split is at the first slash, so "a/b/c" leaves "b/c" as subtype and is refused, because a
  // slash is not a token character.
  if (!multipart_is_token(essence.substr(0, slash)) || !multipart_is_token(essence.substr(slash + 1))) return false;
  if (semicolon == std::string_view::npos) return true;
  const std::string_view tail = text.substr(semicolon);
  return std::none_of(tail.begin(), tail.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test; the
    // cast lets UTF-8 in the tail pass.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// A quoted header parameter value: the three bytes that could end it or the line are
// percent-encoded, as browsers write form names.
std::string multipart_quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    // The name a"b is written as "a%22b"; all other bytes, '%' and the backslash included, pass
    // unchanged.
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string multipart_random_boundary() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string boundary = "verided-form-";
  // The 13-character prefix and 32 hex digits make 45 characters, within the limit of 70, and
  // carry up to 128 random bits.
  for (int i = 0; i < 32; ++i) boundary.push_back("0123456789abcdef"[digit(device)]);
  return boundary;
}

}  // namespace

MultipartForm::MultipartForm() : MultipartForm(multipart_random_boundary()) {}

MultipartForm::MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

void MultipartForm::open_part(std::string_view name) {
  // The header line is left unterminated on purpose: add_text ends it, while add_file first
  // appends the filename parameter.
  body_ += fmt::format("--{}\r\nContent-Disposition: form-data; name={}", boundary_, multipart_quoted(name));
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
  open_part(name);
  // The first CRLF ends the header line and the second is the blank line that separates headers
  // from content.
  body_ += "\r\n\r\n";
  body_ += value;
  body_ += "\r\n";
}

Result<void, MultipartError> MultipartForm::add_file(std::string_view name, std::string_view file_name,
                                                     std::string_view content_type, std::string_view bytes) {
  // This test must precede open_part, which already writes to body_.
  if (!multipart_is_media_type(content_type))
    return std::unexpected(MultipartError{fmt::format("invalid content type \"{}\"", content_type)});
  open_part(name);
  body_ += fmt::format("; filename={}\r\nContent-Type: {}\r\n\r\n", multipart_quoted(file_name), content_type);
  body_ += bytes;
  // This CRLF belongs to the delimiter that follows, not to the file's bytes.
  body_ += "\r\n";
  return {};
}

std::string MultipartForm::finish() && {
  // The trailing "--" marks the end of the form; with no parts added, this line is the whole body.
  body_ += fmt::format("--{}--\r\n", boundary_);
  return std::move(body_);
}

}  // namespace verided::nodes::ai
