// Reads planning-record texts (one JSON text per line: "P <composed plan>" or
// "R <recomposition result>") into typed records several times and prints the best time in
// seconds and the number of records read. Usage: bench_planning_records FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pellix/agents/records/composed_plan.hpp"
#include "pellix/agents/records/recomposition.hpp"

namespace agents = verided::pellix::agents;

namespace {

struct Text {
  bool plan;
  std::string_view json;
};

std::vector<Text> split_lines(const std::string& all) {
  std::vector<Text> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    if (end - start > 2) out.push_back({all[start] == 'P', std::string_view(all).substr(start + 2, end - start - 2)});
    start = end + 1;
  }
  return out;
}

// Reads every text once; false (with the error printed) at the first refusal.
bool read_all(const std::vector<Text>& texts, std::size_t& members) {
  members = 0;
  for (const Text& t : texts) {
    if (t.plan) {
      auto plan = agents::ComposedPlan::from_json(t.json);
      if (!plan) {
        std::fprintf(stderr, "plan refused: %s\n", plan.error().to_string().c_str());
        return false;
      }
      members += plan->nodes.size() + plan->edges.size();
    } else {
      auto result = agents::RecompositionResult::from_json(t.json);
      if (!result) {
        std::fprintf(stderr, "result refused: %s\n", result.error().to_string().c_str());
        return false;
      }
      members += result->actions.size();
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string all = buf.str();
  const std::vector<Text> texts = split_lines(all);

  double best = 1e100;
  std::size_t members = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!read_all(texts, members)) return 1;
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  std::printf("%.6f %zu %zu\n", best, texts.size(), members);
  return 0;
}
