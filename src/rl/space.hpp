// Space and SpaceValue: the shape of an observation or action space and one observation or
// action, tagged unions over the same six variants (Discrete, Box, MultiDiscrete,
// MultiBinary, Tuple, Dict), with their debug texts. InfoMap and StepResult: the outcome of a
// reset or step. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace verided::rl {

// An n-dimensional array of 64-bit floats, row-major.
struct BoxArray {
  std::vector<std::size_t> shape;
  std::vector<double> data;
  friend bool operator==(const BoxArray&, const BoxArray&) = default;
};

struct Space;
struct SpaceValue;

namespace space {
struct Discrete {
  std::uint64_t n = 0;
};
struct Box {
  BoxArray low;
  BoxArray high;
};
struct MultiDiscrete {
  std::vector<std::uint64_t> counts;
};
struct MultiBinary {
  std::uint64_t bits = 0;
};
struct Tuple {
  std::vector<Space> items;
};
struct Dict {
  std::vector<std::pair<std::string, Space>> items;
  // Copying, moving and destroying are defined out of line, where Space is complete: clang
  // checks that a pair holding Space can be destroyed while it is still working out
  // whether Space itself can be built.
  Dict() = default;
  Dict(const Dict&);
  Dict(Dict&&) noexcept;
  Dict& operator=(const Dict&);
  Dict& operator=(Dict&&) noexcept;
  ~Dict();
};
}  // namespace space

struct Space {
  std::variant<space::Discrete, space::Box, space::MultiDiscrete, space::MultiBinary, space::Tuple, space::Dict> v;
};

namespace value {
struct Discrete {
  std::uint64_t index = 0;
  friend bool operator==(const Discrete&, const Discrete&) = default;
};
using Box = BoxArray;
struct MultiDiscrete {
  std::vector<std::uint64_t> values;
  friend bool operator==(const MultiDiscrete&, const MultiDiscrete&) = default;
};
struct MultiBinary {
  std::vector<std::uint8_t> bits;
  friend bool operator==(const MultiBinary&, const MultiBinary&) = default;
};
struct Tuple {
  std::vector<SpaceValue> items;
  friend bool operator==(const Tuple&, const Tuple&);
};
struct Dict {
  std::vector<std::pair<std::string, SpaceValue>> items;
  friend bool operator==(const Dict&, const Dict&);
};
}  // namespace value

struct SpaceValue {
  std::variant<value::Discrete, value::Box, value::MultiDiscrete, value::MultiBinary, value::Tuple, value::Dict> v;

  static SpaceValue discrete(std::uint64_t i) { return SpaceValue{value::Discrete{i}}; }
  friend bool operator==(const SpaceValue&, const SpaceValue&) = default;
};

// "Discrete(16)", "Box { low: [..], high: [..] }", "Tuple([Discrete(2), ...])", ...
std::string space_debug(const Space& s);
std::string value_debug(const SpaceValue& v);

// Key to the JSON text of its value.
using InfoMap = std::map<std::string, std::string>;

struct StepResult {
  SpaceValue observation;
  double reward = 0.0;
  bool terminated = false;
  bool truncated = false;
  InfoMap info;
};

}  // namespace verided::rl
