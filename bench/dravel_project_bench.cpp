// Loading plus verifying a trust project of 5,000 decisions and anchors, beside a raw loop
// that reads the same anchor files and checks each signature with libsodium; then one
// record_decision at that size (it re-derives the chain tip). Prints one JSON object.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "core/digest.hpp"
#include "dravel/anchors.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"
#include "dravel/report.hpp"
#include "vrix/keys.hpp"

using namespace verided;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file that cannot be opened reads as an empty string, with no error raised.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the records and their chained anchors straight to disk, as recording would.
void fill(dravel::TrustProject& project, int count) {
  // A fixed start with one second added per record keeps the timestamps distinct, increasing and
  // the same from run to run.
  const auto base = core::UtcNanos(std::chrono::seconds(1767225600));
  for (int i = 0; i < count; ++i) {
    const dravel::DecisionRecord d = dravel::DecisionRecord::create(
        "decision " + std::to_string(i), "because", dravel::DecisionType::from_str("architecture"), 0.5, {}, {}, {}, {},
        base + std::chrono::seconds(i), dravel::ReviewRequirement::Standard, dravel::ConfidentialityLevel::Public);
    const std::string hash = d.content_hash();
    // The id depends on the current tip, so it has to be derived before the tip moves on, and the
    // anchors must be made in order.
    const std::string anchor_id = dravel::derive_anchor_id("anc-", hash, project.chain_tip);
    const dravel::AnchorRecord anchor{anchor_id,
                                      "decision",
                                      project.chain_tip,
                                      d.id,
                                      hash,
                                      core::hex_lower((*project.operational_signer)->sign(hash)),
                                      base + std::chrono::seconds(i)};
    (void)dravel::write_json_record(project.trust_dir / "decisions" / (d.id + ".json"), d);
    (void)dravel::write_json_record(project.trust_dir / "anchors" / (anchor_id + ".json"), anchor);
    // The next anchor will name this one as its parent. The first takes whatever tip the newly
    // created project had.
    project.chain_tip = anchor_id;
    project.manifest.decision_count += 1;
    project.manifest.anchor_count += 1;
  }
  // The manifest is written once, after the loop, when its counts and last anchor id match the
  // files on disk.
  project.manifest.last_anchor_id = project.chain_tip;
  (void)dravel::write_json_record(project.trust_dir / "manifest.json", project.manifest);
}

// The text value of `"key": "..."` in a pretty record file.
std::string field(const std::string& text, std::string_view key) {
  // Matches only the layout with one space after the colon, and the value ends at the next quote
  // with no handling of escapes. That is enough for the hex values read here; a missing key gives
  // an empty string.
  const std::string needle = "\"" + std::string(key) + "\": \"";
  const std::size_t start = text.find(needle);
  if (start == std::string::npos) return {};
  const std::size_t from = start + needle.size();
  return text.substr(from, text.find('"', from) - from);
}

// The baseline does only the file reads and signature checks: it neither follows the parent links
// nor recomputes a record's hash. The signed message is the hash's text as stored, which is what
// fill signs.
int raw_verify(const fs::path& anchors, const std::array<std::uint8_t, 32>& key) {
  int good = 0;
  for (const auto& entry : fs::directory_iterator(anchors)) {
    const std::string text = slurp(entry.path());
    const std::string hash = field(text, "record_hash");
    const std::string sig_hex = field(text, "signature");
    unsigned char sig[64];
    // Text that is not valid hex is skipped, so it shows up as a lower raw_verified count and does
    // not stop the loop.
    if (sodium_hex2bin(sig, sizeof sig, sig_hex.data(), sig_hex.size(), nullptr, nullptr, nullptr) != 0) continue;
    if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(hash.data()), hash.size(),
                                    key.data()) == 0) {
      ++good;
    }
  }
  return good;
}

// Takes a copy because it sorts. The vector must not be empty, and with an even count the upper of
// the two middle values is returned: index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Only a negative result is a failure; libsodium returns 1 when it was already initialised, for
  // instance by other code in the process.
  if (sodium_init() < 0) return 1;
  // mkdtemp replaces the X characters in place, so the template must be a writable string.
  std::string templ = (fs::temp_directory_path() / "dravel-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(templ.data());
  const fs::path root = dir / "proj";
  auto created = dravel::TrustProject::create(root, "bench", "bench", dravel::ConstraintEnvelope{});
  if (!created) {
    std::fprintf(stderr, "create: %s\n", created.error().to_string().c_str());
    return 1;
  }
  fill(*created, count);
  // Loading takes the authority's public key from the caller, so it is read back once from the
  // file in the new project, outside the timed rounds.
  const auto authority = *vrix::keys::public_key_from_hex(slurp(root / "keys/authority.pub"));

  std::vector<double> project_times;
  std::vector<double> raw_times;
  std::size_t issues = 0;
  int verified = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    // A new project object is loaded from disk every round, so the timed span covers reading and
    // parsing as well as verifying.
    auto loaded = dravel::TrustProject::load_from_dir(root, authority);
    // A failed load is turned into an error of the report's type, so the one check below covers
    // both steps.
    auto report = loaded ? loaded->verify() : dravel::DravelResult<dravel::VerificationReport>(unexpected(loaded.error()));
    project_times.push_back(seconds_since(start));
    if (!report) {
      std::fprintf(stderr, "load/verify: %s\n", report.error().to_string().c_str());
      return 1;
    }
    issues = report->issues.size();
    start = Clock::now();
    // Runs after the project's pass in the same round, over the same anchor files, with the public
    // half of the key that signed them in fill.
    verified = raw_verify(root / "anchors", created->operational_public_key);
    raw_times.push_back(seconds_since(start));
  }

  const dravel::DecisionRecord extra = dravel::DecisionRecord::create(
      "one more", "timing", dravel::DecisionType::from_str("testing"), std::nullopt, {}, {}, {}, {},
      core::UtcNanos(std::chrono::seconds(1800000000)), dravel::ReviewRequirement::Quick,
      dravel::ConfidentialityLevel::Public);
  // Reloading is timed apart from recording, so the output shows how much a refresh from disk
  // costs next to adding one decision to a project of this size.
  const auto reload_start = Clock::now();
  if (!created->reload_state()) return 1;
  const double reload_seconds = seconds_since(reload_start);
  const auto start = Clock::now();
  auto recorded = created->record_decision(extra);
  const double record_seconds = seconds_since(start);
  if (!recorded) {
    std::fprintf(stderr, "record: %s\n", recorded.error().to_string().c_str());
    return 1;
  }

  // Medians keep one slow round from deciding the result. The printed ratio is raw over project:
  // 0.25 means the project's pass takes four times as long as the raw loop.
  const double project = median(project_times);
  const double raw = median(raw_times);
  std::printf(
      "{\"records\": %d, \"rounds\": %d, \"load_verify_s\": %.4f, \"raw_read_verify_s\": %.4f, "
      "\"ratio_of_raw\": %.3f, \"issues\": %zu, \"raw_verified\": %d, \"reload_state_ms\": %.2f, "
      "\"record_decision_ms\": %.2f}\n",
      count, rounds, project, raw, raw / project, issues, verified, reload_seconds * 1000.0, record_seconds * 1000.0);
  // The error_code overload does not throw on a failed removal, so cleanup cannot spoil a finished
  // measurement.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
