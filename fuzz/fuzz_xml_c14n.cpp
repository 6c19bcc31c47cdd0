// Fuzzes the Exclusive XML Canonicalization that the SAML signature check digests and
// verifies over, and the element tree it works on. Any text must be read or refused, never
// crash, and the canonical form of a document that reads, of the whole and of each of its
// first elements taken as a subtree (the way a signed assertion is cut out of a response):
//  - is UTF-8 and reads again as a tree (it is well-formed), with the same element count;
//  - is a fixed point: read and canonicalized again, it is the same bytes, with and without
//    the inclusive prefix list.
// (Trees whose depth reaches the nesting bound only through an empty element are left out:
// their canonical form opens that element, one level past what the builder reads.)
//
// Input: cut at the first NUL byte into an InclusiveNamespaces PrefixList and a document.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utf8.hpp"
#include "enterprise/saml_verify/xml_tree.hpp"

using namespace verided;
namespace sv = verided::enterprise::saml_verify;

namespace {

[[noreturn]] void fail() { std::abort(); }

constexpr std::size_t kSubtreesChecked = 12;

// The prefix list as the verifier reads it from an ec:InclusiveNamespaces element.
std::vector<sv::InclusivePrefix> prefixes_of(std::string_view list) {
  sv::XmlElement holder;
  holder.bindings.emplace_back(std::string("ec"), "http://www.w3.org/2001/10/xml-exc-c14n#");
  sv::XmlElement inclusive;
  inclusive.local_name = "InclusiveNamespaces";
  inclusive.prefix = "ec";
  inclusive.bindings = holder.bindings;
  inclusive.attributes.push_back({"PrefixList", std::nullopt, std::string(list)});
  holder.children.emplace_back(std::move(inclusive));
  return sv::inclusive_namespace_prefixes(holder.children);
}

std::size_t element_count(const sv::XmlElement& e) {
  std::size_t n = 1;
  for (const sv::XmlChild& c : e.children)
    if (const auto* child = std::get_if<sv::XmlElement>(&c)) n += element_count(*child);
  return n;
}

void collect(const sv::XmlElement& e, std::vector<const sv::XmlElement*>& out) {
  if (out.size() >= kSubtreesChecked) return;
  out.push_back(&e);
  for (const sv::XmlChild& c : e.children)
    if (const auto* child = std::get_if<sv::XmlElement>(&c)) collect(*child, out);
}

std::size_t depth_of(const sv::XmlElement& e) {
  std::size_t deepest = 0;
  for (const sv::XmlChild& c : e.children)
    if (const auto* child = std::get_if<sv::XmlElement>(&c)) deepest = std::max(deepest, depth_of(*child));
  return deepest + 1;
}

void check_fixed_point(const sv::XmlElement& element, const std::vector<sv::InclusivePrefix>& prefixes) {
  // An empty element one below the deepest open one reads, but its canonical form opens it,
  // which the depth bound then refuses.
  if (depth_of(element) > sv::kMaxOpenElements) return;
  const std::string once = sv::canonicalize_exclusive(element, {}, prefixes);
  if (!core::utf8::is_valid(once)) fail();
  auto again = sv::parse_xml_tree(once);
  if (!again) fail();
  if (element_count(*again) != element_count(element)) fail();
  if (sv::canonicalize_exclusive(*again, {}, prefixes) != once) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view list = nul == std::string_view::npos ? std::string_view{} : input.substr(0, nul);
  const std::string_view document = nul == std::string_view::npos ? input : input.substr(nul + 1);

  auto tree = sv::parse_xml_tree(document);
  if (!tree) return 0;
  const std::vector<sv::InclusivePrefix> prefixes = prefixes_of(list);
  std::vector<const sv::XmlElement*> subtrees;
  collect(*tree, subtrees);
  for (const sv::XmlElement* e : subtrees) {
    check_fixed_point(*e, {});
    if (!prefixes.empty()) check_fixed_point(*e, prefixes);
  }
  return 0;
}
