/*
 * Builds the Python configuration, preset, handler metadata and WebSocket message classes over
 * native records. For each class, free functions construct the record, read its fields and format
 * its repr, and a ClassDef at the end binds them to Python names, defaults and help texts.
 * Constructors that can refuse their input return an ErrorValue made by value_error instead of
 * throwing. The server configuration carries most of the logic: it merges aliases and optional
 * settings, has its ceilings checked, and turns second-based timeouts into milliseconds that its
 * getters turn back.
 */
#include "bindings/python/velder/config_classes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/velder/repr_text.hpp"
#include "core/text_forms.hpp"

namespace verided::py::velder::config_classes {

using settings_text::flag_text;
using settings_text::quoted;
using settings_text::quoted_list;

namespace {

using verided::velder::VelderConfig;
using TextList = std::optional<std::vector<std::string>>;

// ---- VelderConfig

std::unordered_set<std::string> text_set(TextList items) {
  // None and an empty list both end as an empty set, so after construction they can no longer be
  // told apart.
  if (!items) return {};
  // The strings are moved out of the by-value list. Duplicates merge and the order given is lost:
  // ["b", "a", "b"] leaves a set of two.
  return std::unordered_set<std::string>(std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
}

// A time limit on the wire from seconds: positive and finite (at most 2^32 - 1 seconds),
// rounded up to whole milliseconds.
std::expected<std::chrono::milliseconds, ErrorValue> wire_timeout(const char* name, double secs) {
  // The comparisons are negated so that NaN is refused too: each comparison with NaN is false, so
  // the negation is true. Zero and negative numbers fail the first test, infinity the second. The
  // upper bound also keeps the conversion below in range, since 4294967295 seconds is
  // 4294967295000 ms, far inside 64 bits.
  if (!(secs > 0.0) || !(secs <= 4294967295.0)) {
    // The field name is filled in first, so one text serves both timeouts and still tells the
    // caller which argument was wrong.
    constexpr const char* kText = "{} must be a positive, finite number of seconds (got {})";
    return std::unexpected(value_error(fmt::format(kText, name, core::text_forms::float_display(secs))));
  }
  // Rounding up keeps a tiny positive limit from becoming zero: 0.0001 s is 0.1 ms and is stored
  // as 1 ms, while 75.0 s is stored as exactly 75000 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(secs * 1000.0)));
}

// Fills a native configuration field by field, then validates it, and hands it over only when the
// checks have passed; on a refusal the half-built record is simply dropped. The parameters are
// matched by position with the argument list in the class definition below. Several neighbours
// share a type, so swapping two of them here alone would still compile and silently exchange their
// values.
std::expected<PyVelderConfig, ErrorValue> make_velder_config(
    std::string host, std::uint16_t port, std::optional<std::uint16_t> api_port, std::optional<std::string> cli_name,
    BoolArg enable_api, BoolArg enable_cli, BoolArg enable_mcp, TextList mcp_allowed_origins,
    TextList mcp_allowed_hosts, CountArg<std::uint64_t> graceful_shutdown_timeout_secs, std::optional<bool> enable_auth,
    BoolArg enable_monitoring, std::optional<CountArg<std::uint64_t>> max_workers, BoolArg enable_builtin_root_route,
    std::optional<CountArg<std::uint64_t>> max_response_fanout, std::optional<CountArg<std::uint64_t>> mcp_max_response_fanout,
    std::optional<CountArg<std::uint64_t>> event_bus_capacity, BoolArg mcp_allow_absent_origin, BoolArg enable_a2a,
    TextList a2a_allowed_origins, TextList a2a_allowed_hosts, BoolArg a2a_allow_absent_origin,
    AmountArg header_read_timeout_secs, AmountArg keep_alive_timeout_secs) {
  // Starts from the native defaults, which matter below for the settings that are assigned only
  // when given.
  VelderConfig c;
  c.host = std::move(host);
  // The alias wins whenever it is given, even over an explicit port: port=8000 with api_port=9000
  // stores 9000. The stored record does not remember which of the two supplied the number.
  c.port = api_port.value_or(port);
  c.cli_name = std::move(cli_name);
  c.enable_api = enable_api;
  c.enable_cli = enable_cli;
  c.enable_mcp = enable_mcp;
  // Origins and hosts become sets, so neither order nor repetition in the Python list carries
  // meaning.
  c.mcp_allowed_origins = text_set(std::move(mcp_allowed_origins));
  c.mcp_allowed_hosts = text_set(std::move(mcp_allowed_hosts));
  c.graceful_shutdown_timeout_secs = graceful_shutdown_timeout_secs;
  // Stays optional so that None remains distinct from False; collapsing it to a plain bool would
  // lose the third state the class help describes.
  c.enable_auth = enable_auth;
  c.enable_monitoring = enable_monitoring;
  // None is carried on as an unset value, not as 0, so "no cap" and a cap of zero remain different
  // settings.
  c.max_workers = max_workers;
  c.enable_builtin_root_route = enable_builtin_root_route;
  // For these three, None means keep the value the native record started with. The getters
  // therefore report an effective number, never None, and the defaults named in the help text are
  // the native record's, not values set here.
  if (max_response_fanout) c.max_response_fanout = *max_response_fanout;
  if (mcp_max_response_fanout) c.mcp_max_response_fanout = *mcp_max_response_fanout;
  if (event_bus_capacity) c.event_bus_capacity = *event_bus_capacity;
  c.mcp_allow_absent_origin = mcp_allow_absent_origin;
  c.enable_a2a = enable_a2a;
  c.a2a_allowed_origins = text_set(std::move(a2a_allowed_origins));
  c.a2a_allowed_hosts = text_set(std::move(a2a_allowed_hosts));
  c.a2a_allow_absent_origin = a2a_allow_absent_origin;
  // Runs after the ceilings above are assigned, so it sees the final numbers whether given or
  // defaulted. It also runs before the timeouts are converted: a call with both a bad ceiling and
  // a bad timeout reports the ceiling.
  if (auto ok = verided::velder::check_ceilings(c); !ok) return std::unexpected(value_error(std::string(ok.error())));
  // The name passed is the Python argument name, since it appears in the message the caller reads.
  auto header_read = wire_timeout("header_read_timeout_secs", header_read_timeout_secs);
  if (!header_read) return std::unexpected(std::move(header_read.error()));
  // Reached only when the header timeout was valid, so a call with two bad timeouts reports the
  // header one.
  auto keep_alive = wire_timeout("keep_alive_timeout_secs", keep_alive_timeout_secs);
  if (!keep_alive) return std::unexpected(std::move(keep_alive.error()));
  // Both conversions have succeeded by this point, so dereferencing the two results is valid.
  c.header_read_timeout = *header_read;
  c.keep_alive_timeout = *keep_alive;
  return PyVelderConfig{std::move(c)};
}

// Copies the set and orders it, because an unordered set has no stable iteration order. Strings
// compare byte by byte, so "B" comes before "a".
std::vector<std::string> sorted_list(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> set_list(const std::unordered_set<std::string>& set) {
  return std::vector<std::string>(set.begin(), set.end());
}

// Returns a reference into the configuration record, which must outlive the use of it; the text
// getters of the other classes here work the same way.
const std::string& vc_host(const PyVelderConfig& s) { return s.config.host; }
// The merged port, so a value given as api_port is read back here.
std::uint16_t vc_port(const PyVelderConfig& s) { return s.config.port; }
const std::optional<std::string>& vc_cli_name(const PyVelderConfig& s) { return s.config.cli_name; }
bool vc_enable_api(const PyVelderConfig& s) { return s.config.enable_api; }
bool vc_enable_cli(const PyVelderConfig& s) { return s.config.enable_cli; }
bool vc_enable_a2a(const PyVelderConfig& s) { return s.config.enable_a2a; }
std::vector<std::string> vc_a2a_origins(const PyVelderConfig& s) { return set_list(s.config.a2a_allowed_origins); }
std::vector<std::string> vc_a2a_hosts(const PyVelderConfig& s) { return set_list(s.config.a2a_allowed_hosts); }
bool vc_a2a_absent(const PyVelderConfig& s) { return s.config.a2a_allow_absent_origin; }
bool vc_enable_mcp(const PyVelderConfig& s) { return s.config.enable_mcp; }
// Sorted on each read, so two configurations with the same origins give equal lists whatever order
// they were written in.
std::vector<std::string> vc_mcp_origins(const PyVelderConfig& s) { return sorted_list(s.config.mcp_allowed_origins); }
std::vector<std::string> vc_mcp_hosts(const PyVelderConfig& s) { return sorted_list(s.config.mcp_allowed_hosts); }
bool vc_mcp_absent(const PyVelderConfig& s) { return s.config.mcp_allow_absent_origin; }
// Held as whole seconds, unlike the two connection timeouts below, which are held in milliseconds
// and read back as fractions.
std::uint64_t vc_shutdown(const PyVelderConfig& s) { return s.config.graceful_shutdown_timeout_secs; }
// Reports the setting as given, None included; it does not say whether authentication ends up on.
std::optional<bool> vc_enable_auth(const PyVelderConfig& s) { return s.config.enable_auth; }
bool vc_monitoring(const PyVelderConfig& s) { return s.config.enable_monitoring; }
// None stands for no cap.
std::optional<std::uint64_t> vc_max_workers(const PyVelderConfig& s) { return s.config.max_workers; }
bool vc_root_route(const PyVelderConfig& s) { return s.config.enable_builtin_root_route; }
// Always a number: the native default shows here when the argument was None.
std::uint64_t vc_fanout(const PyVelderConfig& s) { return s.config.max_response_fanout; }
std::uint64_t vc_mcp_fanout(const PyVelderConfig& s) { return s.config.mcp_max_response_fanout; }
std::uint64_t vc_bus_capacity(const PyVelderConfig& s) { return s.config.event_bus_capacity; }
// The inverse of wire_timeout apart from its rounding. 30.0 comes back as 30.0, but 0.0005 was
// rounded up to 1 ms and comes back as 0.001, so a getter can return slightly more than was passed
// in.
double seconds_of(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }
double vc_header_read(const PyVelderConfig& s) { return seconds_of(s.config.header_read_timeout); }
double vc_keep_alive(const PyVelderConfig& s) { return seconds_of(s.config.keep_alive_timeout); }

std::string vc_bind_address(const PyVelderConfig& s) { return fmt::format("{}:{}", s.config.host, s.config.port); }

// Shows the address and three of the channel switches, not the full configuration, so two
// configurations with the same repr can still differ.
std::string vc_repr(const PyVelderConfig& s) {
  const VelderConfig& c = s.config;
  return fmt::format("VelderConfig(host={}, port={}, enable_api={}, enable_cli={}, enable_mcp={})", quoted(c.host),
                     c.port, flag_text(c.enable_api), flag_text(c.enable_cli), flag_text(c.enable_mcp));
}

// The help text spells out defaults that live elsewhere: some in the argument list of the class
// definition below, others in the native record. Changing a default means changing it here as
// well, as the compiler does not compare them.
constexpr const char* kVelderConfigDoc =
    "Configuration for a Velder server.\n"
    "\n"
    "Args:\n"
    "    host: Bind address (default: \"0.0.0.0\").\n"
    "    port: Port number (default: 3000).\n"
    "    api_port: Alias for port (default: None, uses port if set).\n"
    "    cli_name: Optional CLI application name.\n"
    "    enable_api: Whether to enable the HTTP API channel (default: True).\n"
    "    enable_cli: Whether to enable the CLI channel (default: True).\n"
    "    enable_mcp: Whether to enable the MCP SSE channel (default: True).\n"
    "    mcp_allowed_origins: Origins admitted by the HTTP MCP transport\n"
    "        (``POST /mcp/message``, ``GET /mcp/sse``). Empty (the default) is\n"
    "        fail-closed: no browser origin is admitted. ``[\"*\"]`` admits every\n"
    "        origin (development only); any other list is a literal-match\n"
    "        allow-list. No effect while ``enable_mcp`` is False.\n"
    "    mcp_allow_absent_origin: Whether the HTTP MCP transport admits a request\n"
    "        that sent no ``Origin`` header at all (default: False). Independent\n"
    "        of ``mcp_allowed_origins``: it admits no further present origin and\n"
    "        does not admit the literal header value ``null``.\n"
    "    mcp_allowed_hosts: ``Host`` header allow-list of the HTTP MCP transport,\n"
    "        applied behind the origin gate (defence in depth against DNS\n"
    "        rebinding). Empty (the default) disables the host check; a non-empty\n"
    "        list is fail-closed: an unlisted or missing ``Host`` gets 403.\n"
    "    graceful_shutdown_timeout_secs: Graceful shutdown timeout (default: 30).\n"
    "    enable_auth: Tri-state auth toggle. None (the default): authentication\n"
    "        is on exactly when an auth stack is installed. True: forces it on;\n"
    "        building the router fails when nothing installs an auth stack.\n"
    "        False: does not remove an explicitly installed auth plugin.\n"
    "    enable_monitoring: Serve ``GET /metrics`` and add the per-request\n"
    "        metrics layer (default: False). Installs no health check.\n"
    "    max_workers: Cap on concurrently EXECUTING handler invocations\n"
    "        (default: None, no cap). 0 is refused when the router is built.\n"
    "    enable_builtin_root_route: Whether the HTTP API channel mounts its\n"
    "        built-in ``GET /`` discovery route (default: True). False yields\n"
    "        ``GET /`` to an application handler; ``GET /health``, the\n"
    "        Kubernetes probes and ``GET /metrics`` still mount.\n"
    "    max_response_fanout: Per-level ceiling on array length and object key\n"
    "        count of a handler's JSON result (default: 65536); a wider response\n"
    "        is refused with status 400 and code \"FANOUT_EXCEEDED\". Inbound\n"
    "        bodies keep the fixed 1024. 0 raises ValueError.\n"
    "    mcp_max_response_fanout: The same ceiling for MCP ``tools/call``\n"
    "        results (default: 8192, tighter because an MCP result is spent\n"
    "        against a language model's context budget). Inbound arguments keep\n"
    "        the fixed 1024. 0 raises ValueError.\n"
    "    event_bus_capacity: Capacity of the event-bus broadcast channel\n"
    "        (default: 256): publishing never waits, so a subscriber more than\n"
    "        this many events behind loses the oldest ones it has not read (each\n"
    "        loss logged as a WARN and counted in ``EventBus.lost_events()``).\n"
    "        Applied when the configuration reaches a server; a change of\n"
    "        capacity rebuilds the bus and detaches every existing subscriber. 0\n"
    "        raises ValueError.\n"
    "    header_read_timeout_secs: Seconds a request's head (request line and\n"
    "        headers) may take to arrive, counted from the accept for a\n"
    "        connection's first request and from its first byte for later ones\n"
    "        (default: 30.0); a later head is answered 408 and the connection\n"
    "        closed. Keyword only.\n"
    "    keep_alive_timeout_secs: Seconds a kept-alive connection may stay silent\n"
    "        before its next request, and a request body between two reads,\n"
    "        before the connection is closed (default: 75.0). Keyword only.";

// ---- Preset

struct PresetRow {
  verided::velder::VelderPreset preset;
  const char* summary;
};

// The five factories below go through this function with a fixed enum value, so unlike the
// constructor they parse no text and have no failure path.
PyPreset preset_of(verided::velder::VelderPreset p) { return PyPreset{p}; }
PyPreset none_preset() { return preset_of(verided::velder::VelderPreset::None); }
PyPreset lightweight_preset() { return preset_of(verided::velder::VelderPreset::Lightweight); }
PyPreset standard_preset() { return preset_of(verided::velder::VelderPreset::Standard); }
PyPreset saas_preset() { return preset_of(verided::velder::VelderPreset::Saas); }
PyPreset enterprise_preset() { return preset_of(verided::velder::VelderPreset::Enterprise); }

// Turns a preset name into its enum value, leaving it to parse_preset to decide which spellings
// count. A name it does not accept becomes a ValueError that quotes the input.
std::expected<PyPreset, ErrorValue> make_preset(std::string name) {
  if (auto p = verided::velder::parse_preset(name)) return PyPreset{*p};
  // The accepted names are written out by hand, so a new preset has to be added here, in the class
  // help and as a factory with its own binding.
  return std::unexpected(value_error(
      fmt::format("unknown preset: {}, must be one of: none, lightweight, standard, saas, enterprise", quoted(name))));
}

// The name comes from preset_name, so the repr shows the name of the stored value and not the text
// the caller typed.
std::string preset_repr(const PyPreset& s) { return fmt::format("Preset.{}", verided::velder::preset_name(s.preset)); }

// Describes the stacks in words only; the class holds just the enum value, and nothing here
// assembles middleware from it.
constexpr const char* kPresetDoc =
    "Middleware preset for Velder servers.\n"
    "\n"
    "Presets provide pre-configured middleware stacks:\n"
    "\n"
    "- ``\"none\"`` -- No middleware\n"
    "- ``\"lightweight\"`` -- Permissive CORS + logging\n"
    "- ``\"standard\"`` -- Strict CORS + rate limit + logging + body limit\n"
    "- ``\"saas\"`` -- Standard + security headers\n"
    "- ``\"enterprise\"`` -- SaaS + stricter limits";

// ---- HandlerParam

std::expected<PyHandlerParam, ErrorValue> make_handler_param(std::string name, std::string param_type,
                                                             BoolArg required, std::optional<std::string> description) {
  // The type text is parsed before any argument is moved, so a refusal can still quote it as the
  // caller wrote it.
  auto type = verided::velder::parse_param_type(param_type);
  if (!type) return std::unexpected(value_error("unknown param type: " + quoted(param_type)));
  // Built only once the type is known to be good, so no parameter record exists with an unparsed
  // type.
  verided::velder::HandlerParam p;
  p.name = std::move(name);
  p.type = std::move(*type);
  p.required = required;
  // None stays an absent description, distinct from an empty string.
  p.description = std::move(description);
  return PyHandlerParam{std::move(p)};
}

// Refers to the string inside the parameter record and copies nothing itself.
const std::string& hp_name(const PyHandlerParam& s) { return s.param.name; }
bool hp_required(const PyHandlerParam& s) { return s.param.required; }

// Names the parameter and whether it is required; type and description are left out, so parameters
// that differ only in those look alike.
std::string hp_repr(const PyHandlerParam& s) {
  return fmt::format("HandlerParam({}, required={})", quoted(s.param.name), flag_text(s.param.required));
}

// The type names listed here have to match what parse_param_type accepts, since the constructor
// refuses the rest with ValueError.
constexpr const char* kHandlerParamDoc =
    "A handler parameter definition.\n"
    "\n"
    "Defines input parameters for Velder handlers, used for API documentation,\n"
    "CLI argument generation, and MCP tool schema.\n"
    "\n"
    "Args:\n"
    "    name: Parameter name.\n"
    "    param_type: Type string: \"string\", \"integer\", \"float\", \"bool\", \"object\",\n"
    "        \"array\", or \"any\" (default: \"string\").\n"
    "    required: Whether the parameter is required (default: True).\n"
    "    description: Optional parameter description.";

// ---- HandlerInfo

PyHandlerInfo make_handler_info(std::string path, std::string method, std::optional<std::string> description,
                                TextList tags) {
  // The record is filled by position, and path and method are both strings, so exchanging them
  // would compile unnoticed. Tags given as None become an empty list. Unlike the origin lists
  // above, tags stay a vector, so order and duplicates survive: ["b", "a", "b"] is kept as it is.
  // Path and method are stored as given, with no check of their form at this point.
  return PyHandlerInfo{verided::velder::HandlerInfo{std::move(path), std::move(method), std::move(description),
                                           tags ? std::move(*tags) : std::vector<std::string>{}}};
}

const std::string& hi_path(const PyHandlerInfo& s) { return s.info.path; }
const std::string& hi_method(const PyHandlerInfo& s) { return s.info.method; }
// None when no description was given.
const std::optional<std::string>& hi_description(const PyHandlerInfo& s) { return s.info.description; }
// An empty list rather than None when no tags were given, so callers can iterate without a test.
const std::vector<std::string>& hi_tags(const PyHandlerInfo& s) { return s.info.tags; }

// Path and method identify the handler; description and tags are left out to keep the line short.
std::string hi_repr(const PyHandlerInfo& s) {
  return fmt::format("HandlerInfo(path={}, method={})", quoted(s.info.path), quoted(s.info.method));
}

// The default of [] stated for tags is the outcome of the constructor: the bound default is None,
// which it turns into an empty list.
constexpr const char* kHandlerInfoDoc =
    "Metadata about a single handler for OpenAPI generation.\n"
    "\n"
    "Args:\n"
    "    path: The route path (e.g., \"/api/greet\").\n"
    "    method: The HTTP method (e.g., \"POST\", \"GET\").\n"
    "    description: Optional human-readable description.\n"
    "    tags: Tags for grouping related endpoints (default: []).";

// ---- WsMessage

constexpr std::size_t kPreviewBytes = 50;

// The first `limit` bytes of UTF-8 text, cut back to the start of a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  // Text that fits is returned whole. This also guarantees that the byte at the cut position read
  // below exists.
  if (text.size() <= limit) return text;
  // The cut starts at the first byte that would be dropped. While that byte is a UTF-8
  // continuation byte (binary 10xxxxxx), the cut would split a character, so it moves back. With
  // 49 ASCII bytes, then a three-byte character and a limit of 50, byte 50 is a continuation byte
  // and byte 49 the lead byte, so the cut ends at 49 and the whole character is left out.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The result is a view into the caller's text and is valid only while that text lives; it can be
  // shorter than the limit by the bytes of the character left out.
  return text.substr(0, cut);
}

// Both members are strings filled by position, so the sender must stay first. Neither is checked,
// and empty strings are accepted.
PyWsMessage make_ws_message(std::string sender_id, std::string content) {
  return PyWsMessage{std::move(sender_id), std::move(content)};
}

const std::string& ws_sender(const PyWsMessage& s) { return s.sender_id; }
// Gives the full content; the shortening applies to the repr alone.
const std::string& ws_content(const PyWsMessage& s) { return s.content; }

// Keeps a long message from flooding a log line by showing a preview of its content.
std::string ws_repr(const PyWsMessage& s) {
  // Uses the same byte comparison as utf8_prefix, so the dots appear exactly when something was
  // dropped: 50 ASCII characters print whole, 51 print as the first 50 and "...". The limit counts
  // bytes, so text in a script with multi-byte characters is cut after fewer characters.
  const bool cut = s.content.size() > kPreviewBytes;
  // The preview view is consumed within this call, while the message that owns the text is still
  // alive. Sender and content are printed without quoting.
  return fmt::format("WsMessage(sender={}, content={}{})", s.sender_id, utf8_prefix(s.content, kPreviewBytes),
                     cut ? "..." : "");
}

// The example passes both arguments by name; both are required.
constexpr const char* kWsMessageDoc =
    "A WebSocket message wrapper with sender metadata.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "msg = WsMessage(sender_id=\"conn-1\", content=\"hello\")\n"
    "print(msg.sender_id, msg.content)\n"
    "```";

}  // namespace

}  // namespace verided::py::velder::config_classes

namespace verided::py {

// Binds the configuration functions above to their Python names. The namespace directive is local
// to the function so that the short getter names do not spread into the outer namespace.
ClassDef<velder::PyVelderConfig> PyClass<velder::PyVelderConfig>::define() {
  using velder::PyVelderConfig;
  using namespace velder::config_classes;
  // The argument list pairs names and defaults with the parameters of make_velder_config by
  // position, so a change in one needs the same change in the other. Entries made with arg can
  // also be passed by position, which makes their order part of the interface; a new setting is
  // best appended as a kwarg so that existing positional calls keep their meaning. A default of
  // none reaches the constructor as an empty optional, and what it then means is decided there
  // field by field.
  return ClassDef<PyVelderConfig>("VelderConfig", kVelderConfigDoc)
      .constructor<&make_velder_config>(
          {arg("host", "0.0.0.0"), arg("port", 3000), arg("api_port", none), arg("cli_name", none),
           arg("enable_api", true), arg("enable_cli", true), arg("enable_mcp", true),
           arg("mcp_allowed_origins", none), arg("mcp_allowed_hosts", none),
           arg("graceful_shutdown_timeout_secs", 30), arg("enable_auth", none), arg("enable_monitoring", false),
           arg("max_workers", none), arg("enable_builtin_root_route", true), arg("max_response_fanout", none),
           arg("mcp_max_response_fanout", none), arg("event_bus_capacity", none),
           arg("mcp_allow_absent_origin", false), kwarg("enable_a2a", true), kwarg("a2a_allowed_origins", none),
           kwarg("a2a_allowed_hosts", none), kwarg("a2a_allow_absent_origin", false),
           kwarg("header_read_timeout_secs", 30.0), kwarg("keep_alive_timeout_secs", 75.0)})
      .frozen_field<&vc_host>("host", "The bind address.")
      .getter<&vc_port>("port", "The port number.")
      .frozen_field<&vc_cli_name>("cli_name", "The CLI application name (or \"velder\" if not set).")
      .frozen_field<&vc_enable_api>("enable_api", "Whether the HTTP API channel is enabled.")
      .frozen_field<&vc_enable_cli>("enable_cli", "Whether the CLI channel is enabled.")
      .frozen_field<&vc_enable_a2a>("enable_a2a", "Whether the A2A protocol channel is enabled.")
      .getter<&vc_a2a_origins>(
          "a2a_allowed_origins",
          "Origins permitted to reach the A2A protocol channel.\n\n"
          "Returns the configured list sorted. An empty list is fail-closed (no browser origin is "
          "admitted), ``[\"*\"]`` admits every origin (development only), and any other list is a "
          "literal-match allow-list.")
      .getter<&vc_a2a_hosts>(
          "a2a_allowed_hosts",
          "``Host`` headers permitted to reach the A2A protocol channel, defence in depth against DNS "
          "rebinding behind the origin gate.\n\n"
          "Returns the configured list sorted. Empty means the host check is disabled; a non-empty list is "
          "fail-closed (an unlisted or missing ``Host`` gets 403 Forbidden).")
      .frozen_field<&vc_a2a_absent>(
          "a2a_allow_absent_origin",
          "Whether the A2A protocol channel admits a request that sent no ``Origin`` header at all.\n\n"
          "The second, independent axis of the A2A origin policy; false by default.")
      .frozen_field<&vc_enable_mcp>("enable_mcp", "Whether the MCP SSE channel is enabled.")
      .getter<&vc_mcp_origins>(
          "mcp_allowed_origins",
          "Origins permitted to reach the HTTP MCP transport (``POST /mcp/message``, ``GET /mcp/sse``).\n\n"
          "Returns the configured list sorted for stable iteration. An empty list is fail-closed (no browser "
          "origin is admitted), ``[\"*\"]`` admits every origin (development only), and any other list is a "
          "literal-match allow-list.")
      .getter<&vc_mcp_hosts>(
          "mcp_allowed_hosts",
          "``Host`` headers permitted to reach the HTTP MCP transport, defence in depth against DNS rebinding "
          "behind the origin gate.\n\n"
          "Returns the configured list sorted. Empty means the host check is disabled; a non-empty list is "
          "fail-closed (an unlisted or missing ``Host`` gets 403 Forbidden).")
      .frozen_field<&vc_mcp_absent>(
          "mcp_allow_absent_origin",
          "Whether the HTTP MCP transport admits a request that sent no ``Origin`` header at all.\n\n"
          "The second, independent axis of the MCP origin policy; false by default.")
      .frozen_field<&vc_shutdown>("graceful_shutdown_timeout_secs", "The graceful shutdown timeout in seconds.")
      .getter<&vc_enable_auth>("enable_auth", "Whether auth is enabled.")
      .frozen_field<&vc_monitoring>("enable_monitoring", "Whether monitoring is enabled.")
      .getter<&vc_max_workers>("max_workers", "Maximum concurrent workers.")
      .frozen_field<&vc_root_route>(
          "enable_builtin_root_route",
          "Whether the HTTP API channel mounts its built-in ``GET /`` discovery route.\n\n"
          "False yields the mount root to an application handler; this covers ``GET /`` only.")
      .frozen_field<&vc_fanout>(
          "max_response_fanout",
          "Per-level fanout ceiling for handler response serialisation.\n\n"
          "Bounds array length and object key count at any single nesting level; response-only, inbound "
          "bodies stay on the fixed 1024.")
      .frozen_field<&vc_mcp_fanout>(
          "mcp_max_response_fanout",
          "Per-level fanout ceiling for MCP ``tools/call`` results.\n\n"
          "The MCP counterpart of ``max_response_fanout``, defaulting to the tighter 8192 because an MCP "
          "result is spent against a language model's context budget; inbound arguments stay on the fixed "
          "1024.")
      .frozen_field<&vc_bus_capacity>(
          "event_bus_capacity",
          "Capacity of the Velder event-bus broadcast channel.\n\n"
          "Applied when the configuration reaches a server, which rebuilds the bus when the capacity "
          "changes; set it before wiring up subscribers.")
      .frozen_field<&vc_header_read>("header_read_timeout_secs",
                                     "Seconds a request's head may take to arrive (408 past it).")
      .frozen_field<&vc_keep_alive>("keep_alive_timeout_secs",
                                    "Seconds a kept-alive connection may stay silent (then closed).")
      .method<&vc_bind_address>("bind_address", "The full bind address (host:port).")
      .repr<&vc_repr>();
}

// Offers two ways to the same value: parsing a name, or calling a factory.
ClassDef<velder::PyPreset> PyClass<velder::PyPreset>::define() {
  using velder::PyPreset;
  using namespace velder::config_classes;
  // The Python factory names are the strings given here, not the C++ function names:
  // lightweight_preset is called as Preset.lightweight(), while none_preset keeps its suffix.
  return ClassDef<PyPreset>("Preset", kPresetDoc)
      .constructor<&make_preset>({"name"})
      .static_method<&none_preset>("none_preset", "No middleware.")
      .static_method<&lightweight_preset>("lightweight", "Permissive CORS + logging.")
      .static_method<&standard_preset>("standard", "Strict CORS + rate limit + logging + body limit.")
      .static_method<&saas_preset>("saas", "Standard + security headers.")
      .static_method<&enterprise_preset>("enterprise", "SaaS + stricter limits.")
      .repr<&preset_repr>();
}

// Binds the parameter class; an unknown type name surfaces in Python when the object is
// constructed, not later when a handler uses it.
ClassDef<velder::PyHandlerParam> PyClass<velder::PyHandlerParam>::define() {
  using velder::PyHandlerParam;
  using namespace velder::config_classes;
  // Only name has to be given: HandlerParam("id") is a required parameter of type "string" without
  // a description.
  return ClassDef<PyHandlerParam>("HandlerParam", kHandlerParamDoc)
      .constructor<&make_handler_param>(
          {"name", arg("param_type", "string"), arg("required", true), arg("description", none)})
      .frozen_field<&hp_name>("name", "The parameter name.")
      .frozen_field<&hp_required>("required", "Whether the parameter is required.")
      .repr<&hp_repr>();
}

// Binds the handler metadata class, whose constructor has no refusal of its own.
ClassDef<velder::PyHandlerInfo> PyClass<velder::PyHandlerInfo>::define() {
  using velder::PyHandlerInfo;
  using namespace velder::config_classes;
  // Tags default to none rather than to a list, and the constructor creates a fresh empty vector
  // for each object, so no two objects share one.
  return ClassDef<PyHandlerInfo>("HandlerInfo", kHandlerInfoDoc)
      .constructor<&make_handler_info>({"path", "method", arg("description", none), arg("tags", none)})
      .frozen_field<&hi_path>("path", "The route path.")
      .frozen_field<&hi_method>("method", "The HTTP method.")
      .frozen_field<&hi_description>("description", "Optional description.")
      .getter<&hi_tags>("tags", "Tags for grouping.")
      .repr<&hi_repr>();
}

// Binds the message class, a plain pair of strings with no link to a live connection.
ClassDef<velder::PyWsMessage> PyClass<velder::PyWsMessage>::define() {
  using velder::PyWsMessage;
  using namespace velder::config_classes;
  // The names follow the order of make_ws_message; as both parameters are strings, swapping the
  // names here would exchange sender and content without a compile error.
  return ClassDef<PyWsMessage>("WsMessage", kWsMessageDoc)
      .constructor<&make_ws_message>({"sender_id", "content"})
      .frozen_field<&ws_sender>("sender_id", "The sender's connection ID.")
      .frozen_field<&ws_content>("content", "The message content.")
      .repr<&ws_repr>();
}

}  // namespace verided::py
