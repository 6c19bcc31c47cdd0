// Reading an unsigned count of a configuration from a parameter map: an Int by the
// library's key rule, and a negative one refused as a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition::internal {

inline Result<void, core::MlError> read_count(const core::ParamMap& map, std::string_view key,
                                              std::size_t& field) {
  if (!map.contains(key)) return {};
  std::int64_t value = 0;
  if (auto r = core::read_param(map, key, value); !r) return r;
  if (auto r = core::check_count(key, value); !r) return r;
  field = static_cast<std::size_t>(value);
  return {};
}

}  // namespace verided::ml::decomposition::internal
