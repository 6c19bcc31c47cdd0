/*
 * Turns YAML text into the flat node list by pulling libyaml events one at a time. A scalar, an
 * alias or the start of a collection appends one node; the end of a collection appends nothing and
 * instead writes the end index of the innermost open one. The loop stops at the end of the stream,
 * at a second document or at the first error, and what was gathered until then is returned with
 * the error text beside it. A Builder serves one run, because the run moves its document out.
 */
#include "zarn/yaml_document.hpp"

#include <yaml.h>

#include <fmt/format.h>

#include <map>

namespace verided::zarn::yaml {

namespace {

// libyaml counts lines and columns from 0, so both are raised by one. A node at index 0 is marked
// at_start, which makes the reader leave the position out of its error messages.
Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1, m.index == 0}; }

std::string mark_text(const yaml_mark_t& m) { return fmt::format("line {} column {}", m.line + 1, m.column + 1); }

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
  }
}

std::string as_text(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

class Builder {
 public:
  explicit Builder(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml keeps a pointer to this text instead of copying it, so the text must stay alive
    // until the run has ended.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Typical documents hold a node per eight to twelve bytes; reserving spares the
    // reallocations of a growing list.
    doc_.nodes.reserve(text.size() / 10 + 16);
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  // A copy would share the parser's buffers, and both destructors would free them.
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Document run() {
    bool in_document = false;
    bool document_done = false;
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) {
        fail_with_parser_error();
        break;
      }
      const yaml_event_type_t type = event.type;
      if (type == YAML_STREAM_END_EVENT) {
        yaml_event_delete(&event);
        break;
      }
      if (type == YAML_DOCUMENT_START_EVENT) {
        // The second document is noted but not read, so its contents add no nodes.
        if (document_done) {
          doc_.more_documents = true;
          yaml_event_delete(&event);
          break;
        }
        in_document = true;
      } else if (type == YAML_DOCUMENT_END_EVENT) {
        in_document = false;
        document_done = true;
      } else if (in_document) {
        // take() copies what it needs out of the event, so the event can be freed before the
        // result is looked at.
        const bool ok = take(event);
        yaml_event_delete(&event);
        if (!ok) break;
        continue;
      }
      yaml_event_delete(&event);
    }
    close_open_collections();
    // Reached when no node was produced, as for empty text. One Void root is added so that
    // nodes[0] exists even then.
    if (doc_.nodes.empty()) {
      Node root;
      root.kind = NodeKind::Void;
      root.end = 1;
      root.mark.at_start = true;
      root.complete = !doc_.parse_error;
      doc_.nodes.push_back(std::move(root));
    }
    return std::move(doc_);
  }

 private:
  bool take(const yaml_event_t& event) {
    // The index this node will have once pushed. The end of index + 1 is final for scalars and
    // aliases; a collection gets its real end later.
    const std::size_t index = doc_.nodes.size();
    Node node;
    node.mark = mark_of(event.start_mark);
    node.end = index + 1;
    const yaml_char_t* anchor = nullptr;
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        node.kind = NodeKind::Scalar;
        node.style = style_of(event.data.scalar.style);
        // The length is passed because a double-quoted scalar may contain a zero byte.
        node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        node.tag = as_text(event.data.scalar.tag);
        anchor = event.data.scalar.anchor;
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        node.kind = event.type == YAML_SEQUENCE_START_EVENT ? NodeKind::Sequence : NodeKind::Mapping;
        node.tag = as_text(event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.tag
                                                                  : event.data.mapping_start.tag);
        anchor = event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor
                                                         : event.data.mapping_start.anchor;
        open_.push_back(index);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!open_.empty()) {
          // For "{a: [1, 2]}" the mapping is node 0, "a" 1, the sequence 2 and the numbers 3 and
          // 4; both collections end at 5.
          doc_.nodes[open_.back()].end = index;
          open_.pop_back();
        }
        return true;
      case YAML_ALIAS_EVENT: {
        const std::string name = as_text(event.data.alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end()) {
          doc_.parse_error = fmt::format("unknown anchor at {}", mark_text(event.start_mark));
          return false;
        }
        node.kind = NodeKind::Alias;
        node.target = found->second;
        break;
      }
      default:
        return true;
    }
    // Registered when a collection starts, so an alias inside it may point back at its own
    // ancestor; the reader's nesting budget ends such a loop. A repeated anchor name replaces the
    // earlier one for later aliases only. Aliases carry no anchor, so a target is never itself an
    // alias.
    if (anchor != nullptr) anchors_.insert_or_assign(as_text(anchor), index);
    doc_.nodes.push_back(std::move(node));
    return true;
  }

  void fail_with_parser_error() {
    std::string message = parser_.problem ? parser_.problem : "unknown YAML error";
    message += fmt::format(" at {}", mark_text(parser_.problem_mark));
    if (parser_.context) message += fmt::format(", {} at {}", parser_.context, mark_text(parser_.context_mark));
    doc_.parse_error = std::move(message);
  }

  // Collections the text broke off inside end where the nodes end; readers that reach that
  // end report the parse error.
  void close_open_collections() {
    for (std::size_t index : open_) {
      doc_.nodes[index].end = doc_.nodes.size();
      doc_.nodes[index].complete = false;
    }
    open_.clear();
  }

  yaml_parser_t parser_;
  Document doc_;
  // Collections still open, innermost last, held as indices because the node list may move when it
  // grows.
  std::vector<std::size_t> open_;
  std::map<std::string, std::size_t> anchors_;
};

}  // namespace

Document parse_document(std::string_view text) { return Builder(text).run(); }

}  // namespace verided::zarn::yaml
