/*
 * Turns the host text of a URL into a Host value. parse_host takes one of three paths: bracketed
 * text goes to parse_ipv6, an opaque host is checked and percent-encoded, and other text is
 * percent-decoded, mapped by domain_to_ascii, checked for forbidden bytes, then read as IPv4 or
 * kept as a domain. The order on that last path matters, since decoding and mapping can both
 * produce the characters that the later checks look for. Failures come back as a ParseError.
 */
#include "url/host.hpp"

#include <array>
#include <optional>

#include "url/idna.hpp"
#include "url/percent_encoding.hpp"
#include "core/utf8.hpp"

namespace verided::url {

namespace {

bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00: case 0x09: case 0x0a: case 0x0d: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// After decoding, a '%' can only be a leftover: "%2541" is decoded once to "%41" and is refused
// here. Opaque hosts use the shorter list, so their escapes pass.
bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b <= 0x1f || b == '%' || b == 0x7f;
}

// Numbers beyond 32 bits only need to compare as too large.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

// One part of an IPv4 host: decimal, "0x" hex or "0" octal; "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping on each digit keeps the next multiplication within 64 bits however long the input
    // is, and the clamped value still fails the caller's limit of at most 2^32.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

// The input without one trailing dot: the IPv4 rules ignore an empty last part.
std::string_view without_trailing_dot(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  return input;
}

bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  const std::string_view rest = without_trailing_dot(input);
  const std::size_t dot = rest.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

}  // namespace

// The factories set only the fields of their kind and leave the others at their defaults, which
// the defaulted operator== relies on because it compares every field.
Host Host::domain(std::string ascii_domain) {
  Host h;
  h.kind_ = HostKind::Domain;
  h.text_ = std::move(ascii_domain);
  return h;
}

Host Host::ipv4(Ipv4Address address) {
  Host h;
  h.kind_ = HostKind::Ipv4;
  h.ipv4_ = address;
  return h;
}

Host Host::ipv6(Ipv6Address address) {
  Host h;
  h.kind_ = HostKind::Ipv6;
  h.ipv6_ = address;
  return h;
}

Host Host::opaque(std::string encoded) {
  Host h;
  h.kind_ = HostKind::Opaque;
  h.text_ = std::move(encoded);
  return h;
}

Host Host::empty() { return Host(); }

std::string Host::serialize() const {
  switch (kind_) {
    case HostKind::Ipv4:
      return ipv4_.to_string();
    case HostKind::Ipv6:
      return "[" + serialize_ipv6_compressed(ipv6_) + "]";
    case HostKind::Domain:
    case HostKind::Opaque:
    case HostKind::Empty:
      break;
  }
  return text_;
}

Result<Ipv4Address, ParseError> parse_ipv4_url_form(std::string_view input) {
  input = without_trailing_dot(input);
  // An address has at most four dot-separated parts.
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = input.find('.', start);
    // Tested before the part is stored, so a fifth part is an error and not a write past the
    // array.
    if (count == numbers.size()) return unexpected(ParseError::InvalidIpv4Address);
    auto n = parse_ipv4_number(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!n) return unexpected(ParseError::InvalidIpv4Address);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return unexpected(ParseError::InvalidIpv4Address);
  }
  // The last part fills all the bytes the earlier parts leave: one part may reach 2^32 - 1, four
  // parts leave it 255. For "127.1" the limit is 2^24, and 1 + (127 << 24) gives 0x7f000001.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return unexpected(ParseError::InvalidIpv4Address);
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return Ipv4Address{static_cast<std::uint32_t>(ipv4)};
}

Result<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return unexpected(ParseError::InvalidIpv6Address);
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return unexpected(ParseError::InvalidIpv6Address);
    return Host::ipv6(*address);
  }
  if (is_opaque) {
    if (input.empty()) return Host::empty();
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
        return unexpected(ParseError::InvalidDomainCharacter);
      }
    }
    // The C0Control set does not hold '%', so escapes already in the input are not encoded a
    // second time.
    return Host::opaque(percent_encode(input, EncodeSet::C0Control));
  }
  if (input.empty()) return unexpected(ParseError::EmptyHost);
  std::string domain = percent_decode(input);
  if (!core::utf8::is_valid(domain)) domain = core::utf8::replace_invalid(domain);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return unexpected(ParseError::IdnaError);
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return unexpected(ParseError::InvalidDomainCharacter);
    }
  }
  // Runs on the mapped name because IDNA turns full-width digits into ASCII ones, and such a host
  // must become an address too.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4_url_form(*ascii);
    if (!address) return unexpected(address.error());
    return Host::ipv4(*address);
  }
  return Host::domain(std::move(*ascii));
}

}  // namespace verided::url
