// The small document tree the SAML signature verifier works on, built from the events of
// the XML pull reader, and the Exclusive XML Canonicalization 1.0 (without comments) of a
// subtree. Processing instructions inside the root element stay in the tree and in the
// canonical form, so that one added to signed content changes its digest; comments are
// dropped, as the form without comments drops them. Namespaces are resolved here, from each element's in-scope bindings, never by
// the reader. The builder refuses document type declarations and bounds nesting at 100
// open elements, which also bounds the canonicalizer's recursion. Trees are plain values,
// read-only once built; every function is pure and safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace verided::enterprise::saml_verify {

inline constexpr std::size_t kMaxOpenElements = 100;

struct XmlElement;

// A processing instruction: its target and its data (the text after the white space that
// follows the target; empty when there is none).
struct XmlProcessingInstruction {
  std::string target;
  std::string data;
};

struct XmlAttribute {
  std::string local_name;
  std::optional<std::string> prefix;
  std::string value;
};

// An absent prefix is the default namespace.
using NamespaceBinding = std::pair<std::optional<std::string>, std::string>;

struct XmlElement {
  std::string local_name;
  // The parent's bindings, then this element's declarations in tag order; searched from
  // the end, so the innermost declaration wins.
  std::vector<NamespaceBinding> bindings;
  std::vector<XmlAttribute> attributes;
  std::vector<std::variant<std::string, XmlElement, XmlProcessingInstruction>> children;
  std::optional<std::string> prefix;

  // Same local name, and the prefix (or the default namespace) resolves to `ns` exactly.
  bool is(std::string_view ns, std::string_view local) const;
  // The namespace a prefix (nullopt: the default namespace) resolves to here.
  std::optional<std::string_view> resolve(const std::optional<std::string>& prefix) const;
};

// A node: a text node, an element or a processing instruction.
using XmlChild = std::variant<std::string, XmlElement, XmlProcessingInstruction>;

struct XmlTreeError {
  enum class Kind { Malformed, TooDeep };
  Kind kind;
  std::string text;
};

// Inclusive namespace prefix list entry: a prefix, or nullopt for "#default".
using InclusivePrefix = std::optional<std::string>;

Result<XmlElement, XmlTreeError> parse_xml_tree(std::string_view document);

std::vector<const XmlElement*> children_named(const std::vector<XmlChild>& nodes, std::string_view ns,
                                              std::string_view local);
const XmlElement* first_child_named(const std::vector<XmlChild>& nodes, std::string_view ns, std::string_view local);
std::optional<std::string_view> attribute_by_local_name(const XmlElement& element, std::string_view name);
// The direct text children joined, XML white space (space, tab, CR, LF) trimmed from both
// ends: any other character is part of the value.
std::string element_text(const XmlElement& element);
// The PrefixList of the first ec:InclusiveNamespaces element among the nodes.
std::vector<InclusivePrefix> inclusive_namespace_prefixes(const std::vector<XmlChild>& nodes);

// The exclusive canonical form of `element`; `rendered` holds the declarations already
// written by output ancestors (empty at the top).
std::string canonicalize_exclusive(const XmlElement& element, const std::vector<NamespaceBinding>& rendered,
                                   const std::vector<InclusivePrefix>& inclusive);
std::string escape_attribute_c14n(std::string_view text);
std::string escape_text_c14n(std::string_view text);

}  // namespace verided::enterprise::saml_verify
