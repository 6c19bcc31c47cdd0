/*
 * Percent-encodes bytes according to the chosen EncodeSet and decodes them again. Both directions
 * work on bytes, not characters, so decoded output may hold NUL or invalid UTF-8 and callers must
 * check it.
 */
#include "url/percent_encoding.hpp"

#include <algorithm>
#include <string_view>

#include "core/utf8.hpp"

namespace verided::url {

namespace {


bool contains(std::string_view chars, unsigned char b) {
  return chars.find(static_cast<char>(b)) != std::string_view::npos;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Control and non-ASCII bytes are encoded in every set, so the lists below name only printable
  // ASCII. '%' is listed just for Component and FormUrlencoded; the other sets leave existing
  // escapes alone.
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return contains(" \"<>`", b);
    case EncodeSet::Query:
      return contains(" \"#<>", b);
    case EncodeSet::SpecialQuery:
      return contains(" \"#<>'", b);
    case EncodeSet::Path:
      return contains(" \"#<>?^`{}", b);
    case EncodeSet::Userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", b);
    case EncodeSet::Component:
      return contains(" \"#<>?^`{}/:;=@[\\]|$%&+,", b);
    case EncodeSet::FormUrlencoded:
      return contains(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~", b);
  }
  return true;
}

// `input` must not view into `out`, which may reallocate as it grows.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : input) {
    auto b = static_cast<unsigned char>(ch);
    if (in_encode_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && core::utf8::hex_digit_value(input[i + 1]) >= 0 &&
        core::utf8::hex_digit_value(input[i + 2]) >= 0) {
      out += static_cast<char>(core::utf8::hex_digit_value(input[i + 1]) * 16 + core::utf8::hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      // A '%' without two hex digits after it is kept as written, so "100%" comes through
      // unchanged.
      out += input[i];
    }
  }
  return out;
}

std::string form_decode(std::string_view input) {
  std::string spaced(input);
  // Must come before decoding, so that an escaped plus survives: "a+b%2Bc" gives "a b+c".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

}  // namespace verided::url
