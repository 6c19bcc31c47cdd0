// Reading one YAML text as a governance record in tests: the outcome as "ok" or the reader's
// message, the record itself, and a table of texts with their outcomes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarn/yaml_reader.hpp"

namespace verided::zarn::yaml::testing {

using Cases = std::vector<std::pair<std::string, std::string>>;

template <class T>
std::string outcome(std::string_view text) {
  const Document doc = parse_document(text);
  auto read = read_document<T>(doc);
  return read ? std::string("ok") : read.error().message;
}

template <class T>
T read_ok(std::string_view text) {
  const Document doc = parse_document(text);
  auto read = read_document<T>(doc);
  EXPECT_TRUE(read) << text << " -> " << (read ? "" : read.error().message);
  return read ? *read : T{};
}

template <class T>
void expect_outcomes(const Cases& cases) {
  for (const auto& [text, message] : cases) EXPECT_EQ(outcome<T>(text), message) << text;
}

// `text` with the first `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace verided::zarn::yaml::testing
