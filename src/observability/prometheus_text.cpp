#include "observability/prometheus_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace verided::observability::prom {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The exposition format's own float form: the shortest positional decimal that reads
// back to the same value (as core's display form, which this component sits below),
// with Prometheus' spellings of the non-finite values.
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Fixed notation without a precision is the shortest form that round-trips; the
  // longest finite double written this way (-DBL_MAX) takes 310 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return;  // cannot happen with this buffer size
  out.append(buf, end);
}

std::string float_text(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

void append_metric_name(std::string& out, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = ascii_alpha(c) || c == '_' || c == ':' || (i > 0 && ascii_digit(c));
    out += ok ? c : '_';
  }
}

void append_label_name(std::string& out, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = ascii_alpha(c) || c == '_' || (i > 0 && ascii_digit(c));
    out += ok ? c : '_';
  }
}

void append_label_value(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

void append_help_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

}  // namespace verided::observability::prom
