// The order-keeping TOML writer: a root table of strings, integers and string arrays,
// followed by sub-tables of the same, whose keys come out in the order they were put (the
// document writer of toml_text.hpp writes a map's keys sorted). Manifests and other
// documents a person reads and edits are written with it. Single-threaded value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verided::formats::toml {

class OrderedTomlTable {
 public:
  struct StringList {
    std::vector<std::string> items;
  };
  using Scalar = std::variant<std::string, std::int64_t, StringList>;

  void put(std::string key, Scalar value);
  // A sub-table, written as `[key]` after every plain key of this table.
  void put_table(std::string key, OrderedTomlTable table);

  // The document: plain keys in order, then each sub-table under its header; every line
  // ends with a line break.
  std::string render() const;

 private:
  void render_into(std::string& out, const std::string& path) const;

  std::vector<std::pair<std::string, Scalar>> entries_;
  std::vector<std::pair<std::string, OrderedTomlTable>> tables_;
};

// A TOML basic string, quotes included, with every control character escaped.
void append_toml_string(std::string& out, std::string_view text);

// A key as it stands when bare (letters, digits, "_" and "-"), else as a basic string.
void append_toml_key(std::string& out, std::string_view key);

}  // namespace verided::formats::toml
