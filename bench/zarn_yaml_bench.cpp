// Loads a YAML organisation configuration of N roles with load_org_config_yaml and, over the
// same text, runs a bare libyaml event loop; prints the best times as one JSON line.
// Usage: bench_zarn_yaml FILE [RUNS]
#include <yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zarn/org_config.hpp"

namespace {

// Reads the file into memory once, so neither time includes disk access, then times the full load
// and the bare parse over that same text. The bare loop builds nothing from the events and so
// gives the parsing floor to set the load time against.
std::size_t bare_event_loop(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  // The parser reads from the caller's buffer without copying it, so text must outlive the loop.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::size_t events = 0;
  bool done = false;
  while (!done) {
    yaml_event_t event;
    // A syntax error ends the loop early, and the count then covers only the events before it.
    if (!yaml_parser_parse(&parser, &event)) break;
    done = event.type == YAML_STREAM_END_EVENT;
    // The stream end is counted too, so an empty text gives 2: stream start and stream end.
    ++events;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return events;
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  // atoi turns text that is not a number into 0; best_of then makes no pass and returns 1e100.
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();

  std::size_t roles = 0;
  bool ok = true;
  const double load = best_of(runs, [&] {
    auto loaded = verided::zarn::load_org_config_yaml(text);
    if (!loaded) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().message().c_str());
      ok = false;
      // Leaves only this pass; later ones still run, but ok stays false and the exit code is 1.
      return;
    }
    // Reset on each pass, so the printed figure is the role count of one load, not a sum over
    // runs.
    roles = 0;
    for (const auto& d : loaded->org.departments) {
      roles += d.roles.size();
      for (const auto& t : d.teams) roles += t.roles.size();
    }
  });
  std::size_t events = 0;
  const double bare = best_of(runs, [&] { events = bare_event_loop(text); });
  std::printf("{\"load_s\": %.6f, \"bare_s\": %.6f, \"roles\": %zu, \"events\": %zu}\n", load, bare, roles, events);
  return ok ? 0 : 1;
}
