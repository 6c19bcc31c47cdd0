// The HTML cleaner of the input sanitisation node: parses a fragment with gumbo, keeps
// the allowed elements with their allowed attributes, unwraps the others, drops script
// and style with their content and drops comments, keeps URL attributes only for allowed
// schemes (or relative URLs), sets rel="noopener noreferrer" on links and serialises the
// result. Pure; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace verided::nodes::security::html_sanitizer {

// The default policy's allowed element names.
const std::set<std::string, std::less<>>& default_allowed_elements();

// The fragment cleaned under the default policy, its allowed elements replaced by
// `allowed` when given. `allowed` never names script or style (the caller refuses them).
std::string clean(std::string_view html, const std::set<std::string, std::less<>>* allowed);

}  // namespace verided::nodes::security::html_sanitizer
