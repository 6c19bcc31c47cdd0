/*
 * Writes and reads the policy file and builds the reference that describes it. The two have
 * separate JSON texts: policy_state_json writes the bandit's state, while canonical_with_sha
 * writes the reference, and the fingerprint is the SHA-256 of that second text. Building a
 * reference and verifying it go through the same policy_fingerprint, so any change to the
 * canonical text makes references stored earlier fail verification.
 */
#include "rl/policy_artifact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"

namespace verided::rl {

namespace {

// Fills the sha field while the fingerprint is computed, since a digest cannot contain itself. It
// has the 64 characters of a SHA-256 in hex.
const std::string kPlaceholderSha(64, '0');

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00", microseconds truncated; before 1970 the epoch.
std::string artifact_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Digits below a microsecond are dropped and so never enter the fingerprint.
  auto micros = duration_cast<microseconds>(t.time_since_epoch());
  if (micros.count() < 0) micros = microseconds(0);
  const sys_days day = floor<days>(sys_time<microseconds>(micros));
  const year_month_day ymd(day);
  const auto in_day = sys_time<microseconds>(micros) - day;
  // Each unit is taken from what the larger ones leave. 3,661,000,001 microseconds after the epoch
  // become 1 hour, 1 minute, 1 second and 1 microsecond, written 1970-01-01T01:01:01.000001+00:00.
  const auto h = duration_cast<hours>(in_day);
  const auto m = duration_cast<minutes>(in_day - h);
  const auto s = duration_cast<seconds>(in_day - h - m);
  const auto us = in_day - h - m - s;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h.count(), m.count(),
                     s.count(), us.count());
}

void artifact_float(std::string& out, double x) {
  // JSON has no form for NaN or the infinities, so they are written as null.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  core::json::write_float(out, x);
}

// Members of one object, keys in byte order, at every depth.
void artifact_value(std::string& out, const core::json::Json& v);

void artifact_object(std::string& out, const core::json::JsonObject& o) {
  // Sorting pointers leaves the object itself in its own order and copies no values. The metadata
  // keys n_arms, epsilon, seed come out as epsilon, n_arms, seed, so insertion order cannot affect
  // the fingerprint.
  std::vector<const core::json::JsonObject::Member*> members;
  for (const auto& m : o) members.push_back(&m);
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    core::json::write_string(out, members[i]->first);
    out += ':';
    artifact_value(out, members[i]->second);
  }
  out += '}';
}

void artifact_value(std::string& out, const core::json::Json& v) {
  if (v.is_object()) return artifact_object(out, v.as_object());
  // Floats take this route so that a non-finite one becomes null, as in the rest of the text.
  if (v.kind() == core::json::Json::Kind::Float) return artifact_float(out, v.as_float());
  out += core::json::to_text(v);
}

// The member names are written out by hand in byte order, matching the sorted metadata; a new
// field must go in its sorted place. The sha is a parameter so that the same code yields both the
// text to hash and the final text.
std::string canonical_with_sha(const PolicyArtifactRef& ref, const std::string& sha) {
  std::string out = "{\"algorithm\":";
  core::json::write_string(out, ref.algorithm);
  out += ",\"created_at\":";
  core::json::write_string(out, artifact_timestamp(ref.created_at));
  out += ",\"framework\":";
  core::json::write_string(out, ref.framework);
  out += ",\"metadata\":";
  artifact_object(out, ref.metadata);
  out += ",\"path\":";
  // A native path may hold bytes that are not UTF-8, which JSON text cannot carry, so they are
  // replaced first.
  core::json::write_string(out, core::utf8::replace_invalid(ref.path.native()));
  out += ",\"policy_class\":";
  core::json::write_string(out, ref.policy_class);
  out += ",\"sha\":";
  core::json::write_string(out, sha);
  out += ",\"tenant_id\":";
  // A missing tenant is written as null rather than left out, which keeps it distinct from an
  // empty tenant name.
  if (ref.tenant_id)
    core::json::write_string(out, *ref.tenant_id);
  else
    out += "null";
  out += ",\"version\":";
  core::json::write_string(out, ref.version);
  out += '}';
  return out;
}

}  // namespace

// The names here must match those policy_state_json writes by hand, as the reader and the writer
// share no table. Because the return type is deduced, this definition has to come before any use
// of the function.
constexpr auto NativeBanditPolicyState::json_record() {
  namespace json = core::json;
  using S = NativeBanditPolicyState;
  return json::record<S>("NativeBanditPolicyState", json::required("algorithm", &S::algorithm),
                         json::with_reader(json::required("n_arms", &S::n_arms), &json::read_usize),
                         json::required("values", &S::values), json::required("counts", &S::counts),
                         json::required("epsilon", &S::epsilon), json::optional_member("seed", &S::seed));
}

Result<NativeBanditPolicyState, core::json::Error> read_policy_state(std::string_view text) {
  return core::json::read<NativeBanditPolicyState>(text);
}

// Members keep a fixed order of their own, not a sorted one. An absent seed is written as null,
// and so is a non-finite mean or rate.
std::string policy_state_json(const NativeBanditPolicyState& state) {
  std::string out = "{\"algorithm\":";
  core::json::write_string(out, state.algorithm);
  out += ",\"n_arms\":" + std::to_string(state.n_arms) + ",\"values\":[";
  for (std::size_t i = 0; i < state.values.size(); ++i) {
    if (i) out += ',';
    artifact_float(out, state.values[i]);
  }
  out += "],\"counts\":[";
  for (std::size_t i = 0; i < state.counts.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(state.counts[i]);
  }
  out += "],\"epsilon\":";
  artifact_float(out, state.epsilon);
  out += ",\"seed\":";
  out += state.seed ? std::to_string(*state.seed) : "null";
  out += '}';
  return out;
}

std::string PolicyArtifactRef::to_canonical_json() const { return canonical_with_sha(*this, sha); }

std::string policy_fingerprint(const PolicyArtifactRef& ref) {
  // The placeholder is used whatever ref.sha holds, so the result is the same before and after the
  // sha is filled in.
  return core::sha256_hex(canonical_with_sha(ref, kPlaceholderSha));
}

Result<void, RlError> PolicyArtifactRef::verify() const {
  // The path and creation time are covered as well, so a reference edited to point at a moved file
  // no longer verifies; a new one has to be built.
  const std::string recomputed = policy_fingerprint(*this);
  if (recomputed == sha) return {};
  return unexpected(
      RlError::algorithm(fmt::format("PolicyArtifactRef SHA mismatch: stored={} recomputed={}", sha, recomputed)));
}

PolicyArtifactRef build_policy_artifact_ref(std::optional<std::string> tenant_id, std::filesystem::path path,
                                            const NativeBanditPolicyState& state) {
  PolicyArtifactRef ref;
  ref.metadata.insert("n_arms", core::json::Json(state.n_arms));
  ref.metadata.insert("epsilon", std::isfinite(state.epsilon) ? core::json::Json(state.epsilon) : core::json::Json());
  // The seed key is present only for a seeded policy, unlike in the policy file, where it is
  // always written.
  if (state.seed) ref.metadata.insert("seed", core::json::Json(*state.seed));
  ref.created_at = std::chrono::system_clock::now();
  ref.tenant_id = std::move(tenant_id);
  ref.path = std::move(path);
  // Must come last: the fingerprint covers every field set above, and a later change to one would
  // make verify fail.
  ref.sha = policy_fingerprint(ref);
  return ref;
}

Result<void, RlError> write_policy_state(const std::filesystem::path& path, const NativeBanditPolicyState& state) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name such as policy.json has an empty parent, so there is no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
      return unexpected(
          RlError::algorithm(fmt::format("failed to create artifact dir {}: {}", parent.string(), ec.message())));
  }
  auto written = core::write_file_atomic(path.string(), policy_state_json(state));
  if (!written)
    return unexpected(
        RlError::algorithm(fmt::format("failed to write artifact {}: {}", path.string(), written.error().detail)));
  return {};
}

}  // namespace verided::rl
