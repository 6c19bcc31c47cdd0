/*
 * Works out the tip of an audit chain from the anchor files in a directory. Files that fail
 * parsing or the signature check are set aside; the rest are indexed by id, and the one anchor
 * that no other names as parent becomes the tip. A walk back along the parent links must then
 * reach every indexed anchor, or the result is a tamper error. A missing directory or an empty
 * signed set is no error and gives a result without a tip. A memo passed in by the caller saves
 * repeated signature checks.
 */
#include "dravel/anchor_chain.hpp"

#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/result_try.hpp"
#include "dravel/anchors.hpp"
#include "dravel/record_json.hpp"
#include "observability/diag.hpp"

namespace verided::dravel::anchor_chain {

namespace anchor_chain_ops {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dravel::anchor_chain";

constexpr std::string_view kAdvice =
    "The chain tip is derived from the signed anchor set and is no longer read from manifest.json, so an "
    "incomplete or inconsistent anchors/ directory now fails closed instead of trusting an unsigned value. Restore the "
    "missing anchor file(s) from backup, or remove the extra ones: anchor files are the tamper-evidence record and "
    "cannot be regenerated. Run `ploven verify` on a restored copy to confirm before writing further records.";

bool is_signed_by(const AnchorRecord& anchor, const vrix::PublicKey& key, VerifiedSignatures* memo) {
  // The memo speaks for one key only; with another key the signature is checked directly and
  // nothing is remembered.
  if (memo && memo->key() == key) return memo->verify(anchor.record_hash, anchor.signature);
  auto signature = vrix::Signature::from_hex(anchor.signature);
  if (!signature) return false;
  return vrix::keys::verify_signature(*signature, key, anchor.record_hash).has_value();
}

std::string join(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

struct SignedSet {
  std::vector<AnchorRecord> anchors;  // listing order
  std::vector<std::string> excluded;
};

DravelResult<SignedSet> read_signed_anchors(const fs::path& dir, const vrix::PublicKey& key, VerifiedSignatures* memo) {
  // A failed listing ends the whole derivation, whereas a single bad file below is logged, put in
  // `excluded` and skipped.
  VERIDED_TRY(files, list_json_files(dir, false));
  SignedSet set;
  for (const fs::path& file : *files) {
    auto anchor = read_json_record<AnchorRecord>(file);
    if (!anchor) {
      observability::emit(observability::Level::Warn, kTarget,
                          "anchor file does not parse; excluded from the audit chain. `verify` reports it as a "
                          "parse error.",
                          {{"path", file.string()}, {"error", anchor.error().to_string()}});
      set.excluded.push_back(file.string());
      continue;
    }
    if (!is_signed_by(*anchor, key, memo)) {
      observability::emit(observability::Level::Warn, kTarget,
                          "anchor is not signed by this project's operational key; excluded from the audit chain. "
                          "It cannot re-point the chain tip. `verify` reports it as an invalid signature.",
                          {{"path", file.string()}, {"anchor_id", anchor->anchor_id}});
      set.excluded.push_back(anchor->anchor_id);
      continue;
    }
    set.anchors.push_back(std::move(*anchor));
  }
  return set;
}

}  // namespace anchor_chain_ops

bool VerifiedSignatures::verify(std::string_view message, std::string_view signature_hex) {
  std::string entry;
  entry.reserve(message.size() + 1 + signature_hex.size());
  // The NUL byte marks where the message ends. Without it the pairs "ab", "c" and "a", "bc" would
  // both be stored as "abc".
  entry.append(message).push_back('\0');
  entry.append(signature_hex);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (passed_.contains(entry)) return true;
  }
  // The check runs without the lock, so threads do not wait for each other's verification. Two
  // threads may check the same pair at once; the second insert then changes nothing.
  auto signature = vrix::Signature::from_hex(signature_hex);
  if (!signature || !vrix::keys::verify_signature(*signature, key_, message).has_value()) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  // Once 1,048,576 pairs are held, new ones still verify but are no longer stored, which bounds
  // the memory.
  if (passed_.size() < kMaxEntries) passed_.insert(std::move(entry));
  return true;
}

DravelError tamper_error(std::string_view message) {
  using namespace anchor_chain_ops;
  return DravelError::text(DravelError::Kind::TamperDetected, fmt::format("{} {}", message, kAdvice));
}

DravelResult<ChainDerivation> derive_tip(const std::filesystem::path& anchors_dir, const vrix::PublicKey& operational_key) {
  return derive_tip(anchors_dir, operational_key, nullptr);
}

DravelResult<ChainDerivation> derive_tip(const std::filesystem::path& anchors_dir, const vrix::PublicKey& operational_key,
                                         VerifiedSignatures* memo) {
  using namespace anchor_chain_ops;
  std::error_code ec;
  if (!fs::is_directory(anchors_dir, ec) || ec) return ChainDerivation{};
  VERIDED_TRY(read, read_signed_anchors(anchors_dir, operational_key, memo));
  ChainDerivation result;
  result.excluded = std::move(read->excluded);
  const std::vector<AnchorRecord>& anchors = read->anchors;
  // The result still carries the excluded entries, so a caller can tell this case from an empty
  // directory.
  if (anchors.empty()) return result;
  const std::string dir = anchors_dir.string();

  // The map points into `anchors`, so that vector must stay unchanged while the map is in use.
  std::map<std::string, const AnchorRecord*> by_id;
  for (const AnchorRecord& a : anchors) {
    // Duplicates have to be refused first, since the map could hold only one of the two and the
    // later walk would miss the other.
    if (!by_id.emplace(a.anchor_id, &a).second) {
      return unexpected(tamper_error(
          fmt::format("two signed anchor files in {} claim the same anchor id '{}'.", dir, a.anchor_id)));
    }
  }
  std::set<std::string> parents;
  std::vector<std::string> dangling;
  for (const AnchorRecord& a : anchors) {
    if (!a.parent_anchor_id) continue;
    parents.insert(*a.parent_anchor_id);
    // A parent that is not on disk is only noted here; whether it is fatal depends on the shape of
    // the chain.
    if (!by_id.contains(*a.parent_anchor_id)) dangling.push_back(fmt::format("{} -> {}", a.anchor_id, *a.parent_anchor_id));
  }
  std::vector<std::string> candidates;
  // With A, B -> A and C -> B, the parents are A and B, so C is the tip. If B is missing, both A
  // and C remain as candidates and the set is refused as ambiguous.
  for (const auto& [id, anchor] : by_id) {
    if (!parents.contains(id)) candidates.push_back(id);
  }
  if (candidates.empty()) {
    return unexpected(tamper_error(fmt::format(
        "every signed anchor in {} is claimed as a parent by another anchor, so the chain has no tip \u2014 the parent "
        "links form a cycle. This happens when two different operations minted the same anchor id and the second write "
        "overwrote the first ({} signed anchors).",
        dir, anchors.size())));
  }
  if (candidates.size() > 1) {
    return unexpected(tamper_error(fmt::format(
        "the signed anchors in {} do not form one chain: {} of them are claimed as a parent by no other anchor ({}), so "
        "the tip is ambiguous. Anchors naming a parent that is not on disk: [{}].",
        dir, candidates.size(), join(candidates), join(dangling))));
  }
  const std::string& tip = candidates.front();
  std::set<std::string> visited;
  for (std::optional<std::string> current = tip; current;) {
    // A tip can lead into a loop, as with C -> A, A -> B, B -> A. Without this check the walk
    // would never end.
    if (!visited.insert(*current).second) {
      return unexpected(tamper_error(
          fmt::format("the parent links in {} revisit anchor '{}', so the chain is cyclic.", dir, *current)));
    }
    const AnchorRecord& anchor = *by_id.at(*current);
    // The walk stops at the first anchor or where its parent is not on disk, so the lookup with
    // `at` above always finds its id.
    if (!anchor.parent_anchor_id || !by_id.contains(*anchor.parent_anchor_id)) break;
    current = anchor.parent_anchor_id;
  }
  // A separate loop leaves a single tip yet is never reached from it: with C alone and A and B
  // naming each other, only C is visited.
  if (visited.size() < by_id.size()) {
    std::vector<std::string> unreachable;
    for (const auto& [id, anchor] : by_id) {
      if (!visited.contains(id)) unreachable.push_back(id);
    }
    return unexpected(tamper_error(fmt::format(
        "{} signed anchor(s) in {} are not reachable from the chain tip '{}' ({}). The chain has a hole \u2014 an anchor "
        "was removed from the middle, or a second detached chain is present. Anchors naming a parent that is not on "
        "disk: [{}].",
        unreachable.size(), dir, tip, join(unreachable), join(dangling))));
  }
  // Here the oldest anchor present names an absent parent. With B -> A and C -> B but no A, the
  // tip is C and the length 2, as only anchors on disk are counted.
  if (!dangling.empty()) {
    observability::emit(observability::Level::Warn, kTarget,
                        "the audit chain starts at an anchor whose parent is not on disk \u2014 older history has been "
                        "archived or removed. The tip is unambiguous, so the project loads.",
                        {{"anchors_dir", dir}, {"dangling", join(dangling)}});
  }
  result.tip = tip;
  result.chain_len = anchors.size();
  return result;
}

}  // namespace verided::dravel::anchor_chain
