// Reads a JSON file into a Value several times and prints the best time in seconds.
// Usage: json_read FILE [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/reader.hpp"

// Exits with 2 when the argument is missing or the file cannot be opened, and with 1 when the JSON
// is rejected.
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
  // The whole file is in memory before the loop starts, so the timed part holds no disk reads.
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();

  double best = 1e100;
  std::size_t top_level = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto value = verided::core::json::read_value(text);
    const auto stop = std::chrono::steady_clock::now();
    if (!value) {
      std::fprintf(stderr, "read failed: %s\n", value.error().to_string().c_str());
      return 1;
    }
    // Runs after the clock has stopped; an array or scalar at the top level counts as 0.
    top_level = value->is_object() ? value->as_object().size() : 0;
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  std::printf("%.6f %zu\n", best, top_level);
  return 0;
}
