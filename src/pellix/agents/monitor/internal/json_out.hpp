// Writing one JSON object member by member in the order the caller gives, for the monitor's
// wire forms whose member order is fixed (a core JSON object always sorts its keys).
// Header-only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"

namespace verided::pellix::agents::monitor_internal {

class JsonOut {
 public:
  // Opens the object at the end of `out`.
  explicit JsonOut(std::string& out) : out_(out) { out_ += '{'; }

  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    core::json::write_string(out_, name);
    out_ += ':';
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    core::json::write_string(out_, value);
  }
  void unsigned_number(std::string_view name, std::uint64_t value) {
    key(name);
    core::json::write_unsigned(out_, value);
  }
  // Non-finite values are written as null.
  void float_number(std::string_view name, double value) {
    key(name);
    core::json::write_float(out_, value);
  }
  void close() { out_ += '}'; }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace verided::pellix::agents::monitor_internal
