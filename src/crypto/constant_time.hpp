// The one comparison of secrets, tags and tokens in the system. Pure; any thread.
#pragma once

#include <string_view>

namespace verided::crypto {

// Equal length and equal bytes, the bytes compared in a time that does not depend on where
// they differ. Texts of different lengths never match.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace verided::crypto
