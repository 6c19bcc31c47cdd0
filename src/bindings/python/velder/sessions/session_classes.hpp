// The values behind the Python classes `SessionStore` (generic sessions with custody leases,
// and authority sessions with sealed projections), `SessionLease` and `AuthorityProjection`
// (opaque handles: their secrets have no reader and never appear in a text form).
//
// Thread safety: both stores synchronise themselves; the handles are immutable.
#pragma once

#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/channels/generic_session_store.hpp"
#include "velder/channels/session_store.hpp"

namespace verided::py::velder::sessions {

struct PySessionStore {
  std::shared_ptr<verided::velder::channels::GenericSessionStore> generic;
  std::shared_ptr<verided::velder::channels::SessionStore> authority;
};

struct PySessionLease {
  verided::velder::channels::SessionLease lease;
  // Minted by the authority store (create or transition) rather than the generic one.
  bool authority = false;
};

struct PyAuthorityProjection {
  verided::velder::channels::AuthorityProjection projection;
};

}  // namespace verided::py::velder::sessions

VERIDED_PY_CLASS(verided::py::velder::sessions::PySessionStore);
VERIDED_PY_CLASS(verided::py::velder::sessions::PySessionLease);
VERIDED_PY_CLASS(verided::py::velder::sessions::PyAuthorityProjection);
