/*
 * Turns an XML document into a tree of plain values and writes an element of it back out in
 * exclusive canonical form, the bytes a signature digest is taken over. parse_xml_tree feeds the
 * pull reader's events to a builder that keeps a stack of open elements and hands each finished
 * one to its parent. Every element carries its full list of in-scope namespace bindings, so
 * lookups and canonicalization need no link back to the parent. The canonicalizer recurses
 * downwards, passing along which declarations the output ancestors have already written.
 */
#include "enterprise/saml_verify/xml_tree.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "formats/xml/pull_reader.hpp"
#include "formats/xml/xml_escape.hpp"
#include "formats/xml/xml_space.hpp"

namespace verided::enterprise::saml_verify {

namespace {

constexpr std::string_view kExcC14nNs = "http://www.w3.org/2001/10/xml-exc-c14n#";

XmlTreeError malformed(std::string text) { return {XmlTreeError::Kind::Malformed, std::move(text)}; }

// "p:name" to ("p", "name"); no colon, no prefix.
std::pair<std::optional<std::string>, std::string> split_qname(std::string_view qname) {
  // Splits at the first colon only: "a:b:c" gives prefix "a" and local name "b:c". Without a colon
  // the prefix is nullopt rather than an empty string, because nullopt is the key of the default
  // namespace in the bindings.
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {std::nullopt, std::string(qname)};
  return {std::string(qname.substr(0, colon)), std::string(qname.substr(colon + 1))};
}

// Namespace declarations go into the bindings and not into the attributes. The canonicalizer
// writes declarations from the bindings alone, so one left among the attributes would be written
// regardless of whether it is needed.
XmlElement element_from_tag(const formats::xml::PullReader& reader, const XmlElement* parent) {
  XmlElement e;
  auto [prefix, local] = split_qname(reader.name());
  e.prefix = std::move(prefix);
  e.local_name = std::move(local);
  // The inherited bindings must go in before the loop appends this tag's own, since resolve
  // searches from the end and the later entry wins.
  if (parent != nullptr) e.bindings = parent->bindings;
  for (const auto& a : reader.attributes()) {
    if (a.qualified_name == "xmlns") {
      e.bindings.emplace_back(std::nullopt, a.value);
    } else if (a.qualified_name.starts_with("xmlns:")) {
      e.bindings.emplace_back(a.qualified_name.substr(6), a.value);
    } else {
      auto [aprefix, alocal] = split_qname(a.qualified_name);
      e.attributes.push_back(XmlAttribute{std::move(alocal), std::move(aprefix), a.value});
    }
  }
  return e;
}

// Builds the tree from the reader's events.
class TreeBuilder {
 public:
  Result<void, XmlTreeError> start(const formats::xml::PullReader& reader) {
    // The pointer to the parent is used only within this call, before push_back can move the
    // stack's storage. The new element keeps copies of the bindings, not the pointer.
    XmlElement e = element_from_tag(reader, open_.empty() ? nullptr : &open_.back());
    if (reader.is_empty_element()) {
      place(std::move(e));
      return {};
    }
    // The hundred-and-first simultaneously open element is refused. An empty element was placed
    // above without being pushed, so it can still sit under the hundredth open one.
    if (open_.size() >= kMaxOpenElements)
      return std::unexpected(XmlTreeError{XmlTreeError::Kind::TooDeep,
                                          fmt::format("element nesting exceeds depth {}", kMaxOpenElements)});
    open_.push_back(std::move(e));
    return {};
  }

  Result<void, XmlTreeError> end() {
    if (open_.empty()) return std::unexpected(malformed("unbalanced end tag"));
    // The element leaves the stack before place runs, so that the top of the stack is then its
    // parent, or the stack is empty and it is the root.
    XmlElement e = std::move(open_.back());
    open_.pop_back();
    place(std::move(e));
    return {};
  }

  void text(std::string_view chars) {
    if (!open_.empty()) open_.back().children.emplace_back(std::string(chars));
  }

  // Outside the root element a processing instruction is no part of any subtree the
  // verifier canonicalizes.
  void processing_instruction(std::string_view target, std::string_view data) {
    if (!open_.empty())
      open_.back().children.emplace_back(XmlProcessingInstruction{std::string(target), std::string(data)});
  }

  Result<XmlElement, XmlTreeError> finish() {
    // The root is stored only when a top-level element is complete, so input that ends inside its
    // first element has no root either.
    if (!root_) return std::unexpected(malformed("no root element"));
    return std::move(*root_);
  }

 private:
  void place(XmlElement e) {
    if (open_.empty()) {
      root_ = std::move(e);  // a later top-level element replaces an earlier one
    } else {
      open_.back().children.emplace_back(std::move(e));
    }
  }

  std::vector<XmlElement> open_;
  std::optional<XmlElement> root_;
};

// ---- canonicalization ----

using Candidate = std::optional<std::string>;  // nullopt: the default namespace

// Keeps each prefix once; declaring the same prefix twice in one tag would not be well-formed XML.
void add_candidate(std::vector<Candidate>& out, Candidate c) {
  if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
}

constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// The "xml" prefix is bound by definition and never declared in a canonical form.
bool is_xml_prefix(const Candidate& c) { return c && *c == kXmlPrefix; }

// Searches from the end, so if a caller's list names a prefix twice, the later entry counts.
const NamespaceBinding* rendered_entry(const std::vector<NamespaceBinding>& r, const Candidate& prefix) {
  for (auto it = r.rbegin(); it != r.rend(); ++it)
    if (it->first == prefix) return &*it;
  return nullptr;
}

// A prefix is declared when it has a namespace and the output ancestors have not written that same
// binding. The default namespace has one more case: under a written xmlns="urn:a", an element in
// no namespace must write xmlns="" to undo it, while with nothing written above, an empty one is
// left out.
bool should_render(const std::vector<NamespaceBinding>& r, const Candidate& prefix, std::string_view uri) {
  const NamespaceBinding* have = rendered_entry(r, prefix);
  if (prefix) return !uri.empty() && (have == nullptr || have->second != uri);
  if (have != nullptr) return have->second != uri;
  return !uri.empty();
}

std::string qualified(const std::optional<std::string>& prefix, const std::string& local) {
  return prefix ? *prefix + ":" + local : local;
}

void canonicalize_into(std::string& out, const XmlElement& e, const std::vector<NamespaceBinding>& rendered,
                       const std::vector<InclusivePrefix>& inclusive);

// "<?target data?>", or "<?target?>" without data; the data is written as it stands.
void write_processing_instruction(std::string& out, const XmlProcessingInstruction& pi) {
  out += "<?";
  out += pi.target;
  if (!pi.data.empty()) {
    out += ' ';
    out += pi.data;
  }
  out += "?>";
}

void write_children(std::string& out, const XmlElement& e, const std::vector<NamespaceBinding>& rendered,
                    const std::vector<InclusivePrefix>& inclusive) {
  for (const XmlChild& child : e.children) {
    if (const auto* text = std::get_if<std::string>(&child)) {
      // Text nodes are written back to back, so text that a dropped comment had split comes out
      // joined.
      out += escape_text_c14n(*text);
    } else if (const auto* pi = std::get_if<XmlProcessingInstruction>(&child)) {
      write_processing_instruction(out, *pi);
    } else {
      canonicalize_into(out, std::get<XmlElement>(child), rendered, inclusive);
    }
  }
}

// The namespace an attribute is ordered by: its prefix's binding, the XML namespace for
// "xml", none without a prefix or a binding.
std::string attribute_namespace(const XmlElement& e, const XmlAttribute& a) {
  // An attribute without a prefix is in no namespace even where a default namespace is declared.
  // The empty string it gets here sorts it ahead of the namespaced attributes.
  if (!a.prefix) return {};
  if (const auto uri = e.resolve(a.prefix)) return std::string(*uri);
  return is_xml_prefix(a.prefix) ? std::string(kXmlNs) : std::string();
}

void canonicalize_into(std::string& out, const XmlElement& e, const std::vector<NamespaceBinding>& rendered,
                       const std::vector<InclusivePrefix>& inclusive) {
  // Only prefixes visibly used by this element's name or attributes are considered, plus the
  // listed inclusive ones. Declarations that are merely in scope stay out, so the digest does not
  // depend on the document around the signed element.
  std::vector<Candidate> candidates;
  add_candidate(candidates, e.prefix);
  for (const XmlAttribute& a : e.attributes)
    if (a.prefix) add_candidate(candidates, a.prefix);
  for (const InclusivePrefix& p : inclusive) add_candidate(candidates, p);

  std::erase_if(candidates, is_xml_prefix);
  std::vector<NamespaceBinding> declare;
  for (const Candidate& c : candidates) {
    // A prefix with no binding in scope, such as a listed inclusive prefix unknown here, resolves
    // to an empty namespace and is then not declared.
    const std::string uri(e.resolve(c).value_or(std::string_view()));
    if (should_render(rendered, c, uri)) declare.emplace_back(c, uri);
  }
  // The default namespace comes first, then the prefixes in byte order.
  std::sort(declare.begin(), declare.end(), [](const NamespaceBinding& a, const NamespaceBinding& b) {
    if (!a.first || !b.first) return !a.first && b.first;
    return *a.first < *b.first;
  });
  // The children get a copy with this element's declarations replacing older ones of the same
  // prefix. Siblings of this element still see the caller's list, since what is declared here ends
  // with this element.
  std::vector<NamespaceBinding> inner = rendered;
  for (const NamespaceBinding& d : declare) {
    std::erase_if(inner, [&](const NamespaceBinding& x) { return x.first == d.first; });
    inner.push_back(d);
  }

  std::vector<std::pair<std::string, const XmlAttribute*>> attrs;
  for (const XmlAttribute& a : e.attributes)
    attrs.emplace_back(attribute_namespace(e, a), &a);
  // Attributes are ordered by namespace and then local name; the prefix plays no part. With b
  // bound to "urn:1" and a to "urn:2", b:x comes before a:x.
  std::stable_sort(attrs.begin(), attrs.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return x.second->local_name < y.second->local_name;
  });

  const std::string name = qualified(e.prefix, e.local_name);
  out += '<';
  out += name;
  for (const NamespaceBinding& d : declare) {
    out += d.first ? " xmlns:" + *d.first : std::string(" xmlns");
    out += "=\"";
    out += escape_attribute_c14n(d.second);
    out += '"';
  }
  for (const auto& [uri, a] : attrs) {
    out += ' ';
    out += qualified(a->prefix, a->local_name);
    out += "=\"";
    out += escape_attribute_c14n(a->value);
    out += '"';
  }
  // Canonical form has no empty-element tag, so an element without children is also written as a
  // start and an end tag.
  out += '>';
  write_children(out, e, inner, inclusive);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

// An engaged but empty result means the namespace was undeclared with xmlns="", while nullopt
// means no declaration at all. The view points into this element's bindings.
std::optional<std::string_view> XmlElement::resolve(const std::optional<std::string>& p) const {
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
    if (it->first == p) return std::string_view(it->second);
  return std::nullopt;
}

bool XmlElement::is(std::string_view ns, std::string_view local) const {
  if (local_name != local) return false;
  const auto uri = resolve(prefix);
  // An element in no namespace matches nothing, even when the wanted namespace is empty.
  return uri && !uri->empty() && *uri == ns;
}

Result<XmlElement, XmlTreeError> parse_xml_tree(std::string_view document) {
  using formats::xml::PullEvent;
  formats::xml::PullReader reader(document);
  TreeBuilder builder;
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(malformed(std::move(event.error())));
    switch (*event) {
      case PullEvent::StartElement:
        if (auto ok = builder.start(reader); !ok) return std::unexpected(ok.error());
        break;
      case PullEvent::EndElement:
        if (auto ok = builder.end(); !ok) return std::unexpected(ok.error());
        break;
      case PullEvent::Text:
      // Canonical form has no CDATA sections: their characters become ordinary text and are
      // escaped on output.
      case PullEvent::CData:
        builder.text(reader.value());
        break;
      case PullEvent::DocumentType:
        return std::unexpected(malformed("DOCTYPE/DTD is not permitted in SAML responses"));
      case PullEvent::ProcessingInstruction:
        builder.processing_instruction(reader.name(), reader.value());
        break;
      case PullEvent::Comment:
        break;
      case PullEvent::End:
        return builder.finish();
    }
  }
}

// Looks at direct children only, in document order. The pointers refer into the given nodes and
// hold only while those stay unchanged.
std::vector<const XmlElement*> children_named(const std::vector<XmlChild>& nodes, std::string_view ns,
                                              std::string_view local) {
  std::vector<const XmlElement*> out;
  for (const XmlChild& n : nodes)
    if (const auto* e = std::get_if<XmlElement>(&n); e != nullptr && e->is(ns, local)) out.push_back(e);
  return out;
}

const XmlElement* first_child_named(const std::vector<XmlChild>& nodes, std::string_view ns, std::string_view local) {
  for (const XmlChild& n : nodes)
    if (const auto* e = std::get_if<XmlElement>(&n); e != nullptr && e->is(ns, local)) return e;
  return nullptr;
}

// An attribute that is present but empty gives an empty view, and an absent one gives nullopt. The
// view points into the element.
std::optional<std::string_view> attribute_by_local_name(const XmlElement& element, std::string_view name) {
  for (const XmlAttribute& a : element.attributes)
    if (a.local_name == name) return std::string_view(a.value);
  return std::nullopt;
}

std::string element_text(const XmlElement& element) {
  std::string joined;
  for (const XmlChild& n : element.children)
    if (const auto* t = std::get_if<std::string>(&n)) joined += *t;
  return std::string(formats::xml::trim_xml_space(joined));
}

std::vector<InclusivePrefix> inclusive_namespace_prefixes(const std::vector<XmlChild>& nodes) {
  std::vector<InclusivePrefix> out;
  const XmlElement* inc = first_child_named(nodes, kExcC14nNs, "InclusiveNamespaces");
  if (inc == nullptr) return out;
  const auto list = attribute_by_local_name(*inc, "PrefixList");
  if (!list) return out;
  std::size_t i = 0;
  const std::string_view s = *list;
  // Each round skips white space and then takes one token, so "ds #default saml" gives "ds",
  // nullopt and "saml". Trailing white space leaves an empty last token, which the length test
  // drops.
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j > i) {
      const std::string_view token = s.substr(i, j - i);
      if (token == "#default") {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::string(token));
      }
    }
    i = j;
  }
  return out;
}

std::string canonicalize_exclusive(const XmlElement& element, const std::vector<NamespaceBinding>& rendered,
                                   const std::vector<InclusivePrefix>& inclusive) {
  std::string out;
  canonicalize_into(out, element, rendered, inclusive);
  return out;
}

// Tab, line feed and carriage return are written as character references, because a parser reading
// them raw in an attribute value would turn them into spaces.
std::string escape_attribute_c14n(std::string_view text) {
  static constexpr formats::xml::XmlEscape kAttributeEscapes[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'"', "&quot;"}, {'\t', "&#x9;"}, {'\n', "&#xA;"}, {'\r', "&#xD;"}};
  return formats::xml::escape_with(text, kAttributeEscapes);
}

// Differs from the attribute form: ">" is escaped, while quotes, tabs and line feeds stay as they
// are. A raw carriage return would be read back as a line feed, so it is written as a reference.
std::string escape_text_c14n(std::string_view text) {
  static constexpr formats::xml::XmlEscape kTextEscapes[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#xD;"}};
  return formats::xml::escape_with(text, kTextEscapes);
}

}  // namespace verided::enterprise::saml_verify
