// Value is one statement argument (null, bool, i16, i32, i64, f32, f64, text, bytes, or a
// NULL of a given kind, which binds with that type where the backend has types); Query is
// a statement text with `$1`..`$n` placeholders and its arguments. Arguments are always
// bound to the statement, never spliced into its text; `$n` may appear several times and
// in any order. Plain values, safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verided::sql {

using Bytes = std::vector<std::uint8_t>;

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// The type a NULL argument is sent with.
enum class NullKind { Bool, SmallInt, Int, BigInt, Real, Double, Text, Bytes };

struct TypedNull {
  NullKind kind = NullKind::Text;
  friend bool operator==(TypedNull, TypedNull) = default;
};

// SMALLINT (std::int16_t), REAL (float) and TypedNull come after the first kinds so
// that the indices of those stay as they were.
using Value = std::variant<Null, bool, std::int32_t, std::int64_t, double, std::string, Bytes,
                           std::int16_t, float, TypedNull>;

class Query {
 public:
  explicit Query(std::string sql) : sql_(std::move(sql)) {}

  Query& bind(Value v) & {
    add(std::move(v));
    return *this;
  }
  Query&& bind(Value v) && {
    add(std::move(v));
    return std::move(*this);
  }
  Query& bind(std::string text) & { return bind(Value(std::move(text))); }
  Query&& bind(std::string text) && { return std::move(*this).bind(Value(std::move(text))); }
  Query& bind(const char* text) & { return bind(Value(std::string(text))); }
  Query&& bind(const char* text) && { return std::move(*this).bind(Value(std::string(text))); }
  Query& bind(std::string_view text) & { return bind(Value(std::string(text))); }
  Query&& bind(std::string_view text) && {
    return std::move(*this).bind(Value(std::string(text)));
  }
  // An absent optional binds NULL.
  template <class T>
  Query& bind(const std::optional<T>& v) & {
    return v ? bind(*v) : bind(Value(Null{}));
  }
  template <class T>
  Query&& bind(const std::optional<T>& v) && {
    return v ? std::move(*this).bind(*v) : std::move(*this).bind(Value(Null{}));
  }

  const std::string& sql() const { return sql_; }
  std::string& sql() { return sql_; }
  const std::vector<Value>& params() const { return params_; }
  std::vector<Value>& params() { return params_; }

 private:
  // Statements mostly take a handful of arguments: the first one makes room for several, so
  // that binding them one by one does not grow the vector (and move what it holds) each time.
  static constexpr std::size_t kFirstRoom = 8;
  void add(Value&& v) {
    if (params_.capacity() == 0) params_.reserve(kFirstRoom);
    params_.push_back(std::move(v));
  }

  std::string sql_;
  std::vector<Value> params_;
};

inline Query query(std::string sql) { return Query(std::move(sql)); }

// Result of a statement run for its effect.
struct ExecResult {
  std::uint64_t rows_affected = 0;
};

}  // namespace verided::sql
