// ChainedError: the interface through which errors of every component take part in
// error chains — a message of its own and an optional cause (its source), each error
// keeping its cause whole instead of repeating the cause's text. Implementations are
// immutable values, safe to share between threads.
#pragma once

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace verided {

class ChainedError {
 public:
  virtual ~ChainedError() = default;
  // The error's own fixed message, without its cause.
  virtual std::string message() const = 0;
  // The cause, or nullptr.
  virtual const ChainedError* source() const { return nullptr; }
  // The debug form: the variant name and its fields.
  virtual std::string debug() const { return message(); }
};

// The shape of a component's error type: one of a closed set of plain records, each a
// way the operation failed, built implicitly from any of them (so `unexpected(Kind{...})`
// reads as it should). A component's error derives from it, names its constructors and
// renders its fixed messages. Immutable value, safe to share between threads.
template <class... Kinds>
class VariantError : public ChainedError {
 public:
  using Variant = std::variant<Kinds...>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  VariantError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a kind

  const Variant& variant() const { return v_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&v_);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(v_);
  }

 protected:
  Variant v_;
};

// A cause held by a wrapping error.
using ErrorSource = std::shared_ptr<const ChainedError>;

// A plain error carrying only a message; for causes that come as text.
class MessageError final : public ChainedError {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  std::string message() const override { return message_; }

 private:
  std::string message_;
};

// An error's text followed by each cause after ": ", at most 16 causes; when there are
// more, ": ..." ends the text.
std::string error_chain_text(std::string_view message, std::span<const std::string> causes);
std::string error_chain_text(const ChainedError& error);

// What an exception that ended a task says: its `what()`, or `fallback` when it is no
// std::exception.
std::string exception_text(const std::exception_ptr& error, std::string_view fallback);

}  // namespace verided
