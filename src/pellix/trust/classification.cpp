/*
 * Turns classification levels into their JSON names and appends two policy members to an object
 * the caller is building. Both member writers go through policy_member(), which works out the
 * comma from the last character of the text, so no state is kept between calls.
 */
#include "pellix/trust/classification.hpp"

#include <array>

#include "core/json/writer.hpp"

namespace verided::pellix::trust {

namespace {

constexpr std::array<std::string_view, 5> kLevelNames = {"public", "restricted", "confidential",
                                                         "secret", "top_secret"};

void policy_member(std::string& out, std::string_view name) {
  // After `{` no comma is added; after `"min_clearance":"secret"` one is. The empty check must
  // come first, since back() needs a character.
  if (!out.empty() && out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

}  // namespace

std::string_view to_string(ClassificationLevel level) {
  // The enum value is the index, so the name table must keep the enum's order.
  return kLevelNames[static_cast<std::size_t>(level)];
}

void write(std::string& out, ClassificationLevel level) {
  core::json::write_string(out, to_string(level));
}

void write_min_clearance_member(std::string& out, ClassificationLevel level) {
  policy_member(out, "min_clearance");
  write(out, level);
}

void write_shared_classifications_member(std::string& out,
                                         const std::set<ClassificationLevel>& levels) {
  policy_member(out, "shared_classifications");
  out += '[';
  bool first = true;
  // std::set keeps its levels in ascending order already.
  for (const ClassificationLevel level : levels) {
    if (!first) out += ',';
    first = false;
    write(out, level);
  }
  out += ']';
}

}  // namespace verided::pellix::trust
