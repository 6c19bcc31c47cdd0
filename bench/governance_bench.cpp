// GovernanceEngine::verify_action and check_access on an organisation of 1,008 roles whose
// members sit under four levels of role envelopes (department, sub-department, team,
// member), from 1 and 8 threads, beside the bare decision core on inputs fetched once
// beforehand: compute_effective_envelope + evaluate_gradient, and can_access. Each figure
// is the best of several rounds; threads share the engine and walk different members.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "governance/access.hpp"
#include "governance/engine.hpp"
#include "governance/envelopes.hpp"
#include "governance/verdict.hpp"

namespace g = verided::governance;

namespace {

// The counts multiply out to the organisation's size: a team has 1 + 5 = 6 roles, a sub-department
// 1 + 4 * 6 = 25, a department 1 + 5 * 25 = 126, and eight departments 1,008. Of these, 8 * 5 * 4
// * 5 = 800 are plain members.
constexpr int kDepartments = 8;
constexpr int kSubDepartments = 5;
constexpr int kTeams = 4;
constexpr int kMembers = 5;  // besides the lead
constexpr int kRounds = 5;
// Work is fixed per thread, not per round, so eight threads make 160,000 calls in a round where
// one makes 20,000.
constexpr int kCallsPerThread = 20'000;

g::RoleConfig role(std::string id) {
  g::RoleConfig r;
  r.id = id;
  r.name = "Role " + id;
  return r;
}

// Builds each unit completely before moving it into its parent. Ids extend the parent's id, as in
// d1, d1s2, d1s2t3, d1s2t3m4, which keeps them unique across the organisation. The head or lead is
// named by id in its unit and also listed there as a role.
g::OrgDefinition organisation() {
  g::OrgDefinition def{"bench", "Bench", {}};
  for (int d = 1; d <= kDepartments; ++d) {
    const std::string dep = fmt::format("d{}", d);
    g::DepartmentConfig top{dep, "Department " + dep, dep + "-head", {}, {role(dep + "-head")}, {}};
    for (int s = 1; s <= kSubDepartments; ++s) {
      const std::string sub = fmt::format("{}s{}", dep, s);
      g::DepartmentConfig inner{sub, "Sub " + sub, sub + "-head", {}, {role(sub + "-head")}, {}};
      for (int t = 1; t <= kTeams; ++t) {
        const std::string team = fmt::format("{}t{}", sub, t);
        g::TeamConfig config{team, "Team " + team, team + "-lead", {role(team + "-lead")}};
        for (int m = 1; m <= kMembers; ++m) config.roles.push_back(role(fmt::format("{}m{}", team, m)));
        inner.teams.push_back(std::move(config));
      }
      top.departments.push_back(std::move(inner));
    }
    def.departments.push_back(std::move(top));
  }
  return def;
}

// Each level allows one operation fewer and spends less than the level above it.
g::RoleEnvelope envelope_at(const g::Address& address, int level) {
  static const std::vector<std::string> kOperations{"read_report", "write_report", "share", "deploy",
                                                    "approve",     "archive",      "delete", "export"};
  g::RoleEnvelope e;
  e.role_address = address;
  auto& dims = e.envelope.dimensions;
  dims.operational = verided::vrix::OperationalConstraints{};
  // Operations are dropped from the end of the list, so level 0 keeps all eight and level 3 keeps
  // the first five. read_report comes first and therefore survives at each level, which the timed
  // calls depend on. The level must not exceed the list's length.
  dims.operational->allowed_operations.assign(kOperations.begin(), kOperations.end() - level);
  dims.financial = verided::vrix::FinancialConstraints{};
  dims.financial->spending_allowed = true;
  // Integer division by level + 1 gives 10,000,000, 5,000,000, 3,333,333 and 2,500,000 cents for
  // levels 0 to 3. The approval threshold below stays at about half of this limit.
  dims.financial->max_transaction_cents = 10'000'000 / (level + 1);
  dims.financial->max_cumulative_cents = 100'000'000 / (level + 1);
  dims.financial->approval_threshold_cents = 5'000'000 / (level + 1);
  return e;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Calls per second of `body(thread, call)` over `threads` threads, best of the rounds.
template <class Body>
double throughput(int threads, const Body& body) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Start gate: each worker reports ready and then yields until go is set, so thread creation
    // stays outside the timed span. Both flags are fresh in each round, and the joins below finish
    // before they go out of scope.
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      // The thread index is captured by value because the loop variable changes while the workers
      // run.
      pool.emplace_back([&, t] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int n = 0; n < kCallsPerThread; ++n) body(t, n);
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& th : pool) th.join();
    // The span ends when the slowest thread has joined. With 8 threads, 160,000 calls in 0.2 s
    // count as 800,000 calls per second.
    best = std::max(best, static_cast<double>(threads) * kCallsPerThread / seconds_since(t0));
  }
  return best;
}

[[noreturn]] void fail(std::string_view what) {
  fmt::print(stderr, "bench set-up failed: {}\n", what);
  std::exit(1);
}

}  // namespace

int main() {
  const g::OrgDefinition def = organisation();
  auto built = g::GovernanceEngine::build(def);
  if (!built) fail(built.error().message());
  std::shared_ptr<g::GovernanceEngine> engine = *built;
  const std::shared_ptr<const g::CompiledOrg> org = engine->organisation();

  // Envelopes on every role, shallowest first so each write tightens a stored ancestor.
  std::vector<const g::OrgNode*> nodes;
  // These pointers refer into the organisation's own node map, so org has to stay alive as long as
  // they are used.
  for (const auto& [key, node] : org->nodes) nodes.push_back(&node);
  std::sort(nodes.begin(), nodes.end(), [](const g::OrgNode* a, const g::OrgNode* b) {
    return a->address.role_prefixes().size() < b->address.role_prefixes().size();
  });
  std::vector<const g::OrgNode*> members;
  for (const g::OrgNode* node : nodes) {
    // A department head has one role prefix and gets level 0; a sub-department head gets 1, a team
    // lead 2 and a member 3.
    const int level = static_cast<int>(node->address.role_prefixes().size()) - 1;
    if (auto set = engine->set_role_envelope(envelope_at(node->address, level)); !set) fail(set.error().message());
    if (level == 3) members.push_back(node);
    // Clearances are stored under the node id, the same id that the access calls later pass as the
    // role. The items checked are Confidential, while each role holds Secret.
    auto granted = engine->stores().clearances->put_clearance(g::RoleClearance{
        node->node_id, g::ClassificationLevel::Secret, {}, std::nullopt, g::VettingStatus::Active, true});
    if (!granted) fail(granted.error().message());
  }

  // Inputs for the bare core, fetched once per member.
  struct Prefetched {
    std::string address;
    std::string role_id;
    std::vector<g::RoleEnvelope> chain;
    g::KnowledgeItem item;
  };
  std::vector<Prefetched> inputs;
  for (const g::OrgNode* member : members) {
    Prefetched p{member->address.text(), member->node_id, {}, {}};
    // The lineage is the ancestors plus the member itself, since the member's own envelope belongs
    // to the chain.
    std::vector<g::Address> lineage = member->address.ancestors();
    lineage.push_back(member->address);
    p.chain = *engine->stores().envelopes->get_role_envelopes(lineage);
    // Guards the comparison: a shorter chain would give the bare core less to combine than the
    // four levels reported.
    if (p.chain.size() != 4) fail("a member's chain is not four envelopes deep");
    // An item of the member's team lead: granted at the same-unit step.
    p.item.id = "doc-" + p.role_id;
    p.item.owner_address = *member->address.parent();
    p.item.classification = g::ClassificationLevel::Confidential;
    p.item.org_id = "bench";
    inputs.push_back(std::move(p));
  }
  const g::NumericContext context{{"transaction_amount", 25.0}};
  const std::optional<std::string> no_resource;
  const std::size_t count = inputs.size();
  auto pick = [count](int thread, int call) -> std::size_t {
    // Threads start 97 entries apart and wrap round. With 800 members, thread 7 starts at 679 and
    // reaches index 0 at its call 121; 20,000 calls make 25 full laps.
    return (static_cast<std::size_t>(thread) * 97 + static_cast<std::size_t>(call)) % count;
  };

  // The set-up must produce the decisions measured.
  {
    // Only the first member is checked here; the timed bodies test the outcome of each call
    // themselves.
    auto v = engine->verify_action(inputs[0].address, "read_report", context, nullptr, no_resource);
    if (!v || v->zone != g::GradientZone::AutoApproved) fail(v ? v->reason : v.error().message());
    const g::AccessDecision d = engine->check_access(inputs[0].role_id, inputs[0].item, g::TrustPostureLevel::Delegated);
    if (!d.allowed || d.step_reached != 3) fail(d.reason);
  }

  auto engine_verify = [&](int t, int n) {
    const Prefetched& p = inputs[pick(t, n)];
    auto v = engine->verify_action(p.address, "read_report", context, nullptr, no_resource);
    if (!v || v->zone != g::GradientZone::AutoApproved) fail("verify_action");
  };
  auto core_verify = [&](int t, int n) {
    const Prefetched& p = inputs[pick(t, n)];
    // The envelope is recomputed from the prefetched chain on each call, so this figure leaves out
    // fetching the chain but not combining it.
    auto snapshot = g::compute_effective_envelope(p.chain, nullptr);
    if (!snapshot) fail("compute_effective_envelope");
    const g::GovernanceVerdict v =
        g::evaluate_gradient("read_report", p.address, snapshot->envelope, context, nullptr, no_resource);
    if (v.zone != g::GradientZone::AutoApproved) fail("evaluate_gradient");
  };

  auto policies = *engine->stores().access_policies->list_ksps();
  auto bridges = *engine->stores().access_policies->list_bridges();
  g::ClearanceStore& clearances = *engine->stores().clearances;
  // Unlike policies and bridges, clearances are not prefetched: each use of this lookup still goes
  // to the engine's store. A store error is reported as no clearance.
  const g::ClearanceLookup lookup = [&clearances](std::string_view id) -> std::optional<g::RoleClearance> {
    auto found = clearances.get_clearance(id);
    if (!found) return std::nullopt;
    return *found;
  };
  auto engine_access = [&](int t, int n) {
    const Prefetched& p = inputs[pick(t, n)];
    if (!engine->check_access(p.role_id, p.item, g::TrustPostureLevel::Delegated).allowed) fail("check_access");
  };
  // One timestamp serves all the bare access calls, so reading the engine's clock is not part of
  // their cost.
  const auto at = engine->now();
  auto core_access = [&](int t, int n) {
    const Prefetched& p = inputs[pick(t, n)];
    const g::AccessInputs in{p.role_id, p.item, g::TrustPostureLevel::Delegated, *org, lookup, policies, bridges, at};
    if (!g::can_access_steps(in, at).allowed) fail("can_access");
  };

  // This may be 0 when the count is unknown. It is only printed; the runs use 1 and 8 threads
  // whatever the machine has.
  const unsigned cores = std::thread::hardware_concurrency();
  fmt::print("{} roles, {} members with four-level envelope chains, {} hardware threads\n", org->nodes.size(),
             members.size(), cores);
  struct Row {
    const char* name;
    double engine1, engine8, core1, core8;
  };
  // Braced initialisers are evaluated left to right, so the eight measurements run one after
  // another and never compete for cores.
  const Row rows[] = {
      {"verify_action", throughput(1, engine_verify), throughput(8, engine_verify), throughput(1, core_verify),
       throughput(8, core_verify)},
      {"check_access", throughput(1, engine_access), throughput(8, engine_access), throughput(1, core_access),
       throughput(8, core_access)},
  };
  for (const Row& r : rows) {
    fmt::print("{}: engine {:.0f}/s (1 thread), {:.0f}/s (8 threads); bare core {:.0f}/s, {:.0f}/s\n", r.name,
               r.engine1, r.engine8, r.core1, r.core8);
    // An engine at 600,000/s beside a core at 1,000,000/s prints 0.60, which meets the first goal.
    // The goals are only printed: missing one does not change the exit status.
    fmt::print("  engine / bare core, 1 thread: {:.2f} (goal >= 0.5); engine 8 threads / 1 thread: {:.2f} (goal >= 4)\n",
               r.engine1 / r.core1, r.engine8 / r.engine1);
  }
  return 0;
}
