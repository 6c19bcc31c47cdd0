// The endpoint check a caller-chosen base URL must pass before anything is sent to it:
// no cloud-metadata target, a parseable http or https URL with a host, and no private,
// loopback or link-local IP literal or loopback host name. It resolves nothing and sends
// nothing, so it judges the text alone; the guarded clients still judge every resolved
// address and redirect. Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace verided::netguard::url_guard {

// Cloud metadata services, matched anywhere in a lower-cased endpoint text so that no
// spelling of the URL (user information, port, path tricks) gets one through: the Google
// Cloud metadata host's first two labels, the generic internal metadata name, the Alibaba
// Cloud instance metadata address, and the IPv4-mapped IPv6 form of 169.254.0.0/16.
inline constexpr std::array<std::string_view, 4> kMetadataMarkers = {
    "metadata.google.",
    "metadata.internal",
    "100.100.100.200",
    "[::ffff:a9fe",
};

// Nothing when the URL is acceptable, else the first refusal met, in this order:
// "URL points to cloud metadata endpoint", "invalid URL: <parser message>",
// "unsupported URL scheme '<scheme>': only http and https are allowed", "URL has no host",
// "URL points to private network".
std::optional<std::string> check_endpoint(std::string_view url);

// The same tests for an endpoint that is meant to be on this machine: loopback IP literals
// pass the private-address test and host names are not looked at there (the caller then
// requires a loopback host itself).
std::optional<std::string> check_local_endpoint(std::string_view url);

}  // namespace verided::netguard::url_guard
