/*
 * Reads the stored AccountabilityAnchor rows of a tenant into typed records and picks out the ones
 * a sweep reports. Both sweep coroutines await load_anchors, which lists the rows and runs
 * decode_anchor_row over them, and then pass the whole list to a synchronous filter. A failed
 * listing or a single undecodable row ends the sweep with that error, so a result is never drawn
 * from part of the anchors. The filters take plain vectors and work equally on anchors that did
 * not come from the database.
 */
#include "vantor/rag_provenance/sweeps.hpp"

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "vantor/query/statement.hpp"

namespace verided::vantor::rag_provenance {

namespace {


Result<std::string, VantorError> anchor_text_column(const Row& row, std::string_view id, std::string_view column) {
  const core::Value* cell = row.find(column);
  // A missing column gives a null cell and ends in the same error as a cell of the wrong type,
  // with cell_debug showing what was found.
  if (cell && cell->is_string()) return cell->as_string().str();
  return std::unexpected(query::build_error(fmt::format("AccountabilityAnchor `{}`: column `{}` expected a string, got {}", id,
                                                 column, cell_debug(cell))));
}

// A missing, null or otherwise typed column is refused instead of being read as an empty list.
// Empty has a meaning of its own here: it takes the anchor out of the orphan sweep and makes a
// distilled anchor count as unbacked.
Result<std::vector<std::string>, VantorError> chunk_refs_of(const Row& row, std::string_view id) {
  const core::Value* cell = row.find("chunk_refs");
  std::vector<std::string> refs;
  if (cell && cell->is_string()) {
    auto parsed = core::json::read_value(cell->as_string().view());
    // Collects the message of whichever check fails, so that one return below can wrap it with the
    // row's id; left empty, it means the text decoded.
    std::string problem;
    if (!parsed) problem = parsed.error().to_string();
    else if (!parsed->is_array()) problem = fmt::format("invalid type: {}, expected a sequence", parsed->type_name());
    else
      for (const auto& item : parsed->as_array()) {
        // For the text `["a", 1]` the first element is stored, the number ends the loop, and the
        // partly filled list is dropped with the error.
        if (!item.is_string()) {
          problem = fmt::format("invalid type: {}, expected a string", item.type_name());
          break;
        }
        refs.push_back(item.as_string().str());
      }
    if (!problem.empty())
      return std::unexpected(
          query::build_error(fmt::format("AccountabilityAnchor `{}`: chunk_refs is not a JSON string array: {}", id, problem)));
    // The text `[]` gets here with no refs and is a valid, empty list.
    return refs;
  }
  if (cell && cell->is_array()) {
    for (const auto& item : cell->as_array()) {
      if (!item.is_string())
        return std::unexpected(query::build_error(fmt::format(
            "AccountabilityAnchor `{}`: chunk_refs element expected a string, got {}", id, item.debug())));
      refs.push_back(item.as_string().str());
    }
    return refs;
  }
  return std::unexpected(query::build_error(
      fmt::format("AccountabilityAnchor `{}`: chunk_refs expected a JSON array, got {}", id, cell_debug(cell))));
}

}  // namespace

Result<AccountabilityAnchor, VantorError> decode_anchor_row(const Row& row) {
  // The id is decoded first because the errors of all later columns name the row by it.
  VERIDED_TRY(id, text_column(row, "id", "AccountabilityAnchor row"));
  VERIDED_TRY(anchor, anchor_text_column(row, *id, "anchor"));
  VERIDED_TRY(refs, chunk_refs_of(row, *id));
  VERIDED_TRY(origin_text, anchor_text_column(row, *id, "origin"));
  VERIDED_TRY(origin, decode_anchor_origin(*id, *origin_text));
  // The id is moved out only here, after the last step that still reads it.
  return AccountabilityAnchor{std::move(*id), std::move(*anchor), std::move(*refs), *origin};
}

std::vector<AccountabilityAnchor> filter_orphaned_anchors(const std::vector<AccountabilityAnchor>& anchors,
                                                          const Resolver& resolver) {
  std::vector<AccountabilityAnchor> out;
  // An empty std::function throws when called, so a resolver must be set as soon as one anchor in
  // the list has chunk refs.
  for (const auto& a : anchors)
    if (!a.chunk_refs.empty() && resolver(a.anchor)) out.push_back(a);
  return out;
}

std::vector<AccountabilityAnchor> filter_unbacked_anchors(const std::vector<AccountabilityAnchor>& anchors) {
  std::vector<AccountabilityAnchor> out;
  // Hand-authored anchors may lack chunk refs without being reported. The test on chunk_refs is
  // the opposite of the one in filter_orphaned_anchors, so no anchor can be in both results.
  for (const auto& a : anchors)
    if (a.origin == AnchorOrigin::Distilled && a.chunk_refs.empty()) out.push_back(a);
  return out;
}

async::Task<Result<std::vector<AccountabilityAnchor>, VantorError>> load_anchors(ExpressPtr express,
                                                                                 std::string tenant_id) {
  auto listing = list_tenant_rows(std::move(express), std::string(kAccountabilityAnchor), std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  // The rows stay in the coroutine frame while they are decoded, and the anchors own their
  // strings, so nothing refers to the rows afterwards.
  co_return decode_all<AccountabilityAnchor>(*rows, decode_anchor_row);
}

// The resolver is taken by value so that it lives in the coroutine frame across the load; a
// reference to a caller's temporary could dangle by the time the filter runs.
async::Task<Result<std::vector<AccountabilityAnchor>, VantorError>> sweep_orphaned_chunks(ExpressPtr express,
                                                                                          std::string tenant_id,
                                                                                          Resolver resolver) {
  auto loading = load_anchors(std::move(express), std::move(tenant_id));
  VERIDED_CO_TRY(anchors, co_await std::move(loading));
  // The resolver is first called here, after every row has been loaded and decoded, so a load that
  // fails never reaches it.
  co_return filter_orphaned_anchors(*anchors, resolver);
}

async::Task<Result<std::vector<AccountabilityAnchor>, VantorError>> sweep_unbacked_anchors(ExpressPtr express,
                                                                                           std::string tenant_id) {
  auto loading = load_anchors(std::move(express), std::move(tenant_id));
  VERIDED_CO_TRY(anchors, co_await std::move(loading));
  co_return filter_unbacked_anchors(*anchors);
}

}  // namespace verided::vantor::rag_provenance
