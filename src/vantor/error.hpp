// VantorError: the one error type of the database framework. Each variant carries the
// details of one failure and renders one fixed message; the Python layer turns it into
// a Python exception. Only the variants that the built parts of the framework raise
// exist so far; the others join as their operations land.
//
// An immutable value, safe to share between threads.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace verided::vantor {

class VantorError {
 public:
  // "configuration error: {}"
  struct Config {
    std::string text;
  };
  // "invalid SQL identifier: {}"; the text never holds the identifier itself.
  struct InvalidIdentifier {
    std::string text;
  };
  using Variant = std::variant<Config, InvalidIdentifier>;

  // Implicit from any variant, so `unexpected(VantorError::Config{...})` reads as it should.
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  VantorError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return v_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&v_);
  }

  // The display text.
  std::string to_string() const;
  // The variant name and its field in tuple form, e.g. InvalidIdentifier("...").
  std::string debug() const;

 private:
  Variant v_;
};

}  // namespace verided::vantor
