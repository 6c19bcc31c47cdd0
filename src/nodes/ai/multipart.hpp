// MultipartForm: a multipart/form-data body written in memory. Text fields and file parts
// go out in the order they are added, each opened by the boundary line and a
// Content-Disposition header (and a Content-Type header for a file), and the body ends with
// the closing delimiter. Names and file names are written inside quotes with '"', CR and LF
// percent-encoded, so no value can break the framing. A plain value, used by one thread at
// a time.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::nodes::ai {

struct MultipartError {
  std::string message;
};

class MultipartForm {
 public:
  // A fresh random boundary, unlikely to occur in any content.
  MultipartForm();
  // A given boundary (1 to 70 characters, not checked here).
  explicit MultipartForm(std::string boundary);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary={boundary}".
  std::string content_type() const;

  void add_text(std::string_view name, std::string_view value);
  // A content type that is not "type/subtype" (RFC 9110 tokens, optional parameters) is
  // refused and the form is left unchanged.
  Result<void, MultipartError> add_file(std::string_view name, std::string_view file_name,
                                        std::string_view content_type, std::string_view bytes);

  // The whole body with the closing delimiter; the form is spent.
  std::string finish() &&;

 private:
  void open_part(std::string_view name);

  std::string boundary_;
  std::string body_;
};

}  // namespace verided::nodes::ai
