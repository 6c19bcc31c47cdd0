#include "bindings/python/zarn/zarn_address.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"

namespace verided::py {

namespace zarn_address_ops {

using zarn::PyAddress;

constexpr const char* kAddressDoc =
    "An organisational role address such as D1-R1-T1-R1: departments (D) and teams (T), each\n"
    "immediately followed by the role (R) that heads it.";

std::optional<PyAddress> wrap(std::optional<governance::Address> address) {
  if (!address) return std::nullopt;
  return PyAddress{std::move(*address)};
}

Result<PyAddress, ErrorValue> address_parse(std::string_view s) {
  if (auto shape = zarn::parse_address_arg("address", s); !shape) return unexpected(std::move(shape.error()));
  auto address = governance::Address::parse(s);
  if (!address) return unexpected(value_error(address.error().message()));
  return PyAddress{std::move(*address)};
}

bool address_is_prefix_of(const PyAddress& self, const PyAddress& other) {
  return self.address.is_prefix_of(other.address);
}
std::optional<PyAddress> address_parent(const PyAddress& self) { return wrap(self.address.parent()); }
std::uint64_t address_depth(const PyAddress& self) { return self.address.depth(); }
std::vector<PyAddress> address_ancestors(const PyAddress& self) {
  std::vector<PyAddress> out;
  for (auto& prefix : self.address.ancestors()) out.push_back(PyAddress{std::move(prefix)});
  return out;
}
std::optional<PyAddress> address_lca(const PyAddress& a, const PyAddress& b) { return wrap(a.address.lca(b.address)); }
std::optional<PyAddress> address_team(const PyAddress& self) { return wrap(self.address.team_segment()); }
std::optional<PyAddress> address_unit(const PyAddress& self) { return wrap(self.address.containment_unit()); }
std::optional<PyAddress> address_department(const PyAddress& self) { return wrap(self.address.department_segment()); }
std::string address_text(const PyAddress& self) { return self.address.text(); }
std::string address_repr(const PyAddress& self) { return fmt::format("ZarnAddress('{}')", self.address.text()); }
bool address_equal(const PyAddress& a, const PyAddress& b) { return a.address == b.address; }

}  // namespace zarn_address_ops

ClassDef<zarn::PyAddress> PyClass<zarn::PyAddress>::define() {
  using namespace zarn_address_ops;
  return ClassDef<zarn::PyAddress>("ZarnAddress", kAddressDoc)
      .static_method<&address_parse>("parse", "Parses a D/T/R address text; ValueError when it is not one.", {"s"})
      .method<&address_is_prefix_of>("is_prefix_of", "Whether this address is a proper prefix of `other`.",
                                     {"other"})
      .method<&address_parent>("parent", "The address without its last segment when that is valid, else None.")
      .method<&address_depth>("depth", "The number of segments.")
      .method<&address_ancestors>("ancestors", "Every valid proper prefix, shallowest first.")
      .static_method<&address_lca>("lca", "The lowest common ancestor of two addresses, or None.", {"a", "b"})
      .method<&address_team>("team_segment", "The prefix ending with the head role of the nearest team, or None.")
      .method<&address_unit>("containment_unit",
                             "The prefix ending with the head role of the nearest team or department, or None.")
      .method<&address_department>("department_segment",
                                   "The prefix ending with the head role of the nearest department, or None.")
      .str<&address_text>()
      .repr<&address_repr>()
      .equality<&address_equal>();
}

}  // namespace verided::py
