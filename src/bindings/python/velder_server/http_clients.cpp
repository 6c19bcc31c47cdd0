/*
 * Gives Python blocking HTTP clients on top of the native asynchronous ones. Arguments are first
 * converted into C++ values, so a bad timeout, header or body fails before any request starts. The
 * client call then yields a task, which run_blocking drives on the shared runtime, and its failure
 * is turned into a Python exception by the mapper for that client family. HttpClient works with
 * whole URLs and body texts, while the two service clients share one builder and one set of JSON
 * method templates.
 */
#include "bindings/python/velder_server/http_clients.hpp"

#include <cmath>

#include <fmt/format.h>

#include "bindings/python/event_bus/domain_event.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/velder_server/velder_exceptions.hpp"

namespace verided::py::velder_server {

namespace vc = verided::velder::clients;
namespace ng = verided::netguard;

namespace {

// Every failure of the plain client becomes the same exception class, so callers can tell the
// causes apart only by the message.
ErrorValue http_error(const vc::HttpClientError& e) { return custom_error(kHttpClientError, e.to_string()); }

// Each kind is its own subclass; status failures carry the status and the body excerpt.
ErrorValue service_error(const vc::ServiceClientError& e) {
  using K = vc::ServiceClientError::Kind;
  switch (e.kind) {
    case K::Http: return custom_error(kServiceClientHttpError, e.to_string());
    case K::Serialize: return custom_error(kServiceClientSerializeError, e.to_string());
    // Here a response did arrive but could not be decoded, so it has a status and a body too. With
    // status 200 and the excerpt oops, the message ends in "(status=200, body=oops)".
    case K::Deserialize:
      return custom_error(kServiceClientDeserializeError,
                          fmt::format("{} (status={}, body={})", e.to_string(), e.status, e.body_excerpt));
    case K::HttpStatus:
      return custom_error(kServiceClientHttpStatusError,
                          fmt::format("{} (status={}, body={})", e.to_string(), e.status, e.body_excerpt));
    case K::InvalidPath: return custom_error(kServiceClientInvalidPathError, e.to_string());
    case K::InvalidHeader: return custom_error(kServiceClientInvalidHeaderError, e.to_string());
  }
  // Reached only by a kind that the switch does not list; it then raises the general class. A new
  // kind needs its own case above to get its own subclass.
  return custom_error(kServiceClientError, e.to_string());
}

// Compares the name with to_string of each policy, so the match is exact and case counts:
// "AllowLoopback" is accepted and "allowloopback" is a ValueError. A new policy has to be added
// both to this list and to the error text.
std::expected<ng::FirstHopPolicy, ErrorValue> policy_arg(std::string_view name) {
  for (auto p : {ng::FirstHopPolicy::RefusePrivate, ng::FirstHopPolicy::AllowLoopback,
                 ng::FirstHopPolicy::AllowInternalUnicast,
                 ng::FirstHopPolicy::AllowInternalUnicastAndLoopback}) {
    if (ng::to_string(p) == name) return p;
  }
  return std::unexpected(value_error(fmt::format(
      "unknown first_hop_policy '{}': expected RefusePrivate, AllowLoopback, AllowInternalUnicast "
      "or AllowInternalUnicastAndLoopback",
      name)));
}

std::expected<std::chrono::nanoseconds, ErrorValue> seconds_arg(double secs) {
  // The isfinite test is needed for NaN, since both comparisons are false for it. The upper bound
  // keeps the conversion below in range: 1e9 seconds is 1e18 nanoseconds, while a signed 64-bit
  // count ends near 9.22e18. Values above the bound get the same ValueError, and zero is accepted.
  if (!std::isfinite(secs) || secs < 0 || secs > 1e9) {
    return std::unexpected(value_error("timeout_secs must be a finite, non-negative number of seconds"));
  }
  // The cast drops any fraction of a nanosecond: 0.25 becomes 250000000 ns, while 1e-10 becomes 0.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * 1e9));
}

// A dict of str to str, in the dict's order.
std::expected<vc::HeaderMap, ErrorValue> header_map(PyObject* dict) {
  vc::HeaderMap out;
  // PyDict_Next lends its references, so nothing is released here; the strings are copied out by
  // the loaders.
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    Loader<std::string> k, v;
    // A failed load leaves a Python error pending. The note is attached to that error before
    // pending_error collects it, so the user sees which argument was at fault.
    if (!k.load(key) || !v.load(value)) {
      add_note_to_pending("while processing 'headers'");
      return std::unexpected(pending_error());
    }
    // Should HeaderMap treat two keys as equal, the later value replaces the earlier one.
    out.insert_or_assign(std::move(k.value), std::move(v.value));
  }
  return out;
}

// Runs the task on the shared runtime with the interpreter lock released; its failure is
// raised as `map_error` makes it.
template <class T, class E>
std::expected<T, ErrorValue> run_blocking(async::Task<Result<T, E>> task, ErrorValue (*map_error)(const E&)) {
  // A failure to get the runtime is already an ErrorValue and is returned as it is; `map_error`
  // sees only failures of the task itself. E is deduced from both parameters, so the mapper has to
  // accept exactly the task's error type.
  auto rt = shared_runtime::core();
  if (!rt) return std::unexpected(std::move(rt.error()));
  auto done = block_on(**rt, std::move(task));
  if (!done) return std::unexpected(map_error(done.error()));
  return std::move(*done);
}

// ---- HttpClient

std::expected<PyHttpClient, ErrorValue> make_http_client(
    std::optional<std::vector<std::string>> allowed_hosts, double timeout_secs, std::uint32_t max_retries,
    std::optional<std::string> first_hop_policy, std::optional<std::vector<std::string>> first_hop_cidrs) {
  // All checks that can fail run before the finished client is returned, so Python never receives
  // a partly configured one.
  auto timeout = seconds_arg(timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  // This default is what the CIDR set is checked against when no policy name was given. The client
  // itself is told a policy only if the caller named one; otherwise it keeps its own default.
  ng::FirstHopPolicy policy = ng::FirstHopPolicy::RefusePrivate;
  if (first_hop_policy) {
    auto p = policy_arg(*first_hop_policy);
    if (!p) return std::unexpected(std::move(p.error()));
    policy = *p;
  }
  // Each `with_` step consumes the client and returns the changed one, hence the repeated move and
  // assignment in the lines that follow.
  auto client = vc::HttpClient().with_max_retries(max_retries).with_timeout(*timeout);
  if (first_hop_policy) client = std::move(client).with_first_hop_policy(policy);
  if (first_hop_cidrs) {
    // The set is created for a particular policy, so the policy argument must be resolved first.
    // Ranges that are refused under that policy surface as a ValueError.
    auto set = ng::FirstHopCidrSet::create(*first_hop_cidrs, policy);
    if (!set) return std::unexpected(value_error(fmt::format("invalid first_hop_cidrs: {}", set.error().message())));
    client = std::move(client).with_first_hop_cidrs(std::move(*set));
  }
  // None skips this step, while an empty list is still passed on as an allowlist.
  if (allowed_hosts) client = std::move(client).with_allowed_hosts(std::move(*allowed_hosts));
  return PyHttpClient{std::move(client)};
}

// The common path of the five request methods below: it runs the request to its end and wraps the
// response for Python.
std::expected<PyHttpResponse, ErrorValue> run_request(const PyHttpClient& self, std::string method, std::string url,
                                                      std::optional<vc::HeaderMap> headers,
                                                      std::optional<std::string> body) {
  auto done = run_blocking(self.client.request(std::move(method), std::move(url), std::move(headers), std::move(body)),
                           http_error);
  if (!done) return std::unexpected(std::move(done.error()));
  return PyHttpResponse{std::move(*done)};
}

// The two nullopt arguments mean no extra headers and no body, which is different from sending an
// empty body.
std::expected<PyHttpResponse, ErrorValue> http_get(const PyHttpClient& self, std::string url) {
  return run_request(self, "GET", std::move(url), std::nullopt, std::nullopt);
}
// The text is forwarded as given; unlike the service clients, nothing here converts a Python
// object to JSON.
std::expected<PyHttpResponse, ErrorValue> http_post(const PyHttpClient& self, std::string url, std::string body) {
  return run_request(self, "POST", std::move(url), std::nullopt, std::move(body));
}
std::expected<PyHttpResponse, ErrorValue> http_put(const PyHttpClient& self, std::string url, std::string body) {
  return run_request(self, "PUT", std::move(url), std::nullopt, std::move(body));
}
std::expected<PyHttpResponse, ErrorValue> http_delete(const PyHttpClient& self, std::string url) {
  return run_request(self, "DELETE", std::move(url), std::nullopt, std::nullopt);
}
std::expected<PyHttpResponse, ErrorValue> http_request(const PyHttpClient& self, std::string method, std::string url,
                                                       DictOrNone headers, std::optional<std::string> body) {
  // Stays empty for None, whereas an empty dict gives a present but empty map. A header that is
  // not a str pair returns before the request is made.
  std::optional<vc::HeaderMap> map;
  if (headers) {
    auto m = header_map(headers->dict.get());
    if (!m) return std::unexpected(std::move(m.error()));
    map = std::move(*m);
  }
  return run_request(self, std::move(method), std::move(url), std::move(map), std::move(body));
}
std::string http_client_repr(const PyHttpClient& self) {
  // The timeout is shown in seconds, so 2500 ms prints as 2.5. Only the presence of an allowlist
  // is shown, as true or false, and not its hosts.
  return fmt::format("HttpClient(timeout_secs={}, max_retries={}, first_hop_policy={}, allowlist={})",
                     std::chrono::duration<double>(self.client.timeout()).count(), self.client.max_retries(),
                     ng::to_string(self.client.first_hop_policy()), self.client.allowed_hosts().has_value());
}

// ---- HttpResponse

std::uint16_t response_status(const PyHttpResponse& r) { return r.response.status; }
// Returns a copy, so changing the dict obtained in Python does not alter the response.
std::map<std::string, std::string> response_headers(const PyHttpResponse& r) { return r.response.headers; }
std::string response_body(const PyHttpResponse& r) { return r.response.body; }
// The length counts bytes, not characters, and the body itself is left out of the text.
std::string response_repr(const PyHttpResponse& r) {
  return fmt::format("HttpResponse(status={}, body_len={})", r.response.status, r.response.body.size());
}

// ---- ServiceClient and JsonServiceClient

std::expected<vc::ServiceClient, ErrorValue> build_service_client(std::string base_url,
                                                                  std::optional<std::vector<std::string>> allowed_hosts,
                                                                  double timeout_secs,
                                                                  std::optional<std::string> bearer_token,
                                                                  DictOrNone headers) {
  // Shared by both service client constructors. The timeout and the header dict are converted
  // first, as they can fail without a client; the token and each header are then applied to the
  // client, which may refuse them.
  auto timeout = seconds_arg(timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  std::optional<vc::HeaderMap> extra;
  if (headers) {
    auto m = header_map(headers->dict.get());
    if (!m) return std::unexpected(std::move(m.error()));
    extra = std::move(*m);
  }
  auto client = vc::ServiceClient(std::move(base_url)).with_timeout(*timeout);
  if (allowed_hosts) client = std::move(client).with_allowed_hosts(std::move(*allowed_hosts));
  if (bearer_token) {
    // The client is moved into the call. On success the returned one takes its place; on failure
    // the function returns at once, so the moved-from object is not used again.
    auto with = std::move(client).with_bearer_token(*bearer_token);
    if (!with) return std::unexpected(service_error(with.error()));
    client = std::move(*with);
  }
  if (extra) {
    // Headers are applied one at a time after the token, and the first one refused ends the
    // construction with its service error.
    for (auto& [name, value] : *extra) {
      auto with = std::move(client).try_with_header(name, value);
      if (!with) return std::unexpected(service_error(with.error()));
      client = std::move(*with);
    }
  }
  return client;
}

std::expected<PyServiceClient, ErrorValue> make_service_client(std::string base_url,
                                                               std::optional<std::vector<std::string>> allowed_hosts,
                                                               double timeout_secs,
                                                               std::optional<std::string> bearer_token,
                                                               DictOrNone headers) {
  auto c = build_service_client(std::move(base_url), std::move(allowed_hosts), timeout_secs,
                                std::move(bearer_token), std::move(headers));
  if (!c) return std::unexpected(std::move(c.error()));
  return PyServiceClient{std::move(*c)};
}

std::expected<PyJsonServiceClient, ErrorValue> make_json_client(std::string base_url,
                                                                std::optional<std::vector<std::string>> allowed_hosts,
                                                                double timeout_secs,
                                                                std::optional<std::string> bearer_token,
                                                                DictOrNone headers) {
  auto c = build_service_client(std::move(base_url), std::move(allowed_hosts), timeout_secs,
                                std::move(bearer_token), std::move(headers));
  if (!c) return std::unexpected(std::move(c.error()));
  // The typed wrapper takes over the finished client. It offers the same get, post, put and del
  // calls, which lets the JSON templates below serve both classes.
  return PyJsonServiceClient{vc::TypedServiceClient::json(std::move(*c))};
}

// Converts the body while the Python object can still be read, before any task exists. A failed
// conversion leaves a Python error pending, to which the note adds the argument's name.
std::expected<core::json::Json, ErrorValue> json_body(const PyRef& body) {
  auto json = event_bus::py_to_json_value(body.get());
  if (!json) {
    add_note_to_pending("while processing 'body'");
    return std::unexpected(pending_error());
  }
  return std::move(*json);
}

// Fixes the error mapper for all service client calls, so each method states only the task it
// wants to run.
template <class T>
std::expected<T, ErrorValue> finish(async::Task<Result<T, vc::ServiceClientError>> task) {
  return run_blocking(std::move(task), service_error);
}

using JsonResult = std::expected<core::json::Json, ErrorValue>;

// The JSON methods ServiceClient and JsonServiceClient share: `Self` holds its client as `client`.
template <class Self>
JsonResult json_get(const Self& self, std::string path) {
  // A JSON null in the answer is an ordinary value here; failures travel in the error side of the
  // result.
  return finish(self.client.get(std::move(path)));
}
template <class Self>
JsonResult json_delete(const Self& self, std::string path) {
  // The native method is called `del` because `delete` is a C++ keyword.
  return finish(self.client.del(std::move(path)));
}
template <class Self>
JsonResult json_post(const Self& self, std::string path, PyRef body) {
  // The body is converted first, so a value that cannot become JSON raises without contacting the
  // service.
  auto json = json_body(body);
  if (!json) return std::unexpected(std::move(json.error()));
  return finish(self.client.post(std::move(path), std::move(*json)));
}
template <class Self>
JsonResult json_put(const Self& self, std::string path, PyRef body) {
  auto json = json_body(body);
  if (!json) return std::unexpected(std::move(json.error()));
  return finish(self.client.put(std::move(path), std::move(*json)));
}

// Skips JSON decoding and returns the response object. Failures reported by the task still raise
// through finish.
std::expected<PyHttpResponse, ErrorValue> svc_get_raw(const PyServiceClient& self, std::string path) {
  auto r = finish(self.client.get_raw(std::move(path)));
  if (!r) return std::unexpected(std::move(r.error()));
  return PyHttpResponse{std::move(*r)};
}
// The request body is converted as in json_post; only the answer is left undecoded.
std::expected<PyHttpResponse, ErrorValue> svc_post_raw(const PyServiceClient& self, std::string path, PyRef body) {
  auto json = json_body(body);
  if (!json) return std::unexpected(std::move(json.error()));
  auto r = finish(self.client.post_raw(std::move(path), std::move(*json)));
  if (!r) return std::unexpected(std::move(r.error()));
  return PyHttpResponse{std::move(*r)};
}
// Shows the base URL alone, so the bearer token and default headers do not appear in the text.
std::string svc_repr(const PyServiceClient& self) {
  return fmt::format("ServiceClient(base_url='{}')", self.client.base_url());
}

std::string typed_repr(const PyJsonServiceClient& self) {
  // The first client() steps from the typed wrapper to the ServiceClient inside it, which holds
  // the base URL.
  return fmt::format("JsonServiceClient(base_url='{}')", self.client.client().base_url());
}

constexpr const char* kHttpClientDoc =
    "Outbound HTTP client guarded against server-side request forgery.\n\n"
    "Every request passes a first-hop check (cloud metadata endpoints, http and https only,\n"
    "internal destinations under the first-hop policy, the optional host allowlist) and an\n"
    "egress-guarded transport that checks every redirect hop and every resolved address.\n"
    "Connection failures and time-outs are retried with exponential back-off.";
constexpr const char* kResponseDoc = "The response of an outbound HTTP request: status, lower-case headers, body text.";
constexpr const char* kServiceDoc =
    "Calls another HTTP service by path under a base URL, sending and reading JSON.\n\n"
    "Default headers and the bearer token go with every request; failures raise the\n"
    "subclasses of ServiceClientError.";
constexpr const char* kJsonServiceDoc =
    "A ServiceClient whose typed methods decode the response body as JSON.";

}  // namespace

}  // namespace verided::py::velder_server

namespace verided::py {

using namespace velder_server;

// The argument names follow the parameter order of make_http_client, so a change to one list needs
// the same change in the other.
ClassDef<PyHttpClient> PyClass<PyHttpClient>::define() {
  return ClassDef<PyHttpClient>("HttpClient", kHttpClientDoc)
      .constructor<&make_http_client>({arg("allowed_hosts", none), arg("timeout_secs", 30), arg("max_retries", 3),
                                       arg("first_hop_policy", none), arg("first_hop_cidrs", none)})
      .method<&http_get>("get", "Sends a GET request.", {"url"})
      .method<&http_post>("post", "Sends a POST request with a JSON body text.", {"url", "body"})
      .method<&http_put>("put", "Sends a PUT request with a JSON body text.", {"url", "body"})
      .method<&http_delete>("delete", "Sends a DELETE request.", {"url"})
      .method<&http_request>("request", "Sends a request with any method, optional headers and body.",
                             {"method", "url", arg("headers", none), arg("body", none)})
      .repr<&http_client_repr>();
}

// No constructor is registered here: the objects are produced by the request methods and the raw
// service methods.
ClassDef<PyHttpResponse> PyClass<PyHttpResponse>::define() {
  return ClassDef<PyHttpResponse>("HttpResponse", kResponseDoc)
      .getter<&response_status>("status", "HTTP status code.")
      .getter<&response_headers>("headers", "Response headers keyed by lower-case name.")
      .getter<&response_body>("body", "The response body as text.")
      .repr<&response_repr>();
}

// The JSON methods are instances of the shared templates, so a change to a template also changes
// JsonServiceClient. Only the two raw methods belong to this class alone.
ClassDef<PyServiceClient> PyClass<PyServiceClient>::define() {
  return ClassDef<PyServiceClient>("ServiceClient", kServiceDoc)
      .constructor<&make_service_client>({"base_url", kwarg("allowed_hosts", none), kwarg("timeout_secs", 30.0),
                                          kwarg("bearer_token", none), kwarg("headers", none)})
      .method<&json_get<PyServiceClient>>("get", "GET the path and decode the JSON answer.", {"path"})
      .method<&json_put<PyServiceClient>>("put", "PUT a JSON body to the path and decode the JSON answer.", {"path", "body"})
      .method<&json_post<PyServiceClient>>("post", "POST a JSON body to the path and decode the JSON answer.", {"path", "body"})
      .method<&json_delete<PyServiceClient>>("delete", "DELETE the path and decode the JSON answer.", {"path"})
      .method<&svc_get_raw>("get_raw", "GET the path; the response whatever its status.", {"path"})
      .method<&svc_post_raw>("post_raw", "POST a JSON body; the response whatever its status.", {"path", "body"})
      .repr<&svc_repr>();
}

// Binds the same templates under names ending in `_typed`, with the same constructor arguments and
// defaults as ServiceClient.
ClassDef<PyJsonServiceClient> PyClass<PyJsonServiceClient>::define() {
  return ClassDef<PyJsonServiceClient>("JsonServiceClient", kJsonServiceDoc)
      .constructor<&make_json_client>({"base_url", kwarg("allowed_hosts", none), kwarg("timeout_secs", 30.0),
                                       kwarg("bearer_token", none), kwarg("headers", none)})
      .method<&json_get<PyJsonServiceClient>>("get_typed", "GET the path and decode the JSON answer.", {"path"})
      .method<&json_put<PyJsonServiceClient>>("put_typed", "PUT a JSON body and decode the JSON answer.", {"path", "body"})
      .method<&json_post<PyJsonServiceClient>>("post_typed", "POST a JSON body and decode the JSON answer.", {"path", "body"})
      .method<&json_delete<PyJsonServiceClient>>("delete_typed", "DELETE the path and decode the JSON answer.", {"path"})
      .repr<&typed_repr>();
}

}  // namespace verided::py
