#include "vantor/error.hpp"

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::vantor {

std::string VantorError::to_string() const {
  return std::visit(core::Overloaded{
                        [](const Config& e) { return "configuration error: " + e.text; },
                        [](const InvalidIdentifier& e) { return "invalid SQL identifier: " + e.text; },
                    },
                    v_);
}

std::string VantorError::debug() const {
  return std::visit(core::Overloaded{
                        [](const Config& e) { return "Config(" + core::text_forms::string_debug(e.text) + ")"; },
                        [](const InvalidIdentifier& e) {
                          return "InvalidIdentifier(" + core::text_forms::string_debug(e.text) + ")";
                        },
                    },
                    v_);
}

}  // namespace verided::vantor
