// Derives-from edges: artifact X derives from one provenance source, its endpoint. Both ends
// are grep-stable anchors (a "§" section heading, or a path with a named symbol); a kp://
// mesh tuple and a bare line citation are refused. The anchor check is pure; persisting
// and the two queries (forward by artifact, reverse by endpoint) run on the express API,
// and each query records one "retrieve" span on the global tracer provider.
//
// Thread safety: pure functions and coroutines without shared state; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"

namespace verided::vantor::rag_provenance {

struct DerivesFromEdge {
  std::string id;
  std::string artifact;
  std::string endpoint;
  std::optional<std::string> emitted_by;

  friend bool operator==(const DerivesFromEdge&, const DerivesFromEdge&) = default;
};

// Why an anchor was refused; every kind but Empty carries the trimmed anchor.
struct AnchorError {
  enum class Kind : std::uint8_t { Empty, KpMeshTuple, BareLineNumber, NotGrepStable };
  Kind kind = Kind::Empty;
  std::string anchor;

  std::string to_string() const;
  friend bool operator==(const AnchorError&, const AnchorError&) = default;
};

struct DerivesFromError {
  struct InvalidAnchor {
    std::string field;  // "artifact" or "endpoint"
    AnchorError error;
  };
  struct Store {
    VantorError error;
  };
  std::variant<InvalidAnchor, Store> kind;

  std::string to_string() const;
};

// The grep-stable test: a "§", a "::", a named "#" anchor (not "#L<n>" nor "#L<n>-L<m>"),
// or a call-like "name(".
bool is_grep_stable(std::string_view text);
// The anchor check applied to both ends of every edge.
Result<void, AnchorError> validate_anchor_ref(std::string_view text);

// An edge from a decoded row: text columns or empty text; `emitted_by` only when text.
DerivesFromEdge edge_from_row(const core::ValueMap& row);

// Checks `artifact`, then `endpoint`, and creates the edge's row for the tenant.
async::Task<Result<void, DerivesFromError>> persist_edge(std::shared_ptr<express::VantorExpress> express,
                                                         DerivesFromEdge edge, std::string tenant_id);

// The tenant's edges whose column ("artifact": forward, otherwise reverse) equals the value.
async::Task<Result<std::vector<DerivesFromEdge>, DerivesFromError>> query_edges(
    std::shared_ptr<express::VantorExpress> express, std::string column, std::string value, std::string tenant_id);

// Records one ended "retrieve" span (scope "verided_rag_provenance") for a query.
void emit_retrieval_span(std::string_view direction, std::string_view key, std::int64_t result_count);

}  // namespace verided::vantor::rag_provenance
