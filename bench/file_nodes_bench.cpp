// CSVProcessorNode's bulk paths: reading a CSV file into rows and writing those rows to a
// CSV file. Reads the file that bench_file_nodes.py wrote, so both sides work on the same
// data, runs one execution per run on the family's own factory and prints the best of RUNS
// times in milliseconds with a digest of the outputs:
//   read_ms <ms> rows <n> columns <n>
//   write_ms <ms> rows <n> bytes <n>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "node_bench.hpp"
#include "core/value.hpp"
#include "nodes/file/file_nodes.hpp"

namespace {

using verided::core::Value;
using verided::core::ValueMap;

using verided::bench::best_run;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_file_nodes RUNS CSV_IN CSV_OUT\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  auto created = verided::nodes::file::csv_processor_factory()->create({});
  if (!created) verided::bench::die(created.error().message());
  const verided::workflow::Node& node = **created;

  double read_best = 0;
  ValueMap read = best_run(node, ValueMap{{"action", Value("read")}, {"source_path", Value(argv[2])}}, runs, read_best);
  std::printf("read_ms %.3f rows %lld columns %zu\n", read_best,
              static_cast<long long>(read.find("row_count")->as_integer()), read.find("columns")->as_array().size());

  double write_best = 0;
  const ValueMap write_inputs{{"action", Value("write")}, {"data", std::move(*read.find("rows"))}, {"dest_path", Value(argv[3])}};
  ValueMap written = best_run(node, write_inputs, runs, write_best);
  std::printf("write_ms %.3f rows %lld bytes %llu\n", write_best,
              static_cast<long long>(written.find("row_count")->as_integer()),
              static_cast<unsigned long long>(std::filesystem::file_size(argv[3])));
  return 0;
}
