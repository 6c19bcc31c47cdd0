/*
 * Lists a model's rows for one tenant by setting nothing but the tenant on the options; the
 * coroutine's own `express` pointer keeps the engine alive until the listing is done.
 */
#include "vantor/rag_provenance/tenant_rows.hpp"

namespace verided::vantor::rag_provenance {

async::Task<Result<Rows, VantorError>> list_tenant_rows(ExpressPtr express, std::string model, std::string tenant_id) {
  express::ListOptions options;
  options.tenant_id = std::move(tenant_id);
  auto listing = express->list(std::move(model), std::move(options));
  co_return co_await std::move(listing);
}

}  // namespace verided::vantor::rag_provenance
