// The endpoint checks a model deployment passes before any traffic: the public check for
// hosted and caller-chosen endpoints, and the loopback check for local model servers. They
// judge the text alone (no name is resolved, nothing is sent); the guarded HTTP clients
// still judge every resolved address and redirect. Refusals are reported as an
// EndpointError kind whose message never repeats the URL. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pellix/llm/credential_error.hpp"
#include "url/url.hpp"

namespace verided::pellix::llm::url_guard {

// The public check: nothing when acceptable, else the first refusal text met
// ("URL points to cloud metadata endpoint", "invalid URL: ...", "unsupported URL scheme
// '...': only http and https are allowed", "URL has no host", "URL points to private
// network"). The egress guard's own check, named here beside the others.
std::optional<std::string> check_endpoint(std::string_view url);

// The kind of a refusal text, by the first of these words it contains (any letter case):
// "scheme", "metadata", "loopback" or "localhost", "link-local", "private", "invalid url";
// any other text is a private-network refusal.
EndpointError rejection_kind(std::string_view reason);

// The public check, then the parsed URL.
Result<url::Url, EndpointError> checked_endpoint_url(std::string_view url);

// An http or https URL whose host is not exactly localhost (any letter case), 127.0.0.1,
// ::1 or [::1] is refused as NotThisMachine, whatever address it names; then the public
// check's tests with loopback IP literals admitted and host names not judged. Emits the
// DEBUG event "llm.endpoint.loopback_constructed" with the accepted host.
Result<url::Url, EndpointError> loopback_endpoint_url(std::string_view url);

}  // namespace verided::pellix::llm::url_guard
