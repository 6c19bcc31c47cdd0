/*
 * Puts outbound HTTP clients into Python: a plain client that sends string bodies, two service
 * clients that exchange JSON, and the response object they hand back. Constructors turn Python
 * arguments into a configured core client and pair it with a runtime of its own. A request method
 * first converts its Python data, then builds a task from the core client and passes it to
 * `run_blocking`, which waits for the result and maps a failure to a Python exception. Conversion
 * back to Python comes last, once the wait is over. The `define()` functions at the end bind these
 * free functions to Python names, defaults and docstrings.
 */
#include "bindings/python/velder/clients/http_clients.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/velder/json_payload.hpp"
#include "bindings/python/velder/velder_exceptions.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder::clients {

namespace vc = verided::velder::clients;
namespace ng = verided::netguard;

// Builds the small runtime that a client object keeps for its whole life. The constructors below
// call it once per object, so two Python clients do not share a worker thread. A failed creation
// becomes a Python runtime error carrying the core message, and whatever `wrap` reports is
// returned as it is.
std::expected<GuardedRuntime, ErrorValue> client_runtime() {
  async::RuntimeOptions options;
  options.worker_threads = 1;
  options.thread_name = "verided-client";
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime) return std::unexpected(runtime_error("failed to create runtime: " + runtime.error().message));
  return GuardedRuntime::wrap(std::move(*runtime));
}

namespace {

// ---- errors

ErrorValue http_error(const vc::HttpClientError& e) { return custom_error(kHttpClientError, e.to_string()); }

// The excerpt of an upstream body an exception message quotes: at most 512 bytes.
constexpr std::size_t kMessageBodyLimit = 512;

// Each kind is its own subclass of ServiceClientError.
ErrorValue service_error(const vc::ServiceClientError& e) {
  using K = vc::ServiceClientError::Kind;
  // The switch has no default, so a new kind added to the enum can be flagged by a compiler
  // warning. A value that matches no case falls through to the base exception after the switch.
  switch (e.kind) {
    case K::Http:
      // The nested HTTP error gives the text when there is one. It can be absent, and then the
      // plain message stands in, so `e.http` has to be tested before it is dereferenced.
      return custom_error(kServiceClientHttpError,
                          fmt::format("http: {}", e.http ? e.http->to_string() : e.message));
    case K::Serialize: return custom_error(kServiceClientSerializeError, "serialize_request: " + e.message);
    case K::Deserialize:
      // Status, cause and body go into one line, which lets a caller tell an HTML error page from
      // malformed JSON. The body is cut to `kMessageBodyLimit`, so a large answer does not end up
      // whole in a traceback.
      return custom_error(kServiceClientDeserializeError,
                          fmt::format("deserialize_response status={} error={} body={}", e.status, e.message,
                                      vc::truncate_body(e.body_excerpt, kMessageBodyLimit)));
    case K::HttpStatus:
      // No `error=` part here: the status itself is the failure. The body excerpt is cut to the
      // same limit as in the decoding case above.
      return custom_error(kServiceClientHttpStatusError,
                          fmt::format("http_status status={} body={}", e.status,
                                      vc::truncate_body(e.body_excerpt, kMessageBodyLimit)));
    case K::InvalidPath: return custom_error(kServiceClientInvalidPathError, "invalid_path: " + e.message);
    case K::InvalidHeader: return custom_error(kServiceClientInvalidHeaderError, "invalid_header: " + e.message);
  }
  // Reached when `e.kind` holds none of the values listed above. It also keeps the function from
  // running off its end without a return value.
  return custom_error(kServiceClientError, e.to_string());
}

// ---- first-hop policy texts

struct PolicyText {
  // A view into a string literal. Rows must keep using literals or other static text, because the
  // view owns nothing.
  std::string_view text;
  ng::FirstHopPolicy policy;
};

// Read in both directions: `policy_of` looks up by text and `policy_text` by policy. The error
// message in `policy_of` spells the names out by hand, and the class docstring does too, so a new
// row has to be added in those places as well.
constexpr std::array<PolicyText, 4> kPolicies{{
    {"refuse_private", ng::FirstHopPolicy::RefusePrivate},
    {"allow_loopback", ng::FirstHopPolicy::AllowLoopback},
    {"allow_internal_unicast", ng::FirstHopPolicy::AllowInternalUnicast},
    {"allow_internal_unicast_and_loopback", ng::FirstHopPolicy::AllowInternalUnicastAndLoopback},
}};

// Gives the string a Python caller would pass to the constructor, so the value read from a getter
// can be fed back in. A policy without a row falls back to the core library's own name, which
// `policy_of` need not accept.
std::string policy_text(ng::FirstHopPolicy policy) {
  for (const auto& p : kPolicies)
    if (p.policy == policy) return std::string(p.text);
  return std::string(ng::to_string(policy));
}

// Compared exactly: no trimming, no case folding.
std::expected<ng::FirstHopPolicy, ErrorValue> policy_of(const std::optional<std::string>& text) {
  // `None` from Python selects the strictest row of the table. Any text that was actually given
  // goes through the lookup instead, and a misspelt name is an error, not a silent return to this
  // default.
  if (!text) return ng::FirstHopPolicy::RefusePrivate;
  for (const auto& p : kPolicies)
    if (p.text == *text) return p.policy;
  // The rejected text is quoted in debug form, which makes stray spaces or control characters
  // visible. That matters because the match is exact: " allow_loopback" with a leading space
  // fails.
  return std::unexpected(value_error(fmt::format(
      "unrecognized first_hop_policy {}; expected one of: refuse_private, allow_loopback, "
      "allow_internal_unicast, allow_internal_unicast_and_loopback",
      core::text_forms::string_debug(*text))));
}

// Has three outcomes: an error for a list the core refuses, an empty optional when no list was
// given, and a set otherwise. The policy must already be resolved, because the set is checked
// against it while being created.
std::expected<std::optional<ng::FirstHopCidrSet>, ErrorValue> cidr_set_of(
    const std::optional<std::vector<std::string>>& texts, ng::FirstHopPolicy policy) {
  // Only `None` counts as "no narrowing". An empty list goes on to `create`, so the two are not
  // interchangeable.
  if (!texts) return std::nullopt;
  auto set = ng::FirstHopCidrSet::create(*texts, policy);
  if (!set) return std::unexpected(value_error("invalid first_hop_cidrs: " + set.error().message()));
  return std::optional<ng::FirstHopCidrSet>(std::move(*set));
}

// Prints the networks from their parsed form, not from the caller's strings, so the spelling may
// differ from what was passed in.
std::vector<std::string> cidr_texts(const ng::FirstHopCidrSet& set) {
  std::vector<std::string> out;
  out.reserve(set.cidrs().size());
  for (const auto& c : set.cidrs()) out.push_back(c.to_string());
  return out;
}

// Whole seconds as the client's time-out, saturating far beyond any useful wait.
std::chrono::nanoseconds whole_seconds(std::uint64_t secs) {
  // The largest count of whole seconds whose nanoseconds still fit a signed 64-bit integer:
  // 9223372036854775807 / 1000000000 = 9223372036, by integer division. 9223372036 seconds is
  // converted exactly, while 9223372037 would overflow and so returns the maximum.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (secs > kMaxSecs) return std::chrono::nanoseconds::max();
  // The return type turns seconds into nanoseconds by multiplying by 10^9. The check above is what
  // keeps that product, and the cast to a signed type, in range.
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

// A dict of str to str.
std::expected<vc::HeaderMap, ErrorValue> header_map(const DictArg& dict, const char* name) {
  vc::HeaderMap out;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  // `PyDict_Next` hands out borrowed references and needs the dict to keep its size during the
  // walk. The strings are therefore copied out right away, and nothing in the loop writes to the
  // dict. The interpreter lock must be held throughout.
  while (PyDict_Next(dict.dict.get(), &pos, &key, &value)) {
    Loader<std::string> k, v;
    // The `||` stops at a key that does not load, so the value is not tried while a Python
    // exception is already pending.
    if (!k.load(key) || !v.load(value)) {
      // The note must be attached before `pending_error()` picks the exception up. It names the
      // argument, as the bare conversion error would not say which one was wrong.
      add_note_to_pending(fmt::format("while processing '{}'", name));
      return std::unexpected(pending_error());
    }
    out.insert_or_assign(std::move(k.value), std::move(v.value));
  }
  return out;
}

// Runs the task on the object's runtime with the interpreter lock released; a failure is
// raised as `map_error` makes it.
template <class T, class E>
std::expected<T, ErrorValue> run_blocking(const GuardedRuntime& runtime, async::Task<Result<T, E>> task,
                                          ErrorValue (*map_error)(const E&)) {
  // Two kinds of failure leave this function. An unavailable runtime is already an `ErrorValue`
  // and passes unchanged, while an error from the task is still a core type and goes through
  // `map_error`. Callers therefore need no further mapping.
  auto rt = runtime.access();
  if (!rt) return std::unexpected(std::move(rt.error()));
  // The calling Python thread waits here until the task has finished. Arguments must be plain C++
  // data by now, since other Python threads may run meanwhile and change the objects they came
  // from.
  auto done = block_on(**rt, std::move(task));
  if (!done) return std::unexpected(map_error(done.error()));
  return std::move(*done);
}

// ---- HttpClient

std::expected<PyHttpClient, ErrorValue> make_http_client(std::optional<std::vector<std::string>> allowed_hosts,
                                                         CountArg<std::uint64_t> timeout_secs,
                                                         CountArg<std::uint32_t> max_retries,
                                                         std::optional<std::string> first_hop_policy,
                                                         std::optional<std::vector<std::string>> first_hop_cidrs) {
  // The policy comes first because the CIDR set is validated against it. With a CIDR list and no
  // policy, the list is checked against `RefusePrivate`.
  auto policy = policy_of(first_hop_policy);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto cidrs = cidr_set_of(first_hop_cidrs, *policy);
  if (!cidrs) return std::unexpected(std::move(cidrs.error()));
  // Created after the arguments that can be rejected, so a bad policy or CIDR raises before a
  // worker thread is started.
  auto runtime = client_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto client = vc::HttpClient().with_timeout(whole_seconds(timeout_secs)).with_max_retries(max_retries);
  // One or the other is applied, not both: the set was already created against the same policy in
  // `cidr_set_of`, so that branch does not pass the policy again. Without a set, the policy is
  // applied alone.
  client = *cidrs ? std::move(client).with_first_hop_cidrs(std::move(**cidrs))
                  : std::move(client).with_first_hop_policy(*policy);
  // `None` leaves the client's host setting untouched. An empty list is still handed over, so it
  // is not treated as if the argument were missing.
  if (allowed_hosts) client = std::move(client).with_allowed_hosts(std::move(*allowed_hosts));
  return PyHttpClient{std::move(client), std::move(*runtime)};
}

// The common path of the plain client's request methods. It takes its strings by value and moves
// them into the task, so the task does not depend on the caller's copies. Failures arrive here
// already mapped by `http_error`.
std::expected<PyHttpResponse, ErrorValue> run_request(const PyHttpClient& self, std::string method, std::string url,
                                                      std::optional<vc::HeaderMap> headers,
                                                      std::optional<std::string> body) {
  auto done = run_blocking(self.runtime,
                           self.client.request(std::move(method), std::move(url), std::move(headers), std::move(body)),
                           http_error);
  if (!done) return std::unexpected(std::move(done.error()));
  return PyHttpResponse{std::move(*done)};
}

std::expected<PyHttpResponse, ErrorValue> http_get(const PyHttpClient& self, std::string url) {
  // The two empty optionals are headers and body, in that order. Absent is kept apart from present
  // but empty, which is what `http_post` passes for an empty string.
  return run_request(self, "GET", std::move(url), std::nullopt, std::nullopt);
}
// Sends no header map, so nothing here states a content type for the body. A caller who has to set
// headers uses `http_request` instead.
std::expected<PyHttpResponse, ErrorValue> http_post(const PyHttpClient& self, std::string url, std::string body) {
  return run_request(self, "POST", std::move(url), std::nullopt, std::move(body));
}
// Differs from `http_post` in the method name alone, and likewise passes no headers.
std::expected<PyHttpResponse, ErrorValue> http_put(const PyHttpClient& self, std::string url, std::string body) {
  return run_request(self, "PUT", std::move(url), std::nullopt, std::move(body));
}
std::expected<PyHttpResponse, ErrorValue> http_delete(const PyHttpClient& self, std::string url) {
  return run_request(self, "DELETE", std::move(url), std::nullopt, std::nullopt);
}
// The general form behind Python's `request`. The method text is forwarded as written, without a
// check or a change of case at this level.
std::expected<PyHttpResponse, ErrorValue> http_request(const PyHttpClient& self, std::string method, std::string url,
                                                       DictOrNone headers, std::optional<std::string> body) {
  std::optional<vc::HeaderMap> map;
  // `None` stays an absent map, while an empty dict becomes a present but empty one. A dict with a
  // non-string entry returns here, before any request has been started.
  if (headers) {
    auto m = header_map(*headers, "headers");
    if (!m) return std::unexpected(std::move(m.error()));
    map = std::move(*m);
  }
  return run_request(self, std::move(method), std::move(url), std::move(map), std::move(body));
}

// Reports the client's own setting. `installed_policy` asks the resolver instead, and comparing
// the two shows whether the setting reached it.
std::string configured_policy(const PyHttpClient& self) { return policy_text(self.client.first_hop_policy()); }

std::optional<std::string> installed_policy(const PyHttpClient& self) {
  const auto& guard = self.client.guard_resolver();
  // Without a resolver there is no enforced policy to name, so Python gets `None` and not the
  // configured value. Falling back to the configured value would hide the difference this getter
  // is there to show.
  if (!guard) return std::nullopt;
  return policy_text(guard->policy());
}

// The setting half of the CIDR pair. `None` means that no set was configured.
std::optional<std::vector<std::string>> configured_cidrs(const PyHttpClient& self) {
  const auto& set = self.client.first_hop_cidrs();
  if (!set) return std::nullopt;
  return cidr_texts(*set);
}

std::optional<std::vector<std::string>> installed_cidrs(const PyHttpClient& self) {
  const auto& guard = self.client.guard_resolver();
  // `None` covers two states: no resolver, or a resolver without a set. The test order matters,
  // since `guard` must be known to exist before `cidr_set()` is called on it. `installed_policy`
  // tells the two apart.
  if (!guard || !guard->cidr_set()) return std::nullopt;
  return cidr_texts(*guard->cidr_set());
}

// Fixed text that reads nothing from the object, so two clients with different policies print the
// same. Use the policy getters to tell them apart.
std::string http_client_repr(const PyHttpClient&) { return "HttpClient(ssrf_protection=enabled)"; }

// ---- HttpResponse

std::uint16_t response_status(const PyHttpResponse& r) { return r.response.status; }
// Returned by value, so a read from Python works on a copy. Changing the resulting dict does not
// alter the response, and code that reads it in a loop does better to keep the dict.
std::map<std::string, std::string> response_headers(const PyHttpResponse& r) { return r.response.headers; }
std::string response_body(const PyHttpResponse& r) { return r.response.body; }
// Gives the length and not the body, which keeps logs short. The length counts bytes: a body of
// "é" in UTF-8 shows `body_len=2`, while `len(response.body)` in Python is 1.
std::string response_repr(const PyHttpResponse& r) {
  return fmt::format("HttpResponse(status={}, body_len={})", r.response.status, r.response.body.size());
}

// ---- ServiceClient and JsonServiceClient

// A number of seconds as a duration of whole nanoseconds that fits 64-bit whole seconds.
std::expected<std::chrono::nanoseconds, ErrorValue> timeout_of(double secs) {
  constexpr double kSecondsLimit = 18446744073709551616.0;  // 2^64
  // The finiteness test is needed for NaN, which would pass both comparisons because each of them
  // is false for it. The upper bound is exclusive: 2^64 itself is refused.
  if (!std::isfinite(secs) || secs < 0 || secs >= kSecondsLimit) {
    return std::unexpected(value_error(fmt::format(
        "timeout_secs must be a finite, non-negative duration value representable as a Duration (got {})",
        core::text_forms::float_display(secs))));
  }
  // The largest 64-bit signed value has no exact double, so this conversion rounds up to 2^63. The
  // comparison below must therefore be `>=`, because a value equal to the limit would already
  // overflow the cast.
  constexpr double kNanosLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  // Rounds to the nearest nanosecond: 2.5 seconds gives 2500000000, and 4e-10 seconds gives 0. A
  // valid but huge value such as 1e10 seconds gives 1e19, which is above the limit and saturates
  // to the maximum instead of raising.
  const double nanos = std::round(secs * 1e9);
  if (nanos >= kNanosLimit) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

// The shared constructor body of both service clients, which differ only in how the result is
// wrapped. Arguments are handled in a fixed order, headers dict, timeout, token, then single
// headers, and the first failure is the one Python sees.
std::expected<vc::ServiceClient, ErrorValue> build_service_client(std::string base_url,
                                                                  std::optional<std::vector<std::string>> allowed_hosts,
                                                                  AmountArg timeout_secs,
                                                                  std::optional<std::string> bearer_token,
                                                                  DictOrNone headers) {
  std::optional<vc::HeaderMap> extra;
  // The dict is turned into C++ strings first, so a wrong entry type raises a Python conversion
  // error. Whether a name or value is acceptable as a header is decided later, by
  // `try_with_header`.
  if (headers) {
    auto m = header_map(*headers, "headers");
    if (!m) return std::unexpected(std::move(m.error()));
    extra = std::move(*m);
  }
  auto timeout = timeout_of(timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  // The `with_` steps are called on a moved client and give back the configured one. The variable
  // must be assigned again after each step before it is used.
  auto client = vc::ServiceClient(std::move(base_url)).with_timeout(*timeout);
  if (allowed_hosts) client = std::move(client).with_allowed_hosts(std::move(*allowed_hosts));
  if (bearer_token) {
    // This step can fail, so the result is held apart and checked before it replaces `client`. On
    // failure the moved-from client is simply dropped with the function's return.
    auto with = std::move(client).with_bearer_token(*bearer_token);
    if (!with) return std::unexpected(service_error(with.error()));
    client = std::move(*with);
  }
  // Runs after the token, so a dict that also names `Authorization` meets a client that already
  // has one. The loop stops at the first rejected header, and no partly configured client gets
  // out.
  if (extra) {
    for (auto& [name, value] : *extra) {
      auto with = std::move(client).try_with_header(name, value);
      if (!with) return std::unexpected(service_error(with.error()));
      client = std::move(*with);
    }
  }
  return client;
}

// The runtime is created before the arguments are examined, so a runtime failure is reported ahead
// of a bad argument. If the client cannot be built, the new runtime is released on return.
std::expected<PyServiceClient, ErrorValue> make_service_client(std::string base_url,
                                                               std::optional<std::vector<std::string>> allowed_hosts,
                                                               AmountArg timeout_secs,
                                                               std::optional<std::string> bearer_token,
                                                               DictOrNone headers) {
  auto runtime = client_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto c = build_service_client(std::move(base_url), std::move(allowed_hosts), timeout_secs,
                                std::move(bearer_token), std::move(headers));
  if (!c) return std::unexpected(std::move(c.error()));
  return PyServiceClient{std::move(*c), std::move(*runtime)};
}

// Follows the same steps as `make_service_client`, then wraps the finished client in the typed
// JSON layer. Token, headers, hosts and timeout are thus set on the inner client before it is
// wrapped.
std::expected<PyJsonServiceClient, ErrorValue> make_json_client(std::string base_url,
                                                                std::optional<std::vector<std::string>> allowed_hosts,
                                                                AmountArg timeout_secs,
                                                                std::optional<std::string> bearer_token,
                                                                DictOrNone headers) {
  auto runtime = client_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto c = build_service_client(std::move(base_url), std::move(allowed_hosts), timeout_secs,
                                std::move(bearer_token), std::move(headers));
  if (!c) return std::unexpected(std::move(c.error()));
  return PyJsonServiceClient{vc::TypedServiceClient::json(std::move(*c)), std::move(*runtime)};
}

// The body dict as a JSON value; the conversion's own error is raised unchanged.
std::expected<core::json::Json, ErrorValue> json_body(const DictArg& body) {
  // A failed conversion leaves a Python exception pending, and `pending_error()` carries that one
  // on. No other Python call may come between the two.
  auto json = py_to_json_value(body.dict.get());
  if (!json) return std::unexpected(pending_error());
  return std::move(*json);
}

using JsonResult = std::expected<PyRef, ErrorValue>;

// A decoded answer as Python data: integers of 2^63 and above become floats.
JsonResult decoded(std::expected<core::json::Json, ErrorValue> answer) {
  // Lets the request helpers pass the result of `run_blocking` straight in: an error goes through
  // untouched, and a value is converted. The conversion creates Python objects, so it belongs
  // here, after the wait, when the interpreter lock is held again.
  if (!answer) return std::unexpected(std::move(answer.error()));
  PyRef value = json_value_to_py(*answer);
  if (!value) return std::unexpected(pending_error());
  return value;
}

// The JSON methods ServiceClient and JsonServiceClient share: `Self` holds its client as
// `client` and its runtime as `runtime`.
template <class Self>
JsonResult json_get(const Self& self, std::string path) {
  // `self.client` is a `ServiceClient` or a `TypedServiceClient`, depending on `Self`. Both must
  // offer the same method names, and their tasks must fail with `ServiceClientError`, or
  // `service_error` would not fit `run_blocking`.
  return decoded(run_blocking(self.runtime, self.client.get(std::move(path)), service_error));
}
// Calls `del` because `delete` is a reserved word in C++. The answer is decoded like that of a
// GET.
template <class Self>
JsonResult json_delete(const Self& self, std::string path) {
  return decoded(run_blocking(self.runtime, self.client.del(std::move(path)), service_error));
}
// The body is converted before the task is built, while the interpreter lock is still held. A
// value that cannot become JSON therefore raises without a request being sent.
template <class Self>
JsonResult json_post(const Self& self, std::string path, DictArg body) {
  auto json = json_body(body);
  if (!json) return std::unexpected(std::move(json.error()));
  return decoded(run_blocking(self.runtime, self.client.post(std::move(path), std::move(*json)), service_error));
}
// The same order as `json_post`: body first, then the task, then decoding of the answer.
template <class Self>
JsonResult json_put(const Self& self, std::string path, DictArg body) {
  auto json = json_body(body);
  if (!json) return std::unexpected(std::move(json.error()));
  return decoded(run_blocking(self.runtime, self.client.put(std::move(path), std::move(*json)), service_error));
}

// Skips `decoded` and hands the response over as received, in the same Python class that
// `HttpClient` returns. An error from the task itself still raises through `service_error`.
std::expected<PyHttpResponse, ErrorValue> svc_get_raw(const PyServiceClient& self, std::string path) {
  auto r = run_blocking(self.runtime, self.client.get_raw(std::move(path)), service_error);
  if (!r) return std::unexpected(std::move(r.error()));
  return PyHttpResponse{std::move(*r)};
}
// Only the answer is raw. The request body is still a dict that goes through `json_body`, with the
// same conversion errors as `json_post`.
std::expected<PyHttpResponse, ErrorValue> svc_post_raw(const PyServiceClient& self, std::string path, DictArg body) {
  auto json = json_body(body);
  if (!json) return std::unexpected(std::move(json.error()));
  auto r = run_blocking(self.runtime, self.client.post_raw(std::move(path), std::move(*json)), service_error);
  if (!r) return std::unexpected(std::move(r.error()));
  return PyHttpResponse{std::move(*r)};
}
// Names the base URL and leaves the bearer token and default headers out, so printing the object
// does not reveal them.
std::string svc_repr(const PyServiceClient& self) {
  return fmt::format("ServiceClient(base_url='{}', ssrf_protection=enabled)", self.client.base_url());
}

// The typed wrapper is asked for its inner service client through `client()`, which is where the
// base URL is kept.
std::string typed_repr(const PyJsonServiceClient& self) {
  return fmt::format("JsonServiceClient(base_url='{}', typed=True)", self.client.client().base_url());
}

// ---- docstrings

constexpr const char* kHttpClientDoc =
    "Outbound HTTP client with SSRF-aware configuration.\n"
    "\n"
    "SSRF protection is always active and cannot be disabled. WHICH internal\n"
    "destinations are refused is selectable at the first hop, and nowhere else.\n"
    "\n"
    "By default, private IPs, loopback addresses, link-local addresses and cloud\n"
    "metadata endpoints are all blocked before any network connection is\n"
    "attempted. ``first_hop_policy`` can admit loopback and/or the\n"
    "internal-unicast set for a deployment whose endpoint is legitimately\n"
    "internal.\n"
    "\n"
    "**No policy admits** link-local ``169.254.0.0/16``, CGNAT ``100.64.0.0/10``\n"
    "(including ``100.100.100.200``), ``0.0.0.0/8``, ``::``, ``fe80::/10``,\n"
    "multicast, broadcast, benchmarking, any IPv4-mapped / IPv4-compatible /\n"
    "NAT64 spelling of those, or the KNOWN IPv6 cloud instance-metadata blocks\n"
    "(``fd00:ec2::/32`` and the others netguard lists) -- and so none of the\n"
    "metadata endpoints that live in those ranges.\n"
    "\n"
    "Not covered: a metadata-like service on a PUBLIC address is admitted by\n"
    "every policy, and no setting here can refuse it; an IPv6 metadata block\n"
    "inside ``fd00::/8`` missing from netguard's list is admitted by the two\n"
    "``allow_internal_*`` policies -- ``first_hop_cidrs`` naming only your own\n"
    "range is the mitigation for that case. No policy relaxes the per-hop\n"
    "redirect guard either, and under any policy other than\n"
    "``\"refuse_private\"`` a redirect to a DIFFERENT host or port is refused\n"
    "outright, so the opt-in cannot be carried past the destination you chose.\n"
    "A same-host, same-port redirect is followed unless the per-hop guard\n"
    "refuses it, which it does for any hop from an internal IP literal or\n"
    "``localhost``.\n"
    "\n"
    "Args:\n"
    "    allowed_hosts (list[str] | None): Optional allowlist of permitted\n"
    "        hostnames. When set, requests to any host not in this list are\n"
    "        rejected. Applied AFTER the policy, so it can only narrow: an\n"
    "        allowlist never admits a destination the policy refused.\n"
    "    timeout_secs (int): Request timeout in seconds (default: 30).\n"
    "    max_retries (int): Maximum retry count for connection/timeout errors\n"
    "        (default: 3).\n"
    "    first_hop_policy (str | None): Which internal destinations this client\n"
    "        may reach as its FIRST hop. One of ``\"refuse_private\"`` (default\n"
    "        when ``None``), ``\"allow_loopback\"``, ``\"allow_internal_unicast\"``\n"
    "        (RFC 1918 + ``fd00::/8``, NOT loopback), or\n"
    "        ``\"allow_internal_unicast_and_loopback\"``. An unrecognized value\n"
    "        raises ``ValueError`` naming all four rather than defaulting.\n"
    "\n"
    "        UNDER A CONFIGURED PROXY (``HTTP_PROXY`` / ``HTTPS_PROXY`` /\n"
    "        ``ALL_PROXY``): host names are still checked. The client's DNS guard\n"
    "        resolves and judges every hostname target before the proxy is asked\n"
    "        for it, so the policy applies to hostname targets and IP literals\n"
    "        alike; a name that resolves only to refused addresses is refused.\n"
    "    first_hop_cidrs (list[str] | None): Narrow ``first_hop_policy`` to these\n"
    "        networks, e.g. ``[\"10.96.0.0/12\"]`` for a cluster's Service CIDR: an\n"
    "        internal destination is admitted only if the policy admits it AND a\n"
    "        listed network contains it. It can only NARROW -- nothing the policy\n"
    "        refuses is ever admitted. Checked on IP-literal URLs and on whatever a\n"
    "        hostname resolves to. Raises ``ValueError`` for a malformed CIDR, an\n"
    "        empty list, a public range, or a range the policy does not admit at\n"
    "        both ends (so it requires a policy other than ``\"refuse_private\"``).\n"
    "        Under a configured proxy the set, like the policy, still applies to\n"
    "        the addresses a hostname target resolves to (see above).\n"
    "\n"
    "Example::\n"
    "\n"
    "    from verided import HttpClient\n"
    "\n"
    "    client = HttpClient(allowed_hosts=[\"api.example.com\"], timeout_secs=10)\n"
    "    response = client.get(\"https://api.example.com/data\")\n"
    "    print(response.status, response.body)\n"
    "\n"
    "Reaching an in-cluster service::\n"
    "\n"
    "    client = HttpClient(first_hop_policy=\"allow_internal_unicast\")\n"
    "\n"
    "...or only the cluster's Service CIDR::\n"
    "\n"
    "    client = HttpClient(first_hop_policy=\"allow_internal_unicast\",\n"
    "                        first_hop_cidrs=[\"10.96.0.0/12\"])\n"
    "    client.get(\"http://10.96.0.10/healthz\")";

// A macro and not a constant, because the compiler joins only adjacent string literals and the
// docstrings below are compile-time constants. Text placed before it must end in a blank line, so
// that "Returns:" starts its own section.
#define VERIDED_HTTP_TAIL                                                       \
  "Returns:\n    HttpResponse: The response.\n\n"                              \
  "Raises:\n    HttpClientError: On SSRF violation, timeout, connection error, or invalid URL."

constexpr const char* kGetDoc = "Send a GET request.\n\nArgs:\n    url: The URL to request.\n\n" VERIDED_HTTP_TAIL;
constexpr const char* kPostDoc =
    "Send a POST request with a string body.\n\nArgs:\n    url: The URL to request.\n"
    "    body: The request body (typically JSON).\n\n" VERIDED_HTTP_TAIL;
constexpr const char* kPutDoc =
    "Send a PUT request with a string body.\n\nArgs:\n    url: The URL to request.\n"
    "    body: The request body (typically JSON).\n\n" VERIDED_HTTP_TAIL;
constexpr const char* kDeleteDoc =
    "Send a DELETE request.\n\nArgs:\n    url: The URL to request.\n\n" VERIDED_HTTP_TAIL;
constexpr const char* kRequestDoc =
    "Send a request with full control over method, headers, and body.\n\nArgs:\n"
    "    method: HTTP method (e.g. \"GET\", \"POST\", \"PATCH\").\n"
    "    url: The URL to request.\n"
    "    headers: Optional dict of request headers.\n"
    "    body: Optional request body string.\n\n" VERIDED_HTTP_TAIL;
#undef VERIDED_HTTP_TAIL

constexpr const char* kPolicyDoc =
    "The first-hop policy this client was configured with, as its\n"
    "``first_hop_policy`` string. This is what the URL check applies.";
constexpr const char* kInstalledPolicyDoc =
    "The first-hop policy the DNS resolver INSTALLED in this client actually\n"
    "carries, or ``None`` if the client could not be guarded (every request\n"
    "then refuses).\n"
    "\n"
    "Read off the resolver itself rather than the configured value, so it\n"
    "answers \"what is this client enforcing\" rather than \"what was it asked to\n"
    "enforce\". Under ``HTTP_PROXY`` / ``HTTPS_PROXY`` / ``ALL_PROXY`` the\n"
    "resolver still judges hostname targets before the proxy is asked for them.";
constexpr const char* kCidrsDoc =
    "The ``first_hop_cidrs`` this client was configured with, normalized\n"
    "(``\"10.96.0.0/12\"``), or ``None`` if the policy applies unnarrowed.";
constexpr const char* kInstalledCidrsDoc =
    "The CIDR set carried by the resolver INSTALLED in this client, read off\n"
    "that resolver. ``None`` when no set is installed -- read\n"
    "``installed_first_hop_policy`` to tell \"no resolver at all\" (``None``\n"
    "there too) from \"a resolver applying its policy unnarrowed\". Under\n"
    "``HTTP_PROXY`` / ``HTTPS_PROXY`` / ``ALL_PROXY`` the resolver still judges\n"
    "hostname targets, so an installed set applies to them too.";

constexpr const char* kResponseDoc =
    "Response from an outbound HTTP request.\n"
    "\n"
    "Attributes:\n"
    "    status (int): HTTP status code (e.g. 200, 404, 500).\n"
    "    headers (dict): Response headers as key-value pairs.\n"
    "    body (str): Response body as a UTF-8 string.";

constexpr const char* kServiceDoc =
    "Typed service-to-service HTTP client.\n"
    "\n"
    "Wraps the server framework's service client, which wraps ``HttpClient``\n"
    "with SSRF protection. Accepts and returns Python dicts (parsed JSON) for\n"
    "typed methods, or `HttpResponse` for raw methods.\n"
    "\n"
    "Args:\n"
    "    base_url (str): The base URL (e.g. \"https://api.example.com\").\n"
    "    allowed_hosts (list[str] | None): Optional host allowlist.\n"
    "    timeout_secs (float): Request timeout in seconds (default: 30.0).\n"
    "    bearer_token (str | None): Optional bearer token; sets the\n"
    "        `Authorization: Bearer <token>` header. The token is stored\n"
    "        internally and never logged.\n"
    "    headers (dict[str, str] | None): Optional default headers applied to\n"
    "        every request.\n"
    "\n"
    "Example::\n"
    "\n"
    "    client = ServiceClient(\"https://api.example.com\",\n"
    "                           bearer_token=\"token\",\n"
    "                           allowed_hosts=[\"api.example.com\"])\n"
    "    user = client.post(\"/users\", {\"name\": \"Ada\", \"email\": \"ada@example.com\"})\n"
    "    print(user[\"id\"], user[\"name\"])";

// A pointer constant, so it cannot be pasted onto a literal like the macro above; `define()` joins
// it at run time. The leading newlines separate it from the one-sentence descriptions it follows.
constexpr const char* kServiceRaises =
    "\n\nRaises:\n    ServiceClientError: On SSRF, HTTP error status, JSON parse\n    failure, or connection error.";

constexpr const char* kJsonServiceDoc =
    "JSON-typed service-to-service client.\n"
    "\n"
    "Wraps the typed service client over a JSON-value contract. From Python it\n"
    "looks identical to ``ServiceClient``, but decodes through the\n"
    "``TypedServiceClient`` decoder layer instead of the service client's inline\n"
    "decoding. For the common JSON-object response it is equivalent in bytes and\n"
    "shape to ``ServiceClient``, and it raises the typed decoder's error kinds,\n"
    "in particular the ``ServiceClientDeserializeError`` shape.\n"
    "\n"
    "Args:\n"
    "    base_url (str): The base URL.\n"
    "    allowed_hosts (list[str] | None): Optional host allowlist.\n"
    "    timeout_secs (float): Request timeout in seconds (default: 30.0).\n"
    "    bearer_token (str | None): Optional bearer token.\n"
    "    headers (dict[str, str] | None): Optional default headers.\n"
    "\n"
    "Example::\n"
    "\n"
    "    client = JsonServiceClient(\"https://api.example.com\",\n"
    "                               bearer_token=\"<token>\",\n"
    "                               allowed_hosts=[\"api.example.com\"])\n"
    "    user = client.get_typed(\"/users/42\")\n"
    "    print(user[\"id\"], user[\"name\"])";

}  // namespace

}  // namespace verided::py::velder::clients

namespace verided::py {

using namespace velder::clients;

// The argument names follow the parameter order of the bound C++ functions, without `self`, and
// must be changed together with it. The defaults exist only here: `make_http_client` has none, so
// 30 seconds and 3 retries come from this list.
ClassDef<PyHttpClient> PyClass<PyHttpClient>::define() {
  return ClassDef<PyHttpClient>("HttpClient", kHttpClientDoc)
      .constructor<&make_http_client>({arg("allowed_hosts", none), arg("timeout_secs", 30), arg("max_retries", 3),
                                       arg("first_hop_policy", none), arg("first_hop_cidrs", none)})
      .method<&http_get>("get", kGetDoc, {"url"})
      .method<&http_post>("post", kPostDoc, {"url", "body"})
      .method<&http_put>("put", kPutDoc, {"url", "body"})
      .method<&http_delete>("delete", kDeleteDoc, {"url"})
      .method<&http_request>("request", kRequestDoc, {"method", "url", arg("headers", none), arg("body", none)})
      .getter<&configured_policy>("first_hop_policy", kPolicyDoc)
      .getter<&installed_policy>("installed_first_hop_policy", kInstalledPolicyDoc)
      .getter<&configured_cidrs>("first_hop_cidrs", kCidrsDoc)
      .getter<&installed_cidrs>("installed_first_hop_cidrs", kInstalledCidrsDoc)
      .repr<&http_client_repr>();
}

// No constructor is bound. Responses come from the request methods, through `run_request`,
// `svc_get_raw` and `svc_post_raw`.
ClassDef<PyHttpResponse> PyClass<PyHttpResponse>::define() {
  return ClassDef<PyHttpResponse>("HttpResponse", kResponseDoc)
      .getter<&response_status>("status", "HTTP status code.")
      .getter<&response_headers>("headers", "Response headers as a Python dict.")
      .getter<&response_body>("body", "Response body as a string.")
      .repr<&response_repr>();
}

ClassDef<PyServiceClient> PyClass<PyServiceClient>::define() {
  // These joined docstrings are static because `c_str()` is handed to the class definition. A
  // local string would be destroyed on return and leave the pointers dangling.
  static const std::string get_doc = std::string("Send a GET request and return the parsed JSON body as a dict.") +
                                     kServiceRaises;
  static const std::string post_doc = std::string("Send a POST request with a dict body serialized to JSON.") +
                                      kServiceRaises;
  static const std::string put_doc = std::string("Send a PUT request with a dict body serialized to JSON.") +
                                     kServiceRaises;
  // The timeout default is 30.0 and not 30 as in `HttpClient`: this constructor takes fractional
  // seconds through `timeout_of`, while the other counts whole ones.
  return ClassDef<PyServiceClient>("ServiceClient", kServiceDoc)
      .constructor<&make_service_client>({"base_url", kwarg("allowed_hosts", none), kwarg("timeout_secs", 30.0),
                                          kwarg("bearer_token", none), kwarg("headers", none)})
      .method<&json_get<PyServiceClient>>("get", get_doc.c_str(), {"path"})
      .method<&json_post<PyServiceClient>>("post", post_doc.c_str(), {"path", "body"})
      .method<&json_put<PyServiceClient>>("put", put_doc.c_str(), {"path", "body"})
      .method<&json_delete<PyServiceClient>>("delete", "Send a DELETE request and return the parsed JSON body as a dict.",
                                             {"path"})
      .method<&svc_get_raw>("get_raw",
                            "Send a GET request and return the raw `HttpResponse` (status,\n"
                            "headers, body) without status checking or JSON parsing.",
                            {"path"})
      .method<&svc_post_raw>("post_raw", "Send a POST request with a dict body and return the raw `HttpResponse`.",
                             {"path", "body"})
      .repr<&svc_repr>();
}

// Binds the same templates as `ServiceClient`, instantiated for the typed wrapper, so a change in
// `json_get` or its siblings affects both classes. The raw methods are bound on `ServiceClient`
// alone.
ClassDef<PyJsonServiceClient> PyClass<PyJsonServiceClient>::define() {
  return ClassDef<PyJsonServiceClient>("JsonServiceClient", kJsonServiceDoc)
      .constructor<&make_json_client>({"base_url", kwarg("allowed_hosts", none), kwarg("timeout_secs", 30.0),
                                       kwarg("bearer_token", none), kwarg("headers", none)})
      .method<&json_get<PyJsonServiceClient>>("get_typed",
                                              "Send a GET, decode JSON via the TypedServiceClient decoder, and\n"
                                              "return the result as a Python value.",
                                              {"path"})
      .method<&json_post<PyJsonServiceClient>>("post_typed",
                                               "Send a POST with a JSON body and return the decoded JSON response.",
                                               {"path", "body"})
      .method<&json_put<PyJsonServiceClient>>("put_typed",
                                              "Send a PUT with a JSON body and return the decoded JSON response.",
                                              {"path", "body"})
      .method<&json_delete<PyJsonServiceClient>>("delete_typed", "Send a DELETE and return the decoded JSON response.",
                                                 {"path"})
      .repr<&typed_repr>();
}

}  // namespace verided::py
