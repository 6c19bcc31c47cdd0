/*
 * Turns a collected multipart/form-data body into upload parts held in memory or in temporary
 * files. `read_multipart` takes the boundary from the content-type header, splits the whole body
 * into views, then checks and stores the parts one by one in body order. A running byte count
 * passes through `take_part` so that the body limit covers all parts together. The first failure
 * ends the read, and dropping the parts gathered so far deletes their temporary files through the
 * `UploadContent` destructor.
 */
#include "velder/routing/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/unique_fd.hpp"

namespace verided::velder {

namespace {

constexpr std::string_view kBadBoundary = "Invalid `boundary` for `multipart/form-data` request";
constexpr std::string_view kParseError = "Error parsing `multipart/form-data` request";
constexpr std::string_view kSpillPrefix = "verided-velder-upload-";

std::string message_for(MultipartError::Kind kind, const std::string& detail) {
  using K = MultipartError::Kind;
  switch (kind) {
    case K::InvalidContentType: return "invalid multipart content-type: " + detail;
    case K::MalformedBody: return "malformed multipart body: " + detail;
    case K::FieldReadFailed: return "multipart field read failed: " + detail;
    case K::SpillFailed: return "multipart spill failed: " + detail;
    default: return detail;  // the other kinds compose their whole message
  }
}

// ASCII only and independent of the locale, which suits header names and media types.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The result is a view into the argument's storage, so that storage must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts tab and 0x20 to 0x7e; other control bytes and everything from 0x80 up are refused.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// The parameters of a header value after its first ";": name (lower case) and value, a
// quoted value unquoted (backslash escapes kept literal but for the escaped character).
std::vector<std::pair<std::string, std::string>> header_params(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = value.find(';');
  // At the top of each round `i` stands on a ";" or is npos, which ends the loop.
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t eq = value.find('=', i);
    std::size_t semi = value.find(';', i);
    // A piece with no "=" before its ";" is skipped, so in "form-data; x; name=a" only `name` is
    // returned.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    std::string name = lowered(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    std::string text;
    if (j < value.size() && value[j] == '"') {
      ++j;
      // A ";" inside quotes belongs to the value, so the search for the next separator starts only
      // after the closing quote. A backslash is dropped and the character after it is taken as is,
      // even a quote: "a\"b" gives a"b. A missing closing quote lets the value run to the end.
      while (j < value.size() && value[j] != '"') {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        text.push_back(value[j++]);
      }
      i = value.find(';', j);
    } else {
      semi = value.find(';', j);
      text = std::string(trim(value.substr(j, semi == std::string_view::npos ? value.npos : semi - j)));
      i = semi;
    }
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

// The first match wins when a name is repeated. Names were lowered on parsing, so `name` must be
// given in lower case.
std::optional<std::string> param(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> boundary_of(const Headers& headers) {
  auto value = headers.get("content-type");
  if (!value || !visible_ascii(*value)) return std::nullopt;
  std::string_view media = trim(value->substr(0, value->find(';')));
  if (lowered(media) != "multipart/form-data") return std::nullopt;
  auto boundary = param(header_params(*value), "boundary");
  // Only a boundary of 1 to 200 bytes is accepted; an empty one would reduce the delimiter to a
  // bare "--".
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return boundary;
}

// The headers are copies, but `data` points into the request body, which must stay alive until
// `take_part` has copied or written the bytes.
struct RawPart {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view data;
};

// Splits the body at its delimiters; none on a malformed body.
std::optional<std::vector<RawPart>> split_parts(std::string_view body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::size_t pos = body.find(delimiter);
  // Text before the first delimiter is tolerated only if the delimiter starts a line. Only the
  // first occurrence is tested, so one in the middle of a line makes the body malformed.
  if (pos == std::string_view::npos || (pos != 0 && (pos < 2 || body.substr(pos - 2, 2) != "\r\n"))) return std::nullopt;
  pos += delimiter.size();
  std::vector<RawPart> parts;
  // Each round starts just past a delimiter. With boundary "b" and body "--b\r\n\r\nhi\r\n--b--",
  // `pos` goes from 3 to 5, the empty header block moves it to 7, the next delimiter's line break
  // is found at 9, and the data is bytes 7 and 8, "hi". `pos` then becomes 14, where "--" ends the
  // loop.
  for (;;) {
    // Whatever follows the closing delimiter is ignored.
    if (body.substr(pos, 2) == "--") return parts;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    std::size_t head_end = body.find("\r\n\r\n", pos);
    RawPart part;
    std::string_view head;
    // A part without headers has its blank line right here. It must be recognised before
    // `head_end` is used, since that search may have matched a blank line inside the data.
    if (body.substr(pos, 2) == "\r\n") {
      head_end = pos;
      pos += 2;
    } else {
      if (head_end == std::string_view::npos) return std::nullopt;
      head = body.substr(pos, head_end - pos);
      pos = head_end + 4;
    }
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      std::size_t colon = line.find(':');
      // One header line without a colon, or with nothing before it, rejects the whole body.
      if (colon == std::string_view::npos || colon == 0) return std::nullopt;
      part.headers.emplace_back(lowered(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    // The line break before a delimiter belongs to the delimiter, so it is left out of the data;
    // any earlier line break is kept as content.
    std::size_t end = body.find("\r\n" + delimiter, pos);
    if (end == std::string_view::npos) return std::nullopt;
    part.data = body.substr(pos, end - pos);
    parts.push_back(std::move(part));
    pos = end + 2 + delimiter.size();
  }
}

std::optional<std::string> part_header(const RawPart& part, std::string_view name) {
  for (const auto& [key, value] : part.headers)
    if (key == name) return value;
  return std::nullopt;
}

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string("/tmp");
}

std::string errno_text(int error) { return std::strerror(error); }

// Writes the bytes to a new temporary file kept after closing; its path.
Result<std::string, MultipartError> spill_to_temp_file(std::string_view bytes) {
  std::string path = fmt::format("{}/{}XXXXXX", temp_directory(), kSpillPrefix);
  // `mkstemp` replaces the X's inside `path` itself, so from here on `path` holds the real file
  // name.
  core::UniqueFd fd(::mkstemp(path.data()));
  if (!fd) return std::unexpected(MultipartError::spill_failed("create temp file: " + errno_text(errno)));
  std::size_t written = 0;
  // `write` may accept fewer bytes than asked, so the loop continues from `written`; an
  // interrupted call is simply repeated.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because closing and unlinking may overwrite `errno`.
      int error = errno;
      fd.reset();
      ::unlink(path.c_str());
      return std::unexpected(MultipartError::spill_failed("write temp file: " + errno_text(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some write errors surface only on closing, so the file counts as stored only once that
  // succeeds.
  if (const int error = fd.close(); error != 0) {
    ::unlink(path.c_str());
    return std::unexpected(MultipartError::spill_failed("persist temp file: " + errno_text(error)));
  }
  return path;
}

// Compares before adding, so the sum cannot wrap around to a small number that would pass a limit.
std::size_t saturating_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// One raw part as an upload within the limits; `consumed` counts the data bytes so far.
Result<UploadPart, MultipartError> take_part(const RawPart& raw, const MultipartLimits& limits, std::size_t& consumed) {
  auto disposition = part_header(raw, "content-disposition");
  // Without a content-disposition the parameters stay empty, and the part fails below for having
  // no field name.
  auto params = disposition ? header_params(*disposition) : decltype(header_params("")){};
  auto name = param(params, "name");
  if (!name) return std::unexpected(MultipartError::malformed("part has no field name"));
  UploadPart part{*name, param(params, "filename"), part_header(raw, "content-type"), nullptr};
  if (part.filename) {
    if (auto reason = check_upload_filename(*part.filename))
      return std::unexpected(MultipartError::unsafe_filename(part.field_name, *reason));
  }
  // Guards the unsigned subtraction: with the limit already used up, the room is 0 instead of a
  // huge wrapped value.
  std::size_t room = limits.max_body_bytes > consumed ? limits.max_body_bytes - consumed : 0;
  std::size_t cap = std::min(limits.max_field_bytes, room);
  std::size_t size = raw.data.size();
  if (size > cap) {
    // The field limit is reported first when both are exceeded. With 8 bytes consumed, a body
    // limit of 10 and a field limit of 16, a 12-byte part has room for 2 and passes the field
    // test, so the error says 20 bytes read against 10.
    if (size > limits.max_field_bytes)
      return std::unexpected(MultipartError::field_too_large(part.field_name, limits.max_field_bytes));
    return std::unexpected(MultipartError::body_too_large(saturating_add(consumed, size), limits.max_body_bytes));
  }
  consumed = saturating_add(consumed, size);
  // A part of exactly the threshold size stays in memory.
  if (size > limits.memory_threshold_bytes) {
    auto path = spill_to_temp_file(raw.data);
    if (!path) return std::unexpected(std::move(path.error()));
    // From here the content object owns the file and removes it when destroyed.
    part.content = std::make_shared<const UploadContent>(std::move(*path), size);
  } else {
    part.content = std::make_shared<const UploadContent>(std::string(raw.data));
  }
  return part;
}

}  // namespace

MultipartError::MultipartError(Kind kind, std::string detail) : kind_(kind), message_(message_for(kind, detail)) {}

MultipartError MultipartError::unsafe_filename(std::string field, std::string reason) {
  return {Kind::UnsafeFilename,
          fmt::format("multipart field {} has unsafe filename: {}", truncate_field_name(field), reason)};
}
MultipartError MultipartError::body_too_large(std::uint64_t read, std::uint64_t limit) {
  return {Kind::BodyTooLarge, fmt::format("multipart body too large: read {} bytes, exceeds limit {}", read, limit)};
}
MultipartError MultipartError::field_too_large(std::string field, std::uint64_t limit) {
  return {Kind::FieldTooLarge,
          fmt::format("multipart field {} too large: exceeds per-field limit {}", truncate_field_name(field), limit)};
}
MultipartError MultipartError::too_many_fields(std::uint64_t limit) {
  return {Kind::TooManyFields, fmt::format("multipart body has too many fields: exceeds limit {}", limit)};
}

// A failed spill is the server's own trouble; the other kinds are blamed on the request.
VelderError MultipartError::to_velder_error() const {
  return kind_ == Kind::SpillFailed ? VelderError::internal(message_) : VelderError::invalid_input(message_);
}

// Copying is deleted, so no second object can unlink the same path. The result is ignored, as a
// destructor has nobody to report it to.
UploadContent::~UploadContent() {
  if (const auto* file = std::get_if<SpilledFile>(&data_)) ::unlink(file->path.c_str());
}

std::uint64_t UploadContent::size() const {
  if (const auto* file = std::get_if<SpilledFile>(&data_)) return file->size;
  return std::get<std::string>(data_).size();
}

std::optional<std::string> UploadContent::path() const {
  if (const auto* file = std::get_if<SpilledFile>(&data_)) return file->path;
  return std::nullopt;
}

// Opens the file by path on each call, so it can fail even after `size` and `path` have answered.
Result<std::string, MultipartError> UploadContent::read() const {
  const auto* file = std::get_if<SpilledFile>(&data_);
  if (file == nullptr) return std::get<std::string>(data_);
  std::ifstream in(file->path, std::ios::binary);
  if (!in) return std::unexpected(MultipartError::read_failed("temp file read failed: " + errno_text(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(MultipartError::read_failed("temp file read failed: " + errno_text(errno)));
  return bytes;
}

Result<std::vector<UploadPart>, MultipartError> read_multipart(const Headers& headers, std::string_view body,
                                                                const MultipartLimits& limits) {
  auto boundary = boundary_of(headers);
  if (!boundary) return std::unexpected(MultipartError::invalid_content_type(std::string(kBadBoundary)));
  // The whole body is split before any part is stored, so a malformed tail is refused without a
  // temporary file having been written.
  auto raw_parts = split_parts(body, *boundary);
  if (!raw_parts) return std::unexpected(MultipartError::malformed(std::string(kParseError)));
  std::vector<UploadPart> parts;
  std::size_t consumed = 0;
  for (const RawPart& raw : *raw_parts) {
    // Tested before the part is taken: with a limit of 2, the third part is refused without being
    // checked or spilled.
    if (parts.size() >= limits.max_fields) return std::unexpected(MultipartError::too_many_fields(limits.max_fields));
    auto part = take_part(raw, limits, consumed);
    if (!part) return std::unexpected(std::move(part.error()));
    parts.push_back(std::move(*part));
  }
  return parts;
}

// Only the exact names "." and ".." count as traversal segments; "a..b" is accepted.
std::optional<std::string> check_upload_filename(std::string_view filename) {
  if (filename.empty()) return "empty filename";
  if (filename.find('\0') != std::string_view::npos) return "filename contains NUL byte";
  if (filename.find('/') != std::string_view::npos || filename.find('\\') != std::string_view::npos)
    return "filename contains a path separator";
  if (filename == "." || filename == "..") return "filename is a path-traversal segment";
  return std::nullopt;
}

std::string truncate_field_name(std::string_view name) {
  if (name.size() <= 64) return std::string(name);
  // Backs up while the first byte to be dropped is a UTF-8 continuation byte. With 63 ASCII bytes
  // followed by a two-byte character, byte 64 is its second half, so the cut moves to 63 and the
  // character goes entirely. The suffix adds 14 bytes, so a result has at most 78.
  std::size_t cut = 64;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "\xE2\x80\xA6(truncated)";
}

}  // namespace verided::velder
