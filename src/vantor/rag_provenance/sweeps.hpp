// The accountability sweeps of one tenant, read-only: the orphaned-chunk sweep returns the
// anchors whose reference no longer resolves against the caller's tree (asked through the
// caller's resolver), the unbacked-anchor sweep the distilled anchors without any backing
// chunk. Anchor rows are decoded fail-closed (an unknown origin refuses the row).
//
// The resolver is called on the sweep's thread, once per anchor that has chunk refs, in
// load order. Coroutines without shared state; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/anchor_origin.hpp"
#include "vantor/error.hpp"
#include "vantor/rag_provenance/model.hpp"
#include "vantor/rag_provenance/tenant_rows.hpp"

namespace verided::vantor::rag_provenance {

struct AccountabilityAnchor {
  std::string id;
  std::string anchor;
  std::vector<std::string> chunk_refs;
  AnchorOrigin origin = AnchorOrigin::Distilled;
  friend bool operator==(const AccountabilityAnchor&, const AccountabilityAnchor&) = default;
};

// True when the anchor's reference no longer resolves (the anchor is orphaned). A resolver
// that fails records its failure itself and answers false.
using Resolver = std::function<bool(std::string_view anchor)>;

// One anchor row: `id`, `anchor`, `chunk_refs` (a JSON string array as text or an array of
// texts), `origin` ("distilled" or "hand-authored"), stopping at the first bad column.
Result<AccountabilityAnchor, VantorError> decode_anchor_row(const Row& row);

// Copies, in order, of the anchors with chunk refs that the resolver reports orphaned; an
// anchor without chunk refs is never passed to it.
std::vector<AccountabilityAnchor> filter_orphaned_anchors(const std::vector<AccountabilityAnchor>& anchors,
                                                          const Resolver& resolver);
// Copies, in order, of the distilled anchors without chunk refs.
std::vector<AccountabilityAnchor> filter_unbacked_anchors(const std::vector<AccountabilityAnchor>& anchors);

async::Task<Result<std::vector<AccountabilityAnchor>, VantorError>> load_anchors(ExpressPtr express,
                                                                                 std::string tenant_id);
async::Task<Result<std::vector<AccountabilityAnchor>, VantorError>> sweep_orphaned_chunks(ExpressPtr express,
                                                                                          std::string tenant_id,
                                                                                          Resolver resolver);
async::Task<Result<std::vector<AccountabilityAnchor>, VantorError>> sweep_unbacked_anchors(ExpressPtr express,
                                                                                           std::string tenant_id);

}  // namespace verided::vantor::rag_provenance
