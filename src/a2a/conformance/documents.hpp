// The built-in conformance documents and the fixed values their checks compare against.
#pragma once

#include <string_view>

namespace verided::a2a::conformance {

extern const std::string_view kSchemaCommit;
extern const std::string_view kProbeSourcePath;
extern const std::string_view kProbeSourceSha256;
extern const std::string_view kRegistryDocument;
extern const std::string_view kCatalogueDocument;

}  // namespace verided::a2a::conformance
