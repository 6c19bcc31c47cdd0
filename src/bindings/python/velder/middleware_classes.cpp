/*
 * Gives Python the middleware settings of a server, from CORS and rate limits to the enterprise,
 * monitoring and authentication rate limit records. Each class wraps one C++ record in its
 * `config` member; free functions build, read, change or print it, and the `define` functions at
 * the end bind them to Python names and defaults. Only `MiddlewareConfig` and `ErrorHandlerConfig`
 * bind functions that change an existing object. The enterprise record is assembled from copies of
 * smaller ones and then copied into `MiddlewareConfig`, so each part has to be complete before it
 * is passed on.
 */
#include "bindings/python/velder/middleware_classes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/events/domain_event.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/ffi_validation/ffi_validation.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/metrics_config_class.hpp"
#include "bindings/python/velder/repr_text.hpp"

namespace verided::py::velder::middleware_classes {

using auth::PyCsrfConfig;
using auth::PyEntAuthConfig;

using settings_text::flag_text;
using settings_text::quoted;
using settings_text::quoted_list;

namespace {

using OptText = std::optional<std::string>;

// Bridges checkers that report a plain message to the error type the bound functions return,
// keeping the message text as it is. It is meant for refused input; where a Python API call has
// failed, the functions below answer `pending_error()` instead.
std::expected<void, ErrorValue> as_value_error(Result<void, std::string> checked) {
  if (!checked) return std::unexpected(value_error(std::move(checked.error())));
  return {};
}

// ---- MiddlewareConfig

PyMiddlewareConfig make_middleware_config() { return PyMiddlewareConfig{}; }

// An unknown name is an error, never a silent fallback to some default: "basic", for example, is
// answered with "unknown preset: basic". The name is parsed first because `from_preset` takes the
// parsed preset, not text.
std::expected<PyMiddlewareConfig, ErrorValue> mw_from_preset(std::string preset_name) {
  auto preset = verided::velder::parse_preset(preset_name);
  if (!preset) return std::unexpected(value_error("unknown preset: " + preset_name));
  return PyMiddlewareConfig{verided::velder::MiddlewareConfig::from_preset(*preset)};
}

// Every builder method changes the object and answers a separate copy of it.
PyMiddlewareConfig copy_of(const PyMiddlewareConfig& self) { return PyMiddlewareConfig{self.config}; }

// Both checks run before the record is touched, so a refused list leaves the earlier CORS setting
// in force. A builder that assigned first and checked later would leave a half-accepted
// configuration behind the error.
std::expected<PyMiddlewareConfig, ErrorValue> mw_with_cors(PyMiddlewareConfig& self, std::vector<std::string> origins) {
  // Each origin is checked by itself and the first bad one ends the call. An empty list passes
  // this loop without a check, so the list check that follows alone decides whether it is
  // accepted.
  for (const std::string& origin : origins)
    if (auto ok = as_value_error(ffi_validation::validate_origin_url(origin)); !ok) return std::unexpected(ok.error());
  // Rules about the list as a whole cannot be seen from one origin at a time, hence this second
  // check.
  if (auto ok = as_value_error(verided::velder::check_cors_origin_list(origins)); !ok) return std::unexpected(ok.error());
  // The move empties `origins`, so it has to come after the last check that reads it.
  self.config.with_cors_origins(std::move(origins));
  // The answer is a second object, not `self`. After `d = c.with_cors(["*"])` and
  // `d.with_rate_limit(100)`, both objects have CORS but only `d` has the rate limit; `c` was
  // changed by the first call alone.
  return copy_of(self);
}

std::expected<PyMiddlewareConfig, ErrorValue> mw_with_rate_limit(PyMiddlewareConfig& self,
                                                                 CountArg<std::uint64_t> max_requests_per_minute) {
  // Checked before it is stored: if 100 was set earlier and a new value is refused, 100 stays in
  // force and no copy is made.
  if (auto ok = as_value_error(verided::velder::check_rate_limit_per_minute(max_requests_per_minute)); !ok)
    return std::unexpected(ok.error());
  self.config.with_rate_limit_per_minute(max_requests_per_minute);
  return copy_of(self);
}

// Follows the same order as the rate limit builder: check, change the object, then copy. Copying
// before the change would hand the caller an object without the new limit.
std::expected<PyMiddlewareConfig, ErrorValue> mw_with_body_limit(PyMiddlewareConfig& self, CountArg<std::uint64_t> max_bytes) {
  if (auto ok = as_value_error(verided::velder::check_body_limit(max_bytes)); !ok) return std::unexpected(ok.error());
  self.config.with_body_limit(max_bytes);
  return copy_of(self);
}

// Takes no input and so has nothing to refuse, which is why it returns the copy directly rather
// than an expected value. These headers belong to the base record and are separate from the
// `security_headers` record inside the enterprise settings.
PyMiddlewareConfig mw_enable_security_headers(PyMiddlewareConfig& self) {
  self.config.enable_security_headers();
  return copy_of(self);
}

PyMiddlewareConfig mw_enable_logging(PyMiddlewareConfig& self) {
  self.config.enable_logging();
  return copy_of(self);
}

// The argument is taken by const reference, so the caller's enterprise object is left as it was.
// Its record goes in as a whole; there is no merging here with settings made by an earlier call.
PyMiddlewareConfig mw_with_enterprise(PyMiddlewareConfig& self, const PyEnterpriseMiddlewareConfig& config) {
  self.config.with_enterprise(config.config);
  return copy_of(self);
}

// CORS, rate limit, body limit and security headers are optional members, so these accessors
// answer whether a layer has been configured and not with what values. Logging has no settings of
// its own and is a plain flag.
bool mw_has_cors(const PyMiddlewareConfig& s) { return s.config.cors.has_value(); }
bool mw_logging(const PyMiddlewareConfig& s) { return s.config.logging; }
bool mw_has_rate_limit(const PyMiddlewareConfig& s) { return s.config.rate_limit.has_value(); }
bool mw_has_body_limit(const PyMiddlewareConfig& s) { return s.config.body_limit.has_value(); }
bool mw_has_security_headers(const PyMiddlewareConfig& s) { return s.config.security_headers.has_value(); }

// Prints through the accessors above, so the text and the Python attributes cannot disagree. A
// limit of 100 shows up only as a set rate_limit flag, and the enterprise settings do not appear
// in the text.
std::string mw_repr(const PyMiddlewareConfig& s) {
  return fmt::format("MiddlewareConfig(cors={}, logging={}, rate_limit={}, body_limit={}, security_headers={})",
                     flag_text(mw_has_cors(s)), flag_text(mw_logging(s)), flag_text(mw_has_rate_limit(s)),
                     flag_text(mw_has_body_limit(s)), flag_text(mw_has_security_headers(s)));
}

constexpr const char* kMiddlewareConfigDoc =
    "Middleware configuration for a Velder server.\n"
    "\n"
    "Composes the request-protection layers: CORS, rate limit, request body limit,\n"
    "security response headers, request logging and, optionally, the enterprise\n"
    "layers of :class:`EnterpriseMiddlewareConfig`.\n"
    "\n"
    "The builder methods change this object and return a copy of it, so calls\n"
    "can be chained: ``MiddlewareConfig().with_cors([\"*\"]).with_rate_limit(100)``.\n"
    "A server takes a copy when it is given the configuration; later changes do\n"
    "not reach it.";

// ---- EnterpriseSecurityHeadersConfig

std::optional<std::string> omitted_or(Omittable<OptText> given, const char* default_text) {
  // Keeps three cases apart: an omitted argument takes the default text, an explicit None stays
  // empty, and a string is passed on. For `csp`, leaving it out gives "default-src 'self'",
  // whereas `csp=None` gives no policy. A plain optional could not tell the first two cases apart.
  return given.omitted ? OptText(default_text) : std::move(given.value);
}

// The parameters are bound by position, and five of them are flags, so a change of order here has
// to be repeated in the argument list in `define`; the compiler would not notice two exchanged
// flags.
PyEnterpriseSecurityHeadersConfig make_security_headers(Omittable<OptText> csp, BoolArg hsts, CountArg<std::uint64_t> hsts_max_age,
                                                        BoolArg hsts_include_subdomains, BoolArg hsts_preload,
                                                        BoolArg x_content_type_options,
                                                        Omittable<OptText> x_frame_options, OptText referrer_policy,
                                                        OptText permissions_policy) {
  verided::velder::EnterpriseSecurityHeadersConfig c;
  // Only `csp` and `x_frame_options` go through `omitted_or`, because only they have a default
  // other than None. The two policies below take None as their default, so omitted and None mean
  // the same for them.
  c.csp = omitted_or(std::move(csp), "default-src 'self'");
  c.hsts = hsts;
  // Stored even when `hsts` is false. `EnterpriseSecurityHeadersConfig(hsts=False,
  // hsts_max_age=10)` still reads back 10, as none of the HSTS members is cleared here.
  c.hsts_max_age = hsts_max_age;
  c.hsts_include_subdomains = hsts_include_subdomains;
  c.hsts_preload = hsts_preload;
  c.x_content_type_options = x_content_type_options;
  c.x_frame_options = omitted_or(std::move(x_frame_options), "DENY");
  c.referrer_policy = std::move(referrer_policy);
  c.permissions_policy = std::move(permissions_policy);
  return PyEnterpriseSecurityHeadersConfig{std::move(c)};
}

// The values of both presets come from the C++ record, while their descriptions are written in
// `define`. A change to either preset there needs its description changed as well.
PyEnterpriseSecurityHeadersConfig sh_permissive() {
  return PyEnterpriseSecurityHeadersConfig{verided::velder::EnterpriseSecurityHeadersConfig::permissive()};
}
PyEnterpriseSecurityHeadersConfig sh_strict() {
  return PyEnterpriseSecurityHeadersConfig{verided::velder::EnterpriseSecurityHeadersConfig::strict()};
}

// Answers a new Python list of (name, value) tuples, built afresh on each call, so a caller may
// alter the result without touching the settings.
std::expected<PyRef, ErrorValue> sh_header_pairs(const PyEnterpriseSecurityHeadersConfig& s) {
  // Held in a local because the loop binds references into it and makes string views of its
  // elements; it has to outlive the whole loop.
  const auto pairs = s.config.header_pairs();
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& [name, value] : pairs) {
    // Each step runs only if the one before it succeeded. Once a conversion has failed, a Python
    // error is pending, and neither another conversion nor `PyTuple_Pack` with a null item may
    // follow; the null instead travels down to the single test below.
    PyRef n = PyRef::steal(ToPython<std::string_view>::convert(name));
    PyRef v = n ? PyRef::steal(ToPython<std::string_view>::convert(value)) : PyRef();
    PyRef pair = v ? PyRef::steal(PyTuple_Pack(2, n.get(), v.get())) : PyRef();
    // `PyList_Append` takes its own reference and so does `PyTuple_Pack`, so the `PyRef` locals
    // still release theirs at the end of each turn. On failure the partly filled list is released
    // too, and the caller sees only the error.
    if (!pair || PyList_Append(list.get(), pair.get()) != 0) return std::unexpected(pending_error());
  }
  return list;
}

// The text accessors return references into the record, which avoids a copy but means the result
// must not be kept longer than the object it came from. An empty optional stands for a header that
// is not set.
const OptText& sh_csp(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.csp; }
bool sh_hsts(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.hsts; }
std::uint64_t sh_hsts_max_age(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.hsts_max_age; }
bool sh_subdomains(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.hsts_include_subdomains; }
bool sh_preload(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.hsts_preload; }
bool sh_nosniff(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.x_content_type_options; }
const OptText& sh_frame(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.x_frame_options; }
const OptText& sh_referrer(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.referrer_policy; }
const OptText& sh_permissions(const PyEnterpriseSecurityHeadersConfig& s) { return s.config.permissions_policy; }

// Shows two flags out of nine settings; compare the attributes or `to_header_pairs` when a
// difference in policy text matters.
std::string sh_repr(const PyEnterpriseSecurityHeadersConfig& s) {
  return fmt::format("EnterpriseSecurityHeadersConfig(hsts={}, x_content_type_options={})", flag_text(s.config.hsts),
                     flag_text(s.config.x_content_type_options));
}

constexpr const char* kSecurityHeadersDoc =
    "Security response headers of the enterprise middleware stack.\n"
    "\n"
    "Args:\n"
    "    csp: Content-Security-Policy value. Omitted: \"default-src 'self'\";\n"
    "        None: no Content-Security-Policy header.\n"
    "    hsts: Whether Strict-Transport-Security is sent (default: True).\n"
    "    hsts_max_age: The HSTS max-age in seconds (default: 31536000).\n"
    "    hsts_include_subdomains: Add the includeSubDomains directive (default: True).\n"
    "    hsts_preload: Add the preload directive (default: False).\n"
    "    x_content_type_options: Send X-Content-Type-Options: nosniff (default: True).\n"
    "    x_frame_options: X-Frame-Options value. Omitted: \"DENY\"; None: no header.\n"
    "    referrer_policy: Referrer-Policy value (default: None, no header).\n"
    "    permissions_policy: Permissions-Policy value (default: None, no header).";

// ---- AuditMiddlewareConfig

PyAuditMiddlewareConfig make_audit(BoolArg enabled, BoolArg log_reads, BoolArg log_writes) {
  // Filled by position as enabled, log_reads, log_writes. The flags are independent and not
  // cross-checked: `AuditMiddlewareConfig(enabled=True)` holds true, false, false.
  return PyAuditMiddlewareConfig{verided::velder::AuditMiddlewareConfig{enabled, log_reads, log_writes}};
}
// The outer braces fill the wrapper and the inner ones its record, in the order enabled,
// log_reads, log_writes. Here that is on, no reads, writes.
PyAuditMiddlewareConfig audit_writes_only() { return PyAuditMiddlewareConfig{{true, false, true}}; }
PyAuditMiddlewareConfig audit_all() { return PyAuditMiddlewareConfig{{true, true, true}}; }

bool au_enabled(const PyAuditMiddlewareConfig& s) { return s.config.enabled; }
bool au_reads(const PyAuditMiddlewareConfig& s) { return s.config.log_reads; }
bool au_writes(const PyAuditMiddlewareConfig& s) { return s.config.log_writes; }

std::string au_repr(const PyAuditMiddlewareConfig& s) {
  return fmt::format("AuditMiddlewareConfig(enabled={}, log_reads={}, log_writes={})", flag_text(s.config.enabled),
                     flag_text(s.config.log_reads), flag_text(s.config.log_writes));
}

constexpr const char* kAuditDoc =
    "Audit middleware configuration: whether requests are recorded, and which.\n"
    "\n"
    "Args:\n"
    "    enabled: Whether the audit layer records requests (default: False).\n"
    "    log_reads: Record read requests (default: False).\n"
    "    log_writes: Record write requests (default: False).";

// ---- ErrorHandlerConfig

PyErrorHandlerConfig make_error_handler(BoolArg include_request_id, BoolArg include_stack_trace) {
  // Starts from a default record and sets just the two flags, because the record also takes the
  // overrides added later by `register_exception`.
  verided::velder::ErrorHandlerConfig c;
  c.include_request_id = include_request_id;
  c.include_stack_trace = include_stack_trace;
  return PyErrorHandlerConfig{std::move(c)};
}
// Both factories go through the constructor function, so anything it sets up applies to them too.
// They differ only in the stack trace flag, which is stored and shown but, as the class text says,
// never puts a trace into a body.
PyErrorHandlerConfig eh_production() { return make_error_handler(BoolArg{true}, BoolArg{false}); }
PyErrorHandlerConfig eh_development() { return make_error_handler(BoolArg{true}, BoolArg{true}); }

bool eh_request_id(const PyErrorHandlerConfig& s) { return s.config.include_request_id; }
bool eh_stack_trace(const PyErrorHandlerConfig& s) { return s.config.include_stack_trace; }

// Uses the record's own formatter, so Python code can see the body shape without a running server.
// It does not change the object.
std::expected<PyRef, ErrorValue> eh_format_error(const PyErrorHandlerConfig& s, std::string error, std::string code,
                                                 OptText request_id) {
  std::optional<std::string_view> id;
  // The view points into the by-value parameter `request_id`, which lives until the function
  // returns, so no copy is needed. When the argument is None, `id` stays empty and the formatter
  // can tell a missing id from an empty string.
  if (request_id) id = *request_id;
  // The formatted value is a temporary that lives to the end of this statement, long enough for
  // the conversion. A null result means the conversion failed with a Python error pending.
  PyRef dict = json_value_to_py(s.config.format_error(error, code, id));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// A str is the class name itself; a class gives its __qualname__, else its __name__.
std::expected<std::string, ErrorValue> class_name_of(PyObject* exception_class) {
  // Text is accepted so that a class can be named without importing it. It is taken as it stands,
  // so it has to match the qualified form used for classes: "Outer.Inner" for a nested class, not
  // "Inner".
  if (PyUnicode_Check(exception_class)) {
    Loader<std::string> text;
    if (!text.load(exception_class)) return std::unexpected(pending_error());
    return std::move(text.value);
  }
  // An instance is refused here: `ValueError` is a type and passes, while `ValueError("x")` is
  // neither text nor a type and gets the message below.
  if (!PyType_Check(exception_class))
    return std::unexpected(
        value_error("register_exception: exception_class must be a string class name or a Python exception type"));
  // The order matters for nested classes. For `Inner` defined inside `Outer`, `__qualname__` gives
  // "Outer.Inner" and `__name__` only "Inner", so trying the short name first would make equally
  // named classes collide.
  for (const char* attribute : {"__qualname__", "__name__"}) {
    if (auto name = pycall::text_attr(exception_class, attribute)) return std::move(*name);
  }
  return std::unexpected(value_error("register_exception: could not read the class name from the supplied type"));
}

// Changes the object in place and answers nothing, unlike the `MiddlewareConfig` builders, so
// calls cannot be chained.
std::expected<void, ErrorValue> eh_register_exception(PyErrorHandlerConfig& s, PyRef exception_class,
                                                      std::uint16_t status, std::string code) {
  // The name is settled before the record is touched, so an unusable class argument adds no
  // override.
  auto name = class_name_of(exception_class.get());
  if (!name) return std::unexpected(std::move(name.error()));
  // The record's order is name, code, status, whereas Python passes the status before the code.
  // Whether status and code are acceptable is decided by `register_override`, and its message is
  // passed on as a value error.
  return as_value_error(s.config.register_override(verided::velder::StatusOverride{std::move(*name), std::move(code), status}));
}

// Registered overrides are not printed, so two handlers that treat exceptions differently can show
// the same text.
std::string eh_repr(const PyErrorHandlerConfig& s) {
  return fmt::format("ErrorHandlerConfig(include_request_id={}, include_stack_trace={})",
                     flag_text(s.config.include_request_id), flag_text(s.config.include_stack_trace));
}

constexpr const char* kErrorHandlerDoc =
    "Error-response configuration of the enterprise middleware stack.\n"
    "\n"
    "Shapes error bodies as ``{\"code\": ..., \"error\": ...}`` with an optional\n"
    "``request_id``, and reclassifies Python exceptions raised by handlers into a\n"
    "chosen HTTP status and error code (``register_exception``). Error bodies never\n"
    "carry a stack trace.\n"
    "\n"
    "Args:\n"
    "    include_request_id: Put the request id into error bodies (default: True).\n"
    "    include_stack_trace: Stored and shown only (default: False).";

// ---- EnterpriseMiddlewareConfig

template <class Py>
auto record_or_default(std::optional<Py> given) {
  // `decltype` of the unparenthesised member names its declared type, not a reference, so the
  // second branch is a fresh record and the function returns by value. The first branch may move
  // because `given` is this function's own copy.
  return given ? std::move(given->config) : decltype(given->config){};
}

// Omitted and None are the same here, since every argument defaults to None. The fallback values
// come from the C++ records and not from the Python argument lists in `define`; the two sets of
// defaults have to agree for the promise in the class text to hold.
PyEnterpriseMiddlewareConfig make_enterprise(std::optional<PyEntAuthConfig> auth, std::optional<PyCsrfConfig> csrf,
                                             std::optional<PyAuditMiddlewareConfig> audit,
                                             std::optional<PyMetricsConfig> metrics,
                                             std::optional<PyEnterpriseSecurityHeadersConfig> security_headers,
                                             std::optional<PyErrorHandlerConfig> error_handler) {
  verided::velder::EnterpriseMiddlewareConfig c;
  c.auth = record_or_default(std::move(auth));
  c.csrf = record_or_default(std::move(csrf));
  c.audit = record_or_default(std::move(audit));
  c.metrics = record_or_default(std::move(metrics));
  c.security_headers = record_or_default(std::move(security_headers));
  // The handler's overrides travel with its record, so exceptions have to be registered before the
  // handler is passed in. Registering on the Python object afterwards does not reach this
  // configuration.
  c.error_handler = record_or_default(std::move(error_handler));
  return PyEnterpriseMiddlewareConfig{std::move(c)};
}

// Development and production are decided wholly by the C++ record. The summaries bound to them in
// `define` describe those values and have to follow any change made there.
PyEnterpriseMiddlewareConfig em_development() {
  return PyEnterpriseMiddlewareConfig{verided::velder::EnterpriseMiddlewareConfig::development()};
}
PyEnterpriseMiddlewareConfig em_production() {
  return PyEnterpriseMiddlewareConfig{verided::velder::EnterpriseMiddlewareConfig::production()};
}

// Each of these getters builds a new wrapper around a copy, so changing the result does not change
// the enterprise object. `cfg.error_handler.register_exception("ValueError", 422, "BAD_INPUT")`
// registers on the copy and is lost with it; build the handler first and pass it to the
// constructor.
PyEntAuthConfig em_auth(const PyEnterpriseMiddlewareConfig& s) { return {s.config.auth}; }
PyCsrfConfig em_csrf(const PyEnterpriseMiddlewareConfig& s) { return {s.config.csrf}; }
PyAuditMiddlewareConfig em_audit(const PyEnterpriseMiddlewareConfig& s) { return {s.config.audit}; }
PyMetricsConfig em_metrics(const PyEnterpriseMiddlewareConfig& s) { return {s.config.metrics}; }
PyEnterpriseSecurityHeadersConfig em_headers(const PyEnterpriseMiddlewareConfig& s) {
  return {s.config.security_headers};
}
PyErrorHandlerConfig em_error_handler(const PyEnterpriseMiddlewareConfig& s) { return {s.config.error_handler}; }

// Names the switches of four layers only; security headers and error handling have no single on or
// off flag and are left out.
std::string em_repr(const PyEnterpriseMiddlewareConfig& s) {
  const auto& c = s.config;
  return fmt::format("EnterpriseMiddlewareConfig(auth_required={}, csrf_enabled={}, audit_enabled={}, "
                     "metrics_enabled={})",
                     flag_text(c.auth.required), flag_text(c.csrf.enabled), flag_text(c.audit.enabled),
                     flag_text(c.metrics.enabled));
}

constexpr const char* kEnterpriseDoc =
    "Enterprise middleware configuration: one settings record per enterprise layer.\n"
    "\n"
    "Each argument is copied when the object is built; omitted or None gives that\n"
    "class's defaults.\n"
    "\n"
    "Args:\n"
    "    auth: JWT authentication (:class:`EntAuthConfig`).\n"
    "    csrf: CSRF protection (:class:`CsrfConfig`).\n"
    "    audit: Audit logging (:class:`AuditMiddlewareConfig`).\n"
    "    metrics: Metrics endpoint (:class:`MetricsConfig`).\n"
    "    security_headers: Security headers (:class:`EnterpriseSecurityHeadersConfig`).\n"
    "    error_handler: Error responses (:class:`ErrorHandlerConfig`).";

// ---- MonitoringConfig

PyMonitoringConfig make_monitoring(BoolArg metrics, BoolArg audit, std::string health_path, std::string metrics_path,
                                   BoolArg allow_unauthenticated) {
  // The members are filled by position. The two paths are both strings and stand next to each
  // other, health first, so exchanging them would compile and swap the endpoints.
  return PyMonitoringConfig{
      verided::velder::MonitoringConfig{metrics, audit, std::move(health_path), std::move(metrics_path), allow_unauthenticated}};
}

bool mo_allow_unauth(const PyMonitoringConfig& s) { return s.config.allow_unauthenticated; }
bool mo_metrics(const PyMonitoringConfig& s) { return s.config.metrics; }
bool mo_audit(const PyMonitoringConfig& s) { return s.config.audit; }
const std::string& mo_health(const PyMonitoringConfig& s) { return s.config.health_path; }
const std::string& mo_metrics_path(const PyMonitoringConfig& s) { return s.config.metrics_path; }

// The paths and allow_unauthenticated are not part of the text and have to be read from the
// attributes.
std::string mo_repr(const PyMonitoringConfig& s) {
  return fmt::format("MonitoringConfig(metrics={}, audit={})", flag_text(s.config.metrics), flag_text(s.config.audit));
}

constexpr const char* kMonitoringDoc =
    "Monitoring settings of a Velder application.\n"
    "\n"
    "Args:\n"
    "    metrics: Whether metrics are enabled (default: True).\n"
    "    audit: Whether audit is enabled (default: True).\n"
    "    health_path: Path of the health endpoint (default: \"/health\").\n"
    "    metrics_path: Path of the metrics endpoint (default: \"/metrics\").\n"
    "    allow_unauthenticated: Serve the metrics endpoint outside the\n"
    "        authentication stack (default: False).";

// ---- RateLimitConfig

PyRateLimitConfig make_rate_limit(CountArg<std::uint64_t> max_requests, CountArg<std::uint64_t> window_secs) {
  // Budget first, then window length: `RateLimitConfig(10, 1)` means 10 requests in each 1-second
  // window. Unlike `with_rate_limit`, this takes its own window and calls no checker.
  return PyRateLimitConfig{verided::velder::RateLimitConfig{max_requests, window_secs}};
}
// Relies on the C++ record's own defaults, while the constructor takes 1000 and 60 from its
// argument list. Both places have to keep the same numbers for `standard()` to equal
// `RateLimitConfig()`.
PyRateLimitConfig rl_standard() { return PyRateLimitConfig{verided::velder::RateLimitConfig{}}; }
PyRateLimitConfig rl_strict() { return PyRateLimitConfig{verided::velder::RateLimitConfig::strict()}; }

std::uint64_t rl_max(const PyRateLimitConfig& s) { return s.config.max_requests; }
std::uint64_t rl_window(const PyRateLimitConfig& s) { return s.config.window_secs; }

std::string rl_repr(const PyRateLimitConfig& s) {
  return fmt::format("RateLimitConfig(max_requests={}, window_secs={})", s.config.max_requests, s.config.window_secs);
}

constexpr const char* kRateLimitDoc =
    "A request budget per time window.\n"
    "\n"
    "Args:\n"
    "    max_requests: Maximum requests allowed per window (default: 1000).\n"
    "    window_secs: Window duration in seconds (default: 60).";

// ---- AuthRateLimitConfig

constexpr std::uint64_t kTrackedCallers = 10000;

// Goes through `make` instead of filling the record by position, so that any adjustment of the
// values happens there, such as the retry value of 0 that the class text says is stored as 1.
// `kTrackedCallers` is fixed and has no Python argument.
PyAuthRateLimitConfig make_auth_rate_limit(CountArg<std::uint32_t> authenticated_rpm, CountArg<std::uint32_t> anonymous_rpm,
                                           CountArg<std::uint32_t> burst_size, CountArg<std::uint32_t> retry_after_secs) {
  return PyAuthRateLimitConfig{
      verided::auth::AuthRateLimitConfig::make(kTrackedCallers, authenticated_rpm, anonymous_rpm, burst_size, retry_after_secs)};
}

std::uint32_t arl_auth(const PyAuthRateLimitConfig& s) { return s.config.authenticated_rpm; }
std::uint32_t arl_anon(const PyAuthRateLimitConfig& s) { return s.config.anonymous_rpm; }
std::uint32_t arl_burst(const PyAuthRateLimitConfig& s) { return s.config.burst_size; }
// Reads the stored value, not the one passed in, so an adjusted argument is visible to the caller
// here and in the printed text.
std::uint32_t arl_retry(const PyAuthRateLimitConfig& s) { return s.config.retry_after_secs; }

std::string arl_repr(const PyAuthRateLimitConfig& s) {
  const auto& c = s.config;
  return fmt::format("AuthRateLimitConfig(authenticated_rpm={}, anonymous_rpm={}, burst_size={}, retry_after_secs={})",
                     c.authenticated_rpm, c.anonymous_rpm, c.burst_size, c.retry_after_secs);
}

// With the defaults, an identified caller gets 1000 + 50 = 1050 requests per window, and all
// anonymous callers together get 60 + 50 = 110.
constexpr const char* kAuthRateLimitDoc =
    "Per-user rate limit of the authentication plugin.\n"
    "\n"
    "An identified caller may make ``authenticated_rpm + burst_size`` requests per\n"
    "60-second window under a key of its own; all anonymous callers share one\n"
    "budget of ``anonymous_rpm + burst_size``. A refused request gets 429 with a\n"
    "Retry-After header of ``retry_after_secs``.\n"
    "\n"
    "Args:\n"
    "    authenticated_rpm: Max requests per minute for authenticated users (default: 1000).\n"
    "    anonymous_rpm: Max requests per minute for anonymous users (default: 60).\n"
    "    burst_size: Burst size allowance (default: 50).\n"
    "    retry_after_secs: Retry-After value in seconds (default: 60; 0 is stored as 1).";

}  // namespace

}  // namespace verided::py::velder::middleware_classes

namespace verided::py {

// The bound functions live in an unnamed namespace, which the using directive opens, so this
// definition has to stay in the same source file as they do. The same holds for the other `define`
// functions here.
ClassDef<velder::PyMiddlewareConfig> PyClass<velder::PyMiddlewareConfig>::define() {
  using velder::PyMiddlewareConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyMiddlewareConfig>("MiddlewareConfig", kMiddlewareConfigDoc)
      .constructor<&make_middleware_config>()
      .static_method<&mw_from_preset>(
          "from_preset",
          "Create a configuration from a preset name: \"none\", \"lightweight\", \"standard\", \"saas\" or "
          "\"enterprise\".",
          {"preset_name"})
      .method<&mw_with_cors>("with_cors",
                             "Configure CORS with the allowed origins; [\"*\"] alone allows any origin.\n\n"
                             "Returns self for chaining.",
                             {"origins"})
      .method<&mw_with_rate_limit>("with_rate_limit",
                                   "Configure the rate limit in requests per minute.\n\nReturns self for chaining.",
                                   {"max_requests_per_minute"})
      .method<&mw_with_body_limit>("with_body_limit",
                                   "Configure the maximum request body size in bytes.\n\nReturns self for chaining.",
                                   {"max_bytes"})
      .method<&mw_enable_security_headers>("enable_security_headers",
                                           "Enable the standard security headers.\n\nReturns self for chaining.")
      .method<&mw_enable_logging>("enable_logging", "Enable request logging.\n\nReturns self for chaining.")
      .method<&mw_with_enterprise>("with_enterprise",
                                   "Set the enterprise middleware configuration (copied).\n\n"
                                   "Returns self for chaining.",
                                   {"config"})
      .field<&mw_has_cors>("has_cors", "Whether CORS is configured.")
      .field<&mw_logging>("logging", "Whether logging is enabled.")
      .field<&mw_has_rate_limit>("has_rate_limit", "Whether rate limiting is configured.")
      .field<&mw_has_body_limit>("has_body_limit", "Whether body limit is configured.")
      .field<&mw_has_security_headers>("has_security_headers", "Whether security headers are configured.")
      .repr<&mw_repr>();
}

// Function pointers carry no parameter names, so the argument list has to follow the parameter
// order of `make_enterprise`. The parts are exposed through getters that return new objects, not
// through fields.
ClassDef<velder::PyEnterpriseMiddlewareConfig> PyClass<velder::PyEnterpriseMiddlewareConfig>::define() {
  using velder::PyEnterpriseMiddlewareConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyEnterpriseMiddlewareConfig>("EnterpriseMiddlewareConfig", kEnterpriseDoc)
      .constructor<&make_enterprise>({arg("auth", none), arg("csrf", none), arg("audit", none), arg("metrics", none),
                                      arg("security_headers", none), arg("error_handler", none)})
      .static_method<&em_development>("development",
                                      "Development settings: authentication not required, metrics on, permissive "
                                      "headers, error bodies for development.")
      .static_method<&em_production>("production",
                                     "Production settings: authentication required, audit of writes, metrics on, "
                                     "strict headers.")
      .getter<&em_auth>("auth", "The JWT authentication settings (a copy).")
      .getter<&em_csrf>("csrf", "The CSRF settings (a copy).")
      .getter<&em_audit>("audit", "The audit settings (a copy).")
      .getter<&em_metrics>("metrics", "The metrics endpoint settings (a copy).")
      .getter<&em_headers>("security_headers", "The security header settings (a copy).")
      .getter<&em_error_handler>("error_handler", "The error handler settings (a copy).")
      .repr<&em_repr>()
      .subclassable();
}

// `omitted` and `none` are different defaults here: the first lets `omitted_or` put in its text,
// the second means no header. Changing `csp` or `x_frame_options` to `none` would drop that header
// for callers who leave the argument out.
ClassDef<velder::PyEnterpriseSecurityHeadersConfig>
PyClass<velder::PyEnterpriseSecurityHeadersConfig>::define() {
  using velder::PyEnterpriseSecurityHeadersConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyEnterpriseSecurityHeadersConfig>("EnterpriseSecurityHeadersConfig", kSecurityHeadersDoc)
      .constructor<&make_security_headers>({arg("csp", omitted), arg("hsts", true), arg("hsts_max_age", 31536000),
                                            arg("hsts_include_subdomains", true), arg("hsts_preload", false),
                                            arg("x_content_type_options", true), arg("x_frame_options", omitted),
                                            arg("referrer_policy", none), arg("permissions_policy", none)})
      .static_method<&sh_permissive>("permissive", "Permissive headers: only X-Content-Type-Options: nosniff.")
      .static_method<&sh_strict>("strict", "Strict headers: a locked-down CSP, HSTS and X-Frame-Options DENY.")
      .method<&sh_header_pairs>("to_header_pairs", "The (header name, value) pairs these settings produce.")
      .frozen_field<&sh_csp>("csp", "Content-Security-Policy header value (None if not set).")
      .frozen_field<&sh_hsts>("hsts", "Whether Strict-Transport-Security is sent.")
      .frozen_field<&sh_hsts_max_age>("hsts_max_age", "The HSTS max-age in seconds.")
      .frozen_field<&sh_subdomains>("hsts_include_subdomains", "Whether the includeSubDomains directive is added.")
      .frozen_field<&sh_preload>("hsts_preload", "Whether the preload directive is added.")
      .frozen_field<&sh_nosniff>("x_content_type_options", "Whether X-Content-Type-Options: nosniff is sent.")
      .frozen_field<&sh_frame>("x_frame_options", "X-Frame-Options header value (None if not set).")
      .frozen_field<&sh_referrer>("referrer_policy", "Referrer-Policy header value (None if not set).")
      .frozen_field<&sh_permissions>("permissions_policy", "Permissions-Policy header value (None if not set).")
      .repr<&sh_repr>()
      .subclassable();
}

// All three flags default to false, so a plain `AuditMiddlewareConfig()` records nothing;
// recording needs `enabled` together with a read or write flag, which the two factories set in one
// call.
ClassDef<velder::PyAuditMiddlewareConfig> PyClass<velder::PyAuditMiddlewareConfig>::define() {
  using velder::PyAuditMiddlewareConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyAuditMiddlewareConfig>("AuditMiddlewareConfig", kAuditDoc)
      .constructor<&make_audit>({arg("enabled", false), arg("log_reads", false), arg("log_writes", false)})
      .static_method<&audit_writes_only>("writes_only", "Audit on, recording writes only.")
      .static_method<&audit_all>("all", "Audit on, recording reads and writes.")
      .frozen_field<&au_enabled>("enabled", "Whether the audit layer records requests.")
      .frozen_field<&au_reads>("log_reads", "Whether read requests are recorded.")
      .frozen_field<&au_writes>("log_writes", "Whether write requests are recorded.")
      .repr<&au_repr>()
      .subclassable();
}

// Uses `field` rather than `frozen_field`, as `MiddlewareConfig` does; these are the two classes
// with methods that change the object.
ClassDef<velder::PyErrorHandlerConfig> PyClass<velder::PyErrorHandlerConfig>::define() {
  using velder::PyErrorHandlerConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyErrorHandlerConfig>("ErrorHandlerConfig", kErrorHandlerDoc)
      .constructor<&make_error_handler>({arg("include_request_id", true), arg("include_stack_trace", false)})
      .static_method<&eh_production>("production", "Request ids on, stack traces off.")
      .static_method<&eh_development>("development", "Request ids on, stack traces on.")
      .field<&eh_request_id>("include_request_id", "Whether error bodies carry the request id.")
      .field<&eh_stack_trace>("include_stack_trace", "Whether stack traces are asked for (never put in a body).")
      .method<&eh_format_error>("format_error",
                                "Build an error body as the server's error layer does: \"code\", \"error\" and, "
                                "when given and enabled, \"request_id\".",
                                {"error", "code", arg("request_id", none)})
      .method<&eh_register_exception>(
          "register_exception",
          "Reclassify a Python exception class (a class or its qualified name) raised by a handler into an "
          "HTTP status (100..=999) and an upper-snake error code.",
          {"exception_class", "status", "code"})
      .repr<&eh_repr>()
      .subclassable();
}

// The constructor argument is called `allow_unauthenticated` but the attribute
// `metrics_allow_unauthenticated`, so code that reads attributes back to build a new object has to
// map the name.
ClassDef<velder::PyMonitoringConfig> PyClass<velder::PyMonitoringConfig>::define() {
  using velder::PyMonitoringConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyMonitoringConfig>("MonitoringConfig", kMonitoringDoc)
      .constructor<&make_monitoring>({arg("metrics", true), arg("audit", true), arg("health_path", "/health"),
                                      arg("metrics_path", "/metrics"), arg("allow_unauthenticated", false)})
      .frozen_field<&mo_allow_unauth>(
          "metrics_allow_unauthenticated",
          "Whether the metrics endpoint is served outside the authentication stack; false (the default) keeps it "
          "inside, so an installed authentication plugin guards it.")
      .frozen_field<&mo_metrics>("metrics", "Whether metrics are enabled.")
      .frozen_field<&mo_audit>("audit", "Whether audit is enabled.")
      .frozen_field<&mo_health>("health_path")
      .frozen_field<&mo_metrics_path>("metrics_path")
      .repr<&mo_repr>();
}

// The numbers in the two factory descriptions repeat values held by the C++ record, 1000 or 100
// requests per 60 seconds, and have to be changed along with it.
ClassDef<velder::PyRateLimitConfig> PyClass<velder::PyRateLimitConfig>::define() {
  using velder::PyRateLimitConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyRateLimitConfig>("RateLimitConfig", kRateLimitDoc)
      .constructor<&make_rate_limit>({arg("max_requests", 1000), arg("window_secs", 60)})
      .static_method<&rl_standard>("standard", "1000 requests per 60 seconds.")
      .static_method<&rl_strict>("strict", "100 requests per 60 seconds.")
      .frozen_field<&rl_max>("max_requests", "Maximum requests allowed per window.")
      .frozen_field<&rl_window>("window_secs", "Window duration in seconds.")
      .repr<&rl_repr>();
}

// The defaults listed here are also written out in the class text, so both have to be edited
// together.
ClassDef<velder::PyAuthRateLimitConfig> PyClass<velder::PyAuthRateLimitConfig>::define() {
  using velder::PyAuthRateLimitConfig;
  using namespace velder::middleware_classes;
  return ClassDef<PyAuthRateLimitConfig>("AuthRateLimitConfig", kAuthRateLimitDoc)
      .constructor<&make_auth_rate_limit>({arg("authenticated_rpm", 1000), arg("anonymous_rpm", 60),
                                           arg("burst_size", 50), arg("retry_after_secs", 60)})
      .frozen_field<&arl_auth>("authenticated_rpm", "Max requests per minute for authenticated users.")
      .frozen_field<&arl_anon>("anonymous_rpm", "Max requests per minute for anonymous users.")
      .frozen_field<&arl_burst>("burst_size", "Burst size allowance.")
      .frozen_field<&arl_retry>("retry_after_secs", "The Retry-After header value in seconds sent on a 429 refusal.")
      .repr<&arl_repr>();
}

}  // namespace verided::py
