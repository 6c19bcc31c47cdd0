// Identifiers and authorities of the trust protocol: `VrixOrgId`, `VrixAgentId` and
// `AlgorithmId` (the versioned algorithm token of signed records), `VrixOrganizationalAuthority`
// (an organisation bound to its public key and root capabilities) and `VrixAuthorityRegistry`,
// which keeps authorities per organisation and never replaces one silently: rotation is
// `replace(..., force_replace=True)`.
//
// Thread safety: requires the interpreter lock; the values are immutable and the native
// registry locks its own map.
#pragma once

#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vrix/algorithm_id.hpp"
#include "vrix/authority.hpp"
#include "vrix/chain.hpp"

namespace verided::py::vrix {

struct PyOrgId {
  std::string id;
  friend bool operator==(const PyOrgId&, const PyOrgId&) = default;
};

struct PyAgentId {
  std::string id;
  friend bool operator==(const PyAgentId&, const PyAgentId&) = default;
};

struct PyAlgorithmId {
  ::verided::vrix::AlgorithmId id;
  friend bool operator==(const PyAlgorithmId&, const PyAlgorithmId&) = default;
};

struct PyOrganizationalAuthority {
  ::verided::vrix::authority::OrganizationalAuthority authority;
};

struct PyAuthorityRegistry {
  std::shared_ptr<::verided::vrix::authority::AuthorityRegistry> registry;
};

// The authority of a chain's genesis block; VrixAuthorityError "chain has no genesis block —
// cannot derive authority" before one is set.
std::expected<PyOrganizationalAuthority, ErrorValue> authority_from_chain(const ::verided::vrix::VessChain& chain);

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyOrgId);
VERIDED_PY_CLASS(verided::py::vrix::PyAgentId);
VERIDED_PY_CLASS(verided::py::vrix::PyAlgorithmId);
VERIDED_PY_CLASS(verided::py::vrix::PyOrganizationalAuthority);
VERIDED_PY_CLASS(verided::py::vrix::PyAuthorityRegistry);
