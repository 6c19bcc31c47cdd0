// The Python classes `Transition` and `ReplayBuffer` (module path verided.rl). Requires the
// interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "rl/replay_buffer.hpp"

VERIDED_PY_CLASS(verided::rl::Transition);
VERIDED_PY_CLASS(verided::rl::ReplayBuffer);
