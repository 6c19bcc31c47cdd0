// The native side of bench_zarn_engine.py: the same organisation, envelopes and calls the
// Python side makes through ZarnGovernanceEngine, made directly on the C++ engine.
// Usage: bench_zarn_engine ORG_JSON ENVELOPES_JSONL CALLS_TSV REPEATS
// CALLS_TSV holds one "role_address<TAB>role_id" pair per line. Prints one JSON object with
// the best wall time of REPEATS passes over the calls for verify_action and check_access.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "governance/engine.hpp"
#include "zarn/envelope_json.hpp"

namespace {

using namespace verided;

// Builds an engine from the organisation file, stores every envelope in it, and only then times
// two loops over the same list of calls. Setup stops at the first record that is refused, so the
// timed loops run only on a fully loaded engine. Each call pair feeds both loops: the address goes
// to verify_action and the role id to check_access.
std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    // Blank lines are dropped here, so a trailing empty line never reaches the envelope reader or
    // the tab check in main.
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Returns the shortest pass in seconds. With repeats of 0 or less no pass runs and the starting
// value 1e300 comes back.
template <class F>
double best_of(int repeats, F&& pass) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_zarn_engine ORG_JSON ENVELOPES_JSONL CALLS_TSV REPEATS\n";
    return 2;
  }
  auto definition = governance::OrgDefinition::deserialize(slurp(argv[1]));
  if (!definition) {
    std::cerr << definition.error().to_string() << "\n";
    return 1;
  }
  // The definition is moved into the build and must not be read afterwards.
  auto engine = governance::GovernanceEngine::build(std::move(*definition));
  if (!engine) {
    std::cerr << engine.error().message() << "\n";
    return 1;
  }
  for (const std::string& line : lines(argv[2])) {
    auto envelope = zarn::read_role_envelope(line);
    if (!envelope) {
      std::cerr << envelope.error().to_string() << "\n";
      return 1;
    }
    if (auto stored = (*engine)->set_role_envelope(std::move(*envelope)); !stored) {
      std::cerr << stored.error().message() << "\n";
      return 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> calls;
  for (const std::string& line : lines(argv[3])) {
    // Splits at the first tab; anything after it, further tabs included, belongs to the role id. A
    // line without a tab ends the run with 1.
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return 1;
    calls.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  const int repeats = std::stoi(argv[4]);

  const governance::NumericContext context{{"transaction_amount", 10.0}};
  // Summed over all passes and not reset: 100 calls that are all allowed, with REPEATS 3, print
  // 300 beside "calls": 100. The same holds for granted.
  std::size_t allowed = 0;
  const double verify_s = best_of(repeats, [&] {
    for (const auto& [address, role_id] : calls) {
      auto verdict = (*engine)->verify_action(address, "read", context, nullptr, std::nullopt);
      // An error result and a verdict that does not allow both add 0, so the total does not tell
      // them apart.
      allowed += verdict && verdict->allowed() ? 1 : 0;
    }
  });

  governance::KnowledgeItem item;
  item.id = "doc";
  // Dereferenced without a check, so the literal must stay an address that parse accepts.
  item.owner_address = *governance::Address::parse("D1-R1");
  item.classification = governance::ClassificationLevel::Confidential;
  item.org_id = "bench";
  std::size_t granted = 0;
  const double access_s = best_of(repeats, [&] {
    for (const auto& [address, role_id] : calls) {
      granted += (*engine)->check_access(role_id, item, governance::TrustPostureLevel::Supervised).allowed ? 1 : 0;
    }
  });
  // Doubled braces are fmt's escape for the literal braces of the JSON object.
  std::cout << fmt::format(R"({{"calls": {}, "verify_s": {}, "access_s": {}, "allowed": {}, "granted": {}}})",
                           calls.size(), verify_s, access_s, allowed, granted)
            << "\n";
  return 0;
}
