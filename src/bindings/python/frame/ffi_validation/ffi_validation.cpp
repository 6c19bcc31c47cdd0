/*
 * Turns text rules into a `Check` that is either empty or holds one finished message. The public
 * checks other than `reject_nul` first go through `common`, so the parsing after it can rely on
 * non-empty, NUL-free text of bounded length. Parsing works on views into the caller's text and
 * stops at the first broken rule, so the order of the tests decides which message is seen. Both
 * origin checks share `check_origin` and differ only in how a refused scheme is spelled.
 */
#include "bindings/python/frame/ffi_validation/ffi_validation.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::py::ffi_validation {

namespace {

// Both limits are compared with `size()`, so they count bytes, not characters: 1024 bytes pass,
// 1025 are refused.
constexpr std::size_t kMaxInput = 1024;
constexpr std::size_t kMaxHost = 253;

Check refuse(std::string message) { return unexpected(std::move(message)); }

// Empty, NUL and length rules shared by every check; `empty_message` is the first rule's.
Check common(std::string_view field, std::string_view value, std::string_view empty_message) {
  if (value.empty()) return refuse(fmt::format("{}: {}", field, empty_message));
  if (auto nul = reject_nul(field, value); !nul) return nul;
  if (value.size() > kMaxInput)
    return refuse(fmt::format("{}: input exceeds {}-char limit (len={})", field, kMaxInput, value.size()));
  return {};
}

// Explicit ranges keep the locale out of the answer; bytes of a multi-byte UTF-8 character match
// neither helper.
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// How a refused scheme is named in the message: in its quoted debug form (CSRF origins)
// or as written (CORS origins).
enum class SchemeText { Quoted, Plain };

Check scheme_not_allowed(std::string_view scheme, SchemeText form) {
  return refuse(fmt::format("origin: scheme {} is not allowed (only http/https)",
                            form == SchemeText::Quoted ? core::text_forms::string_debug(scheme) : std::string(scheme)));
}

Check check_origin(std::string_view value, SchemeText form) {
  if (auto c = common("origin", value, "must not be empty"); !c) return c;
  if (value == "*") return {};
  if (std::size_t sep = value.find("://"); sep != std::string_view::npos) {
    std::string_view scheme = value.substr(0, sep);
    // Compared exactly, so `HTTP` is refused as well.
    if (scheme != "http" && scheme != "https") return scheme_not_allowed(scheme, form);
    std::string_view rest = value.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty()) return refuse("origin: host portion is empty");
    std::string_view host = authority.substr(0, authority.find(':'));
    if (host.size() > kMaxHost) return refuse("origin: host exceeds DNS limit of 253 chars");
    return {};
  }
  std::size_t colon = value.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view prefix = value.substr(0, colon);
    bool scheme_like = ascii_alpha(prefix.front());
    for (char c : prefix)
      if (!(ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) scheme_like = false;
    if (scheme_like) return scheme_not_allowed(prefix, form);
  }
  return refuse("origin: must be 'http://...' or 'https://...' (or '*')");
}

}  // namespace

Check reject_nul(std::string_view field, std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    return refuse(fmt::format("{}: input contains NUL byte (rejected)", field));
  return {};
}

Check validate_bind_address(std::string_view value) {
  constexpr std::string_view field = "bind address";
  if (auto c = common(field, value, "must not be empty"); !c) return c;
  std::string_view host, port;
  if (value.front() == '[') {
    // For `[::1]:8080`, `close` is 4, the host is `::1`, the colon is at 5 and the port starts at
    // 6.
    std::size_t close = value.find(']', 1);
    if (close == std::string_view::npos) return refuse("bind address: IPv6 literal missing closing ']'");
    host = value.substr(1, close - 1);
    if (close + 1 >= value.size() || value[close + 1] != ':')
      return refuse("bind address: IPv6 literal missing ':port' suffix");
    port = value.substr(close + 2);
  } else {
    // Splitting at the last colon leaves any earlier one in the host: `::1:8080` yields the host
    // `::1`, which is refused below.
    std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return refuse("bind address: missing ':port' separator");
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
    if (!host.empty() && host.find(':') != std::string_view::npos)
      return refuse("bind address: unbracketed IPv6 literals are ambiguous; use '[ipv6]:port' form");
  }
  if (host.empty()) return refuse("bind address: host portion is empty");
  if (host.size() > kMaxHost)
    return refuse(fmt::format("bind address: host exceeds DNS limit of 253 chars (len={})", host.size()));
  if (host.find('%') != std::string_view::npos)
    return refuse("bind address: IPv6 zone-ids ('%scope') are not supported");

  std::string_view digits = port;
  // One leading plus sign is accepted, so `+80` reads as 80.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t number = 0;
  bool readable = !digits.empty();
  for (char c : digits) {
    if (!ascii_digit(c)) {
      readable = false;
      break;
    }
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Stopping here keeps the 64-bit sum from wrapping on long digit strings. It also picks the
    // message: 70000 is reported as exceeding 65535, 4294967296 as not a valid integer.
    if (number > 0xFFFFFFFFull) {
      readable = false;
      break;
    }
  }
  if (!readable) return refuse("bind address: port is not a valid u16 integer");
  if (number == 0) return refuse("bind address: port 0 is out of range (must be 1..=65535)");
  if (number > 65535) return refuse(fmt::format("bind address: port {} exceeds u16 max of 65535", number));
  return {};
}

Check validate_origin(std::string_view value) { return check_origin(value, SchemeText::Quoted); }

Check validate_origin_url(std::string_view value) { return check_origin(value, SchemeText::Plain); }

// `field` comes from the caller and prefixes each message, so one check serves differently named
// arguments.
Check validate_dtr_address(std::string_view field, std::string_view value) {
  if (auto c = common(field, value, "D/T/R address must not be empty"); !c) return c;
  for (char c : value) {
    if (!(ascii_alpha(c) || ascii_digit(c) || c == '_' || c == ':' || c == '.' || c == '/' || c == '-'))
      return refuse(fmt::format(
          "{}: D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]", field));
  }
  return {};
}

}  // namespace verided::py::ffi_validation
