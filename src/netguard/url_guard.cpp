/*
 * Runs a URL through an ordered chain of tests and returns the first refusal, or nothing when all
 * pass. Both public functions share that chain and differ in one flag, which is handed to the
 * private-address test and switches the localhost-name test off. Metadata markers are looked for
 * twice, in the raw text and in the parsed form.
 */
#include "netguard/url_guard.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "netguard/address.hpp"
#include "url/url.hpp"

namespace verided::netguard::url_guard {

namespace {

// Only the text is lower-cased, so a marker containing a capital letter would match nothing.
bool names_metadata_service(std::string_view url) {
  std::string lower(url);
  for (char& c : lower) c = core::ascii_lower(c);
  for (std::string_view marker : kMetadataMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> check(std::string_view text, bool local) {
  // Coming before the parse, this gives unparseable text that holds a marker the metadata refusal,
  // not "invalid URL".
  if (names_metadata_service(text)) return std::string("URL points to cloud metadata endpoint");
  auto parsed = url::Url::parse(text);
  if (!parsed) return fmt::format("invalid URL: {}", url::message(parsed.error()));
  // The parser maps look-alike spellings (full-width letters, ideographic full stops) onto
  // the plain host, so the URL as it will be used is judged too.
  if (names_metadata_service(parsed->href())) return std::string("URL points to cloud metadata endpoint");
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    return fmt::format("unsupported URL scheme '{}': only http and https are allowed", scheme);
  }
  const auto& host = parsed->host();
  if (!host || host->kind() == url::HostKind::Empty) return std::string("URL has no host");
  if (const HostAddress address = host_ip(*host)) {
    if (is_private_ip(*address, local)) return std::string("URL points to private network");
  } else if (!local && is_localhost_name(host->serialize())) {
    return std::string("URL points to private network");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_endpoint(std::string_view url) { return check(url, false); }

std::optional<std::string> check_local_endpoint(std::string_view url) { return check(url, true); }

}  // namespace verided::netguard::url_guard
