// Classification levels of knowledge items and reader clearances, and the two members of a
// knowledge-sharing policy's JSON form that carry them: `shared_classifications` (the set
// of levels the policy shares) and `min_clearance` (the lowest clearance a reader must
// hold). The policy's own writer calls these steps for those two members.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace verided::pellix::trust {

// Five ordered levels; the JSON form is the lower-case name.
enum class ClassificationLevel : std::uint8_t {
  Public,
  Restricted,
  Confidential,
  Secret,
  TopSecret
};

// "public", "restricted", "confidential", "secret" or "top_secret".
std::string_view to_string(ClassificationLevel level);

// The level as a JSON string.
void write(std::string& out, ClassificationLevel level);

// Appends the member `"min_clearance":"<level>"` to a JSON object under construction
// (`out` ends with its opening brace or with a complete member), preceded by a comma
// unless it is the object's first member.
void write_min_clearance_member(std::string& out, ClassificationLevel level);

// Appends `"shared_classifications":[...]` the same way, the levels in ascending order
// (public first) whatever order they were added in; an empty set is an empty array.
void write_shared_classifications_member(std::string& out,
                                         const std::set<ClassificationLevel>& levels);

}  // namespace verided::pellix::trust
