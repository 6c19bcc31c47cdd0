// The endpoint check a caller-chosen base URL must pass before anything is sent to it:
// no cloud-metadata target, a parseable http or https URL with a host, and no private,
// loopback or link-local IP literal or loopback host name. It resolves nothing and sends
// nothing, so it judges the text alone; the guarded clients still judge every resolved
// address and redirect. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verided::netguard::url_guard {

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
