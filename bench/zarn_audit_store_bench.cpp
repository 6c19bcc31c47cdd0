// FileAuditStore::append of 10,000 audit rows beside a raw loop that writes the same lines to
// one open descriptor with write and fsync, in alternating rounds, best of each. The rows go
// to a directory on the file system under test: the first argument, else a fresh directory
// below the current one (a tmpfs would make fsync free and hide what durability costs).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zarn/audit_store.hpp"

namespace z = verided::zarn;

namespace {

// Builds one fixed set of events and its JSON lines up front, then has each round time the store's
// appends first and the raw loop second. Both sides write the same rows, and the fastest round of
// each is kept, so one slow round does not skew the ratio. A round counts only if the store opens,
// every append succeeds, the raw loop succeeds and the store reports exactly kRows rows; otherwise
// the program exits with 1 and prints no figures.
constexpr int kRows = 10000;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<z::TieredAuditEvent> rows() {
  std::vector<z::TieredAuditEvent> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    z::TieredAuditEvent e;
    // The index is zero-padded to 12 digits, so row 42 ends in 000000000042 and every row has its
    // own id of the same length.
    e.event_id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    e.timestamp = "2026-12-28T12:00:00.000000+00:00";
    e.role_address = "D1-R1-T1-R2";
    e.posture = z::TrustPostureLevel::Supervised;
    e.action = "send_invoice";
    e.zone = z::GradientZone::Flagged;
    e.reason = "transaction amount near the financial limit of the role's envelope";
    e.tier = z::PostureTier::Zone2Guardian;
    out.push_back(std::move(e));
  }
  return out;
}

bool raw_loop(const std::string& path, const std::vector<std::string>& lines) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (const std::string& line : lines) {
    // A short write counts as a failure and is not resumed. The size is cast to the signed type
    // because write returns -1 on error. The fsync is inside the loop, so each line pays for its
    // own flush.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_dir = argc < 2;
  const std::filesystem::path dir =
      own_dir ? std::filesystem::current_path() / fmt::format("zarn-audit-bench-{}", ::getpid())
              : std::filesystem::path(argv[1]);
  std::filesystem::create_directories(dir);
  const std::vector<z::TieredAuditEvent> events = rows();
  std::vector<std::string> lines;
  lines.reserve(events.size());
  // Rendered before any clock starts, so the raw time holds no JSON work.
  for (const auto& e : events) lines.push_back(e.to_json() + "\n");

  double best_store = 1e9;
  double best_raw = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // The round number in both names keeps raw_loop, which opens with O_APPEND, from adding to the
    // file of an earlier round.
    const std::string store_path = (dir / fmt::format("store-{}.jsonl", round)).string();
    const std::string raw_path = (dir / fmt::format("raw-{}.jsonl", round)).string();
    auto store = z::FileAuditStore::open_for_tier(z::PostureTier::Zone2Guardian, store_path);
    if (!store) return 1;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& e : events) {
      if (!(*store)->append(e)) return 1;
    }
    best_store = std::min(best_store, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    if (!raw_loop(raw_path, lines)) return 1;
    best_raw = std::min(best_raw, seconds_since(t0));
    // Checked outside both timed spans. A count that fails becomes 0, which cannot equal kRows, so
    // it ends the run too.
    if ((*store)->count().value_or(0) != static_cast<std::uint64_t>(kRows)) return 1;
  }
  if (own_dir) std::filesystem::remove_all(dir);

  fmt::print("FileAuditStore.append x{}: {:.3f} s ({:.0f} rows/s)\n", kRows, best_store, kRows / best_store);
  fmt::print("raw write+fsync       x{}: {:.3f} s ({:.0f} rows/s)\n", kRows, best_raw, kRows / best_raw);
  // Rows per second are kRows / time, so the ratio of throughputs is the inverse ratio of times:
  // raw 8 s and store 10 s give 0.80.
  fmt::print("store / raw throughput: {:.2f} (goal >= 0.80)\n", best_raw / best_store);
  return 0;
}
