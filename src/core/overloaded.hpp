// Overloaded{f, g, ...}: one visitor made of several callables, for std::visit over the
// alternatives of an error or value variant.
#pragma once

namespace verided::core {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace verided::core
