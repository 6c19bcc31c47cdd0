// A strict DER (X.690) reader and a writer, for the CMS, time-stamping and X.509 structures
// the trust protocol reads. The reader accepts only definite, minimally encoded lengths and
// low tag numbers, and every element's bytes must lie inside its parent; readers of whole
// structures insist that all input is consumed. Errors are short descriptions of the fault.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace verided::vrix::der {

namespace tag {
inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kUtf8String = 0x0c;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// [n] constructed and [n] primitive, context-specific.
constexpr std::uint8_t context(std::uint8_t n, bool constructed = true) {
  return static_cast<std::uint8_t>(0x80 | (constructed ? 0x20 : 0) | n);
}
}  // namespace tag

struct Element {
  std::uint8_t tag = 0;
  std::string_view content;
  std::string_view encoded;  // tag, length and content
};

// Reads the elements of one content (or a whole input) in order.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool at_end() const { return pos_ >= data_.size(); }
  // The tag of the next element, if any.
  std::optional<std::uint8_t> peek_tag() const;
  Result<Element, std::string> next();
  // The next element, which must carry `expected`.
  Result<Element, std::string> expect(std::uint8_t expected);
  // The next element when it carries `wanted`; nothing (and nothing consumed) otherwise.
  Result<std::optional<Element>, std::string> optional(std::uint8_t wanted);
  // Fails unless every byte was read.
  Result<void, std::string> finish(std::string_view what) const;

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// One element spanning all of `data`.
Result<Element, std::string> read_single(std::string_view data, std::uint8_t expected);

// Dotted decimal ("1.2.840.113549.1.7.2") from an OBJECT IDENTIFIER's content.
Result<std::string, std::string> oid_text(std::string_view content);
// A non-negative INTEGER that fits 64 bits.
Result<std::uint64_t, std::string> integer_u64(std::string_view content);
// Any INTEGER's content checked for minimal encoding.
Result<void, std::string> check_integer(std::string_view content);
Result<bool, std::string> boolean(std::string_view content);
// GeneralizedTime of exactly YYYYMMDDHHMMSSZ, years 1970 to 9999: seconds since the epoch.
Result<std::int64_t, std::string> generalized_time(std::string_view content);

// Whether the one element spanning `data` is DER throughout, for structures read only in
// part: every constructed content reads as elements (nested at most 64 deep), INTEGERs are
// minimal, BOOLEANs 0x00 or 0xff, OBJECT IDENTIFIERs well formed, and the elements of
// every SET are in DER order.
Result<void, std::string> check_der(std::string_view data);

// ---- writing ----

std::string encode(std::uint8_t tag, std::string_view content);
std::string encode_u64(std::uint64_t value);
// Refuses a malformed dotted text or one of more than `max_content` content bytes.
Result<std::string, std::string> encode_oid(std::string_view dotted, std::size_t max_content = 39);
// SET OF: the encoded elements sorted as DER orders them.
std::string encode_set_of(std::vector<std::string> encoded_elements);

}  // namespace verided::vrix::der
