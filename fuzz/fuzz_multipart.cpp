// Fuzzes the multipart/form-data reader. Any body under any content-type must be read or
// refused, never crash, and a body that reads:
//  - stays within the limits: no more fields than allowed, no field and no sum of fields
//    above its limit, every filename one the filename check passes;
//  - keeps each part's bytes, in memory or in a temporary file above the threshold, and
//    removes that file once the part is released;
//  - written again as a form (under a boundary none of its parts holds) reads back to the
//    same fields, filenames, content types and bytes.
//
// Input: the first byte picks the limits; the rest is cut at the first NUL into the
// content-type value and the body.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velder/routing/multipart.hpp"

using namespace verided::velder;

namespace {

[[noreturn]] void fail() { std::abort(); }

MultipartLimits limits_for(std::uint8_t selector) {
  MultipartLimits limits;
  limits.max_fields = 1 + (selector & 0x07);
  limits.max_field_bytes = 16u << ((selector >> 3) & 0x03);
  limits.max_body_bytes = 32u << ((selector >> 5) & 0x03);
  // Spilling is the slow path: only one selector in eight takes it.
  limits.memory_threshold_bytes = (selector & 0x80) != 0 && (selector & 0x03) == 0 ? 8 : 1u << 20;
  return limits;
}

// A quoted parameter value. A name may hold CR LF (unquoted from "\r\\\n"); escaping
// every CR and LF keeps the pair from ending the header line.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A boundary that no part's bytes, name, filename or type contain.
std::string free_boundary(const std::vector<UploadPart>& parts,
                          const std::vector<std::string>& bytes) {
  for (std::size_t n = 0;; ++n) {
    const std::string boundary = "fz" + std::to_string(n);
    bool free = true;
    for (std::size_t i = 0; i < parts.size() && free; ++i) {
      free = bytes[i].find(boundary) == std::string::npos &&
             parts[i].field_name.find(boundary) == std::string::npos &&
             parts[i].filename.value_or("").find(boundary) == std::string::npos &&
             parts[i].content_type.value_or("").find(boundary) == std::string::npos;
    }
    if (free) return boundary;
  }
}

std::string form_body(const std::vector<UploadPart>& parts, const std::vector<std::string>& bytes,
                      const std::string& boundary) {
  std::string body;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    body +=
        "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(parts[i].field_name);
    if (parts[i].filename) body += "; filename=" + quoted(*parts[i].filename);
    body += "\r\n";
    if (parts[i].content_type) body += "Content-Type: " + *parts[i].content_type + "\r\n";
    body += "\r\n" + bytes[i] + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

void check_limits(const std::vector<UploadPart>& parts, const MultipartLimits& limits) {
  if (parts.size() > limits.max_fields) fail();
  std::uint64_t total = 0;
  for (const UploadPart& part : parts) {
    const std::uint64_t size = part.content->size();
    if (size > limits.max_field_bytes) fail();
    total += size;
    if (part.filename && check_upload_filename(*part.filename)) fail();
    if (part.content->path().has_value() != (size > limits.memory_threshold_bytes)) fail();
  }
  if (total > limits.max_body_bytes) fail();
}

std::vector<std::string> contents(const std::vector<UploadPart>& parts) {
  std::vector<std::string> out;
  for (const UploadPart& part : parts) {
    auto bytes = part.content->read();
    if (!bytes || bytes->size() != part.content->size()) fail();
    out.push_back(std::move(*bytes));
  }
  return out;
}

void check_written_again(const std::vector<UploadPart>& parts,
                         const std::vector<std::string>& bytes, const MultipartLimits& limits) {
  const std::string boundary = free_boundary(parts, bytes);
  const Headers headers{{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  auto again = read_multipart(headers, form_body(parts, bytes, boundary), limits);
  if (!again || again->size() != parts.size()) fail();
  const std::vector<std::string> again_bytes = contents(*again);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const UploadPart& a = parts[i];
    const UploadPart& b = (*again)[i];
    if (a.field_name != b.field_name || a.filename != b.filename ||
        a.content_type != b.content_type)
      fail();
    if (again_bytes[i] != bytes[i]) fail();
  }
}

void check_spills_removed(std::vector<UploadPart> parts) {
  std::vector<std::string> paths;
  for (const UploadPart& part : parts)
    if (auto path = part.content->path()) paths.push_back(*path);
  parts.clear();
  for (const std::string& path : paths)
    if (::access(path.c_str(), F_OK) == 0) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const MultipartLimits limits = limits_for(data[0]);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return 0;
  const Headers headers{{"Content-Type", std::string(rest.substr(0, nul))}};
  auto parts = read_multipart(headers, rest.substr(nul + 1), limits);
  if (!parts) return 0;
  check_limits(*parts, limits);
  const std::vector<std::string> bytes = contents(*parts);
  check_written_again(*parts, bytes, limits);
  check_spills_removed(std::move(*parts));
  return 0;
}
