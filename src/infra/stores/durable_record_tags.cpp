/*
 * Renders a saga step's status as JSON and parses it back with a hand-driven reader. Both
 * directions share one name table whose positions equal the enum's values. The parser looks at the
 * first character to choose between the bare-string and the object form, and each refusal is
 * recorded in the reader before being handed out as the error.
 */
#include "infra/stores/durable_record_tags.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::infra {

namespace {

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // For the four saga names this gives: one of `Pending`, `Completed`, `Failed`, `Compensated`.
  // The callers put the word "expected" in front.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Reads one JSON string naming a variant; its position among `names`.
template <std::size_t N>
Result<std::size_t, core::json::Error> read_tag(std::string_view text, const std::array<std::string_view, N>& names) {
  core::json::Reader r(text);
  const int c = r.peek();
  if (c < 0) {
    r.fail_peek(core::json::msg::kEofValue);
    return unexpected(r.take_error());
  }
  if (c != '"') {
    r.invalid_type("variant identifier");
    return unexpected(r.take_error());
  }
  r.bump();
  std::string_view name;
  if (!r.parse_string(name)) return unexpected(r.take_error());
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      if (!r.finish()) return unexpected(r.take_error());
      return i;
    }
  }
  r.fail_here(fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names)));
  return unexpected(r.take_error());
}

// The order must match SagaStepStatus::Kind, because indexes are cast to the enum and back:
// "Failed" is at 2, as is Kind::Failed. Reordering one without the other would silently swap
// statuses.
constexpr std::array<std::string_view, 4> kSaga = {"Pending", "Completed", "Failed", "Compensated"};

std::optional<SagaStepStatus::Kind> saga_kind(std::string_view name) {
  for (std::size_t i = 0; i < kSaga.size(); ++i) {
    if (kSaga[i] == name) return static_cast<SagaStepStatus::Kind>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view SagaStepStatus::text() const { return kSaga[static_cast<std::size_t>(kind)]; }

std::string SagaStepStatus::to_json() const {
  std::string out;
  // Only Failed carries data, so it alone becomes an object. The error text of any other kind is
  // not written.
  if (kind == Kind::Failed) {
    out = "{\"Failed\":";
    core::json::write_string(out, error);
    out.push_back('}');
  } else {
    core::json::write_string(out, text());
  }
  return out;
}

Result<SagaStepStatus, core::json::Error> read_saga_step_status(std::string_view json_text) {
  core::json::Reader r(json_text);
  // Hands out the error held by the reader, so each path must have recorded one, through a fail
  // call or a failed parse, before calling this.
  auto fail = [&r]() { return unexpected(r.take_error()); };
  const int c = r.peek();
  if (c < 0) {
    r.fail_peek(core::json::msg::kEofValue);
    return fail();
  }
  SagaStepStatus out;
  if (c == '"') {
    r.bump();
    std::string_view name;
    if (!r.parse_string(name)) return fail();
    auto kind = saga_kind(name);
    if (!kind) {
      r.fail_here(fmt::format("unknown variant `{}`, expected {}", name, expected_variants(kSaga)));
      return fail();
    }
    // A bare "Failed" is refused because it lacks the error text, which only the object form can
    // carry.
    if (*kind == SagaStepStatus::Kind::Failed) {
      r.fail_here("invalid type: unit variant, expected newtype variant");
      return fail();
    }
    out.kind = *kind;
  } else if (c == '{') {
    r.bump();
    const int k = r.peek();
    if (k < 0) {
      r.fail_peek(core::json::msg::kEofObject);
      return fail();
    }
    if (k != '"') {
      // An object needs its one key: {} is reported as a missing value, and a key that does not
      // start with a quote as a non-string key.
      r.fail_peek(k == '}' ? core::json::msg::kExpectedValue : core::json::msg::kKeyMustBeString);
      return fail();
    }
    r.bump();
    std::string_view key_view;
    if (!r.parse_string(key_view)) return fail();
    const std::string key(key_view);
    auto kind = saga_kind(key);
    if (!kind) {
      r.fail_here(fmt::format("unknown variant `{}`, expected {}", key, expected_variants(kSaga)));
      return fail();
    }
    if (!r.map_colon()) return fail();
    out.kind = *kind;
    if (*kind == SagaStepStatus::Kind::Failed) {
      const int v = r.peek();
      // The error must be a JSON string, so {"Failed":null} is refused. An empty string is
      // accepted.
      if (v != '"') {
        if (v < 0) {
          r.fail_peek(core::json::msg::kEofValue);
        } else {
          r.invalid_type("a string");
        }
        return fail();
      }
      r.bump();
      std::string_view text;
      if (!r.parse_string(text)) return fail();
      out.error.assign(text);
    } else {
      // The other kinds accept only null here. The n is consumed by the bump and the remaining
      // "ull" is then matched, so {"Pending":1} fails at this check and {"Pending":nul} at the
      // next.
      if (r.peek() != 'n') {
        r.invalid_type("unit");
        return fail();
      }
      r.bump();
      if (!r.parse_ident("ull")) return fail();
    }
    const int end = r.peek();
    // Exactly one member is allowed: in {"Pending":null,"Failed":"x"} parsing stops at the comma
    // with the trailing-characters error.
    if (end != '}') {
      r.fail_peek(end < 0 ? core::json::msg::kEofObject : core::json::msg::kTrailingCharacters);
      return fail();
    }
    r.bump();
  } else {
    r.fail_peek(core::json::msg::kExpectedValue);
    return fail();
  }
  // Refuses input that goes on after the complete value, such as a second string.
  if (!r.finish()) return fail();
  return out;
}

SchemaError schema_error_from(std::string creation_error_text) { return SchemaError{std::move(creation_error_text)}; }

}  // namespace verided::infra
