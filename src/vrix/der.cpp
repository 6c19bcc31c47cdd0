/*
 * Splits DER input into elements, converts the contents of a few types and builds encodings.
 * Reader::next does the bounds and length checks, and the other element readers go through it, so
 * the returned views lie inside the input; they point into the caller's buffer and must not
 * outlive it. check_der runs a Reader at each nesting level, while encode puts the tag and length
 * on everything the writers produce.
 */
#include "vrix/der.hpp"

#include <algorithm>
#include <charconv>

#include "core/result_try.hpp"

namespace verided::vrix::der {

namespace {

std::string der_hex_tag(std::uint8_t t) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[t >> 4] + kDigits[t & 15];
}

bool der_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int der_number(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t der_days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// m must be 1 to 12, as it indexes the table. Centuries are leap years only when divisible by 400:
// 2000 is one, 2100 is not.
unsigned der_days_in_month(int y, int m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Below 128 the length is one byte; otherwise a count byte with the top bit set precedes the
// big-endian length without leading zeros. 127 gives 7f, 300 gives 82 01 2c.
void der_append_length(std::string& out, std::size_t n) {
  if (n < 0x80) {
    out += static_cast<char>(n);
    return;
  }
  std::string bytes;
  for (std::size_t v = n; v > 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
  out += static_cast<char>(0x80 | bytes.size());
  out += bytes;
}

}  // namespace

std::optional<std::uint8_t> Reader::peek_tag() const {
  if (at_end()) return std::nullopt;
  return static_cast<std::uint8_t>(data_[pos_]);
}

// Reads tag, length and content at pos_. An error can leave pos_ in the middle of the element, so
// a Reader should not be read further after a failure.
Result<Element, std::string> Reader::next() {
  if (at_end()) return unexpected(std::string("unexpected end of input"));
  const std::size_t start = pos_;
  const auto t = static_cast<std::uint8_t>(data_[pos_++]);
  if ((t & 0x1f) == 0x1f) return unexpected("unsupported high tag number at offset " + std::to_string(start));
  if (at_end()) return unexpected("truncated length at offset " + std::to_string(pos_));
  const auto first = static_cast<std::uint8_t>(data_[pos_++]);
  std::size_t length = first;
  if (first == 0x80) return unexpected("indefinite length at offset " + std::to_string(pos_ - 1));
  if (first > 0x80) {
    const std::size_t count = first & 0x7f;
    if (count > 4) return unexpected("length too large at offset " + std::to_string(pos_ - 1));
    if (data_.size() - pos_ < count) return unexpected("truncated length at offset " + std::to_string(pos_));
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    // The long form is accepted only when needed: 81 7f is refused because 127 fits the short
    // form, 82 00 c8 because of its leading zero byte.
    if (static_cast<std::uint8_t>(data_[pos_ - count]) == 0 || length < 0x80) {
      return unexpected("non-minimal length at offset " + std::to_string(pos_ - count - 1));
    }
  }
  if (data_.size() - pos_ < length) {
    return unexpected("element at offset " + std::to_string(start) + " runs past the end of its input");
  }
  Element e{t, data_.substr(pos_, length), data_.substr(start, pos_ + length - start)};
  pos_ += length;
  return e;
}

Result<Element, std::string> Reader::expect(std::uint8_t expected) {
  const std::size_t at = pos_;
  auto e = next();
  if (!e) return e;
  if (e->tag != expected) {
    return unexpected("expected tag " + der_hex_tag(expected) + " at offset " + std::to_string(at) + ", found " +
                      der_hex_tag(e->tag));
  }
  return e;
}

Result<std::optional<Element>, std::string> Reader::optional(std::uint8_t wanted) {
  // At the end of input peek_tag() is empty and so unequal to wanted, which makes an absent
  // trailing field come back as nothing. A matching tag on a malformed element is still an error.
  if (peek_tag() != wanted) return std::optional<Element>();
  VERIDED_TRY(e, next());
  return std::optional<Element>(*e);
}

Result<void, std::string> Reader::finish(std::string_view what) const {
  if (!at_end()) {
    return unexpected(std::to_string(data_.size() - pos_) + " unexpected trailing bytes after " + std::string(what));
  }
  return {};
}

Result<Element, std::string> read_single(std::string_view data, std::uint8_t expected) {
  Reader r(data);
  auto e = r.expect(expected);
  if (!e) return e;
  if (auto done = r.finish("the outer element"); !done) return unexpected(done.error());
  return e;
}

// Each arc is in base 128, most significant group first, with the top bit set on all its bytes but
// the last; fresh is true between arcs. 2a 86 48 gives 42, then 6 * 128 + 72 = 840, so the text is
// 1.2.840.
Result<std::string, std::string> oid_text(std::string_view content) {
  if (content.empty()) return unexpected(std::string("empty object identifier"));
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  bool fresh = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(content[i]);
    if (fresh && b == 0x80) return unexpected(std::string("non-minimal object identifier arc"));
    fresh = false;
    if (value > (UINT64_MAX >> 7)) return unexpected(std::string("object identifier arc too large"));
    value = (value << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      // The first value packs two arcs as 40 * top + second, and only under top 2 may the second
      // exceed 39: 42 is 1.2, 120 is 2.40.
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
    fresh = true;
  }
  if (!fresh) return unexpected(std::string("truncated object identifier"));
  return out;
}

Result<void, std::string> check_integer(std::string_view content) {
  if (content.empty()) return unexpected(std::string("empty integer"));
  if (content.size() > 1) {
    const auto a = static_cast<std::uint8_t>(content[0]);
    const auto b = static_cast<std::uint8_t>(content[1]);
    // A first byte that only repeats the sign bit of the second is redundant: 00 7f is refused,
    // but 00 80 (128) needs its zero; ff 80 is refused, but ff 7f (-129) stands.
    if ((a == 0x00 && !(b & 0x80)) || (a == 0xff && (b & 0x80))) return unexpected(std::string("non-minimal integer"));
  }
  return {};
}

Result<std::uint64_t, std::string> integer_u64(std::string_view content) {
  if (auto ok = check_integer(content); !ok) return unexpected(ok.error());
  if (static_cast<std::uint8_t>(content[0]) & 0x80) return unexpected(std::string("negative integer"));
  // The sign byte goes before the size test, since values from 2^63 up take nine bytes. A lone
  // zero byte leaves empty content, and the loop yields 0.
  if (content[0] == 0) content.remove_prefix(1);
  if (content.size() > 8) return unexpected(std::string("integer does not fit 64 bits"));
  std::uint64_t v = 0;
  for (char c : content) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

Result<bool, std::string> boolean(std::string_view content) {
  if (content.size() != 1) return unexpected(std::string("boolean must be one byte"));
  const auto b = static_cast<std::uint8_t>(content[0]);
  if (b != 0x00 && b != 0xff) return unexpected(std::string("boolean must be 0x00 or 0xff"));
  return b == 0xff;
}

Result<std::int64_t, std::string> generalized_time(std::string_view s) {
  if (s.size() != 15 || s.back() != 'Z' || !der_digits(s.substr(0, 14))) {
    return unexpected("GeneralizedTime must be YYYYMMDDHHMMSSZ, got " + std::to_string(s.size()) + " bytes");
  }
  const int y = der_number(s.substr(0, 4));
  const int mo = der_number(s.substr(4, 2));
  const int d = der_number(s.substr(6, 2));
  const int h = der_number(s.substr(8, 2));
  const int mi = der_number(s.substr(10, 2));
  const int se = der_number(s.substr(12, 2));
  // The month is tested before the day, so der_days_in_month gets a valid index. A leap second
  // written as 60 is refused.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > der_days_in_month(y, mo) || h > 23 ||
      mi > 59 || se > 59) {
    return unexpected(std::string("GeneralizedTime out of range"));
  }
  // 19700102000001Z gives 1 * 86400 + 1 = 86401.
  return der_days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se;
}

namespace {

// Bounds the recursion of check_der_element, so that deeply nested input cannot exhaust the stack.
// The outermost element has depth 0.
constexpr std::size_t kMaxDerNesting = 64;

bool der_encoding_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<std::uint8_t>(x) < static_cast<std::uint8_t>(y);
  });
}

Result<void, std::string> check_der_element(const Element& e, std::size_t depth) {
  if (depth > kMaxDerNesting) return unexpected(std::string("elements nested too deeply"));
  if ((e.tag & 0x20) == 0) {
    if (e.tag == tag::kInteger) return check_integer(e.content);
    if (e.tag == tag::kBoolean) {
      if (auto b = boolean(e.content); !b) return unexpected(b.error());
    } else if (e.tag == tag::kOid) {
      if (auto text = oid_text(e.content); !text) return unexpected(text.error());
    }
    return {};
  }
  Reader r(e.content);
  std::string_view previous;
  while (!r.at_end()) {
    auto child = r.next();
    if (!child) return unexpected(child.error());
    if (auto ok = check_der_element(*child, depth + 1); !ok) return ok;
    // Equal neighbours are accepted; only a smaller encoding after a larger one fails, such as 02
    // 01 03 after 02 01 05. previous is empty only for the first child.
    if (e.tag == tag::kSet && !previous.empty() && der_encoding_less(child->encoded, previous))
      return unexpected(std::string("SET elements are not in DER order"));
    previous = child->encoded;
  }
  return {};
}

}  // namespace

Result<void, std::string> check_der(std::string_view data) {
  if (data.empty()) return unexpected(std::string("unexpected end of input"));
  auto e = read_single(data, static_cast<std::uint8_t>(data[0]));
  if (!e) return unexpected(e.error());
  return check_der_element(*e, 0);
}

std::string encode(std::uint8_t t, std::string_view content) {
  std::string out;
  out.reserve(content.size() + 6);
  out += static_cast<char>(t);
  der_append_length(out, content.size());
  out += content;
  return out;
}

std::string encode_u64(std::uint64_t value) {
  std::string content;
  for (std::uint64_t v = value; v > 0; v >>= 8) content.insert(content.begin(), static_cast<char>(v & 0xff));
  // Zero needs one content byte, and a set top bit needs a zero in front to stay positive: 0 gives
  // 02 01 00, 128 gives 02 02 00 80.
  if (content.empty() || (static_cast<std::uint8_t>(content[0]) & 0x80)) content.insert(content.begin(), '\0');
  return encode(tag::kInteger, content);
}

Result<std::string, std::string> encode_oid(std::string_view dotted, std::size_t max_content) {
  std::vector<std::uint64_t> arcs;
  std::size_t start = 0;
  // The <= lets the loop run once more after a trailing dot, so "1.2." yields an empty part and is
  // refused, as is empty text.
  while (start <= dotted.size()) {
    const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
    const std::string_view part = dotted.substr(start, dot - start);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || p != part.data() + part.size()) {
      return unexpected("invalid object identifier \"" + std::string(dotted) + "\"");
    }
    arcs.push_back(v);
    start = dot + 1;
  }
  // The last bound keeps arcs[0] * 40 + arcs[1] from wrapping, and the count test comes first
  // because the others index two arcs.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39) || arcs[1] > UINT64_MAX - 80) {
    return unexpected("invalid object identifier \"" + std::string(dotted) + "\"");
  }
  std::string content;
  auto put = [&content](std::uint64_t v) {
    std::string bytes(1, static_cast<char>(v & 0x7f));
    for (v >>= 7; v > 0; v >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    content += bytes;
  };
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  if (content.size() > max_content) {
    return unexpected("object identifier has " + std::to_string(content.size()) + " content bytes, more than " +
                      std::to_string(max_content));
  }
  return encode(tag::kOid, content);
}

std::string encode_set_of(std::vector<std::string> encoded_elements) {
  // Bytes are compared unsigned, since plain char may be signed and would then put 80 before 00.
  // This is the order check_der_element requires of a SET; duplicates are kept.
  std::sort(encoded_elements.begin(), encoded_elements.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<std::uint8_t>(x) < static_cast<std::uint8_t>(y);
    });
  });
  std::string content;
  for (const auto& e : encoded_elements) content += e;
  return encode(tag::kSet, content);
}

}  // namespace verided::vrix::der
