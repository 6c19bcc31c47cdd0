// A small writer of compact JSON objects in a fixed key order, for the provenance reports:
// keys are written as given, values through the core JSON writer. Not thread-safe; one
// writer per output string.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"

namespace verided::vantor::rag_provenance::json_out {

class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void text(std::string_view key, std::string_view value) {
    this->key(key);
    core::json::write_string(out_, value);
  }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) return text(key, *value);
    this->key(key);
    out_ += "null";
  }
  void count(std::string_view key, std::uint64_t value) {
    this->key(key);
    core::json::write_unsigned(out_, value);
  }
  void boolean(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
  }
  // A finite number, or null when absent or not finite.
  void optional_number(std::string_view key, std::optional<double> value);
  // A nested record written by its `write_json(out, record)`.
  template <class T>
  void record(std::string_view key, const T& value) {
    this->key(key);
    write_json(out_, value);
  }
  // An array of records, each written by its `write_json(out, record)`.
  template <class T>
  void list(std::string_view key, const std::vector<T>& items) {
    this->key(key);
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      write_json(out_, items[i]);
    }
    out_ += ']';
  }

 private:
  void key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    core::json::write_string(out_, key);
    out_ += ':';
  }
  std::string& out_;
  bool first_ = true;
};

inline void Object::optional_number(std::string_view key, std::optional<double> value) {
  this->key(key);
  if (value && std::isfinite(*value)) core::json::write_float(out_, *value);
  else out_ += "null";
}

// A whole record as one JSON text, written by its `write_json(out, record)`.
template <class T>
std::string text_of(const T& record) {
  std::string out;
  write_json(out, record);
  return out;
}

}  // namespace verided::vantor::rag_provenance::json_out
