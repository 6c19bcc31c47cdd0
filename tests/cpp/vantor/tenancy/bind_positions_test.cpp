// Tenant values merged into a statement's own parameters at their recorded slots.
#include <gtest/gtest.h>

#include "vantor/tenancy/bind_positions.hpp"

namespace verided::vantor::tenancy {
namespace {

using core::Value;

// Drives bind_tenant_positions and flattens its result into one string, so a single comparison
// covers values and hints. Values come first in text form, then hints as numbers, each followed by
// a space. A failure comes back as its detail text. The fixed 6 is the hint handed in for tenant
// values.
std::string merged(const std::vector<std::size_t>& positions, std::vector<Value> tenants, std::vector<Value> own,
                   std::vector<std::uint8_t> hints = {}) {
  auto r = bind_tenant_positions(positions, tenants, own, hints, 6);
  if (!r) return r.error().detail();
  std::string out;
  for (const auto& v : r->values) out += v.to_text() + " ";
  for (auto h : r->hints) out += std::to_string(h) + " ";
  return out;
}

TEST(BindTenantPositions, PlacesTenantValuesAtTheirSlots) {
  const Value a("a"), b("b"), c("c"), t1("t1"), t2("t2");
  // Slots count in the merged list: 1 and 3 of five leave 0, 2 and 4 to a, b and c.
  EXPECT_EQ(merged({1, 3}, {t1, t2}, {a, b, c}), R"("a" "t1" "b" "t2" "c" )");
  EXPECT_EQ(merged({0}, {t1}, {}), R"("t1" )");
  EXPECT_EQ(merged({1}, {t1}, {a, b}, {3, 5}), R"("a" "t1" "b" 3 6 5 )");
  // Both slots are below 5, yet descending order is refused.
  EXPECT_EQ(merged({3, 1}, {t1, t2}, {a, b, c}),
            "tenant bind position out of range: [3, 1] does not fit a 5-parameter statement, so 1 of 2 parameters "
            "could not be placed");
  EXPECT_EQ(merged({5}, {t1}, {a}),
            "tenant bind position out of range: [5] does not fit a 2-parameter statement, so 1 of 1 parameters could "
            "not be placed");
  EXPECT_EQ(merged({0}, {t1}, {a, b}, {1, 2, 3}), "bind hints out of step with values: 3 hints for 2 values");
  EXPECT_EQ(merged({0, 1}, {t1}, {a}), "tenant bind positions out of step with parameters: 2 positions for 1 parameters");
}

}  // namespace
}  // namespace verided::vantor::tenancy
