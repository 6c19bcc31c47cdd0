// What this topic provides to the module: the environments, the tabular learners and the
// functions that build environments and train on them. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/rl/env_classes.hpp"
#include "bindings/python/rl/lifecycle_classes.hpp"
#include "bindings/python/rl/replay_classes.hpp"
#include "bindings/python/rl/tabular_classes.hpp"

namespace verided::py::rl {

namespace {

constexpr Provided kEntries[]{
    cls<verided::rl::EpsilonSchedule>(),
    cls<verided::rl::TabularExperience>(),
    cls<PyQLearning>(),
    cls<PySarsa>(),
    cls<verided::rl::Transition>(),
    cls<verided::rl::ReplayBuffer>(),
    cls<verided::rl::EpisodeStats>(),
    cls<verided::rl::TrainingStats>(),
    cls<PyEnvHandle>(),
    cls<verided::rl::PolicyArtifactRef>(),
    cls<PyRlLifecycleProtocol>(),
    fn<&frozen_lake_function>(),
    fn<&cliff_walking_function>(),
    fn<&callable_environment_function>(),
    fn<&run_tabular_episode_function>(),
    fn<&train_tabular_function>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::rl
