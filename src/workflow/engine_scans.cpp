/*
 * Walks the input map and hands back, one per call, the keys found in none of three name sources.
 */
#include "workflow/engine_scans.hpp"

#include <algorithm>

namespace verided::workflow {

std::optional<std::string> UnknownInputKeys::next() {
  while (it_ != inputs_.end()) {
    // Advancing first lets the next call resume after a yielded key.
    const core::SharedText& key = (it_++)->first;
    auto named = [&](const ParamDef& p) { return p.name == key; };
    if (std::any_of(declared_.begin(), declared_.end(), named)) continue;
    if (std::any_of(config_.begin(), config_.end(), named)) continue;
    if (!accepted_.empty() && accepted_.contains(key.view())) continue;
    return key.str();
  }
  return std::nullopt;
}

}  // namespace verided::workflow
