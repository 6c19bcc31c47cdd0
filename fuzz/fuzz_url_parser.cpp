// Fuzzes the URL parser, alone and against a few bases. Any text must parse or be refused,
// never crash; the serialised form of a parsed URL parses again to the same URL: the same
// serialisation and the same components.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

using verided::url::Url;

namespace {

[[noreturn]] void fail() { std::abort(); }

bool same_components(const Url& a, const Url& b) {
  return a.href() == b.href() && a.scheme() == b.scheme() && a.username() == b.username() &&
         a.password() == b.password() && a.hostname() == b.hostname() && a.port() == b.port() &&
         a.has_opaque_path() == b.has_opaque_path() && a.path() == b.path() &&
         a.path_segments() == b.path_segments() && a.query() == b.query() &&
         a.fragment() == b.fragment();
}

void check(std::string_view text, const Url* base) {
  auto first = Url::parse(text, base);
  if (!first) return;
  auto again = Url::parse(first->href());
  if (!again || !same_components(*first, *again)) fail();
  if (first->href_without_fragment().size() > first->href().size()) fail();
}

// The bases are constants that must parse; a failure here is a fault of its own.
Url base(std::string_view text) {
  auto parsed = Url::parse(text);
  if (!parsed) fail();
  return *parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Url http = base("https://user:pw@example.com:8443/a/b/c?q=1#f");
  static const Url file = base("file:///C:/dir/file.txt");
  static const Url opaque = base("mailto:someone@example.com");
  static const Url other = base("db://host/x/y");
  check(text, nullptr);
  check(text, &http);
  check(text, &file);
  check(text, &opaque);
  check(text, &other);
  return 0;
}
