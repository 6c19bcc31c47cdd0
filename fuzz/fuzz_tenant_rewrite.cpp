// Fuzzes the tenant rewriting of SQL text and the scope proofs. Any text must come back
// rewritten or refused, never crash; a rewrite adds exactly one placeholder per tenant
// value, at ascending bind positions inside the final parameter list, and keeps the
// statement's own placeholders (the same texts in the same order, once the added ones are
// taken out at their bind positions); a WHERE rewrite's result proves the tenant scope to the
// proof that guards statements before they run. The proofs take any text.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>
#include <vector>

#include "vantor/sql_text/sql_spans.hpp"
#include "vantor/tenancy/interceptor.hpp"
#include "vantor/tenancy/tenant_scope.hpp"

using namespace verided::vantor;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

using Rewrite = verided::Result<tenancy::InterceptedQuery, tenancy::InterceptError>;

// The bind placeholders of the text in order, as count_placeholders counts them.
std::vector<std::string_view> placeholders(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::size_t i = 0; i < text.size();) {
    const sql_text::Span span = sql_text::span_at(text, i);
    if (span.kind != sql_text::SpanKind::Code) {
      i = span.end;
    } else if (const std::size_t length = sql_text::placeholder_length(text, i); length != 0) {
      found.push_back(text.substr(i, length));
      i += length;
    } else {
      ++i;
    }
  }
  return found;
}

// The rewritten statement's placeholders without the ones at the tenant's bind positions.
std::vector<std::string_view> own_placeholders(const tenancy::InterceptedQuery& q) {
  const std::vector<std::string_view> all = placeholders(q.sql);
  std::vector<std::string_view> own;
  std::size_t next_added = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (next_added < q.bind_positions.size() && q.bind_positions[next_added] == i) {
      ++next_added;
    } else {
      own.push_back(all[i]);
    }
  }
  return own;
}

void check(const Rewrite& r, std::string_view in) {
  if (!r) return;
  const auto& q = *r;
  if (q.params.empty() || q.params.size() != q.bind_positions.size()) fail();
  const std::size_t total = tenancy::count_placeholders(q.sql);
  if (total != tenancy::count_placeholders(in) + q.params.size()) fail();
  for (std::size_t i = 0; i < q.bind_positions.size(); ++i) {
    if (q.bind_positions[i] >= total) fail();
    if (i > 0 && q.bind_positions[i] <= q.bind_positions[i - 1]) fail();
  }
  if (own_placeholders(q) != placeholders(in)) fail();
}

void check_proven(const Rewrite& r, std::string_view column) {
  if (r && !tenant_scope::sql_constrains_column(r->sql, column, false)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const tenancy::QueryInterceptor plain(tenancy::TenantContext{"t", "tenant_id", false});
  static const tenancy::QueryInterceptor quoted(tenancy::TenantContext{"t", "org_id", false}, "?::UUID",
                                                Dialect::Postgres);
  check(plain.rewrite_sql(text), text);
  const Rewrite where = plain.rewrite_where(text);
  check(where, text);
  check_proven(where, "tenant_id");
  check(plain.rewrite_insert(text), text);
  const Rewrite quoted_where = quoted.rewrite_where(text);
  check(quoted.rewrite_sql(text), text);
  check_proven(quoted_where, "org_id");

  (void)tenant_scope::sql_constrains_column(text, "tenant_id", false);
  (void)tenant_scope::sql_constrains_column(text, "classification_level", true);
  (void)tenant_scope::url_constrains_column(text, "tenant_id", "t");
  (void)tenant_scope::cache_key_carries_value(text, "t");
  return 0;
}
