/*
 * Inspects constraint envelopes and turns what it finds into warnings or readable text, without
 * changing or refusing an envelope. The validate and check functions are independent of one
 * another: they test which dimensions are present, then the limits and lists inside them, and
 * collect findings in a fixed dimension order. An absent dimension is skipped there, and an
 * envelope with all five absent is reported as a case of its own. The explanation reads the stored
 * envelope of each role from the root down to the target, keeps those it finds in that order, and
 * passes them to compute_effective_envelope for the combined result.
 */
#include "governance/envelope_health.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "governance/verdict.hpp"

namespace verided::governance {

namespace {

using K = EnvelopeWarning::Kind;

// Tests presence only: a dimension that is set but holds nothing but default values still counts
// as present, so such an envelope is not reported as unconstrained.
bool all_absent(const vrix::Dimensions& d) {
  return !d.financial && !d.operational && !d.temporal && !d.data_access && !d.communication;
}

// Text for messages only, with two decimals and no currency sign: 5 cents gives 0.05 and 1999
// gives 19.99. Callers put the $ in front themselves.
std::string dollars(std::uint64_t cents) { return fmt::format("{:.2f}", static_cast<double>(cents) / 100.0); }

// Two lowercase digits per byte with a leading zero, so 0x0a becomes 0a and the 32 bytes give 64
// characters.
std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
  return out;
}

// 2025-05-01 12:30:00 UTC, with a fraction only when it is not zero.
std::string utc_text(core::UtcNanos t) {
  // The date and time from the calendar split, not from fmt's chrono formatting, which goes
  // through the 64-bit system clock (and the local zone) and so cannot write a far date.
  core::UtcTime whole = core::UtcTime::from(t);
  // The fraction is set aside and zeroed in the split time, so that iso8601_z writes whole seconds
  // and the fraction can be appended in its own form below.
  const std::uint32_t nanos = whole.nanosecond;
  whole.nanosecond = 0;
  std::string out = core::iso8601_z(whole);
  out.pop_back();  // the Z
  out[10] = ' ';
  if (nanos != 0) {
    // Padding to nine digits keeps the place value: 5000000 ns becomes 005000000 and, once the
    // trailing zeros are gone, .005. Since nanos is not zero here, the loop meets a non-zero digit
    // before the string runs out.
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " UTC";
}

}  // namespace

// Returns the enumerator's name as text. The table is indexed by the numeric value of Kind, so its
// entries must stay in the order of the enum in the header; a kind added there needs its name at
// the same position here.
std::string_view EnvelopeWarning::variant() const {
  static constexpr std::string_view kNames[] = {
      "ZeroFinancialLimit",         "DegenerateFinancialLimit", "EmptyAllowedOperations",   "DegenerateOperationalLimit",
      "ZeroDurationTemporalWindow", "DegenerateTemporalWindow", "SpendingDisabledWithLimits", "InconsistentTransactionValue",
      "FullyUnconstrained",         "EmptyDataAccessPaths",     "EmptyCommunicationChannels", "UnreachableDenyEntry"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Collects findings instead of stopping at the first, so one envelope can give several warnings,
// even several of one kind. An empty result means that none of these tests matched.
std::vector<EnvelopeWarning> validate_envelope_health(const vrix::constraints::ConstraintEnvelope& envelope) {
  const vrix::Dimensions& d = envelope.dimensions;
  // With no dimension present the tests below would find nothing, so this single warning is the
  // whole answer.
  if (all_absent(d)) return {{K::FullyUnconstrained, "all 5 dimensions are None (fully unconstrained)"}};
  std::vector<EnvelopeWarning> out;
  if (d.financial) {
    const auto& f = *d.financial;
    // Zero limits matter only while spending is allowed. The two limits are tested apart, so an
    // envelope with both at 0 gives two ZeroFinancialLimit warnings that differ in their message.
    if (f.spending_allowed && f.max_transaction_cents == 0) {
      out.push_back({K::ZeroFinancialLimit, "zero financial limit: max_transaction_cents = 0 (blocks all spending)"});
    }
    if (f.spending_allowed && f.max_cumulative_cents == 0) {
      out.push_back({K::ZeroFinancialLimit, "zero financial limit: max_cumulative_cents = 0 (blocks all spending)"});
    }
    // Zero has its own warning above, so this range starts at 1: 19 cents is reported, 20 cents is
    // not.
    if (f.spending_allowed && f.max_transaction_cents >= 1 && f.max_transaction_cents <= 19) {
      out.push_back({K::DegenerateFinancialLimit,
                     fmt::format("degenerate financial limit: max_transaction_cents = {} cents (< $0.20)",
                                 f.max_transaction_cents)});
    }
    if (!f.spending_allowed && (f.max_transaction_cents != 0 || f.max_cumulative_cents != 0)) {
      out.push_back({K::SpendingDisabledWithLimits, "spending_allowed is false but financial limits are set"});
    }
    // Only a threshold strictly above the ceiling is reported: max_cents 5000 with a threshold of
    // 8000 warns, while 5000 with 5000 does not.
    if (f.transaction_value && f.transaction_value->max_cents < f.transaction_value->approval_threshold_cents) {
      out.push_back({K::InconsistentTransactionValue,
                     fmt::format("inconsistent transaction_value DoA facet: approval_threshold_cents = {} exceeds "
                                 "max_cents = {} (approval band can never fire below the ceiling)",
                                 f.transaction_value->approval_threshold_cents, f.transaction_value->max_cents)});
    }
  }
  if (d.operational) {
    const auto& o = *d.operational;
    // An empty allow-list is worth a warning only when one of the other two lists shows that
    // restrictions were meant. With all three lists empty nothing is reported.
    if (o.allowed_operations.empty() && (!o.denied_operations.empty() || !o.require_approval_for.empty())) {
      out.push_back({K::EmptyAllowedOperations, fmt::format("empty allowed_operations with {} denied and {} require_approval",
                                                            o.denied_operations.size(), o.require_approval_for.size())});
    }
    // Limits of 1 to 4 are reported. An absent limit, 0, and 5 or more give no warning here.
    if (o.max_concurrent_operations && *o.max_concurrent_operations >= 1 && *o.max_concurrent_operations <= 4) {
      out.push_back({K::DegenerateOperationalLimit,
                     fmt::format("degenerate operational limit: max_concurrent = {} (< 5)", *o.max_concurrent_operations)});
    }
  }
  if (d.temporal && d.temporal->max_duration_seconds) {
    const std::uint64_t s = *d.temporal->max_duration_seconds;
    // Zero and short windows are separate kinds: 0 gives ZeroDurationTemporalWindow, 1 to 3599
    // give DegenerateTemporalWindow, and 3600 passes.
    if (s == 0) {
      out.push_back({K::ZeroDurationTemporalWindow, "temporal window has zero duration"});
    } else if (s < 3600) {
      out.push_back({K::DegenerateTemporalWindow, fmt::format("degenerate temporal window: max_duration = {}s (< 1 hour)", s)});
    }
  }
  if (d.data_access) {
    const auto& da = *d.data_access;
    if (da.allowed_data_sources.empty() && !da.denied_data_sources.empty()) {
      out.push_back({K::EmptyDataAccessPaths,
                     fmt::format("empty allowed data sources with {} denied sources", da.denied_data_sources.size())});
    }
    // Each denied entry is judged on its own, whether or not the allow-list is empty, so one
    // envelope can give an EmptyDataAccessPaths warning together with one warning per unreachable
    // entry.
    for (const std::string& entry : da.denied_data_sources) {
      // A returned reason means the entry cannot match. It is set into the sentence straight after
      // "its match key", so it has to read as the rest of that clause.
      if (auto reason = deny_entry_unreachable(entry)) {
        out.push_back({K::UnreachableDenyEntry,
                       fmt::format("unreachable denied_data_sources entry {}: its match key {}, which no declared data "
                                   "source may, so this prohibition can never fire",
                                   core::text_forms::string_debug(entry), *reason)});
      }
    }
  }
  if (d.communication && d.communication->allowed_channels.empty() && !d.communication->denied_channels.empty()) {
    out.push_back({K::EmptyCommunicationChannels, fmt::format("empty allowed channels with {} denied channels",
                                                              d.communication->denied_channels.size())});
  }
  return out;
}

// Covers much of the same ground as validate_envelope_health, but labels each finding with a
// dimension name instead of a kind. An envelope without dimensions gives an empty list here;
// check_passthrough_envelope reports that case.
std::vector<DegenerateWarning> check_degenerate_envelope(const vrix::constraints::ConstraintEnvelope& envelope) {
  const vrix::Dimensions& d = envelope.dimensions;
  std::vector<DegenerateWarning> out;
  if (d.financial) {
    const auto& f = *d.financial;
    // With 7 cents per transaction the message reads "budget $0.07". The else-if reports disabled
    // spending whatever the limits are, so the two financial findings exclude each other.
    if (f.spending_allowed && f.max_transaction_cents >= 1 && f.max_transaction_cents <= 19) {
      out.push_back({"Financial", fmt::format("budget ${}, cannot afford a single LLM call", dollars(f.max_transaction_cents))});
    } else if (!f.spending_allowed) {
      out.push_back({"Financial", "spending disabled entirely"});
    }
  }
  if (d.operational) {
    const auto& o = *d.operational;
    const std::size_t n = o.allowed_operations.size();
    // Counts of 1 to 4 are called narrow and 5 passes. A count of 0 is not the narrowest case,
    // since an empty list does not restrict; it is reported only when denied or approval entries
    // exist beside it.
    if (n >= 1 && n <= 4) {
      out.push_back({"Operational", fmt::format("only {} allowed operation(s), severely limited action space", n)});
    } else if (n == 0 && (!o.denied_operations.empty() || !o.require_approval_for.empty())) {
      out.push_back({"Operational", "no allowed operations defined but denied/approval lists are non-empty"});
    }
    if (o.max_concurrent_operations && *o.max_concurrent_operations >= 1 && *o.max_concurrent_operations <= 4) {
      out.push_back({"Operational", fmt::format("max concurrent operations is {}, severely limited throughput",
                                                *o.max_concurrent_operations)});
    }
  }
  if (d.temporal && d.temporal->max_duration_seconds) {
    const std::uint64_t s = *d.temporal->max_duration_seconds;
    if (s == 0) {
      out.push_back({"Temporal", "zero-duration window, agent cannot operate"});
    } else if (s < 3600) {
      out.push_back({"Temporal", fmt::format("active window is {} seconds (< 1 hour), too short for meaningful work", s)});
    }
  }
  if (d.data_access && d.data_access->allowed_data_sources.empty() && !d.data_access->denied_data_sources.empty()) {
    const std::size_t n = d.data_access->denied_data_sources.size();
    // The count appears twice in the text, once for the denied entries and once for the sources
    // that remain closed, hence the repeated argument.
    out.push_back({"DataAccess",
                   fmt::format("no allowed data sources with {} denied source(s) -- an empty allow-list does NOT "
                               "restrict, so every source except those {} is permitted, including an undeclared one; "
                               "populate allowed_data_sources to require membership",
                               n, n)});
  }
  if (d.communication && d.communication->allowed_channels.empty() && !d.communication->denied_channels.empty()) {
    const std::size_t n = d.communication->denied_channels.size();
    out.push_back({"Communication",
                   fmt::format("no allowed channels with {} denied channel(s) -- an empty allow-list does NOT restrict, "
                               "so every channel except those {} is permitted; populate allowed_channels to require "
                               "membership",
                               n, n)});
  }
  return out;
}

// Looks only at actions that are also in never_delegated, compared by exact text. Findings follow
// the order of action_zones, and an action listed there twice is reported twice. Zones other than
// AutoApproved and Blocked give no warning.
std::vector<DegenerateWarning> check_gradient_dereliction(
    const std::vector<std::pair<std::string, GradientZone>>& action_zones, const std::vector<std::string>& never_delegated) {
  std::vector<DegenerateWarning> out;
  for (const auto& [action, zone] : action_zones) {
    if (std::find(never_delegated.begin(), never_delegated.end(), action) == never_delegated.end()) continue;
    if (zone == GradientZone::AutoApproved) {
      out.push_back({"Gradient", fmt::format("action '{}' is in NEVER_DELEGATED_ACTIONS but has zone AutoApproved "
                                             "\u2014 it should be Held to require human review",
                                             action)});
    } else if (zone == GradientZone::Blocked) {
      out.push_back({"Gradient", fmt::format("action '{}' is in NEVER_DELEGATED_ACTIONS but has zone Blocked \u2014 it "
                                             "should be Held (human-reviewable), not Blocked (denied outright)",
                                             action)});
    }
  }
  return out;
}

// Gives one warning or none. The subject id goes into the message so that the envelope can be told
// apart when warnings of several are shown together.
std::vector<DegenerateWarning> check_passthrough_envelope(const vrix::constraints::ConstraintEnvelope& envelope) {
  if (!all_absent(envelope.dimensions)) return {};
  return {{"Passthrough", fmt::format("envelope for subject '{}' has no constraints on any dimension \u2014 it passes "
                                      "through the parent envelope unchanged, adding no governance value",
                                      envelope.subject.id)}};
}

// One line with the five dimensions in fixed order, joined by "; ". Temporal shows only the number
// of blackout periods, and data access and communication only whether they are configured, so two
// different envelopes can have the same summary.
std::string envelope_summary(const vrix::constraints::ConstraintEnvelope& envelope) {
  const vrix::Dimensions& d = envelope.dimensions;
  std::vector<std::string> parts;
  parts.push_back(d.financial ? fmt::format("financial: max_tx=${}, spending={}", dollars(d.financial->max_transaction_cents),
                                            d.financial->spending_allowed ? "yes" : "no")
                              : "financial: BLOCKED (null)");
  parts.push_back(d.operational ? fmt::format("operational: {} allowed, {} denied", d.operational->allowed_operations.size(),
                                              d.operational->denied_operations.size())
                                : "operational: BLOCKED (null)");
  parts.push_back(d.temporal ? fmt::format("temporal: {} blackout(s)", d.temporal->blackout_periods.size())
                             : "temporal: BLOCKED (null)");
  parts.push_back(d.data_access ? "data_access: configured" : "data_access: BLOCKED (null)");
  parts.push_back(d.communication ? "communication: configured" : "communication: BLOCKED (null)");
  std::string out;
  for (const std::string& p : parts) {
    // No part is empty, so an empty out marks the first part, the one that takes no separator.
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

// Fails only for an address that does not parse or a role the organisation does not have. Later
// trouble, such as a failed store read or a refused composition, becomes a line of the text, so
// the rest of the explanation is still delivered.
Result<std::string, ZarnError> explain_envelope(std::string_view role_address, const CompiledOrg& org,
                                                EnvelopeStore& store) {
  auto address = Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  // The lookup uses the parsed address's own text, while the error repeats the input as the caller
  // wrote it.
  if (org.node(address->text()) == nullptr) {
    return unexpected(ZarnError(AccessError{AccessError::Kind::RoleNotFound, std::string(role_address)}));
  }
  std::vector<std::string> lines{fmt::format("=== Envelope Explanation for {} ===", role_address), "",
                                 "Ancestor Chain (root to target):", ""};
  std::vector<Address> chain = address->ancestors();
  // The target goes last because compute_effective_envelope takes the subject and version of its
  // result from the last envelope it is given.
  chain.push_back(*address);
  std::vector<RoleEnvelope> found;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Two spaces per level: the root has none and the third member of the chain has four.
    const std::string indent(2 * i, ' ');
    const std::string text = chain[i].text();
    // Only the target was checked above, so an ancestor without a node is still possible; it is
    // shown as [?] (unknown) and its envelope is looked up all the same.
    const OrgNode* node = org.node(text);
    const std::string name = node ? node->name : "(unknown)";
    const std::string_view tag = !node                                       ? "[?]"
                                 : node->node_type == NodeType::Department ? "[D]"
                                 : node->node_type == NodeType::Team       ? "[T]"
                                                                           : "[R]";
    // The read has three outcomes: an error, success without an envelope, and success with one.
    // The error must be tested first, because the second test looks inside the successful result.
    auto stored = store.get_role_envelope(chain[i]);
    if (!stored) {
      lines.push_back(fmt::format("{}{} {} {} (error: {})", indent, tag, name, text, stored.error().message()));
    } else if (!*stored) {
      lines.push_back(fmt::format("{}{} {} {} (no envelope)", indent, tag, name, text));
    } else {
      lines.push_back(fmt::format("{}{} {} {} (version {})", indent, tag, name, text, (*stored)->version));
      lines.push_back(fmt::format("{}  Constraints: {}", indent, envelope_summary((*stored)->envelope)));
      // The move comes after the version and the summary have been read from the stored envelope.
      // Because the loop runs from the root down, found keeps the order that the composition
      // expects.
      found.push_back(std::move(**stored));
    }
  }
  lines.emplace_back();
  // An empty list is answered here, since compute_effective_envelope would refuse it with an
  // error. The null argument in the next branch means that no task envelope takes part.
  if (found.empty()) {
    lines.emplace_back("Effective Envelope: NONE (no envelopes in chain)");
  } else if (auto snapshot = compute_effective_envelope(found, nullptr); !snapshot) {
    lines.push_back(fmt::format("Effective Envelope: ERROR ({})", snapshot.error().message()));
  } else {
    lines.emplace_back("Effective Envelope:");
    lines.push_back(fmt::format("  Constraints: {}", envelope_summary(snapshot->envelope)));
    lines.push_back(fmt::format("  Version Hash: {}", hex(snapshot->version_hash)));
    lines.push_back(fmt::format("  Computed At: {}", utc_text(snapshot->computed_at)));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The newline goes before each line but the first, so the text does not end with one.
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace verided::governance
