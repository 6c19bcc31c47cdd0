/*
 * Renders an access decision as text by walking its checks in order, and describes an address by
 * the nodes along its path. render_access_trace writes into one Trace and returns at the first
 * check that settles the question; trace_policies and trace_bridges share that Trace and hand back
 * either the finished text or nothing, which means go on. Policies have to run before bridges,
 * because a scope denial there ends the walk. explain_steps cuts this text by its step headers,
 * its DECISION line and the words PASS, SKIP and ALLOW, so rewording a line can change what it
 * reports.
 */
#include "governance/access_trace.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::governance {

namespace {

// The enumerator's value is the index, so the names have to stand in the enum's order. The
// remainder keeps an out-of-range value inside the table, at the price of showing some other
// level's name.
std::string_view classification_display(ClassificationLevel c) {
  static constexpr std::string_view kNames[] = {"Public", "Restricted", "Confidential", "Secret", "Top Secret"};
  return kNames[static_cast<std::size_t>(c) % 5];
}

std::string_view posture_display(TrustPostureLevel p) {
  static constexpr std::string_view kNames[] = {"Pseudo-Agent", "Supervised", "Shared Planning", "Continuous Insight",
                                                "Delegated"};
  return kNames[static_cast<std::size_t>(p) % 5];
}

std::string_view vetting_display(VettingStatus v) {
  static constexpr std::string_view kNames[] = {"Pending", "Active", "Suspended", "Expired", "Revoked"};
  return kNames[static_cast<std::size_t>(v) % 5];
}

std::string unit_text(const Address& a) {
  const auto unit = a.containment_unit();
  return unit ? unit->text() : "(none)";
}

std::string optional_path(const std::optional<std::string>& path) {
  return path ? "Some(" + core::text_forms::string_debug(*path) + ")" : "None";
}

// Collects the lines of one trace. decide adds a blank line and the DECISION line and returns the
// whole text, so a caller returns its result at once and adds nothing afterwards.
class Trace {
 public:
  void line(std::string text) { lines_.push_back(std::move(text)); }
  void blank() { lines_.emplace_back(); }
  std::string decide(std::string_view decision) {
    blank();
    line(fmt::format("DECISION: {}", decision));
    return join();
  }
  std::string join() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // The line break goes between lines and not after the last, so a decided trace ends with the
      // DECISION line itself.
      if (i > 0) out.push_back('\n');
      out += lines_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// Step 3d; returns the finished trace when it decides.
std::optional<std::string> trace_policies(Trace& t, const AccessInputs& in, const Address& role,
                                          ClassificationLevel max_clearance, core::UtcNanos now) {
  t.line("  3d: Knowledge Share Policy (KSP) Check");
  t.line(fmt::format("    Evaluating {} KSP(s)", in.policies.size()));
  // The first scope failure is only remembered here, since a later policy may still grant access.
  // With policy 1 failing its scope and policy 2 passing, the trace ends in ALLOW; the denial is
  // settled once the list is used up.
  const KnowledgeSharePolicy* denied = nullptr;
  std::string_view denied_key;
  for (const KnowledgeSharePolicy& p : in.policies) {
    // This and the next three tests are the conditions ksp_skipped is described by, spelled out
    // one by one so that each can name its cause. A skipped policy neither grants nor denies, and
    // so leaves the bridges open.
    if (!p.is_active) {
      t.line(fmt::format("    KSP '{}': inactive, skipped", p.id));
      continue;
    }
    // The comparison is strict, so a policy still counts at the very instant it expires.
    if (p.expires_at && *p.expires_at < now) {
      t.line(fmt::format("    KSP '{}': expired, skipped", p.id));
      continue;
    }
    if (p.conditions && p.conditions->time_window) {
      const KspTimeWindow& w = *p.conditions->time_window;
      // Both ends of the window belong to it, and a missing end leaves that side open.
      if ((w.not_before && now < *w.not_before) || (w.not_after && now > *w.not_after)) {
        t.line(fmt::format("    KSP '{}': outside time_window, skipped", p.id));
        continue;
      }
    }
    // A ceiling equal to the item's classification is enough: a Secret policy carries a Secret
    // item but not a Top Secret one.
    if (p.max_classification < in.item.classification) {
      t.line(fmt::format("    KSP '{}': item classification {} exceeds KSP ceiling {}, skipped", p.id,
                         classification_display(in.item.classification), classification_display(p.max_classification)));
      continue;
    }
    const bool pair = ksp_matches_pair(p, role, in.item.owner_address);
    t.line(fmt::format("    KSP '{}': source={}, target={}, pair_matches={}", p.id, p.source_unit_address.text(),
                       p.target_unit_address.text(), pair));
    // A policy for another pair of units is passed over before its scope is looked at, so its
    // scope cannot cause a denial.
    if (!pair) continue;
    if (auto failure = ksp_scope_failure(p, in.item, max_clearance, in.posture)) {
      t.line(fmt::format("    KSP '{}': scope check failed ({}) \u2014 MATCH-DENY", p.id, *failure));
      // Later failures get their own line but do not replace the first, which is the one the
      // closing denial names.
      if (denied == nullptr) {
        denied = &p;
        denied_key = *failure;
      }
      continue;
    }
    t.line(fmt::format("    PASS: KSP '{}' grants access (source->target direction)", p.id));
    return t.decide("ALLOW (step 3d - KSP)");
  }
  // A policy that matched the units but failed its scope has the last word. Returning a finished
  // trace makes render_access_trace stop here, so no bridge can reopen what the policy narrowed.
  if (denied != nullptr) {
    t.line(fmt::format(
        "    KSP '{}' matched the unit pair but its narrowing scope denied this share ({}) \u2014 bridge fallback "
        "suppressed",
        denied->id, denied_key));
    return t.decide("DENY (step 3d - KSP scope; bridge suppressed)");
  }
  t.line(in.policies.empty() ? "    No KSPs defined" : "    No matching KSP found");
  t.blank();
  return std::nullopt;
}

// Walks the bridges until one grants. No bridge can deny: those that do not fit are passed over,
// and when none grants the caller goes on to the default denial.
std::optional<std::string> trace_bridges(Trace& t, const AccessInputs& in, const Address& role) {
  const Address& owner = in.item.owner_address;
  t.line("  3e: Bridge Check");
  t.line(fmt::format("    Evaluating {} bridge(s)", in.bridges.size()));
  // Read once, so that all bridges are judged at the same instant. This is the wall clock and not
  // the evaluation time that the policies are judged at.
  const core::UtcNanos wall = in.wall_time();
  for (const ZarnBridge& b : in.bridges) {
    if (!b.is_usable_at(wall)) {
      t.line(fmt::format(
          "    Bridge '{}': not usable (inactive / unapproved / expired / one-time-used / review-overdue), skipped",
          b.id));
      continue;
    }
    if (b.max_classification < in.item.classification) {
      t.line(fmt::format("    Bridge '{}': item classification {} exceeds bridge ceiling {}, skipped", b.id,
                         classification_display(in.item.classification), classification_display(b.max_classification)));
      continue;
    }
    // A bridge without read_paths is not limited by path. One with read_paths needs an item that
    // has a path, and the test for a missing path has to come first because the two after it
    // dereference the path.
    if (b.read_paths && (!in.item.path || unscoped_path(*in.item.path) || !b.path_allowed_for_read(*in.item.path))) {
      t.line(fmt::format("    Bridge '{}': path scope (read_paths) excludes item path {}, skipped", b.id,
                         optional_path(in.item.path)));
      continue;
    }
    // Both ends must be equal to the bridge's addresses; an ancestor or a member of the same unit
    // does not match. The direction is that of the reader: a_to_b means that role A reads what
    // role B owns.
    const bool a_to_b = role == b.role_a_address && owner == b.role_b_address;
    const bool b_to_a = role == b.role_b_address && owner == b.role_a_address;
    if (b.bilateral) {
      t.line(fmt::format("    Bridge '{}': bilateral, role_a={}, role_b={}", b.id, b.role_a_address.text(),
                         b.role_b_address.text()));
      if (a_to_b || b_to_a) {
        t.line(fmt::format("    PASS: Bilateral bridge '{}' grants access", b.id));
        return t.decide("ALLOW (step 3e - bridge)");
      }
      continue;
    }
    t.line(fmt::format("    Bridge '{}': unilateral (A->B), role_a={}, role_b={}", b.id, b.role_a_address.text(),
                       b.role_b_address.text()));
    if (a_to_b) {
      t.line(fmt::format("    PASS: Unilateral bridge '{}' grants A->B access", b.id));
      return t.decide("ALLOW (step 3e - bridge)");
    }
    // The wrong direction is written down but ends nothing, because a later bridge may still grant
    // access.
    if (b_to_a) t.line(fmt::format("    FAIL: Unilateral bridge '{}' does not grant B->A access (wrong direction)", b.id));
  }
  t.line(in.bridges.empty() ? "    No bridges defined" : "    No matching bridge found");
  return std::nullopt;
}

}  // namespace

std::vector<std::string> missing_compartments(const std::set<std::string>& required, const RoleClearance& clearance) {
  std::vector<std::string> out;
  for (const std::string& c : required) {
    if (!clearance.compartments.contains(c)) out.push_back(c);
  }
  return out;
}

// The order of the steps decides which reason is shown when several apply: a vacant role in
// another organisation is reported as an org mismatch. Each early return leaves the later steps
// out of the text altogether.
std::string render_access_trace(const AccessInputs& in, core::UtcNanos evaluation_time) {
  Trace t;
  t.line("=== Access Decision Trace ===");
  t.line(fmt::format("Role: {}", in.role_id));
  t.line(fmt::format("Knowledge Item: {} (classification: {})", in.item.id, classification_display(in.item.classification)));
  t.line(fmt::format("Posture: {}", posture_display(in.posture)));
  t.blank();
  t.line("--- Step 0: Preconditions ---");
  const OrgNode* node = in.org.node_by_role_id(in.role_id);
  if (node == nullptr) {
    t.line(fmt::format("  FAIL: Role '{}' not found in compiled org", in.role_id));
    return t.decide("DENY (step 0 - role not found)");
  }
  t.line(fmt::format("  Role found: {} at {}", node->name, node->address.text()));
  if (in.org.org_id != in.item.org_id) {
    t.line(fmt::format("  FAIL: Org mismatch - role org '{}' != knowledge org '{}'", in.org.org_id, in.item.org_id));
    return t.decide("DENY (step 0 - org mismatch)");
  }
  t.line(fmt::format("  Org match: {}", in.org.org_id));
  if (node->is_vacant) {
    t.line(fmt::format("  FAIL: Role '{}' is vacant", in.role_id));
    return t.decide("DENY (step 0 - vacant role)");
  }
  t.line("  Vacancy: not vacant");
  t.line("  PASS");
  t.blank();

  t.line("--- Step 1: Public Shortcut ---");
  t.line(fmt::format("  Item classification: {}", classification_display(in.item.classification)));
  // Settled before the clearance lookup, so a Public item needs no clearance record at all. The
  // preconditions still apply, and a vacant role is refused before it gets here.
  if (in.item.classification == ClassificationLevel::Public) {
    t.line("  PASS: Public items are accessible org-wide");
    return t.decide("ALLOW (step 1 - public shortcut)");
  }
  t.line("  SKIP: Item is not Public, proceeding to clearance check");
  t.blank();

  t.line("--- Step 2: Classification + Clearance Gate ---");
  const ClassificationLevel ceiling = posture_ceiling(in.posture);
  t.line(fmt::format("  Posture ceiling: {} -> {}", posture_display(in.posture), classification_display(ceiling)));
  // An empty function object would throw when called, so it is treated like a role without
  // clearance and leads to a denial.
  const std::optional<RoleClearance> clearance = in.clearance ? in.clearance(in.role_id) : std::nullopt;
  if (!clearance) {
    t.line("  No clearance granted for this role");
    t.line("  FAIL: No clearance and item is not Public");
    return t.decide("DENY (step 2 - no clearance)");
  }
  // The lower of the two limits counts. With a posture ceiling of Restricted and a Secret
  // clearance the result is Restricted, so a Confidential item is refused below. This relies on
  // the enumerators rising with sensitivity.
  const ClassificationLevel effective = std::min(ceiling, clearance->max_clearance);
  t.line(fmt::format("  Role clearance: {} (vetting: {})", classification_display(clearance->max_clearance),
                     vetting_display(clearance->vetting_status)));
  t.line(fmt::format("  Effective clearance: min({}, {}) = {}", classification_display(clearance->max_clearance),
                     classification_display(ceiling), classification_display(effective)));
  if (effective < in.item.classification) {
    t.line(fmt::format("  FAIL: Effective clearance {} < item classification {}", classification_display(effective),
                       classification_display(in.item.classification)));
    return t.decide("DENY (step 2 - insufficient clearance)");
  }
  t.line(fmt::format("  Clearance sufficient: {} >= {}", classification_display(effective),
                     classification_display(in.item.classification)));
  // Compartments matter from Secret upwards; on a Confidential item they are not looked at.
  if (in.item.classification >= ClassificationLevel::Secret && !in.item.compartments.empty()) {
    const auto missing = missing_compartments(in.item.compartments, *clearance);
    if (!missing.empty()) {
      t.line(fmt::format("  FAIL: Missing compartments: {}", core::text_forms::string_list_debug(missing)));
      return t.decide("DENY (step 2 - missing compartments)");
    }
    t.line("  Compartment check: all required compartments present");
  }
  t.line("  PASS");
  t.blank();

  const Address& role = node->address;
  const Address& owner = in.item.owner_address;
  t.line("--- Step 3: Containment Gate ---");
  t.line("  Checking 5 sub-paths:");
  t.blank();
  t.line("  3a: Same Unit Check");
  t.line(fmt::format("    Role containment unit: {}", unit_text(role)));
  t.line(fmt::format("    Item containment unit: {}", unit_text(owner)));
  if (same_containment_unit(role, owner)) {
    t.line("    PASS: Same containment unit");
    return t.decide("ALLOW (step 3a - same unit)");
  }
  t.line("    No match");
  t.blank();
  t.line("  3b: Downward Visibility Check");
  t.line(fmt::format("    Role address: {}", role.text()));
  t.line(fmt::format("    Item owner: {}", owner.text()));
  // The prefix test is strict and runs downwards only: role D1-R1 reaches an item owned by
  // D1-R1-T1-R1, but not the other way round.
  if (role.is_prefix_of(owner)) {
    t.line("    PASS: Role is ancestor of item owner (downward visibility)");
    return t.decide("ALLOW (step 3b - downward visibility)");
  }
  t.line("    No match: role is not an ancestor of item owner");
  t.blank();
  t.line("  3c: Team-Inherits-Department Check");
  if (team_inherits_department(role, owner)) {
    t.line(fmt::format("    PASS: team member '{}' inherits department knowledge owned by '{}'", role.text(),
                       owner.text()));
    return t.decide("ALLOW (step 3c - team inherits department)");
  }
  t.line("    No match");
  t.blank();
  // The policy scope check gets the role's own clearance, not the effective one already lowered by
  // the posture; the posture reaches it separately through the inputs.
  if (auto done = trace_policies(t, in, role, clearance->max_clearance, evaluation_time)) return *done;
  if (auto done = trace_bridges(t, in, role)) return *done;
  t.blank();
  t.line("  All 5 sub-paths exhausted");
  t.blank();
  t.line("--- Step 4: Default DENY ---");
  t.line("  No access path found. Access denied.");
  return t.decide("DENY (step 4 - default deny)");
}

std::string render_address_description(const Address& address, const CompiledOrg& org) {
  const std::string text = address.text();
  if (org.node(text) == nullptr) return fmt::format("{} (not found in org)", text);
  std::vector<std::string> descriptions;
  // Tries each prefix from the shortest to the full address, so the descriptions run from the top
  // down and the address itself comes last.
  for (std::size_t k = 1; k <= address.depth(); ++k) {
    std::vector<AddressSegment> prefix(address.segments().begin(),
                                       address.segments().begin() + static_cast<std::ptrdiff_t>(k));
    auto valid = Address::from_segments(std::move(prefix));
    // A prefix that ends in a department or team without its role is no address and is left out.
    // For D1-R1-T1-R1, lengths 1 and 3 drop out and lengths 2 and 4 are looked up.
    if (!valid) continue;
    if (const OrgNode* node = org.node(valid->text())) {
      const std::string_view tag = node->node_type == NodeType::Department ? "[D]"
                                   : node->node_type == NodeType::Team     ? "[T]"
                                                                           : "[R]";
      descriptions.push_back(fmt::format("{} {}", tag, node->name));
    }
  }
  // The list cannot be empty for a valid address: the full address is the last prefix tried, and
  // the test at the top has already found it in the org.
  const std::string self = descriptions.back();
  descriptions.pop_back();
  if (descriptions.empty()) return fmt::format("{} ({})", self, text);
  std::string ancestors;
  // Read backwards, so the nearest ancestor comes first. The result has the form "self (nearest >
  // ... > top) (address)", and the middle part is missing when no ancestor was found.
  for (auto it = descriptions.rbegin(); it != descriptions.rend(); ++it) {
    if (!ancestors.empty()) ancestors += " > ";
    ancestors += *it;
  }
  return fmt::format("{} ({}) ({})", self, ancestors, text);
}

}  // namespace verided::governance
