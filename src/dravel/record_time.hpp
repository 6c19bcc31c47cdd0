// How the trust-project records read their timestamps: RFC 3339 with any offset, "Z",
// "z" or the word "UTC" in any letter case, held in UTC.
#pragma once

#include <optional>

#include "core/json/reader.hpp"
#include "core/time.hpp"

namespace verided::dravel {

bool read_record_time(core::json::Reader& r, core::UtcNanos& out);
bool read_optional_record_time(core::json::Reader& r, std::optional<core::UtcNanos>& out);

}  // namespace verided::dravel
