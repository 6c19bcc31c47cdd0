// The retrieval family's hot paths: RagVectorStore search over a stored matrix and the
// sentence splitter over a large text. Reads the vectors (raw little-endian float64, row
// after row), the query and the text that bench_rag.py wrote, so both sides work on the
// same data, and prints the best of RUNS times in milliseconds:
//   search_ms <ms> top <id> <score>
//   split_ms <ms> chunks <count>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nodes/rag/splitter.hpp"
#include "nodes/rag/vector_store.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: bench_rag RUNS ROWS DIM TOP_K MATRIX QUERY TEXT\n");
    return 2;
  }
  using namespace verided::nodes::rag;
  const int runs = std::atoi(argv[1]);
  const std::size_t rows = std::strtoull(argv[2], nullptr, 10);
  const std::size_t dim = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t top_k = std::strtoull(argv[4], nullptr, 10);
  const std::string matrix = read_file(argv[5]);
  const std::string query_bytes = read_file(argv[6]);
  const std::string text = read_file(argv[7]);
  if (matrix.size() != rows * dim * sizeof(double) || query_bytes.size() != dim * sizeof(double)) {
    std::fprintf(stderr, "bench_rag: data files do not match ROWS x DIM\n");
    return 2;
  }

  RagVectorStore store;
  const auto* values = reinterpret_cast<const double*>(matrix.data());
  for (std::size_t i = 0; i < rows; ++i)
    store.upsert("bench", {fmt::format("bench_{}", i), std::vector<double>(values + i * dim, values + (i + 1) * dim),
                           fmt::format("chunk {}", i), {}});
  const auto* q = reinterpret_cast<const double*>(query_bytes.data());
  const std::vector<double> query(q, q + dim);

  std::vector<RagSearchHit> hits;
  const double search_ms = best_ms(runs, [&] { hits = store.search("bench", query, top_k); });
  std::printf("search_ms %.3f top %s %.17g\n", search_ms, hits.empty() ? "-" : hits[0].id.c_str(),
              hits.empty() ? 0.0 : hits[0].score);

  std::vector<std::string> chunks;
  const double split_ms = best_ms(runs, [&] { chunks = split_text(text, SplitStrategy::Sentence, 500, 0); });
  std::printf("split_ms %.3f chunks %zu\n", split_ms, chunks.size());
  return 0;
}
