// The pieces the representations of the server's settings classes share: flags written in
// lower case, texts in their quoted debug form, lists of texts in their debug form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text_forms.hpp"

namespace verided::py::velder::settings_text {

inline std::string_view flag_text(bool value) { return value ? "true" : "false"; }

inline std::string quoted(std::string_view text) { return core::text_forms::string_debug(text); }

inline std::string quoted_list(const std::vector<std::string>& items) {
  return core::text_forms::string_list_debug(items);
}

}  // namespace verided::py::velder::settings_text
