/*
 * Renders spaces and values as debug text and holds the members that need Space and SpaceValue to
 * be complete types. space_debug and value_debug each visit the variant and pick a branch by its
 * type; leaf variants are written directly, while Tuple and Dict call the same function again for
 * their items. Both share the array and number list helpers and keep no state.
 */
#include "rl/space.hpp"

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::rl {

space::Dict::Dict(const Dict&) = default;
space::Dict::Dict(Dict&&) noexcept = default;
space::Dict& space::Dict::operator=(const Dict&) = default;
space::Dict& space::Dict::operator=(Dict&&) noexcept = default;
space::Dict::~Dict() = default;

namespace value {
// Compares in order through SpaceValue's own equality, so nested values are compared to full
// depth.
bool operator==(const Tuple& a, const Tuple& b) { return a.items == b.items; }
// Entries are compared by position, key and value together, so the same entries in another order
// are unequal.
bool operator==(const Dict& a, const Dict& b) { return a.items == b.items; }
}  // namespace value

namespace {

// Leaves the surrounding brackets or braces to the caller: an array with shape {0} and no data
// gives "[], shape=[0]".
std::string space_box_debug(const BoxArray& a) {
  std::string out = "[";
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    if (i) out += ", ";
    out += core::text_forms::float_debug(a.data[i]);
  }
  out += "], shape=[";
  for (std::size_t i = 0; i < a.shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(a.shape[i]);
  }
  return out + "]";
}

// Serves both 64-bit numbers and the 8-bit items of MultiBinary; to_string promotes the latter to
// int, so a bit 1 prints as the digit 1.
template <class T>
std::string space_number_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string space_debug(const Space& s) {
  return std::visit(
      core::Overloaded{
          [](const space::Discrete& d) { return "Discrete(" + std::to_string(d.n) + ")"; },
          [](const space::Box& b) {
            return "Box { low: " + space_box_debug(b.low) + ", high: " + space_box_debug(b.high) + " }";
          },
          [](const space::MultiDiscrete& m) { return "MultiDiscrete(" + space_number_list(m.counts) + ")"; },
          [](const space::MultiBinary& m) { return "MultiBinary(" + std::to_string(m.bits) + ")"; },
          [](const space::Tuple& t) {
            std::string out = "Tuple([";
            // The separator goes before every item but the first, so an empty tuple gives
            // "Tuple([])".
            for (std::size_t i = 0; i < t.items.size(); ++i) out += (i ? ", " : "") + space_debug(t.items[i]);
            return out + "])";
          },
          [](const space::Dict& d) {
            // Entries are written in stored order, with no sorting or merging of equal keys.
            std::string out = "Dict({";
            for (std::size_t i = 0; i < d.items.size(); ++i)
              out += (i ? ", " : "") + core::text_forms::string_debug(d.items[i].first) + ": " +
                     space_debug(d.items[i].second);
            return out + "})";
          },
      },
      s.v);
}

std::string value_debug(const SpaceValue& v) {
  return std::visit(
      core::Overloaded{
          [](const value::Discrete& d) { return "Discrete(" + std::to_string(d.index) + ")"; },
          [](const value::Box& b) { return "Box(" + space_box_debug(b) + ")"; },
          [](const value::MultiDiscrete& m) { return "MultiDiscrete(" + space_number_list(m.values) + ")"; },
          [](const value::MultiBinary& m) { return "MultiBinary(" + space_number_list(m.bits) + ")"; },
          [](const value::Tuple& t) {
            std::string out = "Tuple([";
            for (std::size_t i = 0; i < t.items.size(); ++i) out += (i ? ", " : "") + value_debug(t.items[i]);
            return out + "])";
          },
          [](const value::Dict& d) {
            std::string out = "Dict({";
            for (std::size_t i = 0; i < d.items.size(); ++i)
              out += (i ? ", " : "") + core::text_forms::string_debug(d.items[i].first) + ": " +
                     value_debug(d.items[i].second);
            return out + "})";
          },
      },
      v.v);
}

}  // namespace verided::rl
