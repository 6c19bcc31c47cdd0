// BehaviorAnalysisNode: five anomaly rules over one user session (action frequency,
// several addresses, activity outside normal hours, admin actions by a non-admin, data
// access volume), some against an optional baseline, weighed into a risk score.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Compared with the whole action name, so "drop_table_x" is not an admin action. The markers below
// match anywhere in the name.
constexpr std::array<std::string_view, 8> kAdminActions{"drop_table",    "delete_user",  "modify_role",
                                                       "export_data",   "create_admin", "reset_password",
                                                       "view_audit_log", "modify_permissions"};
constexpr std::array<std::string_view, 4> kDataAccessMarkers{"export", "download", "bulk_read", "list_all"};

// Declares one optional figure of the baseline; `fallback` is used when a baseline is given
// without that figure. The fallbacks repeat the initializers of `Baseline`, which serve when no
// baseline is given at all, so change both together.
settings::SettingDef baseline_figure(std::string key, std::string description, double fallback) {
  return {.key = std::move(key),
          .kind = settings::SettingKind::Number,
          .description = std::move(description),
          .default_value = Value(fallback)};
}

// The risk score lies in [0, 1], so a threshold outside it (or NaN) would flag every session or
// none: it is refused, as is a value of another kind ("0.9" is not read as the default).
const workflow::NodeSettings& behavior_settings() {
  using settings::SettingKind;
  // `session_data` is required and must be an Object, and `analyse` relies on that when it
  // dereferences the input unchecked. The threshold is read only at creation, so a run's inputs
  // cannot change it.
  static const workflow::NodeSettings declared{{
      {.key = "session_data",
       .kind = SettingKind::Object,
       .description = "Session with user_id, actions, timestamps, ip_addresses",
       .required = true,
       .members = {{.key = "user_id", .kind = SettingKind::Text, .description = "The session's user",
                    .default_value = Value::from_str("unknown")},
                   {.key = "role", .kind = SettingKind::Text, .description = "The user's role",
                    .default_value = Value::from_str("user")},
                   {.key = "actions", .kind = SettingKind::Texts, .description = "The actions taken, in order"},
                   {.key = "timestamps",
                    .kind = SettingKind::Array,
                    .description = "When each action was taken, in seconds since 1970",
                    .element = SettingKind::Number},
                   {.key = "ip_addresses", .kind = SettingKind::Texts, .description = "The addresses seen"}}},
      {.key = "baseline",
       .kind = SettingKind::Object,
       .description = "Normal behavior patterns for comparison",
       .members = {baseline_figure("avg_actions", "Usual number of actions in a session", 20.0),
                   baseline_figure("normal_hour_start", "First UTC hour of usual activity", 8.0),
                   baseline_figure("normal_hour_end", "UTC hour at which usual activity ends", 20.0),
                   baseline_figure("avg_data_access", "Usual number of data operations in a session", 5.0)}},
      {.key = "anomaly_threshold",
       .kind = SettingKind::Number,
       .read = settings::SettingRead::Construction,
       .description = "Risk score above which a session is anomalous",
       .default_value = Value(0.6),
       .min_number = 0.0,
       .max_number = 1.0},
  }};
  return declared;
}

// The names must match the keys of the map that `analyse` returns.
std::vector<workflow::ParamDef> behavior_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"risk_score", K::Float, false, std::nullopt, "Risk score from 0.0 to 1.0"},
       {"anomalies", workflow::ParamType::array_of(K::String), false, std::nullopt, "Array of anomaly descriptions"},
       {"behavior_profile", K::Object, false, std::nullopt, "Summary statistics of session behavior"},
       {"is_anomalous", K::Boolean, false, std::nullopt, "Whether risk score exceeds anomaly threshold"}},
      d);
}

// The session as the rules use it. The initial user and role stand when the input leaves them out;
// a missing list stays empty and triggers no rule.
struct Session {
  std::string user_id = "unknown";
  std::string role = "user";
  std::vector<std::string> actions;
  std::vector<double> timestamps;
  std::vector<std::string> addresses;
};

// What a session is measured against. The hours form a half-open range: with 8 and 20, hour 19 is
// inside and hour 20 is outside.
struct Baseline {
  double avg_actions = 20.0;
  double normal_hour_start = 8.0;
  double normal_hour_end = 20.0;
  double avg_data_access = 5.0;
};

// Copies the strings under `key` in order, skipping items of other kinds; an absent key or one
// that holds no array gives an empty list.
std::vector<std::string> strings_of(const ValueMap& session, std::string_view key) {
  std::vector<std::string> out;
  if (const core::Array* items = node_config::find_array(session, key))
    for (const Value& item : *items)
      if (const core::SharedText* text = item.if_string()) out.push_back(text->str());
  return out;
}

// Reads the raw input map, where declared defaults need not be filled in, so a field is replaced
// only when the map has it.
Session read_session(const ValueMap& s) {
  Session session;
  if (auto v = node_config::opt_str(s, "user_id")) session.user_id = std::move(*v);
  if (auto v = node_config::opt_str(s, "role")) session.role = std::move(*v);
  session.actions = strings_of(s, "actions");
  session.addresses = strings_of(s, "ip_addresses");
  if (const core::Array* times = node_config::find_array(s, "timestamps"))
    for (const Value& t : *times) {
      // Whole and fractional seconds are both accepted and kept as doubles, so `utc_hour` has one
      // type to handle.
      if (const std::int64_t* i = t.if_integer()) session.timestamps.push_back(static_cast<double>(*i));
      else if (const double* f = t.if_float()) session.timestamps.push_back(*f);
    }
  return session;
}

// Shortest text that reads back to the same double; whole values without a fraction.
std::string number_text(double value) { return fmt::format("{}", value); }

// The baseline's figures as its declaration read them, each given one or its default.
Baseline read_baseline(const settings::Values& b) {
  return Baseline{.avg_actions = b.number("avg_actions"),
                  .normal_hour_start = b.number("normal_hour_start"),
                  .normal_hour_end = b.number("normal_hour_end"),
                  .avg_data_access = b.number("avg_data_access")};
}

// Whole hours of the UTC day; negative and NaN times count as 0, huge ones saturate.
std::uint64_t utc_hour(double timestamp) {
  // Converting a double outside the target's range is undefined, so the bounds are tested before
  // the cast. The constant is 2^64, the first value too large for the type. NaN fails both
  // comparisons and leaves 0.
  std::uint64_t seconds = 0;
  if (timestamp >= 18446744073709551616.0) seconds = std::numeric_limits<std::uint64_t>::max();
  else if (timestamp > 0) seconds = static_cast<std::uint64_t>(timestamp);
  // The remainder gives the seconds into the UTC day, and the division drops minutes: 1000000000
  // leaves 6400, which is hour 1.
  return seconds % 86400 / 3600;
}

// True if any marker occurs anywhere in the action, so "bulk_read_users" matches. An action with
// several markers still counts once.
bool contains_marker(std::string_view action) {
  return std::any_of(kDataAccessMarkers.begin(), kDataAccessMarkers.end(),
                     [&](std::string_view marker) { return action.find(marker) != std::string_view::npos; });
}

// Gathers the counts first, then applies the five rules in a fixed order, which is also the order
// of the anomaly texts. Each rule adds its weight at most once. It awaits nothing and ends with
// the result map.
async::Task<NodeResult> analyse(const settings::Values& made, settings::Values read, ValueMap in) {
  const Session session = read_session(in.find("session_data")->as_object());
  // Kept apart from the figures because the hours rule runs only against a given baseline, whereas
  // the two volume rules also run against the defaults.
  const bool has_baseline = read.has("baseline");
  const Baseline baseline = has_baseline ? read_baseline(read.members("baseline")) : Baseline{};

  const auto action_count = static_cast<std::int64_t>(session.actions.size());
  // Repeated addresses collapse here, so a session that lists the same address five times counts
  // as one. Addresses are compared as text.
  const std::unordered_set<std::string> distinct(session.addresses.begin(), session.addresses.end());
  const auto unique_ips = static_cast<std::int64_t>(distinct.size());
  std::int64_t admin_actions = 0;
  std::int64_t data_access = 0;
  // The two counts are independent: "export_data" is an admin action and also contains "export",
  // so it raises both.
  for (const std::string& action : session.actions) {
    if (std::find(kAdminActions.begin(), kAdminActions.end(), action) != kAdminActions.end()) ++admin_actions;
    if (contains_marker(action)) ++data_access;
  }

  core::Array anomalies;
  double risk = 0.0;
  // Records the text and the weight together, so the anomaly count and the risk cannot drift
  // apart. New rules should go through it too.
  const auto add = [&](std::string text, double weight) {
    anomalies.push_back(Value::from_string(std::move(text)));
    risk += weight;
  };
  // Strictly more than twice the average: with the default of 20, 40 actions pass and 41 are
  // flagged.
  if (static_cast<double>(action_count) > 2.0 * baseline.avg_actions)
    add(fmt::format("High action frequency: {} actions (baseline avg: {})", action_count,
                    number_text(baseline.avg_actions)),
        0.2);
  if (unique_ips > 1)
    add(fmt::format("Multiple IPs in session: {} unique IPs detected for user {}", unique_ips, session.user_id), 0.25);
  // Without a given baseline the default hours are not applied, since they say nothing about this
  // user's habits.
  if (has_baseline)
    for (const double t : session.timestamps) {
      const std::uint64_t hour = utc_hour(t);
      const auto h = static_cast<double>(hour);
      if (h < baseline.normal_hour_start || h >= baseline.normal_hour_end) {
        add(fmt::format("Activity outside normal hours (hour {}, normal: {}-{})", hour,
                        number_text(baseline.normal_hour_start), number_text(baseline.normal_hour_end)),
            0.15);
        // One time outside the hours is enough; without the break, each further one would add
        // another 0.15 and another text. The text therefore names the first such hour in the list.
        break;
      }
    }
  // Roles are compared exactly, so "Admin" counts as a non-admin role, as does the default "user".
  if (admin_actions > 0 && session.role != "admin" && session.role != "superadmin")
    add(fmt::format("Non-admin user ({}) performed {} admin action(s)", session.role, admin_actions), 0.3);
  // Same test as for the actions: with the default of 5, 10 data operations pass and 11 are
  // flagged.
  if (static_cast<double>(data_access) > 2.0 * baseline.avg_data_access)
    add(fmt::format("High data access volume: {} data operations (baseline avg: {})", data_access,
                    number_text(baseline.avg_data_access)),
        0.2);

  // The weights of all five rules add up to 1.1, so the clamp keeps a session that breaks every
  // rule at 1.0.
  const double risk_score = std::clamp(risk, 0.0, 1.0);
  const auto anomaly_count = static_cast<std::int64_t>(anomalies.size());
  // The counts are reported even when no rule fired, so a caller can see how near a session came
  // to a limit.
  ValueMap profile{{"user_id", Value::from_string(std::string(session.user_id))},
                   {"total_actions", action_count},
                   {"unique_ips", unique_ips},
                   {"admin_actions", admin_actions},
                   {"data_access_actions", data_access},
                   {"anomaly_count", anomaly_count}};
  // The threshold must be exceeded, not just met. Several addresses and admin actions by a
  // non-admin give 0.55, below the default 0.6; high action frequency on top gives 0.75 and flags
  // the session. With a threshold of 1.0 no session is flagged.
  co_return ValueMap{{"risk_score", risk_score},
                     {"anomalies", std::move(anomalies)},
                     {"behavior_profile", std::move(profile)},
                     {"is_anomalous", risk_score > made.number("anomaly_threshold")}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> behavior_analysis_factory() {
  return declared_factory("BehaviorAnalysisNode", behavior_settings(), &behavior_outputs, &analyse);
}

}  // namespace verided::nodes::security
