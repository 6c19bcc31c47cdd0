// The YAML check on libyaml's event parser. The document is read as the generic JSON
// value it would become, without building it: one document, mapping keys that are
// scalars, anchors that exist, nesting within 128 levels, and aliases that together
// expand to at most a million nodes (so that a few lines of nested aliases cannot stand
// for billions of nodes).
#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nodes/code/validation.hpp"

namespace verided::nodes::code::validation {

namespace {

constexpr std::size_t kMaxYamlDepth = 128;
constexpr std::uint64_t kMaxAliasExpansion = 1'000'000;

// One open collection: a mapping expects a key at even positions.
struct Collection {
  bool mapping;
  std::uint64_t entries = 0;
  std::uint64_t nodes_before;  // the node count when it opened (for its anchor's size)
  std::string anchor;
};

class YamlScan {
 public:
  explicit YamlScan(std::string_view code) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(code.data()), code.size());
  }
  ~YamlScan() { yaml_parser_delete(&parser_); }
  YamlScan(const YamlScan&) = delete;
  YamlScan& operator=(const YamlScan&) = delete;

  // The fault's message, or empty when the text is one valid document.
  std::string run() {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return parser_error();
      std::string fault = take(event);
      const bool end = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      if (!fault.empty()) return fault;
      if (end) break;
    }
    if (documents_ == 0) return "EOF while parsing a value";
    return {};
  }

 private:
  static std::string mark_text(const yaml_mark_t& mark) {
    return fmt::format("line {} column {}", mark.line + 1, mark.column + 1);
  }

  std::string parser_error() const {
    std::string text = parser_.problem != nullptr ? parser_.problem : "unknown YAML error";
    text += fmt::format(" at {}", mark_text(parser_.problem_mark));
    if (parser_.context != nullptr) text += fmt::format(", {} at {}", parser_.context, mark_text(parser_.context_mark));
    return text;
  }

  // A node begins: a key position takes only a scalar.
  std::string node_starts(const yaml_event_t& event, bool collection) {
    if (!stack_.empty()) {
      Collection& parent = stack_.back();
      if (parent.mapping && parent.entries % 2 == 0 && collection)
        return fmt::format("invalid type: {}, expected a string at {}",
                           event.type == YAML_MAPPING_START_EVENT ? "map" : "sequence",
                           mark_text(event.start_mark));
      ++parent.entries;
    }
    ++nodes_;
    return {};
  }

  void remember(const yaml_char_t* anchor, std::uint64_t size) {
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = size;
  }

  std::string take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1)
          return "deserializing from YAML containing more than one document is not supported";
        return {};
      case YAML_SCALAR_EVENT: {
        if (std::string fault = node_starts(event, false); !fault.empty()) return fault;
        remember(event.data.scalar.anchor, 1);
        return {};
      }
      case YAML_ALIAS_EVENT: {
        const auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (found == anchors_.end()) return fmt::format("unknown anchor at {}", mark_text(event.start_mark));
        if (!stack_.empty()) ++stack_.back().entries;
        expanded_ = std::min(kMaxAliasExpansion + 1, expanded_ + found->second);
        nodes_ = std::min(kMaxAliasExpansion * 2, nodes_ + found->second);
        if (expanded_ > kMaxAliasExpansion) return "repetition limit exceeded";
        return {};
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (std::string fault = node_starts(event, true); !fault.empty()) return fault;
        if (stack_.size() >= kMaxYamlDepth) return "recursion limit exceeded";
        const yaml_char_t* anchor = event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor
                                                                            : event.data.mapping_start.anchor;
        stack_.push_back({event.type == YAML_MAPPING_START_EVENT, 0, nodes_ - 1,
                          anchor != nullptr ? reinterpret_cast<const char*>(anchor) : ""});
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        const Collection closed = std::move(stack_.back());
        stack_.pop_back();
        if (!closed.anchor.empty()) anchors_[closed.anchor] = nodes_ - closed.nodes_before;
        return {};
      }
      default:
        return {};
    }
  }

  yaml_parser_t parser_;
  std::vector<Collection> stack_;
  std::map<std::string, std::uint64_t> anchors_;
  std::uint64_t nodes_ = 0;
  std::uint64_t expanded_ = 0;
  int documents_ = 0;
};

}  // namespace

ValidationResult check_yaml(std::string_view code) {
  YamlScan scan(code);
  const std::string fault = scan.run();
  if (fault.empty()) return {};
  ValidationResult result;
  result.valid = false;
  result.errors.push_back(diagnostic(1, 1, fault));
  return result;
}

}  // namespace verided::nodes::code::validation
