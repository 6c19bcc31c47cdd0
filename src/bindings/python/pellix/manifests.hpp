// The values behind the Python classes `GovernanceSection`, `AgentManifest` and
// `AppManifest`: one manifest record of the agent layer each, held by value and never
// changed once made. Reading and writing TOML, validation and the agent card are the agent
// layer's; nothing here releases the interpreter lock.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agent/manifest.hpp"

namespace verided::py::pellix {

struct PyGovernanceSection {
  ::verided::pellix::agent::GovernanceSection section;
};

struct PyAgentManifest {
  ::verided::pellix::agent::AgentManifest manifest;
};

struct PyAppManifest {
  ::verided::pellix::agent::AppManifest manifest;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyGovernanceSection);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentManifest);
VERIDED_PY_CLASS(verided::py::pellix::PyAppManifest);
