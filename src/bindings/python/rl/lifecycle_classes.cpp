/*
 * Exposes the bandit lifecycle and its policy references to Python as thin wrappers over the
 * native objects. Lifecycle calls first check that they run on the creating thread; training and
 * evaluation then take the environment's lock and keep it until they return. Native failures pass
 * through rl_error, so Python sees the exception type chosen there. Training and saving yield a
 * PolicyArtifactRef, which loading accepts to restore a policy, and the class definitions at the
 * end bind these functions to their Python names and defaults.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/rl/lifecycle_classes.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/rl/env_classes.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::py::rl {

namespace vr = ::verided::rl;

namespace {

// ---- PolicyArtifactRef

std::string ref_path(const vr::PolicyArtifactRef& r) { return core::utf8::replace_invalid(r.path.native()); }
std::string ref_sha(const vr::PolicyArtifactRef& r) { return r.sha; }
std::string ref_algorithm(const vr::PolicyArtifactRef& r) { return r.algorithm; }
std::string ref_policy_class(const vr::PolicyArtifactRef& r) { return r.policy_class; }
std::string ref_version(const vr::PolicyArtifactRef& r) { return r.version; }
std::string ref_framework(const vr::PolicyArtifactRef& r) { return r.framework; }
std::optional<std::string> ref_tenant_id(const vr::PolicyArtifactRef& r) { return r.tenant_id; }
std::string ref_canonical_json(const vr::PolicyArtifactRef& r) { return r.to_canonical_json(); }
// Turns a failed native check into a raised exception; success returns nothing, so Python callers
// must rely on the absence of an exception and not test a result.
Made<void> ref_verify(const vr::PolicyArtifactRef& r) {
  if (auto ok = r.verify(); !ok) return std::unexpected(rl_error(ok.error()));
  return {};
}
// Shows a shortened fingerprint: a sha starting 0123456789ab appears as 01234567. A sha of fewer
// than eight characters is shown whole, because substr clamps the count.
std::string ref_repr(const vr::PolicyArtifactRef& r) {
  return fmt::format("PolicyArtifactRef(algorithm={}, framework={}, sha={}\xe2\x80\xa6)",
                     core::text_forms::string_debug(r.algorithm), core::text_forms::string_debug(r.framework),
                     r.sha.substr(0, 8));
}

constexpr const char kRefDoc[] =
    "Cross-SDK reference to a persisted RL policy artifact.\n"
    "\n"
    "Mirrors `verided_ml.rl.protocols.PolicyArtifactRef`. Constructed by\n"
    ":class:`RlLifecycleProtocol.train` / :meth:`save`; consumed by\n"
    ":meth:`load`. `to_canonical_json` returns the byte-stable canonical\n"
    "form that the cross-SDK fixture pins.";

// ---- RlLifecycleProtocol

Made<void> check_thread(const PyRlLifecycleProtocol& self) {
  // Compares the calling thread with the id stored when the object was built. The interpreter lock
  // alone would let another thread in, so each lifecycle function makes this check before touching
  // the native object.
  if (self.creator == std::this_thread::get_id()) return {};
  return std::unexpected(internal_fault("_verided::rl::PyRlLifecycleProtocol is unsendable, but sent to another thread"));
}

// float protocol first (so bools and ints are numbers), then str; a non-finite number is null.
Made<core::json::JsonObject> hyperparameters_from(const DictOrNone& given) {
  core::json::JsonObject out;
  // None, or a missing argument, gives an empty object and not an error.
  if (!given) return out;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next hands out borrowed references, so key and item are not released here. The position
  // is its private cursor and must start at zero.
  while (PyDict_Next(given->dict.get(), &pos, &key, &item)) {
    Loader<std::string> k;
    // A key that does not load as a string ends the conversion with the loader's own exception,
    // before its value is looked at.
    if (!k.load(key)) return std::unexpected(pending_error());
    std::string name = k.get();
    const double number = PyFloat_AsDouble(item);
    // A genuine -1.0 leaves no exception pending and is kept as a number; only -1.0 together with
    // an exception means that the item is not convertible to float. So 1 is stored as 1.0 and True
    // as 1.0 as well.
    if (!(number == -1.0 && PyErr_Occurred())) {
      // JSON has no form for infinity or NaN, so for example float("nan") is stored as null under
      // its name.
      out.insert(std::move(name), std::isfinite(number) ? core::json::Json(number) : core::json::Json());
      continue;
    }
    // The failed float attempt has left an exception set, which must go before further Python
    // calls are made.
    PyErr_Clear();
    if (PyUnicode_Check(item)) {
      Loader<std::string> text;
      if (!text.load(item)) return std::unexpected(pending_error());
      out.insert(std::move(name), core::json::Json(text.get()));
      continue;
    }
    if (PyBool_Check(item)) {
      out.insert(std::move(name), core::json::Json(item == Py_True));
      continue;
    }
    // Reached for instance by a list or None as a value. An integer too large for a double also
    // ends here, since its overflow error was cleared above. The message names the offending key.
    return std::unexpected(value_error(fmt::format("hyperparameter {} must be float, str, or bool", name)));
  }
  return out;
}

// Only the lifecycle member is given; the creator member is filled by its default initializer,
// which records the thread that runs this constructor.
Made<PyRlLifecycleProtocol> make_lifecycle(std::optional<std::string> tenant_id) {
  return PyRlLifecycleProtocol{vr::NativeRlLifecycle(std::move(tenant_id))};
}

// The answer is a constant, yet the thread check still applies, so reading this property from
// another thread raises as the other calls do.
Made<std::string> lifecycle_algorithm(const PyRlLifecycleProtocol& self) {
  if (auto ok = check_thread(self); !ok) return std::unexpected(std::move(ok.error()));
  return std::string(vr::kBanditAlgorithm);
}
Made<std::string> lifecycle_framework(const PyRlLifecycleProtocol& self) {
  if (auto ok = check_thread(self); !ok) return std::unexpected(std::move(ok.error()));
  return std::string(vr::kBanditFramework);
}

// Runs in a fixed order: thread check, hyperparameter conversion, environment lock, training. The
// lock object lives to the end of the function, so no other user of the same environment cell can
// step it in the middle of a run.
Made<vr::PolicyArtifactRef> lifecycle_train(PyRlLifecycleProtocol& self, const PyEnvHandle& env,
                                            PathArg artifact_root, CountArg<std::uint64_t> total_timesteps,
                                            std::optional<std::uint64_t> seed, DictOrNone hyperparameters) {
  if (auto ok = check_thread(self); !ok) return std::unexpected(std::move(ok.error()));
  // Converted before the lock is taken, so a bad dictionary is reported without waiting for an
  // environment that another thread may be using.
  auto hyper = hyperparameters_from(hyperparameters);
  if (!hyper) return std::unexpected(std::move(hyper.error()));
  // This may wait for another run to finish, and it fails when a callback of this environment
  // calls back into training on the same environment.
  auto lock = EnvLock::take(*env.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  vr::TrainingConfig config{total_timesteps, seed, std::move(*hyper)};
  auto ref = self.lifecycle.train(lock->env(), artifact_root, config);
  if (!ref) return std::unexpected(rl_error(ref.error()));
  return std::move(*ref);
}

// Needs no environment and therefore takes no environment lock; the native save supplies the
// reference that is returned.
Made<vr::PolicyArtifactRef> lifecycle_save(const PyRlLifecycleProtocol& self, PathArg path) {
  if (auto ok = check_thread(self); !ok) return std::unexpected(std::move(ok.error()));
  auto ref = self.lifecycle.save(path);
  if (!ref) return std::unexpected(rl_error(ref.error()));
  return std::move(*ref);
}

// Changes the lifecycle object in place and returns nothing. A refusal by the native load,
// whatever its cause, reaches Python through rl_error.
Made<void> lifecycle_load(PyRlLifecycleProtocol& self, const vr::PolicyArtifactRef& artifact) {
  if (auto ok = check_thread(self); !ok) return std::unexpected(std::move(ok.error()));
  if (auto loaded = self.lifecycle.load(artifact); !loaded) return std::unexpected(rl_error(loaded.error()));
  return {};
}

// Follows the same order as training: thread check, environment lock, native run. The native
// result is then copied into a plain dictionary, so the caller gets ordinary Python numbers with
// no tie to the lifecycle object.
Made<PyRef> lifecycle_evaluate(PyRlLifecycleProtocol& self, const PyEnvHandle& env, CountArg<std::uint32_t> n_episodes) {
  if (auto ok = check_thread(self); !ok) return std::unexpected(std::move(ok.error()));
  auto lock = EnvLock::take(*env.cell);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto result = self.lifecycle.evaluate(lock->env(), n_episodes);
  if (!result) return std::unexpected(rl_error(result.error()));
  PyRef dict = PyRef::steal(PyDict_New());
  // The array owns the new objects, so they are released on every way out, including an early
  // error return; the dictionary holds its own references to those stored.
  const std::pair<const char*, PyRef> items[] = {
      {"n_episodes", PyRef::steal(PyLong_FromUnsignedLong(result->n_episodes))},
      {"episode_reward_mean", PyRef::steal(PyFloat_FromDouble(result->episode_reward_mean))},
      {"episode_reward_std", PyRef::steal(PyFloat_FromDouble(result->episode_reward_std))},
      {"episode_length_mean", PyRef::steal(PyFloat_FromDouble(result->episode_length_mean))},
      {"n_terminated", PyRef::steal(PyLong_FromUnsignedLong(result->n_terminated))},
  };
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [key, value] : items) {
    // A null value is one whose creation failed. Testing it first keeps it out of the dictionary
    // call and lets the pending exception be reported.
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) != 0) return std::unexpected(pending_error());
  }
  return dict;
}

constexpr const char kLifecycleDoc[] =
    "Cross-SDK RL lifecycle protocol \xe2\x80\x94 `train / evaluate / save / load`.\n"
    "\n"
    "Wraps the native `NativeRlLifecycle` so Python callers can drive a bandit through the\n"
    "same lifecycle methods the Python SDK exposes for its Stable-Baselines3 adapters. This\n"
    "first phase offers train, evaluate, save and load; an `export_to_onnx` method is\n"
    "planned for a later phase.";

constexpr const char kTrainDoc[] =
    "Train the bandit against `env` for `total_timesteps` steps and\n"
    "persist the result under `artifact_root`.\n"
    "\n"
    "Returns a :class:`PolicyArtifactRef` pointing at the persisted\n"
    "artifact. The hyperparameter dict accepts an `\"epsilon\"` float\n"
    "override; default is 0.1.";

}  // namespace

}  // namespace verided::py::rl

namespace verided::py {

using namespace rl;

// Python code cannot construct a reference directly; it receives one from train or save.
// Properties are registered as getters without setters.
ClassDef<vr::PolicyArtifactRef> PyClass<vr::PolicyArtifactRef>::define() {
  return ClassDef<vr::PolicyArtifactRef>("verided.rl.PolicyArtifactRef", kRefDoc)
      .getter<&ref_path>("path", "Filesystem path of the persisted artifact.")
      .getter<&ref_sha>("sha", "Lowercase hex SHA-256 fingerprint over the canonical encoding.")
      .getter<&ref_algorithm>("algorithm",
                              "Canonical algorithm name (e.g. \"q-learning\", \"epsilon-greedy-bandit\").")
      .getter<&ref_policy_class>("policy_class", "Fully-qualified policy class identifier.")
      .getter<&ref_version>("version", "Schema version of the artifact format.")
      .getter<&ref_framework>("framework", "Producing-framework label (\"verided-rl-native\" for the native agents).")
      .getter<&ref_tenant_id>("tenant_id", "Optional tenant scope.")
      .method<&ref_canonical_json>("to_canonical_json",
                                   "Byte-stable canonical JSON encoding (cross-SDK fixture format).")
      .method<&ref_verify>("verify", "Re-verify the SHA against the current field values.")
      .repr<&ref_repr>()
      .not_instantiable();
}

// The argument names and defaults here are the Python signature and must stay in the parameter
// order of the bound functions. Leaving out seed trains with 42, not with an unset seed.
ClassDef<PyRlLifecycleProtocol> PyClass<PyRlLifecycleProtocol>::define() {
  return ClassDef<PyRlLifecycleProtocol>("verided.rl.RlLifecycleProtocol", kLifecycleDoc)
      .constructor<&make_lifecycle>({arg("tenant_id", none)})
      .getter<&lifecycle_algorithm>("algorithm", "Canonical algorithm name this adapter implements.")
      .getter<&lifecycle_framework>("framework", "Producing-framework label for this adapter.")
      .method<&lifecycle_train>(
          "train", kTrainDoc,
          {"env", "artifact_root", "total_timesteps", arg("seed", 42), arg("hyperparameters", none)})
      .method<&lifecycle_save>("save", "Persist the in-memory policy to `path`. Returns the artifact ref.", {"path"})
      .method<&lifecycle_load>("load", "Restore the policy from a previously-saved :class:`PolicyArtifactRef`.",
                               {"artifact"})
      .method<&lifecycle_evaluate>(
          "evaluate",
          "Evaluate the trained policy against `env` for `n_episodes` greedy\n"
          "episodes. Returns a dict with `n_episodes`, `episode_reward_mean`,\n"
          "`episode_reward_std`, `episode_length_mean`, `n_terminated`.",
          {"env", "n_episodes"});
}

}  // namespace verided::py
