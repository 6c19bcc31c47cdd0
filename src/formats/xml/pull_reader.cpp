/*
 * Turns the nodes that libxml2's text reader yields into events, one per call of next(), each with
 * its name, value and attributes copied into the PullReader. The constructor runs the checks that
 * must come before parsing and only records their outcome in Impl; next() reports it. Parser
 * errors arrive by a callback that fills Impl::error during a libxml2 call, so next() tests that
 * field after reading. Once done is set, the parser is not called again.
 */
#include "formats/xml/pull_reader.hpp"

#include <climits>
#include <optional>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "core/utf8.hpp"

namespace verided::formats::xml {

namespace {

// A null pointer becomes an empty view. The view borrows libxml2's memory, so callers copy it
// before the reader moves on.
std::string_view pull_chars(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

bool is_prolog_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Without entity substitution libxml2 keeps each '&' of an attribute value as "&#38;", and
// decodes it again for ordinary attributes only: a namespace declaration's value comes back
// with it. Every '&' of the value is so written, so the text holds no other '&'.
std::string namespace_uri(std::string_view raw) {
  constexpr std::string_view kAmp = "&#38;";
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    // One pass, and decoded output is not looked at again: "a&#38;b" gives "a&b", while
    // "&#38;#38;" gives "&#38;" and not "&".
    if (raw.substr(i).starts_with(kAmp)) {
      out += '&';
      i += kAmp.size();
    } else {
      out += raw[i++];
    }
  }
  return out;
}

// Keeps the first error of the document. Namespace errors (an undeclared prefix) are left
// to the caller, which resolves prefixes itself.
void keep_first_pull_error(void* context, xmlErrorPtr error) {
  auto* kept = static_cast<std::optional<std::string>*>(context);
  if (kept->has_value() || error == nullptr || error->level < XML_ERR_ERROR) return;
  // Returning before the slot is filled matters: next() fails on any kept error, and a kept one
  // would also shut out a later real fault.
  if (error->domain == XML_FROM_NAMESPACE) return;
  std::string message = error->message != nullptr ? error->message : "malformed document";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (error->line > 0) message += fmt::format(" at line {}", error->line);
  kept->emplace(std::move(message));
}

}  // namespace

// Steps over white space, processing instructions (the XML declaration among them) and comments;
// the first other thing decides the answer. An unterminated instruction or comment gives false,
// which leaves the fault for the parser to describe.
bool prolog_has_doctype(std::string_view d) {
  std::size_t i = d.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < d.size()) {
    if (is_prolog_space(d[i])) {
      ++i;
    } else if (d.substr(i).starts_with("<?")) {
      // The search starts after the opener, so the '?' of "<?>" is not taken for the start of its
      // own end.
      const std::size_t end = d.find("?>", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (d.substr(i).starts_with("<!--")) {
      const std::size_t end = d.find("-->", i + 4);
      if (end == std::string_view::npos) return false;
      i = end + 3;
    } else {
      return d.substr(i).starts_with("<!DOCTYPE");
    }
  }
  return false;
}

struct PullReader::Impl {
  struct Free {
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
  };
  std::unique_ptr<xmlTextReader, Free> reader;
  // The error callback holds this field's address; Impl lives on the heap, so the address stays
  // put.
  std::optional<std::string> error;
  bool doctype = false;
  bool done = false;
  bool too_large = false;
  std::optional<std::string> not_utf8;
};

PullReader::PullReader(std::string_view document) : impl_(std::make_unique<Impl>()) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  // This check comes first, so a document with a DOCTYPE gives DocumentType even when it is also
  // too large or not UTF-8.
  if (prolog_has_doctype(document)) {
    impl_->doctype = true;
    return;
  }
  // The size is passed to libxml2 as an int, and a larger one would not survive the cast.
  if (document.size() > static_cast<std::size_t>(INT_MAX)) {
    impl_->too_large = true;
    return;
  }
  // libxml2 lets some ill-formed sequences (overlong forms among them) through into text and
  // attribute values, so the bytes are checked here, whole, before it sees them.
  if (auto bad = core::utf8::error_text(document)) {
    impl_->not_utf8 = "document is not UTF-8: " + *bad;
    return;
  }
  // UTF-8 whatever the declaration says; no DTD, no network, no entity substitution.
  impl_->reader.reset(xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
  if (impl_->reader) xmlTextReaderSetStructuredErrorHandler(impl_->reader.get(), keep_first_pull_error, &impl_->error);
}

PullReader::~PullReader() = default;

Result<PullEvent, std::string> PullReader::next() {
  Impl& s = *impl_;
  if (s.done) return PullEvent::End;
  if (s.doctype) {
    s.done = true;
    return PullEvent::DocumentType;
  }
  // These failures do not set done, so each further call returns the same error instead of End.
  if (s.too_large) return std::unexpected(std::string("document larger than the reader accepts"));
  if (s.not_utf8) return std::unexpected(*s.not_utf8);
  if (!s.reader) return std::unexpected(std::string("cannot start the XML reader"));
  name_.clear();
  value_.clear();
  attributes_.clear();
  empty_ = false;
  xmlTextReaderPtr r = s.reader.get();
  for (;;) {
    const int status = xmlTextReaderRead(r);
    // Tested before the status, so the parser's own description wins over the general message
    // below.
    if (s.error) return std::unexpected(*s.error);
    if (status < 0) return std::unexpected(std::string("malformed document"));
    if (status == 0) {
      s.done = true;
      return PullEvent::End;
    }
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT: {
        name_ = pull_chars(xmlTextReaderConstName(r));
        // Read while the reader still stands on the element, since on an attribute libxml2 answers
        // 0. A self-closing tag gets no EndElement event.
        empty_ = xmlTextReaderIsEmptyElement(r) == 1;
        while (xmlTextReaderMoveToNextAttribute(r) == 1) {
          const std::string_view value = pull_chars(xmlTextReaderConstValue(r));
          attributes_.push_back(PullAttribute{std::string(pull_chars(xmlTextReaderConstName(r))),
                                              xmlTextReaderIsNamespaceDecl(r) == 1 ? namespace_uri(value)
                                                                                  : std::string(value)});
        }
        // Moving through the attributes left the reader on the last of them; this puts it back on
        // their element.
        xmlTextReaderMoveToElement(r);
        if (s.error) return std::unexpected(*s.error);
        return PullEvent::StartElement;
      }
      case XML_READER_TYPE_END_ELEMENT:
        name_ = pull_chars(xmlTextReaderConstName(r));
        return PullEvent::EndElement;
      case XML_READER_TYPE_TEXT:
      // White space between elements is reported as Text too, so callers see indentation.
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        value_ = pull_chars(xmlTextReaderConstValue(r));
        return PullEvent::Text;
      case XML_READER_TYPE_CDATA:
        value_ = pull_chars(xmlTextReaderConstValue(r));
        return PullEvent::CData;
      case XML_READER_TYPE_COMMENT:
        value_ = pull_chars(xmlTextReaderConstValue(r));
        return PullEvent::Comment;
      case XML_READER_TYPE_PROCESSING_INSTRUCTION:
        name_ = pull_chars(xmlTextReaderConstName(r));
        value_ = pull_chars(xmlTextReaderConstValue(r));
        return PullEvent::ProcessingInstruction;
      case XML_READER_TYPE_DOCUMENT_TYPE:
        s.done = true;
        return PullEvent::DocumentType;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        // Only declared entities stay references, and a document here declares none.
        return std::unexpected(fmt::format("Entity '{}' not defined", pull_chars(xmlTextReaderConstName(r))));
      // Other node types give no event; the loop reads the next node.
      default:
        break;
    }
  }
}

}  // namespace verided::formats::xml
