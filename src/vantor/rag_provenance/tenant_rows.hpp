// The one read of the provenance reports: every row of one model for one tenant, through
// the express list operation with no filter, ordering, limit or offset, in the order the
// database returns them. Reports hold the whole list in memory. Any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/result_try.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"

namespace verided::vantor::rag_provenance {

using Rows = std::vector<core::ValueMap>;
using ExpressPtr = std::shared_ptr<express::VantorExpress>;

async::Task<Result<Rows, VantorError>> list_tenant_rows(ExpressPtr express, std::string model, std::string tenant_id);

// Decodes every row in order with `decode`; the first failure ends the list.
template <class T, class F>
Result<std::vector<T>, VantorError> decode_all(const Rows& rows, F decode) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    VERIDED_TRY(item, decode(row));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace verided::vantor::rag_provenance
