// Fuzzes the parsing of database URLs into connect options. Any text must parse or be
// refused, never crash. A password written into the URL, in its user information or as the
// "password" query parameter, never appears in the error text, raw or percent-decoded; what
// counts as the password is what the URL's grammar reads as one.
//
// Input: the first byte picks the scheme and where the password goes; the bytes up to the
// first NUL are the password, the rest completes the URL.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sql/connect_options.hpp"
#include "url/percent_encoding.hpp"

using verided::sql::ConnectOptions;

namespace {

[[noreturn]] void fail() { std::abort(); }

// Shorter texts turn up in fixed messages by chance.
constexpr std::size_t kMinSecret = 8;

constexpr std::array<std::string_view, 6> kSchemes = {"postgres", "postgresql", "mysql",
                                                      "mariadb", "sqlite", "PostgreS"};

std::string error_text(std::string_view url) {
  auto parsed = ConnectOptions::parse(url);
  if (parsed) return {};
  return parsed.error().display_text() + "\n" + parsed.error().debug_text();
}

std::string with_password(std::uint8_t selector, std::string_view scheme, std::string_view password,
                          std::string_view rest) {
  std::string url(scheme);
  if (selector & 0x80) {
    url += "://user:";
    url += password;
    url += '@';
    url += rest;
  } else {
    url += "://";
    url += rest;
    url += (rest.find('?') == std::string_view::npos) ? "?password=" : "&password=";
    url += password;
  }
  return url;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The rest of the URL may spell the secret itself, raw or once decoded as a query is.
bool spelled_by(std::string_view rest, std::string_view secret) {
  std::string form(rest);
  std::replace(form.begin(), form.end(), '+', ' ');
  return contains(rest, secret) || contains(verided::url::percent_decode(rest), secret) ||
         contains(verided::url::percent_decode(form), secret);
}

// The part of the planted text that the URL reads as its password (RFC 3986). In the user
// information, none when the text holds a "/", "?" or "#": the authority ends there, so there
// is no user information and the rest is path, query or fragment text, which an error may
// quote. As the query value, the text up to its first "&" (the next parameter) or "#".
std::string_view password_as_read(std::uint8_t selector, std::string_view planted) {
  if (selector & 0x80) return planted.find_first_of("/?#") == std::string_view::npos ? planted : std::string_view{};
  return planted.substr(0, planted.find_first_of("&#"));
}

// The secret leaks when the error shows it, unless the same error shows it with a neutral
// password too (it then comes from the rest of the URL or from a fixed message).
void check_secret(std::string_view secret, std::string_view leaked, std::string_view neutral,
                  std::string_view rest) {
  if (secret.size() < kMinSecret || spelled_by(rest, secret)) return;
  if (!contains(leaked, secret) || contains(neutral, secret)) return;
  std::fprintf(stderr, "password shown\n  error: %.*s\n", static_cast<int>(leaked.size()), leaked.data());
  fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ConnectOptions::parse(text);
  if (size < 2) return 0;

  const std::uint8_t selector = data[0];
  const std::string_view body = text.substr(1);
  const std::size_t nul = body.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view password = body.substr(0, nul);
  const std::string_view rest = body.substr(nul + 1);
  const std::string_view scheme = kSchemes[(selector & 0x7f) % kSchemes.size()];

  const std::string leaked = error_text(with_password(selector, scheme, password, rest));
  if (leaked.empty()) return 0;
  const std::string neutral = error_text(with_password(selector, scheme, "pw", rest));
  const std::string_view secret = password_as_read(selector, password);
  check_secret(secret, leaked, neutral, rest);
  check_secret(verided::url::percent_decode(secret), leaked, neutral, rest);
  return 0;
}
