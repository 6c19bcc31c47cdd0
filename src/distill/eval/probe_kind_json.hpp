// The JSON form of a probe kind: only the two lower-case names, shared by every reader of
// probes and of their expectations. Stateless; any thread.
#pragma once

#include <array>
#include <string_view>

#include "core/json/record.hpp"
#include "distill/eval/seed.hpp"

namespace verided::core::json {

template <>
struct FieldReader<distill::eval::ProbeKind> {
  static bool read(Reader& r, distill::eval::ProbeKind& out) {
    static constexpr std::array<std::string_view, 2> kNames{"adversarial", "compliance"};
    std::size_t index = 0;
    if (!read_unit_enum(r, kNames, index)) return false;
    out = static_cast<distill::eval::ProbeKind>(index);
    return true;
  }
};

}  // namespace verided::core::json
