// VerificationBundle: a self-contained export of a trust project for an outside reviewer —
// manifest, genesis block, anchors, milestones, the decisions up to a confidentiality level,
// the operational public key — with one unkeyed SHA-256 over the exported records. It
// proves integrity of the export, never authorship: no signature, key or manifest is
// checked. The standalone HTML page re-checks the same digest in the reader's browser.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "dravel/anchors.hpp"
#include "dravel/error.hpp"
#include "dravel/records.hpp"

namespace verided::dravel {

struct VerificationBundle {
  ProjectManifest manifest;
  core::json::Json genesis;
  std::vector<core::json::Json> anchors;
  std::vector<core::json::Json> decisions;
  std::vector<core::json::Json> milestones;
  std::string public_key;
  std::string bundle_hash;
  core::UtcNanos created_at{};
  ConfidentialityLevel confidentiality_level = ConfidentialityLevel::Public;

  static DravelResult<VerificationBundle> create(const TrustProject& project, ConfidentialityLevel level);
  // Refuses a bundle whose records do not match its digest.
  static DravelResult<VerificationBundle> from_json(std::string_view text);
  DravelResult<std::string> to_json() const;
  DravelResult<bool> verify() const;
  DravelResult<std::string> create_html() const;

  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = VerificationBundle;
    namespace j = core::json;
    return j::record<R>("VerificationBundle", j::required("manifest", &R::manifest), j::required("genesis", &R::genesis),
                        j::required("anchors", &R::anchors), j::required("decisions", &R::decisions),
                        j::required("milestones", &R::milestones), j::required("public_key", &R::public_key),
                        j::required("bundle_hash", &R::bundle_hash), j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time),
                        j::required("confidentiality_level", &R::confidentiality_level));
  }
};

// SHA-256 of the minimal JSON text of [genesis, anchors..., decisions..., milestones...].
std::string bundle_hash(const core::json::Json& genesis, const std::vector<core::json::Json>& anchors,
                        const std::vector<core::json::Json>& decisions, const std::vector<core::json::Json>& milestones);

// The JSON values of a directory's ".json" files, sorted by file name; none for a missing
// directory.
DravelResult<std::vector<core::json::Json>> read_json_dir(const std::filesystem::path& dir);

// The page's inline script (without the script tags).
std::string_view bundle_page_script();

}  // namespace verided::dravel
