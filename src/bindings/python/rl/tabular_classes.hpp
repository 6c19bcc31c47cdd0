// The Python classes of the tabular learners (module path verided.rl): `EpsilonSchedule`,
// `TabularExperience`, `QLearning`, `Sarsa`, and the engine-made `EpisodeStats` and
// `TrainingStats`, with the module functions that run episodes on an `EnvHandle`. Requires
// the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "rl/tabular.hpp"

namespace verided::py::rl {

struct PyQLearning {
  verided::rl::TabularAgent agent;
};
struct PySarsa {
  verided::rl::TabularAgent agent;
};

PyMethodDef* run_tabular_episode_function();
PyMethodDef* train_tabular_function();

}  // namespace verided::py::rl

VERIDED_PY_CLASS(verided::rl::EpsilonSchedule);
VERIDED_PY_CLASS(verided::rl::TabularExperience);
VERIDED_PY_CLASS(verided::py::rl::PyQLearning);
VERIDED_PY_CLASS(verided::py::rl::PySarsa);
VERIDED_PY_CLASS(verided::rl::EpisodeStats);
VERIDED_PY_CLASS(verided::rl::TrainingStats);
