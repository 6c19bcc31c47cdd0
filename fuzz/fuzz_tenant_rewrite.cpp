// Fuzzes the tenant rewriting of SQL text. Any text must come back rewritten or refused,
// never crash; a rewrite adds exactly one placeholder per tenant value, at ascending bind
// positions inside the final parameter list, and keeps the statement's own placeholders.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantor/tenancy/interceptor.hpp"

using namespace verided::vantor;

namespace {

[[noreturn]] void fail() { std::abort(); }

void check(const verided::Result<tenancy::InterceptedQuery, tenancy::InterceptError>& r, std::string_view in) {
  if (!r) return;
  const auto& q = *r;
  if (q.params.empty() || q.params.size() != q.bind_positions.size()) fail();
  const std::size_t total = tenancy::count_placeholders(q.sql);
  if (total != tenancy::count_placeholders(in) + q.params.size()) fail();
  for (std::size_t i = 0; i < q.bind_positions.size(); ++i) {
    if (q.bind_positions[i] >= total) fail();
    if (i > 0 && q.bind_positions[i] <= q.bind_positions[i - 1]) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const tenancy::QueryInterceptor plain(tenancy::TenantContext{"t", "tenant_id", false});
  static const tenancy::QueryInterceptor quoted(tenancy::TenantContext{"t", "org_id", false}, "?::UUID",
                                                Dialect::Postgres);
  check(plain.rewrite_sql(text), text);
  check(plain.rewrite_where(text), text);
  check(plain.rewrite_insert(text), text);
  check(quoted.rewrite_sql(text), text);
  return 0;
}
