// The record layer of binary workbooks (xlsb): BIFF12 records, each a variable-length type
// and size followed by its payload, and the little-endian fields inside them. Exposed for
// the reader and for tests that write such records. Plain functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verided::formats::sheets::xlsb {

struct Record {
  std::uint32_t type;
  std::string_view payload;
};

// Reads the record at `offset` and moves past it; nullopt at the end or on a truncated record
// (`truncated` tells which).
std::optional<Record> next_record(std::string_view data, std::size_t& offset, bool& truncated);

// Writes one record (the type and size in their variable-length forms).
std::string encode_record(std::uint32_t type, std::string_view payload);

// A cursor over a payload's fields; reading past the end sets `failed`.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  double f64();
  // XLWideString: a 32-bit count of UTF-16 units, then the units; returned as UTF-8.
  std::string wide_string();
  // XLNullableWideString: as above, with 0xFFFFFFFF for no string.
  std::optional<std::string> nullable_wide_string();
  bool failed() const { return failed_; }

 private:
  std::string_view take(std::size_t n);
  std::string_view data_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// UTF-16LE bytes to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace verided::formats::sheets::xlsb
