// MlError: the one error type of the ML library. Each variant carries its fields and renders
// a fixed message; errors travel unchanged up to the caller (the bindings raise them with
// message() as the text). Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace verided::ml::core {

struct MlError {
  struct NotFitted {
    std::string type_name;
    bool operator==(const NotFitted&) const = default;
  };
  struct InvalidInput {
    std::string message;
    bool operator==(const InvalidInput&) const = default;
  };
  struct ShapeMismatch {
    std::string expected, got;
    bool operator==(const ShapeMismatch&) const = default;
  };
  struct InvalidParameter {
    std::string name, reason;
    bool operator==(const InvalidParameter&) const = default;
  };
  struct ConvergenceFailed {
    std::uint64_t iterations;
    std::string message;
    bool operator==(const ConvergenceFailed&) const = default;
  };
  struct LinAlg {
    std::string message;
    bool operator==(const LinAlg&) const = default;
  };
  struct Serialization {
    std::string message;
    bool operator==(const Serialization&) const = default;
  };
  struct Numerical {
    std::string message;
    bool operator==(const Numerical&) const = default;
  };
  struct Unsupported {
    std::string message;
    bool operator==(const Unsupported&) const = default;
  };
  // An operating-system or file error: its kind (e.g. "NotFound") and its text.
  struct Io {
    std::string kind, message;
    bool operator==(const Io&) const = default;
  };

  // The alternative's index is the error's tag, 0 to 9.
  using Detail = std::variant<NotFitted, InvalidInput, ShapeMismatch, InvalidParameter,
                              ConvergenceFailed, LinAlg, Serialization, Numerical, Unsupported, Io>;
  Detail detail;

  static MlError not_fitted(std::string type_name);
  static MlError invalid_input(std::string message);
  static MlError shape_mismatch(std::string expected, std::string got);
  static MlError invalid_parameter(std::string name, std::string reason);
  static MlError convergence_failed(std::uint64_t iterations, std::string message);
  static MlError linalg(std::string message);
  static MlError serialization(std::string message);
  static MlError numerical(std::string message);
  static MlError unsupported(std::string message);
  static MlError io(std::string kind, std::string message);

  std::size_t tag() const { return detail.index(); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(detail); }
  // The display text, e.g. "dimension mismatch: expected X has 3 samples, got y has 2 samples".
  std::string message() const;

  bool operator==(const MlError&) const = default;
};

}  // namespace verided::ml::core
