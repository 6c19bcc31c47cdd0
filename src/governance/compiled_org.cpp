/*
 * Turns a tree of departments, teams and roles into a flat table of nodes keyed by address text,
 * and answers subtree queries on it. Ids and reporting chains are checked before anything is
 * placed; one Assigner then walks the departments and fills the node table and role index
 * together. Depth is checked on the finished table, and suspension is spread last, because it
 * follows the child lists the Assigner wrote. The first failure ends compilation and the partly
 * built table is discarded.
 */
#include "governance/compiled_org.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/result_try.hpp"

namespace verided::governance {

namespace {

// Every role in walk order: a department's roles, then each team's roles, then its
// sub-departments the same way.
void for_each_role(const std::vector<DepartmentConfig>& departments, const std::function<bool(const RoleConfig&)>& visit,
                   bool& stopped) {
  // `stopped` is shared by reference through the recursion, so a visitor returning false inside a
  // nested department ends the walk at every level.
  for (const DepartmentConfig& d : departments) {
    for (const RoleConfig& r : d.roles) {
      if (stopped || !visit(r)) {
        stopped = true;
        return;
      }
    }
    for (const TeamConfig& t : d.teams) {
      for (const RoleConfig& r : t.roles) {
        if (stopped || !visit(r)) {
          stopped = true;
          return;
        }
      }
    }
    for_each_role(d.departments, visit, stopped);
    if (stopped) return;
  }
}

// Runs `check` on roles in walk order and returns the first error; a check that returns nothing
// lets the walk go on.
std::optional<CompilationError> first_failure(const OrgDefinition& def,
                                              const std::function<std::optional<CompilationError>(const RoleConfig&)>& check) {
  std::optional<CompilationError> failure;
  bool stopped = false;
  for_each_role(def.departments,
                [&](const RoleConfig& r) {
                  failure = check(r);
                  return !failure;
                },
                stopped);
  return failure;
}

// The passes depend on their order: ids are all collected before references are tested, since a
// role may report to one declared later, and chains are followed only once ids are unique and
// references resolve. The sets and maps hold views into `def`, which must stay unchanged
// meanwhile.
std::optional<CompilationError> check_references(const OrgDefinition& def) {
  std::unordered_set<std::string_view> ids;
  if (auto dup = first_failure(def, [&](const RoleConfig& r) -> std::optional<CompilationError> {
        if (!ids.insert(r.id).second) return CompilationError::duplicate(r.id);
        return std::nullopt;
      })) {
    return dup;
  }
  if (auto dangling = first_failure(def, [&](const RoleConfig& r) -> std::optional<CompilationError> {
        // A role reporting to itself passes here, as its id is known, and is caught as a cycle
        // below.
        if (r.reports_to_role_id && !ids.contains(*r.reports_to_role_id)) {
          return CompilationError::dangling(r.id, *r.reports_to_role_id);
        }
        return std::nullopt;
      })) {
    return dangling;
  }
  std::unordered_map<std::string_view, std::string_view> reports_to;
  (void)first_failure(def, [&](const RoleConfig& r) -> std::optional<CompilationError> {
    if (r.reports_to_role_id) reports_to.emplace(r.id, *r.reports_to_role_id);
    return std::nullopt;
  });
  // Follows the reporting chain upward from each role. It ends at a role that reports to nobody or
  // at an id seen before, and each step adds a new id, so it terminates.
  return first_failure(def, [&](const RoleConfig& r) -> std::optional<CompilationError> {
    std::unordered_set<std::string_view> visited{r.id};
    std::vector<std::string_view> path;
    std::string_view current = r.id;
    while (true) {
      path.push_back(current);
      auto next = reports_to.find(current);
      if (next == reports_to.end()) return std::nullopt;
      if (visited.contains(next->second)) {
        // Drops the lead-in before the loop and repeats the entry point at the end. With A to B, B
        // to C and C to B, starting at A, the path is A, B, C and the reported cycle is B, C, B.
        auto start = std::find(path.begin(), path.end(), next->second);
        std::vector<std::string> cycle(start, path.end());
        cycle.emplace_back(next->second);
        return CompilationError::cycle_detected(std::move(cycle));
      }
      visited.insert(next->second);
      current = next->second;
    }
  });
}

// Builds the node table and role index, department by department.
class Assigner {
 public:
  // Keeps a reference, so `org` must outlive the assigner. The node count and declared ids span
  // the whole organisation, so one instance has to serve all top-level departments.
  explicit Assigner(CompiledOrg& org) : org_(org) {}

  // Places one department and everything below it. `prefix` is the parent head's segments, empty
  // at the top: prefix D1-R1 with seq 2 gives the head D1-R1-D2-R1. The head node is inserted
  // first because set_children looks it up at the end.
  Result<void, CompilationError> department(const DepartmentConfig& d, const std::vector<AddressSegment>& prefix,
                                            std::uint32_t seq, const std::optional<Address>& parent) {
    std::vector<AddressSegment> head_segments = prefix;
    head_segments.push_back({NodeType::Department, seq});
    head_segments.push_back({NodeType::Role, 1});
    VERIDED_TRY(head, make_address(std::move(head_segments)));
    if (auto ok = add_head(*head, d.head_role_id, d.roles, parent); !ok) return ok;

    std::vector<Address> children;
    if (auto ok = add_members(*head, d.head_role_id, d.roles, children); !ok) return ok;
    std::uint32_t team_seq = 1;
    for (const TeamConfig& t : d.teams) {
      VERIDED_TRY(team_head, make_address(extended(head->segments(), NodeType::Team, team_seq++)));
      if (auto ok = add_head(*team_head, t.lead_role_id, t.roles, *head); !ok) return ok;
      // A team's head is a child of the department's head, while the team's other roles are
      // children of the team's head.
      children.push_back(*team_head);
      std::vector<Address> team_children;
      if (auto ok = add_members(*team_head, t.lead_role_id, t.roles, team_children); !ok) return ok;
      if (auto ok = set_children(*team_head, t.lead_role_id, std::move(team_children)); !ok) return ok;
    }
    std::uint32_t sub_seq = 1;
    for (const DepartmentConfig& sub : d.departments) {
      // The recursive call and the address built after it must use the same number, so `sub_seq`
      // is incremented only in the second.
      if (auto ok = department(sub, head->segments(), sub_seq, *head); !ok) return ok;
      VERIDED_TRY(sub_head, make_address(extended(head->segments(), NodeType::Department, sub_seq++)));
      children.push_back(std::move(*sub_head));
    }
    // Own roles, teams and sub-departments share one limit: 300 non-head roles, 150 teams and 60
    // sub-departments make 510 children and are refused.
    return set_children(*head, d.head_role_id, std::move(children));
  }

 private:
  static std::vector<AddressSegment> extended(const std::vector<AddressSegment>& base, NodeType unit, std::uint32_t seq) {
    std::vector<AddressSegment> out = base;
    out.push_back({unit, seq});
    out.push_back({NodeType::Role, 1});
    return out;
  }

  // The grammar check, then the text form read back: every compiled address must be one a
  // caller can write as text and look up again.
  static Result<Address, CompilationError> make_address(std::vector<AddressSegment> segments) {
    auto address = Address::from_segments(std::move(segments));
    if (!address) return unexpected(CompilationError::grammar_violation(address.error()));
    if (auto reread = reparse_failure(*address)) return unexpected(CompilationError::grammar_violation(*reread));
    return std::move(*address);
  }

  Result<void, CompilationError> count_node() {
    // Incremented before the comparison, so exactly kMaxNodes nodes pass and the next one is
    // reported with its own count. Vacant heads without a role count too.
    if (++count_ > kMaxNodes) return unexpected(CompilationError::node_limit(count_, kMaxNodes));
    return {};
  }

  // A unit's head node. A head id naming no role of the unit makes a vacant head with no
  // role definition: it fails closed, and it never takes over the index entry of a role
  // that is declared somewhere.
  Result<void, CompilationError> add_head(const Address& at, const std::string& head_id,
                                          const std::vector<RoleConfig>& roles, const std::optional<Address>& parent) {
    if (auto ok = count_node(); !ok) return ok;
    const RoleConfig* role = nullptr;
    for (const RoleConfig& r : roles) {
      if (r.id == head_id) {
        role = &r;
        break;
      }
    }
    OrgNode node = role ? make_node(at, *role, parent) : phantom_node(at, head_id, parent);
    org_.nodes.insert_or_assign(at.text(), std::move(node));
    // A declared role takes the index entry whatever came before. If one department names x as its
    // head without declaring it and a later one declares x, the entry moves to the later address;
    // in the reverse order `declared_` keeps the vacant head from taking it.
    if (role) {
      declared_.insert(head_id);
      org_.role_index.insert_or_assign(head_id, at);
    } else if (!declared_.contains(head_id)) {
      org_.role_index.insert_or_assign(head_id, at);
    }
    return {};
  }

  Result<void, CompilationError> add_members(const Address& head, const std::string& head_id,
                                             const std::vector<RoleConfig>& roles, std::vector<Address>& children) {
    // The head holds R1, so the others start at 2. Skipping the head uses up no number: with roles
    // a, h, b under head h at D1-R1, a becomes D1-R1-R2 and b D1-R1-R3. If the head id matches no
    // role, all roles are numbered here.
    std::uint32_t k = 2;
    for (const RoleConfig& r : roles) {
      if (r.id == head_id) continue;
      std::vector<AddressSegment> segments = head.segments();
      segments.push_back({NodeType::Role, k++});
      VERIDED_TRY(at, make_address(std::move(segments)));
      if (auto ok = count_node(); !ok) return ok;
      org_.nodes.insert_or_assign(at->text(), make_node(*at, r, head));
      declared_.insert(r.id);
      org_.role_index.insert_or_assign(r.id, *at);
      children.push_back(std::move(*at));
    }
    return {};
  }

  Result<void, CompilationError> set_children(const Address& head, const std::string& head_id,
                                              std::vector<Address> children) {
    if (children.size() > kMaxChildren) {
      return unexpected(CompilationError::children_exceeded(head_id, children.size(), kMaxChildren));
    }
    // Dereferenced without a check: add_head must already have inserted this head.
    org_.nodes.find(head.text())->second.children = std::move(children);
    return {};
  }

  static OrgNode make_node(const Address& at, const RoleConfig& role, const std::optional<Address>& parent) {
    return OrgNode{at, role.name, role.id, {}, parent, role, role.is_vacant, role.is_external, false, NodeType::Role};
  }

  // The head id serves as both name and node id. With no role definition, this node never starts a
  // suspension in mark_suspended, though it can be suspended from above.
  static OrgNode phantom_node(const Address& at, const std::string& id, const std::optional<Address>& parent) {
    return OrgNode{at, id, id, {}, parent, std::nullopt, true, false, false, NodeType::Role};
  }

  CompiledOrg& org_;
  std::size_t count_ = 0;
  std::unordered_set<std::string> declared_;
};

// Depth counts segments, not departments: a head 25 departments deep has 50 and passes, while a
// further role beside it has 51 and fails. The node reported is the first in text order, not
// necessarily the deepest.
std::optional<CompilationError> check_depth(const CompiledOrg& org) {
  for (const auto& [text, node] : org.nodes) {
    if (node.address.depth() > kMaxNodeDepth) {
      return CompilationError::depth_exceeded(node.address.depth(), kMaxNodeDepth);
    }
  }
  return std::nullopt;
}

// Every role below a vacant role that suspends on vacancy, at any depth.
void mark_suspended(CompiledOrg& org) {
  std::unordered_set<std::string> suspended;
  for (const auto& [text, node] : org.nodes) {
    if (!node.role_definition || !node.role_definition->auto_suspend_on_vacancy || !node.is_vacant) continue;
    // Seeded with the children, so the vacant role itself is not marked unless it also lies below
    // another such role. Filled roles do not stop the descent.
    std::vector<std::string> stack;
    for (const Address& child : node.children) stack.push_back(child.text());
    while (!stack.empty()) {
      std::string next = std::move(stack.back());
      stack.pop_back();
      // The result set doubles as the visited set, so a subtree already covered by another vacant
      // role is not walked again.
      if (!suspended.insert(next).second) continue;
      if (const OrgNode* below = org.node(next)) {
        for (const Address& child : below->children) stack.push_back(child.text());
      }
    }
  }
  for (const std::string& text : suspended) {
    if (auto it = org.nodes.find(text); it != org.nodes.end()) it->second.is_suspended = true;
  }
}

}  // namespace

std::optional<AddressError> reparse_failure(const Address& address) {
  auto parsed = Address::parse(address.text());
  if (parsed) return std::nullopt;
  const AddressParseError& e = parsed.error();
  // A grammar error is passed on as it is; other parse failures become a malformed-address error,
  // so callers handle one error type.
  if (e.kind == AddressParseError::Kind::GrammarViolation) return e.grammar;
  return AddressError::malformed(e.message());
}

// Relies on the byte-wise key order: texts that start with the unit's text are adjacent, beginning
// at lower_bound. The returned pointers refer into `nodes` and last only as long as those entries.
std::vector<const OrgNode*> CompiledOrg::nodes_under(const Address& unit) const {
  std::vector<const OrgNode*> out;
  for (auto it = nodes.lower_bound(unit.text()); it != nodes.end(); ++it) {
    const Address& at = it->second.address;
    if (at == unit || unit.is_prefix_of(at)) {
      out.push_back(&it->second);
    } else if (it->first.compare(0, unit.text().size(), unit.text()) != 0) {
      break;
    }
  }
  return out;
}

Result<CompiledOrg, CompilationError> compile_org(const OrgDefinition& definition) {
  if (auto failure = check_references(definition)) return unexpected(std::move(*failure));
  CompiledOrg org{definition.org_id, definition.name, {}, {}};
  Assigner assigner(org);
  std::uint32_t seq = 1;
  for (const DepartmentConfig& d : definition.departments) {
    // Top-level departments are numbered from 1 in definition order, so reordering them changes
    // the addresses. Their heads have no parent.
    if (auto ok = assigner.department(d, {}, seq++, std::nullopt); !ok) return unexpected(ok.error());
  }
  if (auto failure = check_depth(org)) return unexpected(std::move(*failure));
  mark_suspended(org);
  return org;
}

}  // namespace verided::governance
