/*
 * Keeps the Python objects given for a setting in a per-key table and puts them back when a
 * parameter map is turned into a dict; add hands out the positions that to_dict later resolves.
 */
#include "bindings/python/ml/object_values.hpp"

#include <utility>
#include <variant>

#include "bindings/python/ml/estimator_state.hpp"

namespace verided::py::ml {

// Equal objects are not merged: adding one twice under a key gives positions 0 and 1.
std::int64_t ObjectValues::add(const std::string& key, PyRef value) {
  auto& values = values_[key];
  values.push_back(std::move(value));
  return static_cast<std::int64_t>(values.size() - 1);
}

PyObject* ObjectValues::to_dict(const ::verided::ml::core::ParamMap& params) const {
  PyRef dict = PyRef::steal(params_to_pydict(params));
  if (!dict) return nullptr;
  for (const auto& [key, value] : params) {
    auto found = values_.find(key);
    const auto* position = std::get_if<std::int64_t>(&value);
    // A value that is no valid position keeps its plain conversion.
    if (found == values_.end() || position == nullptr || *position < 0 ||
        static_cast<std::size_t>(*position) >= found->second.size())
      continue;
    if (PyDict_SetItemString(dict.get(), key.c_str(), found->second[static_cast<std::size_t>(*position)].get()) < 0)
      return nullptr;
  }
  return dict.release();
}

PyObject* params_with_objects(const ::verided::ml::core::ParamMap& params, const ObjectValues* objects) {
  if (objects == nullptr) return params_to_pydict(params);
  return objects->to_dict(params);
}

}  // namespace verided::py::ml
