// The human-oversight stores of a trust directory from Python: `HoldManager` (actions
// stopped for review), `DelegationManager` (delegates with authority over dimensions, in a
// tree of sub-delegations) and `MirrorManager` (records of human participation and their
// competency map), with the record copies `HoldRecord` and `Delegate`. The hold and
// delegate stores live behind one in-process lock each; every method takes a shared borrow
// of its object and that lock. `HoldManager.resolve` takes the delegation manager's lock
// first, then the hold manager's. No lock between processes is taken.
//
// Thread safety: requires the interpreter lock; no method releases it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/delegation.hpp"
#include "dravel/mirror.hpp"

namespace verided::py::dravel {

struct HoldCell {
  std::mutex lock;
  std::optional<::verided::dravel::HoldManager> store;
};
struct PyHoldManager {
  std::shared_ptr<HoldCell> cell;
};
struct PyHoldRecord {
  ::verided::dravel::HoldRecord record;
};

struct DelegationCell {
  std::mutex lock;
  std::optional<::verided::dravel::DelegationManager> store;
};
struct PyDelegationManager {
  std::shared_ptr<DelegationCell> cell;
};
struct PyDelegate {
  ::verided::dravel::Delegate delegate;
};

struct PyMirrorManager {
  std::filesystem::path trust_dir;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyHoldManager);
VERIDED_PY_CLASS(verided::py::dravel::PyHoldRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyDelegationManager);
VERIDED_PY_CLASS(verided::py::dravel::PyDelegate);
VERIDED_PY_CLASS(verided::py::dravel::PyMirrorManager);
