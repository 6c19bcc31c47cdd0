// One YAML document as a flat list of nodes in document order, built from libyaml's
// events: scalars with their text, style and tag, sequences and mappings with the index
// just past their last descendant, aliases pointing back at their anchored node, and the
// position of every node. A syntax error stops the list where it happened; the error is
// kept for the reader that runs into the missing nodes. Immutable once parsed; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verided::zarn::yaml {

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias, Void };
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Mark {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1
  bool at_start = false;   // the very start of the document
};

struct Node {
  NodeKind kind = NodeKind::Void;
  ScalarStyle style = ScalarStyle::Plain;
  std::string text;  // scalar text, after quoting and escapes are resolved
  std::string tag;   // as written, with a resolved handle ("!x", "tag:yaml.org,2002:int")
  std::size_t end = 0;     // index just past the node and its descendants
  std::size_t target = 0;  // alias: index of the anchored node
  bool complete = true;    // false for a collection the text broke off inside
  Mark mark;
};

struct Document {
  std::vector<Node> nodes;  // nodes[0] is the root (a Void node for an empty document)
  std::optional<std::string> parse_error;  // rendered with its position
  bool more_documents = false;             // a second document follows the first
};

// Parses the first document of `text`, noting whether another one follows.
Document parse_document(std::string_view text);

}  // namespace verided::zarn::yaml
