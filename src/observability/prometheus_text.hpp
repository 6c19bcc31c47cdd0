// Pieces of the Prometheus text exposition format shared by every metrics renderer:
// the float form of sample values, metric and label name sanitising, and escaping of
// label values and help texts. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace verided::observability::prom {

// Appends a float the way sample values are written: plain decimal with the fewest
// digits that read back to the same value and never an exponent (0, 3, 1.5, 0.001234),
// and "NaN", "+Inf", "-Inf" for the non-finite values.
void append_float(std::string& out, double value);
std::string float_text(double value);

// Appends `name` with every character that may not appear in a metric name
// ([a-zA-Z_:][a-zA-Z0-9_:]*) replaced by "_".
void append_metric_name(std::string& out, std::string_view name);

// Appends `name` with every character that may not appear in a label name
// ([a-zA-Z_][a-zA-Z0-9_]*) replaced by "_".
void append_label_name(std::string& out, std::string_view name);

// Appends a label value with backslash, double quote and line feed escaped.
void append_label_value(std::string& out, std::string_view value);

// Appends a help text with backslash and line feed escaped.
void append_help_text(std::string& out, std::string_view text);

}  // namespace verided::observability::prom
