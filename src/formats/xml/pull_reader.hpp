// PullReader: a streaming XML reader that reports a document as events (start tags with
// their namespace declarations and attributes, end tags, text, CDATA,
// comments, processing instructions and the document type declaration) for callers that
// build trees of their own (namespace declarations first, then attributes). The document is read as UTF-8 whatever its declaration says, and refused unless it is UTF-8;
// no DTD is loaded, no entity is expanded beyond the predefined ones and character
// references, and nothing is fetched. A document type declaration is found by a scan of the
// prolog before the parser sees a byte, so its internal subset is never processed: the
// event is reported and reading ends there. One reader per document, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace verided::formats::xml {

enum class PullEvent : std::uint8_t {
  StartElement,  // is_empty_element() tells a self-closing tag
  EndElement,
  Text,  // character data, references already replaced by their characters
  CData,
  Comment,
  ProcessingInstruction,
  DocumentType,  // the last event: nothing after it is read
  End,
};

struct PullAttribute {
  std::string qualified_name;  // "xmlns", "xmlns:p", "p:name" or "name"
  std::string value;           // normalised as for CDATA attributes, references replaced
};

class PullReader {
 public:
  explicit PullReader(std::string_view document);
  ~PullReader();
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

  // The next event, or the reader's description of why the document is not well-formed
  // ("Opening and ending tag mismatch: a line 1 and b"). Undeclared namespace prefixes are
  // not errors here: resolving prefixes is the caller's. After End or DocumentType every
  // call gives End again.
  Result<PullEvent, std::string> next();

  // Of the current event: the qualified name of an element or the target of a processing
  // instruction; the characters of text, CDATA and comments.
  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  bool is_empty_element() const { return empty_; }
  // Of a start tag: its namespace declarations, then its attributes, each in the order of
  // the tag.
  const std::vector<PullAttribute>& attributes() const { return attributes_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string name_;
  std::string value_;
  bool empty_ = false;
  std::vector<PullAttribute> attributes_;
};

// Whether a document type declaration stands in the prolog (before the first element),
// found without parsing anything.
bool prolog_has_doctype(std::string_view document);

}  // namespace verided::formats::xml
