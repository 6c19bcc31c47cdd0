/*
 * Turns a validation mode into its lower-case word and back; parsing also takes the capitalised
 * form, so each text written here reads back as the mode it came from.
 */
#include "workflow/connection_validation.hpp"

namespace verided::workflow {

std::string_view connection_validation_text(ConnectionValidation mode) {
  switch (mode) {
    case ConnectionValidation::Strict:
      return "strict";
    case ConnectionValidation::Warn:
      return "warn";
    case ConnectionValidation::Off:
      return "off";
  }
  // Reached only by a value that is none of the enumerators.
  return "strict";
}

std::optional<ConnectionValidation> parse_connection_validation(std::string_view text) {
  if (text == "strict" || text == "Strict") return ConnectionValidation::Strict;
  if (text == "warn" || text == "Warn") return ConnectionValidation::Warn;
  if (text == "off" || text == "Off") return ConnectionValidation::Off;
  return std::nullopt;
}

}  // namespace verided::workflow
