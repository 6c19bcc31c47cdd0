// The `multipart/form-data` reader of typed handlers: a collected body becomes its parts in
// body order, within four limits (all fields' bytes, one field's bytes, the number of
// fields, and the size above which a part moves from memory to a temporary file).
//
// A part's content is shared: the in-memory bytes, or a temporary file named
// "verided-velder-upload-XXXXXX" that is removed when the last holder of the content
// releases it. Reading runs to completion on the calling thread; the records are
// immutable once made and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"

namespace verided::velder {

struct MultipartLimits {
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_field_bytes = 16 * 1024 * 1024;
  std::size_t max_fields = 1024;
  std::size_t memory_threshold_bytes = 1024 * 1024;
};

class MultipartError {
 public:
  enum class Kind : std::uint8_t {
    InvalidContentType,
    MalformedBody,
    UnsafeFilename,
    BodyTooLarge,
    FieldTooLarge,
    TooManyFields,
    FieldReadFailed,
    SpillFailed,
  };

  static MultipartError invalid_content_type(std::string detail) { return {Kind::InvalidContentType, std::move(detail)}; }
  static MultipartError malformed(std::string detail) { return {Kind::MalformedBody, std::move(detail)}; }
  static MultipartError unsafe_filename(std::string field, std::string reason);
  static MultipartError body_too_large(std::uint64_t read, std::uint64_t limit);
  static MultipartError field_too_large(std::string field, std::uint64_t limit);
  static MultipartError too_many_fields(std::uint64_t limit);
  static MultipartError read_failed(std::string detail) { return {Kind::FieldReadFailed, std::move(detail)}; }
  static MultipartError spill_failed(std::string detail) { return {Kind::SpillFailed, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // "multipart body too large: read 20 bytes, exceeds limit 10", ...
  const std::string& message() const { return message_; }
  // Invalid input (400) for every kind but a failed spill, which is internal (500).
  VelderError to_velder_error() const;

 private:
  MultipartError(Kind kind, std::string detail);
  Kind kind_;
  std::string message_;
};

// One part's bytes: in memory, or in a temporary file of known size that is deleted when
// this object is destroyed.
class UploadContent {
 public:
  explicit UploadContent(std::string bytes) : data_(std::move(bytes)) {}
  UploadContent(std::string path, std::uint64_t size) : data_(SpilledFile{std::move(path), size}) {}
  ~UploadContent();
  UploadContent(const UploadContent&) = delete;
  UploadContent& operator=(const UploadContent&) = delete;

  // Without touching the file.
  std::uint64_t size() const;
  // The temporary file's path; none for in-memory content.
  std::optional<std::string> path() const;
  // All bytes: a copy of the buffer, or the whole file read anew.
  Result<std::string, MultipartError> read() const;

 private:
  struct SpilledFile {
    std::string path;
    std::uint64_t size;
  };
  std::variant<std::string, SpilledFile> data_;
};

struct UploadPart {
  std::string field_name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::shared_ptr<const UploadContent> content;
};

// Reads `body` as multipart/form-data with the boundary of the headers' content-type.
Result<std::vector<UploadPart>, MultipartError> read_multipart(const Headers& headers, std::string_view body,
                                                                const MultipartLimits& limits);

// Nothing when the upload filename is acceptable, else the reason.
std::optional<std::string> check_upload_filename(std::string_view filename);

// A name of at most 64 bytes unchanged; a longer one cut on a character boundary and
// followed by "…(truncated)".
std::string truncate_field_name(std::string_view name);

}  // namespace verided::velder
