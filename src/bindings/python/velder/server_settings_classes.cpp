/*
 * Builds three Python classes, SessionConfig, K8sProbeConfig and HealthMonitorConfig, each a thin
 * holder around one C++ config struct. A maker function receives the constructor arguments as C++
 * values and packs them into the struct as given; small accessors read the fields back and a repr
 * function formats them as text. The define() functions at the end tie these pieces to their
 * Python names and hold the default values. Nothing here writes to a config once its maker has
 * returned.
 */
#include "bindings/python/velder/server_settings_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/velder/repr_text.hpp"

namespace verided::py::velder::server_settings {

using settings_text::flag_text;
using settings_text::quoted;
using settings_text::quoted_list;

namespace {

// ---- SessionConfig

PySessionConfig make_session_config(std::string cookie_name, std::string header_name, BoolArg set_cookie,
                                    BoolArg http_only, std::string same_site, BoolArg secure) {
  // Fields are assigned by name, so the parameter order need not follow the struct. The strings
  // arrive by value, which lets them be moved in instead of copied.
  verided::velder::channels::SessionConfig c;
  c.cookie_name = std::move(cookie_name);
  c.header_name = std::move(header_name);
  // The path is fixed: the Python constructor has no argument for it and no accessor reports it,
  // so a SessionConfig made from Python has "/" here.
  c.path = "/";
  c.same_site = std::move(same_site);
  c.set_cookie = set_cookie;
  c.http_only = http_only;
  c.secure = secure;
  return PySessionConfig{std::move(c)};
}

// The string accessors return references into the config held by s, so a result must not be used
// after that object is gone.
const std::string& sc_cookie(const PySessionConfig& s) { return s.config.cookie_name; }
const std::string& sc_header(const PySessionConfig& s) { return s.config.header_name; }
const std::string& sc_same_site(const PySessionConfig& s) { return s.config.same_site; }
bool sc_set_cookie(const PySessionConfig& s) { return s.config.set_cookie; }
bool sc_http_only(const PySessionConfig& s) { return s.config.http_only; }
bool sc_secure(const PySessionConfig& s) { return s.config.secure; }

std::string sc_repr(const PySessionConfig& s) {
  // Shows two of the seven fields, so configs that differ only in, say, same_site print alike. The
  // cookie name goes in without quoting: with the defaults the text starts with
  // SessionConfig(cookie=velder_session.
  return fmt::format("SessionConfig(cookie={}, secure={})", s.config.cookie_name, flag_text(s.config.secure));
}

// The defaults named in this text are written a second time in the argument list of define(); a
// change to one must be made in the other.
constexpr const char* kSessionConfigDoc =
    "Session layer configuration: the session cookie and the session-id header.\n"
    "\n"
    "Args:\n"
    "    cookie_name: Name of the session cookie (default: \"velder_session\").\n"
    "    header_name: Request header that carries a session id (default: \"X-Session-Id\").\n"
    "    set_cookie: Whether the session cookie is set on responses (default: True).\n"
    "    http_only: Whether the cookie is HttpOnly (default: True).\n"
    "    same_site: The cookie's SameSite attribute (default: \"Lax\").\n"
    "    secure: Whether the cookie is Secure, sent over HTTPS only (default: False;\n"
    "        set it to True behind TLS).";

// ---- K8sProbeConfig

PyK8sProbeConfig make_probe_config(std::string liveness_path, std::string readiness_path, std::string startup_path) {
  // The struct is filled by position and all three members are strings, so a swapped pair would
  // still compile and would exchange two probe paths.
  return PyK8sProbeConfig{
      verided::velder::K8sProbeConfig{std::move(liveness_path), std::move(readiness_path), std::move(startup_path)}};
}

const std::string& pc_liveness(const PyK8sProbeConfig& s) { return s.config.liveness_path; }
const std::string& pc_readiness(const PyK8sProbeConfig& s) { return s.config.readiness_path; }
const std::string& pc_startup(const PyK8sProbeConfig& s) { return s.config.startup_path; }

std::string pc_repr(const PyK8sProbeConfig& s) {
  // Paths pass through quoted(), unlike the cookie name in sc_repr, which keeps their ends visible
  // even when a path is empty or contains a comma.
  return fmt::format("K8sProbeConfig(liveness={}, readiness={}, startup={})", quoted(s.config.liveness_path),
                     quoted(s.config.readiness_path), quoted(s.config.startup_path));
}

constexpr const char* kProbeConfigDoc =
    "Paths of the Kubernetes health probe endpoints.\n"
    "\n"
    "Args:\n"
    "    liveness_path: Path for the liveness probe (default: \"/healthz\").\n"
    "    readiness_path: Path for the readiness probe (default: \"/readyz\").\n"
    "    startup_path: Path for the startup probe (default: \"/startupz\").";

// ---- HealthMonitorConfig

PyHealthMonitorConfig make_monitor_config(CountArg<std::uint64_t> check_interval_secs, CountArg<std::uint64_t> history_size,
                                          BoolArg alert_on_degraded, BoolArg alert_on_unhealthy) {
  // Filled by position, so this list must follow the member order of the struct. The second member
  // is set to 0 here and has neither a constructor argument nor an accessor on the Python side.
  return PyHealthMonitorConfig{
      verided::velder::HealthMonitorConfig{check_interval_secs, 0, history_size, alert_on_degraded, alert_on_unhealthy}};
}

std::uint64_t hm_interval(const PyHealthMonitorConfig& s) { return s.config.check_interval_secs; }
std::uint64_t hm_history(const PyHealthMonitorConfig& s) { return s.config.history_size; }
bool hm_degraded(const PyHealthMonitorConfig& s) { return s.config.alert_on_degraded; }
bool hm_unhealthy(const PyHealthMonitorConfig& s) { return s.config.alert_on_unhealthy; }

std::string hm_repr(const PyHealthMonitorConfig& s) {
  const auto& c = s.config;
  // The labels are shorter than the attribute names, so the text is for reading and cannot be used
  // as a constructor call. With the defaults it starts with HealthMonitorConfig(interval=30s,
  // history=100.
  return fmt::format("HealthMonitorConfig(interval={}s, history={}, alert_degraded={}, alert_unhealthy={})",
                     c.check_interval_secs, c.history_size, flag_text(c.alert_on_degraded),
                     flag_text(c.alert_on_unhealthy));
}

constexpr const char* kMonitorConfigDoc =
    "Health monitor configuration.\n"
    "\n"
    "Args:\n"
    "    check_interval_secs: Seconds between health check passes (default: 30).\n"
    "    history_size: Maximum number of health reports kept (default: 100).\n"
    "    alert_on_degraded: Alert when a check reports degraded (default: True).\n"
    "    alert_on_unhealthy: Alert when a check reports unhealthy (default: True).";

}  // namespace

}  // namespace verided::py::velder::server_settings

namespace verided::py {

ClassDef<velder::PySessionConfig> PyClass<velder::PySessionConfig>::define() {
  using velder::PySessionConfig;
  using namespace velder::server_settings;
  // The args are listed in the parameter order of make_session_config. The helpers sit in an
  // unnamed namespace, which the using directive above reaches because this is the same
  // translation unit.
  return ClassDef<PySessionConfig>("SessionConfig", kSessionConfigDoc)
      .constructor<&make_session_config>({arg("cookie_name", "velder_session"), arg("header_name", "X-Session-Id"),
                                          arg("set_cookie", true), arg("http_only", true), arg("same_site", "Lax"),
                                          arg("secure", false)})
      .frozen_field<&sc_cookie>("cookie_name")
      .frozen_field<&sc_header>("header_name")
      .frozen_field<&sc_same_site>("same_site")
      .frozen_field<&sc_set_cookie>("set_cookie")
      .frozen_field<&sc_http_only>("http_only")
      .frozen_field<&sc_secure>("secure")
      .repr<&sc_repr>();
}

ClassDef<velder::PyK8sProbeConfig> PyClass<velder::PyK8sProbeConfig>::define() {
  using velder::PyK8sProbeConfig;
  using namespace velder::server_settings;
  // Called with no arguments, the constructor gives /healthz, /readyz and /startupz; a single path
  // can be replaced by keyword while the other two keep their defaults.
  return ClassDef<PyK8sProbeConfig>("K8sProbeConfig", kProbeConfigDoc)
      .constructor<&make_probe_config>(
          {arg("liveness_path", "/healthz"), arg("readiness_path", "/readyz"), arg("startup_path", "/startupz")})
      .frozen_field<&pc_liveness>("liveness_path", "Path for the liveness probe endpoint.")
      .frozen_field<&pc_readiness>("readiness_path", "Path for the readiness probe endpoint.")
      .frozen_field<&pc_startup>("startup_path", "Path for the startup probe endpoint.")
      .repr<&pc_repr>();
}

ClassDef<velder::PyHealthMonitorConfig> PyClass<velder::PyHealthMonitorConfig>::define() {
  using velder::PyHealthMonitorConfig;
  using namespace velder::server_settings;
  // The keyword names and the field names are the same four strings, so a value passed to the
  // constructor is read back under the name it was given.
  return ClassDef<PyHealthMonitorConfig>("HealthMonitorConfig", kMonitorConfigDoc)
      .constructor<&make_monitor_config>({arg("check_interval_secs", 30), arg("history_size", 100),
                                          arg("alert_on_degraded", true), arg("alert_on_unhealthy", true)})
      .frozen_field<&hm_interval>("check_interval_secs", "The health check interval in seconds.")
      .frozen_field<&hm_history>("history_size", "Maximum number of health reports to keep in history.")
      .frozen_field<&hm_degraded>("alert_on_degraded", "Whether to alert on degraded status.")
      .frozen_field<&hm_unhealthy>("alert_on_unhealthy", "Whether to alert on unhealthy status.")
      .repr<&hm_repr>();
}

}  // namespace verided::py
