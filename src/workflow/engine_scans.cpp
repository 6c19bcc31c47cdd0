#include "workflow/engine_scans.hpp"

#include <algorithm>

namespace verided::workflow {

std::optional<std::string> UnknownInputKeys::next() {
  while (it_ != inputs_.end()) {
    const core::SharedText& key = (it_++)->first;
    const bool declared =
        std::any_of(declared_.begin(), declared_.end(), [&](const ParamDef& p) { return p.name == key; });
    if (declared) continue;
    if (!accepted_.empty() && accepted_.contains(key.view())) continue;
    return key.str();
  }
  return std::nullopt;
}

}  // namespace verided::workflow
