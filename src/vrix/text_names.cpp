/*
 * Maps enumeration values to text by using the value as an index into a constant table, except
 * that TrustLevel and DimensionName take their text from json_name. The index is not checked, so
 * callers must pass a declared enumerator. Table views point at string literals and stay valid for
 * the whole run.
 */
#include "vrix/text_names.hpp"

#include <array>

namespace verided::vrix {

namespace {

// Entries must stand in enumerator order. Too many texts fail to compile, but too few leave the
// last entries empty without an error.
constexpr std::array<std::string_view, kCapabilityCount> kCapabilityTexts{
    "llm_call",      "tool_call",      "external_api_call", "file_read",      "file_write",
    "database_read", "database_write", "delegation",        "code_execution", "trust_management"};
constexpr std::array<std::string_view, 5> kPostureTexts{"pseudo", "supervised", "shared_planning",
                                                        "continuous_insight", "delegated"};
constexpr std::array<std::string_view, 5> kConfidentialityTexts{"public", "restricted", "confidential", "secret",
                                                                "top_secret"};
constexpr std::array<std::string_view, 5> kDimensionMessageNames{"Financial", "Operational", "Temporal",
                                                                 "DataAccess", "Communication"};

}  // namespace

std::string_view text_name(TrustLevel level) { return json_name(level); }
std::string_view text_name(Capability capability) { return kCapabilityTexts[static_cast<std::size_t>(capability)]; }
std::string_view text_name(Posture posture) { return kPostureTexts[static_cast<std::size_t>(posture)]; }
std::string_view text_name(ConfidentialityLevel level) {
  return kConfidentialityTexts[static_cast<std::size_t>(level)];
}
std::string_view text_name(DimensionName name) { return json_name(name); }
std::string_view message_name(DimensionName name) { return kDimensionMessageNames[static_cast<std::size_t>(name)]; }

}  // namespace verided::vrix
