// `ZarnGovernanceEngine`: the Python face of one governance engine, built from an
// organisation definition given as JSON. The object holds one shared handle on the engine
// and nothing else; the engine keeps its stores behind its own locks, so every method takes
// the object shared and several Python threads may call one engine at once. Methods keep
// the interpreter lock while the engine works.
//
// The methods are grouped by what they reach (verification, envelopes, knowledge access,
// held actions), each group in a file of its own; zarn_engine_methods.hpp declares them.
//
// Thread safety: requires the interpreter lock; the engine is thread-safe.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/engine.hpp"

namespace verided::py::zarn {

struct PyGovernanceEngine {
  std::shared_ptr<governance::GovernanceEngine> engine;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyGovernanceEngine);
