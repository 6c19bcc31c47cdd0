/*
 * Judges one requested action against an envelope of constraints and returns a verdict with a
 * zone, a readable reason and a map of details. evaluate_gradient refuses unusable action text,
 * holds exact never-delegated names, applies the posture ceiling and validates the thresholds
 * before it looks at the dimensions. The financial, operational and data-access checks write their
 * findings into the shared details map and yield zones, of which the worst counts. Risk and
 * confidence can then only raise that zone, and reason_for builds the sentence from the same map.
 * Prohibitions are compared through match_key and reading forms, while allow lists need the exact
 * spelling.
 */
#include "governance/verdict.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/limit_number.hpp"
#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "vrix/gradient.hpp"

namespace verided::governance {

namespace {

using core::utf8::has_control_or_break;

// Leaves the string alone when the pattern is absent. match_key calls it in loops, so the
// replacement has to be shorter than the pattern or those loops would not end.
void replace_first(std::string& s, std::string_view from, std::string_view to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
}

// Splits on both slash kinds and compares whole segments, so "a\\..\\b" is caught while "a..b" is
// not.
bool has_parent_segment_any_separator(std::string_view text) {
  std::size_t start = 0;
  // The index runs one past the last character so that the final segment is tested too: for "a/.."
  // the match happens at i == 4, the end of the text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (text.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// Whether some entry of the list reads alike with the text under the match key: the folded
// spelling or the confusable skeleton, so that neither "DELETE", "de\u200blete" nor "delete"
// in Cyrillic letters passes an entry "delete".
template <class List>
bool listed_by_match_key(const List& list, std::string_view text) {
  // The text's forms are made once and reused for the whole list; each entry's forms are made
  // during the scan.
  const core::name_matching::ReadingForms wanted = core::name_matching::reading_forms(text, match_key);
  return std::any_of(list.begin(), list.end(), [&](const auto& entry) {
    return core::name_matching::read_alike(core::name_matching::reading_forms(entry, match_key), wanted);
  });
}

// ---- gradient steps ----

using Details = std::map<std::string, std::string>;

// Indexed by the numeric value of the envelope's posture ceiling, so the order must follow that
// enum.
constexpr std::array<std::string_view, 5> kCeilingNames{"pseudo_agent", "supervised", "shared_planning",
                                                        "continuous_insight", "delegated"};

// The resource's own findings: accepted as declared, or refused by the descriptor check.
void record_resource(Details& details, const std::string& resource) {
  if (auto reason = check_descriptor(resource)) {
    details["data_access_resource_rejected"] = std::string(*reason);
  } else {
    details["data_access_resource"] = resource;
  }
}

// Builds a fresh Held verdict, so details gathered by a caller beforehand are not carried over.
// The envelope is read only to warn the reviewer about the data source; it cannot change the zone
// here.
GovernanceVerdict never_delegated(std::string_view action, std::string_view role,
                                  const vrix::constraints::ConstraintEnvelope& envelope,
                                  const std::optional<std::string>& resource) {
  GovernanceVerdict v;
  v.details["check"] = "never_delegated";
  v.details["action"] = std::string(action);
  if (resource) {
    record_resource(v.details, *resource);
    // A resource refused by the descriptor check already has its rejection in the details, so the
    // advisory covers only well-formed sources that the lists would turn down.
    if (!v.details.contains("data_access_resource_rejected") && envelope.dimensions.data_access) {
      const auto& da = *envelope.dimensions.data_access;
      const ListMembership outcome = classify_data_source(resource, da.allowed_data_sources, da.denied_data_sources);
      if (outcome.kind != ListMembership::Kind::Allowed) {
        v.details["data_access_advisory"] = fmt::format(
            "declared data source '{}' would be DENIED by the data-access dimension ({}) \u2014 do not approve on the "
            "assumption it is permitted",
            *resource, outcome.debug());
      }
    }
  }
  v.zone = GradientZone::Held;
  v.reason = fmt::format("action '{}' requires human review (never-delegated)", action);
  v.action = std::string(action);
  v.role_address = std::string(role);
  return v;
}

// An absent key gives nullopt rather than 0, because several checks treat a missing figure and a
// zero differently.
std::optional<double> context_value(const NumericContext& context, std::string_view key) {
  auto it = context.find(key);
  if (it == context.end()) return std::nullopt;
  return it->second;
}

// Relies on GradientZone being declared from mildest to strictest; reordering the enum would
// change every combined verdict.
GradientZone worse(GradientZone a, GradientZone b) { return std::max(a, b); }

// Negative zero is negative here too: its sign survives into a ratio against the limit.
bool negative(core::limit_number::Fault fault) { return fault == core::limit_number::Fault::Negative; }

// Holds references to the envelope's limits, the context and the verdict's details, so an instance
// must not outlive them. evaluate_gradient creates one and runs it in a single expression. amount
// and daily return false to stop with Blocked, while doa writes its result straight into the zone.
struct Financial {
  const vrix::FinancialConstraints& f;
  const NumericContext& context;
  double flag;
  Details& details;

  // Ends at the first Blocked.
  GradientZone run() {
    // With no figures at all there is nothing to measure, so this returns before the spending ban
    // and leaves no "financial" detail.
    if (context.empty()) return GradientZone::AutoApproved;
    // The mere presence of a key triggers the ban, not its value: a cost of 0 is blocked as well.
    if (!f.spending_allowed &&
        (context.contains("transaction_amount") || context.contains("daily_total") || context.contains("cost"))) {
      details["financial"] = "blocked (spending not allowed)";
      return GradientZone::Blocked;
    }
    GradientZone zone = GradientZone::AutoApproved;
    if (!amount(zone)) return GradientZone::Blocked;
    if (!daily(zone)) return GradientZone::Blocked;
    doa(zone);
    return zone;
  }

  // Records the finding and returns false so that a check can write the detail and signal Blocked
  // in one return statement.
  bool block(std::string key, std::string text) {
    details[std::move(key)] = std::move(text);
    return false;
  }

  // Uses "transaction_amount" and falls back to "cost" only when that key is missing. With a limit
  // of 100000 cents, or 1000.0, and a flag of 0.8, an amount of 700 is within limits, 850 gives
  // 0.85 and is flagged, 1000 gives exactly 1 and is still only flagged, and 1001 is blocked.
  bool amount(GradientZone& zone) {
    std::optional<double> amount = context_value(context, "transaction_amount");
    if (!amount) amount = context_value(context, "cost");
    if (!amount) return true;
    const double a = *amount;
    // Must come before the ratio: a NaN fails both comparisons below and would be recorded as
    // within_limits.
    if (const auto fault = core::limit_number::measure_fault(a)) {
      return block("financial", negative(*fault) ? "blocked (negative cost)" : "blocked (non-finite amount)");
    }
    const double limit = static_cast<double>(f.max_transaction_cents) / 100.0;
    // Guards the division. A zero limit is handled in the else branch, where an amount of 0 still
    // passes but any positive amount is blocked.
    if (limit > 0) {
      const double ratio = a / limit;
      if (ratio > 1) {
        return block("financial", fmt::format("blocked (transaction {} exceeds limit {})", number_text(a), number_text(limit)));
      }
      if (ratio >= flag) {
        details["financial"] = fmt::format("flagged (transaction {} is {}% of limit {})", number_text(a),
                                           percent_text(ratio), number_text(limit));
        zone = worse(zone, GradientZone::Flagged);
      } else {
        details["financial"] = "within_limits";
      }
    } else if (a > 0) {
      return block("financial", "blocked (zero limit)");
    }
    return true;
  }

  // Follows the same steps as amount, but against the cumulative limit and under its own detail
  // key, so the entry of the transaction check is kept. A total below the flag leaves no detail.
  bool daily(GradientZone& zone) {
    const auto total = context_value(context, "daily_total");
    if (!total) return true;
    const double d = *total;
    if (const auto fault = core::limit_number::measure_fault(d)) {
      return block("financial_daily",
                   negative(*fault) ? "blocked (negative daily total)" : "blocked (non-finite daily total)");
    }
    const double limit = static_cast<double>(f.max_cumulative_cents) / 100.0;
    if (limit > 0) {
      const double ratio = d / limit;
      if (ratio > 1) {
        return block("financial_daily",
                     fmt::format("blocked (daily {} exceeds limit {})", number_text(d), number_text(limit)));
      }
      if (ratio >= flag) {
        details["financial_daily"] = fmt::format("flagged (daily {} is {}% of limit {})", number_text(d),
                                                 percent_text(ratio), number_text(limit));
        zone = worse(zone, GradientZone::Flagged);
      }
    } else if (d > 0) {
      // A zero cumulative limit permits no spending at all, as a zero transaction limit does.
      return block("financial_daily", "blocked (zero limit)");
    }
    return true;
  }

  // Applies only when the envelope has a transaction_value facet and the context supplies that
  // figure. With a ceiling of 500000 cents and an approval threshold of 100000, a value of 999
  // passes, 1000 and 5000 are held, and 5001 is blocked.
  void doa(GradientZone& zone) {
    if (!f.transaction_value) return;
    const auto value = context_value(context, "transaction_value");
    if (!value) return;
    const double v = *value;
    const auto& facet = *f.transaction_value;
    const double ceiling = static_cast<double>(facet.max_cents) / 100.0;
    // Combines through worse, so a Flagged zone left by the earlier checks is never lowered.
    auto set = [&](std::string text, GradientZone z) {
      details["financial_transaction_value"] = std::move(text);
      zone = worse(zone, z);
    };
    if (const auto fault = core::limit_number::measure_fault(v)) {
      return set(negative(*fault) ? "blocked (negative transaction value)" : "blocked (non-finite transaction value)",
                 GradientZone::Blocked);
    }
    // The ceiling is tested before the approval threshold because a value above both has to end as
    // Blocked, not Held.
    if (ceiling > 0 && v > ceiling) {
      return set(fmt::format("blocked (transaction value {} exceeds DoA ceiling {})", number_text(v), number_text(ceiling)),
                 GradientZone::Blocked);
    }
    if (ceiling == 0 && v > 0) return set("blocked (zero DoA ceiling)", GradientZone::Blocked);
    const double threshold = static_cast<double>(facet.approval_threshold_cents) / 100.0;
    // A threshold of 0 cents means that no approval step is set; without this test every value,
    // even 0, would be held.
    if (facet.approval_threshold_cents != 0 && v >= threshold) {
      return set(fmt::format("held (transaction value {} meets/exceeds DoA approval threshold {})", number_text(v),
                             number_text(threshold)),
                 GradientZone::Held);
    }
    if (!details.contains("financial_transaction_value")) details["financial_transaction_value"] = "within_doa_limits";
  }
};

// The order of the tests is the precedence: a denied name is blocked even if it is also allowed,
// and a name that requires approval is held even if it is allowed. An empty allow list restricts
// nothing.
GradientZone evaluate_operational(const vrix::OperationalConstraints& o, std::string_view action, Details& details) {
  if (listed_by_match_key(o.denied_operations, action)) {
    details["operational"] = fmt::format("blocked (action '{}' in denied_operations)", action);
    return GradientZone::Blocked;
  }
  if (listed_by_match_key(o.require_approval_for, action)) {
    details["operational"] = fmt::format("held (action '{}' requires approval)", action);
    return GradientZone::Held;
  }
  // Exact comparison on purpose of the rule: a respelled name can still hit a prohibition, but it
  // cannot borrow a permission.
  const bool allowed_as_written =
      std::find(o.allowed_operations.begin(), o.allowed_operations.end(), action) != o.allowed_operations.end();
  // Letters of a second script can make a listed name that no list entry matches; unless the
  // envelope allows the name exactly as written, a person decides what it stands for.
  if (!allowed_as_written && core::name_matching::mixes_scripts(match_key(action))) {
    details["operational"] = fmt::format("held (action '{}' mixes scripts \u2014 it may pass for another name)", action);
    return GradientZone::Held;
  }
  if (!o.allowed_operations.empty() && !allowed_as_written) {
    details["operational"] = fmt::format("held (action '{}' not in allowed_operations \u2014 unknown action)", action);
    return GradientZone::Held;
  }
  details["operational"] = "within_limits";
  return GradientZone::AutoApproved;
}

// Turns the list outcome into a zone and details. Dereferencing the resource in the deny-list and
// allow-list cases is valid because classify_data_source returns those kinds only for a declared
// source.
GradientZone evaluate_data_access(const vrix::DataAccessConstraints& d, const std::optional<std::string>& resource,
                                  Details& details) {
  const ListMembership outcome = classify_data_source(resource, d.allowed_data_sources, d.denied_data_sources);
  if (resource) {
    // A malformed declaration is recorded by its reason alone; its raw text goes into neither the
    // details nor the message.
    if (outcome.kind == ListMembership::Kind::MalformedDeclaration) {
      details["data_access_resource_rejected"] = outcome.reason;
    } else {
      details["data_access_resource"] = *resource;
    }
  } else if (!d.allowed_data_sources.empty()) {
    details["data_access_resource_absent"] = "true";
  }
  switch (outcome.kind) {
    case ListMembership::Kind::DeniedByDenyList:
      details["data_access"] = fmt::format("blocked (data source '{}' in denied_data_sources)", *resource);
      return GradientZone::Blocked;
    case ListMembership::Kind::NotOnAllowList:
      details["data_access"] = fmt::format("blocked (data source '{}' not in allowed_data_sources)", *resource);
      return GradientZone::Blocked;
    case ListMembership::Kind::AbsentUnderAllowList:
      details["data_access"] = fmt::format(
          "blocked (no data source declared; allowed_data_sources restricts to {} source(s) \u2014 fail-closed)",
          d.allowed_data_sources.size());
      return GradientZone::Blocked;
    case ListMembership::Kind::MalformedDeclaration:
      details["data_access"] = fmt::format("blocked (declared data source rejected: {} \u2014 fail-closed)", outcome.reason);
      return GradientZone::Blocked;
    case ListMembership::Kind::Allowed:
      details["data_access"] = resource ? fmt::format("within_limits (data source '{}')", *resource) : "within_limits";
      return GradientZone::AutoApproved;
  }
  // Reached only by a value outside the enumerators, which is then blocked rather than approved.
  return GradientZone::Blocked;
}

// Lists the dimensions whose own zone equals the final one, since those decided it. If risk or
// confidence raised the zone above them all, none match and the entries added below explain the
// result.
std::string reason_for(GradientZone zone, std::string_view action,
                       const std::array<std::pair<std::string_view, GradientZone>, 5>& table, const Details& details) {
  std::vector<std::string> items;
  for (const auto& [name, z] : table) {
    if (z != zone) continue;
    auto it = details.find(std::string(name));
    if (it != details.end()) {
      items.push_back(fmt::format("{}: {}", name, it->second));
    } else {
      items.push_back(zone == GradientZone::Blocked ? fmt::format("{}: blocked", name) : std::string(name));
    }
  }
  if (zone == GradientZone::Held || zone == GradientZone::Blocked) {
    // This prefix and "floored to held" below must stay identical to the texts evaluate_gradient
    // writes. Rewording them there would silently drop the explanation from the reason.
    if (auto it = details.find("risk_factors"); it != details.end() && it->second.starts_with("escalated to")) {
      items.push_back("risk_factors: " + it->second);
    }
    if (auto it = details.find("confidence"); it != details.end() && it->second.find("floored to held") != std::string::npos) {
      items.push_back("confidence: " + it->second);
    }
  }
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += "; ";
    joined += item;
  }
  switch (zone) {
    case GradientZone::AutoApproved: return fmt::format("action '{}' is within all limits", action);
    case GradientZone::Flagged:
      return items.empty() ? fmt::format("action '{}' is near a boundary (80%+ of a limit)", action)
                           : fmt::format("action '{}' is near a boundary: {}", action, joined);
    case GradientZone::Held:
      return items.empty() ? fmt::format("action '{}' requires human review (soft limit exceeded or unknown)", action)
                           : fmt::format("action '{}' requires human review: {}", action, joined);
    case GradientZone::Blocked:
      return items.empty() ? fmt::format("action '{}' blocked", action)
                           : fmt::format("action '{}' blocked: {}", action, joined);
  }
  return {};
}

}  // namespace

// ---- descriptor checks ----

std::optional<std::string_view> check_descriptor(std::string_view text) {
  // Returns the reason for a refusal, or nullopt when the text is acceptable. The first failing
  // test gives the reason.
  if (text.empty()) return "empty";
  if (text.size() > kMaxDescriptorBytes) return "exceeds maximum length";
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return "contains a non-printable or non-ASCII character";
  }
  // Any percent sign is refused, since an encoded "%2e%2e" would get past the segment test further
  // down.
  if (text.find('%') != std::string_view::npos) return "contains a percent-escape";
  if (core::utf8::trim_white_space(text).size() != text.size()) return "has leading or trailing whitespace";
  if (has_parent_segment_any_separator(text)) return "contains a '..' path segment";
  if (text.find("//") != std::string_view::npos || text.find("\\\\") != std::string_view::npos) {
    return "contains a doubled path separator";
  }
  return std::nullopt;
}

// Reduces a name to the key under which spellings are compared. "A\\\\.\\b/" becomes "a//./b/",
// then "a/./b/", then "a/b/" and finally "a/b". Parent segments are not resolved: ".." stays in
// the key.
std::string match_key(std::string_view text) {
  // Case, compatibility forms and invisible characters first, so that what a person reads as
  // one name is one key; then the separators and the path spelling.
  const std::string folded = core::name_matching::comparison_form(text);
  std::string s(core::utf8::trim_white_space(folded));
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  // Removing one piece can bring another pattern together, so passes repeat until one leaves the
  // length unchanged. Each replacement shortens the text, which makes equal length a sufficient
  // sign of no change and guarantees an end.
  while (true) {
    const std::size_t before = s.size();
    while (s.find("//") != std::string::npos) replace_first(s, "//", "/");
    while (s.size() > 2 && s.starts_with("./")) s.erase(0, 2);
    while (s.find("/./") != std::string::npos) replace_first(s, "/./", "/");
    while (s.ends_with("/.")) {
      // The root needs its own case: erasing two characters from "/." would leave an empty key
      // instead of "/".
      if (s == "/.") {
        s = "/";
        break;
      }
      s.erase(s.size() - 2);
    }
    while (s.size() > 1 && s.ends_with("/")) s.pop_back();
    if (s.size() == before) break;
  }
  return s;
}

// Finds respelled never-delegated names. evaluate_gradient tests the exact spelling separately and
// early, and uses this one near its end.
bool is_never_delegated(std::string_view action) {
  using core::name_matching::ReadingForms;
  // The names are constants: their forms are made once, not on every decision.
  static const std::array<ReadingForms, kNeverDelegatedActions.size()> listed = [] {
    std::array<ReadingForms, kNeverDelegatedActions.size()> forms;
    for (std::size_t i = 0; i < forms.size(); ++i) {
      forms[i] = core::name_matching::reading_forms(kNeverDelegatedActions[i], match_key);
    }
    return forms;
  }();
  const ReadingForms wanted = core::name_matching::reading_forms(action, match_key);
  return std::any_of(listed.begin(), listed.end(),
                     [&](const ReadingForms& entry) { return core::name_matching::read_alike(entry, wanted); });
}

// Returns nullopt when at least one spelling that check_descriptor accepts leads to the entry's
// key, otherwise the reason why none was found.
std::optional<std::string> deny_entry_unreachable(std::string_view entry) {
  const std::string key = match_key(entry);
  // The key itself may be refused although a longer spelling is fine. The entry "a /" can reduce
  // to "a ", which has trailing whitespace, yet the declaration "a /" is accepted and reduces to
  // the same key. The "./" forms do the same for a leading space.
  for (const std::string& candidate : {key, key + "/", "./" + key, "./" + key + "/"}) {
    if (!check_descriptor(candidate) && match_key(candidate) == key) return std::nullopt;
  }
  if (auto reason = check_descriptor(key)) return std::string(*reason);
  return std::string("does not match any spelling a caller can declare, so the prohibition cannot fire");
}

// The order sets the precedence: absent, malformed, denied, then allowed. A missing declaration
// fails only when an allow list exists; a deny list alone does not demand one. The reason is
// filled in only for a malformed declaration.
ListMembership classify_data_source(const std::optional<std::string>& declared, const std::vector<std::string>& allowed,
                                    const std::vector<std::string>& denied) {
  using K = ListMembership::Kind;
  if (!declared) return {allowed.empty() ? K::Allowed : K::AbsentUnderAllowList, {}};
  if (auto reason = check_descriptor(*declared)) return {K::MalformedDeclaration, std::string(*reason)};
  // Denied entries match by reading form and are tested first, so they win over an exact entry in
  // the allow list.
  if (listed_by_match_key(denied, *declared)) return {K::DeniedByDenyList, {}};
  if (!allowed.empty()) {
    return {std::find(allowed.begin(), allowed.end(), *declared) != allowed.end() ? K::Allowed : K::NotOnAllowList, {}};
  }
  return {K::Allowed, {}};
}

// Rejects an envelope at the first prohibition that could not fire. Allow lists are not examined,
// because an entry there that matches nothing grants nothing. evaluate_gradient does not run this
// check itself, so it has to happen separately.
Result<void, ZarnError> validate_envelope_entries(const vrix::constraints::ConstraintEnvelope& envelope) {
  const vrix::Dimensions& d = envelope.dimensions;
  if (d.data_access) {
    for (const std::string& entry : d.data_access->denied_data_sources) {
      if (auto reason = deny_entry_unreachable(entry)) {
        return unexpected(ZarnError::governance(fmt::format(
            "inert deny entry: `{}` can never match any declared data source ({}); it would be accepted but never "
            "fire. Declare the DECODED, canonical spelling of the resource instead",
            entry, *reason)));
      }
    }
  }
  if (d.operational) {
    const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
        {"denied_operations", &d.operational->denied_operations},
        {"require_approval_for", &d.operational->require_approval_for}};
    for (const auto& [field, list] : lists) {
      for (const std::string& entry : *list) {
        std::string_view reason;
        // action_text_refusal turns away actions with such characters before the lists are read,
        // so an entry containing one could not be met as written.
        if (has_control_or_break(entry)) {
          reason = "contains a control character, which no action descriptor can carry";
        } else if (entry.find('%') != std::string::npos) {
          reason = "contains a percent-escape, but the action descriptor carries the DECODED path";
        } else {
          continue;
        }
        return unexpected(ZarnError::governance(fmt::format(
            "unusable {} entry: `{}` cannot match the action descriptor ({}); it would be accepted but never fire as "
            "written. The descriptor is `\"<METHOD> <decoded-path>\"` \u2014 declare the DECODED spelling, e.g. `GET "
            "/admin` rather than `GET /%61dmin`",
            field, entry, reason)));
      }
    }
  }
  return {};
}

// ---- risk ----

std::string_view risk_dimension_name(RiskDimension d) {
  static constexpr std::string_view kNames[] = {"reversibility", "materiality", "blast_radius", "novelty", "sensitivity"};
  // The modulo keeps the index inside the table for any enum value; the names must stay in the
  // enum's order.
  return kNames[static_cast<std::size_t>(d) % 5];
}

std::string_view risk_level_name(RiskLevel l) {
  static constexpr std::string_view kNames[] = {"negligible", "elevated", "severe", "critical"};
  return kNames[static_cast<std::size_t>(l) & 3];
}

// Takes the single highest level rather than an average, so one critical dimension decides alone.
// An empty map gives Negligible, which raises nothing.
RiskLevel risk_floor(const RiskMap& risk) {
  RiskLevel floor = RiskLevel::Negligible;
  for (const auto& [dimension, level] : risk) floor = std::max(floor, level);
  return floor;
}

// Names every dimension tied at the given level, such as "materiality=severe, novelty=severe", so
// that the escalation text credits all of them.
std::string risk_entries_at(const RiskMap& risk, RiskLevel level) {
  std::string out;
  for (const auto& [dimension, l] : risk) {
    if (l != level) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", risk_dimension_name(dimension), risk_level_name(l));
  }
  return out;
}

// ---- numbers ----

std::string number_text(double value) { return core::text_forms::float_display(value); }

std::string percent_text(double ratio) {
  const double percent = std::nearbyint(ratio * 100.0);  // the default rounding mode: ties to even
  return fmt::format("{:.0f}", percent);
}

// ---- evaluation ----

std::optional<std::string_view> action_text_refusal(std::string_view action) {
  if (action.empty()) return "empty";
  if (action.size() > 640) return "exceeds maximum length";
  if (has_control_or_break(action)) return "contains a line-breaking or control character";
  return std::nullopt;
}

// Returns copies of the key and value, so the result stays usable after the context is gone.
// Finite negative figures are not reported here; the financial checks deal with them.
std::optional<std::pair<std::string, double>> first_non_finite_context_value(const NumericContext& context) {
  for (const auto& [key, value] : context) {
    if (!std::isfinite(value)) return std::pair{key, value};
  }
  return std::nullopt;
}

// The early returns come in a fixed order and skip everything after them. Once past them, every
// dimension is evaluated even if one is already Blocked, so the details show all findings and not
// just the first.
GovernanceVerdict evaluate_gradient(std::string_view action, std::string_view role_address,
                                    const vrix::constraints::ConstraintEnvelope& envelope, const NumericContext& context,
                                    const RiskMap* risk, const std::optional<std::string>& resource) {
  GovernanceVerdict v;
  v.role_address = std::string(role_address);
  if (auto refusal = action_text_refusal(action)) {
    v.zone = GradientZone::Blocked;
    v.reason = fmt::format("action refused before evaluation: {}", *refusal);
    // The verdict carries a fixed substitute, so the refused text reaches neither the action field
    // nor the reason.
    v.action = std::string(kRejectedAction);
    v.details = {{"failure", "invalid_action"}, {"action_rejected", std::string(*refusal)}};
    return v;
  }
  // An exact name is held before the envelope's limits are consulted, so no dimension, posture or
  // threshold changes that result.
  if (std::find(kNeverDelegatedActions.begin(), kNeverDelegatedActions.end(), action) != kNeverDelegatedActions.end()) {
    return never_delegated(action, role_address, envelope, resource);
  }
  v.action = std::string(action);
  Details& details = v.details;

  if (envelope.posture_ceiling) {
    if (auto caller = context_value(context, "caller_posture")) {
      // Clamping comes before the cast because converting an out-of-range double to unsigned is
      // undefined. NaN needs its own branch, as std::clamp would hand it back unchanged. Fractions
      // are cut off: 3.9 counts as level 3.
      const double clamped = std::isnan(*caller) ? 0.0 : std::clamp(*caller, 0.0, 255.0);
      const auto level = static_cast<unsigned>(clamped);
      const auto ceiling_index = static_cast<std::size_t>(*envelope.posture_ceiling);
      // Levels count from 1 while the enum counts from 0. Index 2, "shared_planning", therefore
      // allows levels up to 3, and a caller at 4 is blocked.
      const unsigned ceiling = static_cast<unsigned>(ceiling_index) + 1;
      if (level > ceiling) {
        const std::string_view name = kCeilingNames[ceiling_index % 5];
        details["check"] = "posture_ceiling";
        details["posture"] = fmt::format("caller posture {} exceeds ceiling {}", level, name);
        v.zone = GradientZone::Blocked;
        v.reason = fmt::format("caller posture level {} exceeds envelope posture_ceiling '{}'", level, name);
        return v;
      }
    }
  }

  double flag = kDefaultFlagThreshold;
  std::optional<double> confidence_threshold;
  if (const auto& t = envelope.gradient_thresholds) {
    // Thresholds are validated before use because a comparison with a value such as NaN is false,
    // which would silently switch off both the flagging and the confidence floor. Holding the
    // action leaves the decision to a person.
    if (auto ok = vrix::validate_gradient(t->auto_approve(), t->flag(), t->hold(), t->confidence_threshold()); !ok) {
      const std::string message = ok.error().message();
      details["check"] = "gradient_thresholds";
      details["gradient_thresholds"] = "unusable: " + message;
      v.zone = GradientZone::Held;
      v.reason = fmt::format(
          "action '{}' is undetermined: the envelope's gradient thresholds cannot be compared against ({}) \u2014 held "
          "for human review",
          action, message);
      return v;
    }
    flag = t->flag();
    confidence_threshold = t->confidence_threshold();
  }

  const vrix::Dimensions& dims = envelope.dimensions;
  GradientZone financial = GradientZone::AutoApproved;
  if (!dims.financial) {
    details["financial"] = "unconstrained (null dimension)";
  } else {
    financial = Financial{*dims.financial, context, flag, details}.run();
  }
  GradientZone operational = GradientZone::AutoApproved;
  if (!dims.operational) {
    details["operational"] = "unconstrained (null dimension)";
  } else {
    operational = evaluate_operational(*dims.operational, action, details);
  }
  if (!dims.temporal) {
    details["temporal"] = "unconstrained (null dimension)";
  } else if (!dims.temporal->blackout_periods.empty()) {
    details["temporal"] = fmt::format("{} blackout period(s) defined", dims.temporal->blackout_periods.size());
  } else {
    details["temporal"] = "within_limits";
  }
  GradientZone data_access = GradientZone::AutoApproved;
  if (!dims.data_access) {
    // Without a data-access dimension the resource is still recorded, or its rejection noted, but
    // neither affects the zone.
    if (resource) record_resource(details, *resource);
    details["data_access"] = "unconstrained (null dimension)";
  } else {
    data_access = evaluate_data_access(*dims.data_access, resource, details);
  }
  details["communication"] = dims.communication ? "within_limits" : "unconstrained (null dimension)";

  // The names double as keys into details, which is how reason_for finds the text for each
  // dimension.
  const std::array<std::pair<std::string_view, GradientZone>, 5> table{{{"financial", financial},
                                                                        {"operational", operational},
                                                                        {"temporal", GradientZone::AutoApproved},
                                                                        {"data_access", data_access},
                                                                        {"communication", GradientZone::AutoApproved}}};
  GradientZone zone = worse(worse(financial, operational), data_access);

  if (risk != nullptr && !risk->empty()) {
    const RiskLevel floor_level = risk_floor(*risk);
    // The cast requires RiskLevel and GradientZone to number their steps alike, so that a severe
    // risk maps to Held. Changing one enum means changing the other.
    const auto floor = static_cast<GradientZone>(static_cast<std::uint8_t>(floor_level));
    // Risk can raise the zone but not lower it: a negligible floor leaves a Flagged action
    // flagged.
    if (floor > zone) {
      details["risk_factors"] =
          fmt::format("escalated to {} by intrinsic risk: {}", zone_name(floor), risk_entries_at(*risk, floor_level));
      zone = floor;
    } else {
      details["risk_factors"] = fmt::format("intrinsic-risk floor {} <= limit-proximity zone {} (no escalation)",
                                            zone_name(floor), zone_name(zone));
    }
  }

  if (confidence_threshold) {
    if (auto c = context_value(context, "confidence")) {
      // A confidence equal to the threshold meets it. Non-finite values are tested explicitly
      // because NaN is not less than anything. A missing confidence leaves the zone as it is.
      if (!std::isfinite(*c) || *c < *confidence_threshold) {
        details["confidence"] = fmt::format("confidence {} below threshold {} \u2014 floored to held", number_text(*c),
                                            number_text(*confidence_threshold));
        // Only milder zones are lifted to Held; a Blocked action stays blocked, though the detail
        // is written either way.
        if (zone < GradientZone::Held) zone = GradientZone::Held;
      } else {
        details["confidence"] =
            fmt::format("confidence {} meets threshold {}", number_text(*c), number_text(*confidence_threshold));
      }
    }
  }

  // Another spelling of a never-delegated action ("KSP_Create") is judged as an ordinary one,
  // but whatever the envelope says, it is never approved without a person.
  if (zone < GradientZone::Held && is_never_delegated(action)) {
    return never_delegated(action, role_address, envelope, resource);
  }
  v.zone = zone;
  v.reason = reason_for(zone, action, table, details);
  // Adds the source only when the reason does not already contain its text, which avoids naming it
  // twice after a data-access block. An approval then reads "action 'read' is within all limits
  // (data source 'reports/q1')". Rejected resources are stored under another key and so are not
  // quoted.
  if (auto it = details.find("data_access_resource"); it != details.end() && v.reason.find(it->second) == std::string::npos) {
    v.reason = fmt::format("{} (data source '{}')", v.reason, it->second);
  }
  return v;
}

}  // namespace verided::governance
