// The audit chain tip of a trust project, derived afresh from the signed anchor files: an
// anchor that does not parse or is not signed by the operational key is excluded (it can
// never re-point the tip), and a signed set that is not exactly one chain fails closed with
// a tamper error. Reads files only; keeps nothing between calls; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravel/error.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel::anchor_chain {

struct ChainDerivation {
  std::optional<std::string> tip;
  std::vector<std::string> excluded;  // paths of unreadable files, ids of unsigned anchors
  std::uint64_t chain_len = 0;
};

// The tamper-detected error: the message, one blank and the fixed restore advice.
DravelError tamper_error(std::string_view message);

DravelResult<ChainDerivation> derive_tip(const std::filesystem::path& anchors_dir, const vrix::PublicKey& operational_key);

}  // namespace verided::dravel::anchor_chain
