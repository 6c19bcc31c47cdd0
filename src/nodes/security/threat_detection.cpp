// ThreatDetectionNode: scores one request description by reserved address prefixes,
// attack patterns in its lower-cased text, the address's request rate over the last
// minute (a process-wide tracker shared by every instance) and documentation ranges.
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/security/request_rate_tracker.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// A successful run sets all four. "threat_level" and "recommended_action" come as a pair from
// `level_of`, so they cannot disagree.
std::vector<workflow::ParamDef> threat_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"threat_level", K::String, false, std::nullopt, "Threat level: none, low, medium, high, critical"},
       {"score", K::Float, false, std::nullopt, "Threat score from 0.0 to 1.0"},
       {"indicators", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Array of threat indicator objects"},
       {"recommended_action", K::String, false, std::nullopt,
        "Recommended action: allow, monitor, challenge, block, ban"}},
      d);
}

// The array size is fixed at ten, and each category must fill it: a missing entry would be an
// empty text, which is found in every request and would flag them all.
struct PatternCategory {
  std::string_view category;
  std::string_view description;  // one "{}" for the pattern
  double severity;
  std::array<std::string_view, 10> patterns;
};

// Patterns must be written in lower case, as they are searched for in lower-cased text. The order
// within a category does not change the score, but it decides which pattern the indicator names:
// "<script>" stands before "<script" so that the fuller match is reported.
constexpr std::array<PatternCategory, 4> kAttackPatterns{{
    {"sql_injection", "SQL injection pattern detected: {}", 0.3,
     {"' or 1=1", "union select", "; drop table", "' --", "1' or '1'='1", "or 1=1--", "' or ''='", "'; exec",
      "1; select", "' union all select"}},
    {"xss", "XSS pattern detected: {}", 0.3,
     {"<script>", "<script", "javascript:", "onerror=", "onload=", "<img src=x", "<svg onload", "eval(",
      "document.cookie", "alert("}},
    {"path_traversal", "Path traversal pattern detected: {}", 0.25,
     {"../", "..\\", "/etc/passwd", "%2e%2e", "%2e%2e%2f", "....//", "..%252f", "/proc/self", "/var/log",
      "c:\\windows"}},
    {"command_injection", "Command injection pattern detected: {}", 0.3,
     {"; ls", "| cat", "`whoami`", "$(", "&&", "|| ls", "; rm ", "| nc ", "; wget ", "; curl "}},
}};

// Compared as plain text, so the closing dot matters: "192.0.2" without it would also match
// 192.0.20.1. The array must be full here too, since an empty prefix matches every address.
constexpr std::array<std::string_view, 10> kReservedPrefixes{"0.",     "10.0.0.", "127.", "169.254.", "192.0.2.",
                                                             "198.51.100.", "203.0.113.", "224.", "240.", "255."};

// The address is kept as given, without lower-casing, and is also the key under which the rate
// tracker counts.
struct Request {
  std::string ip;
  std::string text;  // path, body and method, lower-cased
};

Value indicator(std::string_view category, std::string description, double severity) {
  return ValueMap{{"category", Value(category)},
                  {"description", Value::from_string(std::move(description))},
                  {"severity", severity}};
}

std::string field_or(const ValueMap& request, std::string_view key, std::string_view fallback) {
  return node_config::opt_str(request, key).value_or(std::string(fallback));
}

// A clock before the epoch gives 0, because a negative count cast to unsigned would become a huge
// time.
std::uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Collects the findings of all checks in one run. `add` keeps the list and the sum in step; the
// sum may pass 1.0 and is cut back in `assess`.
struct Scoring {
  core::Array indicators;
  double score = 0.0;
  void add(std::string_view category, std::string description, double severity) {
    indicators.push_back(indicator(category, std::move(description), severity));
    score += severity;
  }
};

void check_ip_reputation(const Request& r, Scoring& s) {
  for (std::string_view prefix : kReservedPrefixes)
    if (std::string_view(r.ip).starts_with(prefix)) {
      s.add("ip_reputation", fmt::format("IP {} matches suspicious range {}*", r.ip, prefix), 0.2);
      return;
    }
}

void check_attack_patterns(const Request& r, Scoring& s) {
  for (const PatternCategory& category : kAttackPatterns)
    for (std::string_view pattern : category.patterns)
      if (r.text.find(pattern) != std::string::npos) {
        // The description comes from the table at run time, so fmt cannot check it while
        // compiling; each must keep its single "{}".
        s.add(category.category, fmt::format(fmt::runtime(category.description), pattern), category.severity);
        // Leaves the inner loop alone, so a category counts once and the next is still searched.
        // "<script>alert(1)" matches three XSS patterns but adds 0.3, not 0.9.
        break;
      }
}

// Recording is part of the check: a run that leaves this check out does not count its request. The
// current request is included and the comparison is strict, so with a threshold of 100 the 101st
// request in the window is the first flagged, and a threshold of 0 flags each one.
void check_rate(const Request& r, Scoring& s, std::uint64_t threshold) {
  const std::size_t count = request_rate_tracker().record(r.ip, now_millis());
  if (count > threshold)
    s.add("rate_analysis", fmt::format("High request rate from {}: {} req/min (threshold: {})", r.ip, count, threshold),
          0.25);
}

void check_geo(const Request& r, Scoring& s) {
  const std::string_view ip(r.ip);
  if (ip.starts_with("198.51.100.") || ip.starts_with("203.0.113."))
    s.add("geo_anomaly", fmt::format("IP {} belongs to a documentation/test range", r.ip), 0.15);
}

// Tested from the highest bound down, and each bound belongs to its own level. One SQL pattern
// gives 0.3 and "medium"; one path traversal pattern gives 0.25 and "low"; the two together give
// 0.55 and "high".
std::pair<std::string_view, std::string_view> level_of(double score) {
  if (score >= 0.8) return {"critical", "ban"};
  if (score >= 0.5) return {"high", "block"};
  if (score >= 0.3) return {"medium", "challenge"};
  if (score >= 0.1) return {"low", "monitor"};
  return {"none", "allow"};
}

// The order must match `kCheckNames`, since `assess` casts positions in that list to this type. A
// new check also needs a case in the switch and its position in the default list there.
enum class Check { IpReputation, AttackPatterns, RateAnalysis, GeoAnomaly };
constexpr std::array<std::string_view, 4> kCheckNames{"ip_reputation", "attack_patterns", "rate_analysis",
                                                      "geo_anomaly"};

// Every check unless `check_types` names some; a name that is none of them, or an empty list,
// is refused, so a misspelt check never leaves a request ungraded and allowed.
const workflow::NodeSettings& threat_settings() {
  using settings::SettingKind;
  // "rate_threshold" is read when the node is constructed, the others for each run; `assess`
  // therefore takes it from `made` and not from `now`.
  static const workflow::NodeSettings declared{{
      {.key = "request_data",
       .kind = SettingKind::Object,
       .description = "Request data with ip, path, query, method, headers, body",
       .required = true,
       .members = {{.key = "ip", .kind = SettingKind::Text, .description = "The client's address"},
                   {.key = "path", .kind = SettingKind::Text, .description = "The request path, scanned for attacks"},
                   {.key = "query", .kind = SettingKind::Text, .description = "The query string, scanned for attacks"},
                   {.key = "method", .kind = SettingKind::Text, .description = "The HTTP method (default GET)"},
                   {.key = "headers",
                    .kind = SettingKind::Object,
                    .description = "The request headers; their values are scanned for attacks"},
                   {.key = "body",
                    .description = "The request body, scanned for attacks (any other value than a string as its "
                                   "JSON text)"}}},
      {.key = "check_types",
       .kind = SettingKind::Words,
       .description = "Checks to run: ip_reputation, attack_patterns, rate_analysis, geo_anomaly",
       .words = words_of(kCheckNames)},
      {.key = "rate_threshold",
       .kind = SettingKind::Count,
       .read = settings::SettingRead::Construction,
       .description = "Requests from one address per minute above which the rate check flags it",
       .default_value = Value(std::int64_t{100}),
       .max_integer = std::numeric_limits<std::uint32_t>::max()},
  }};
  return declared;
}

// The text of a body or a header value as it is scanned: a string as it is, anything else as
// its JSON text (a body given as an object is scanned, not skipped).
std::string scanned_text(const Value* value) {
  // An absent value and a JSON null both give an empty text, so the word "null" is not added to
  // the scanned text.
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->as_string().str();
  return value->to_json_text();
}

// Joins all scanned fields into one text, so each pattern needs a single search. The spaces keep
// neighbouring fields apart: a path ending in "." followed by a body starting with "./" would
// otherwise read as "../". Of the headers the values are taken, not the names.
Request request_of(const ValueMap& request) {
  Request r;
  r.ip = field_or(request, "ip", "0.0.0.0");
  std::string text = field_or(request, "path", "") + " " + scanned_text(request.find("body")) + " " +
                     field_or(request, "method", "GET");
  if (auto query = node_config::opt_str(request, "query")) text += " " + *query;
  if (const ValueMap* headers = node_config::find_object(request, "headers"))
    for (const auto& [name, value] : *headers) text += " " + scanned_text(&value);
  // Lower-cased once, after everything is joined, so that "<SCRIPT>" is found by the lower-case
  // pattern.
  r.text = lower_case(text);
  return r;
}

async::Task<NodeResult> assess(const settings::Values& made, settings::Values now, ValueMap in) {
  // Used without a null check: this relies on the declaration, which requires "request_data" and
  // reads it as an object.
  const Request r = request_of(in.find("request_data")->as_object());
  // Without "check_types" all four checks run in the order of `Check`. A given list runs in its
  // own order, which is also the order of the indicators.
  const std::vector<std::size_t> checks = word_positions(now, "check_types", kCheckNames).value_or(
      std::vector<std::size_t>{0, 1, 2, 3});
  Scoring s;
  for (const std::size_t check : checks) {
    switch (static_cast<Check>(check)) {
      case Check::IpReputation: check_ip_reputation(r, s); break;
      case Check::AttackPatterns: check_attack_patterns(r, s); break;
      case Check::RateAnalysis: check_rate(r, s, made.count("rate_threshold")); break;
      case Check::GeoAnomaly: check_geo(r, s); break;
    }
  }
  // All checks together can reach 1.75: 0.2 for the address, 1.15 for the four pattern categories,
  // 0.25 for the rate and 0.15 for the range. The cut to 1.0 cannot change the level, as
  // "critical" starts at 0.8.
  const double score = std::clamp(s.score, 0.0, 1.0);
  const auto [level, action] = level_of(score);
  co_return ValueMap{{"threat_level", Value(level)},
                     {"score", score},
                     {"indicators", std::move(s.indicators)},
                     {"recommended_action", Value(action)}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> threat_detection_factory() {
  return declared_factory("ThreatDetectionNode", threat_settings(), &threat_outputs, &assess);
}

}  // namespace verided::nodes::security
