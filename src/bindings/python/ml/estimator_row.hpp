// One row per estimator class of the EstimatorState kind: the class's texts, the library
// estimator it boxes and its settings, from which come the constructor, its declared
// parameters and the class itself (estimator_form.hpp's shape). A setting is one
// constructor argument: its Python name and default, the field of the library
// configuration it fills and how the argument is read; the settings Python does not reach
// are one function over the configuration. A new class is one call:
//
//   void ridge_fixed(linear::RidgeConfig& config) { config.tol = 1e-4; }
//   ...
//   return form::configured_class<PyRidge, linear::Ridge, &ridge_fixed>(
//       {kRidgeDoc, "Ridge(alpha=1.0, fit_intercept=True)"},
//       setting<&linear::RidgeConfig::alpha>("alpha", 1.0),
//       setting<&linear::RidgeConfig::fit_intercept>("fit_intercept", true));
//
// The constructor converts every argument first (each by the C++ type its reader takes,
// which fixes the TypeError texts), then reads them into the configuration in the order of
// the settings; the first refusal is raised. get_params reads the same table back: each
// setting's name with its field's value (a field whose reader translates the argument, an
// enumeration, shows what its setting's `Show` gives back, else the library map's value
// under the same key), so `type(e)(**e.get_params())` is `e` again. Everything here requires the interpreter lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/params_methods.hpp"

namespace verided::py::ml::form {

// Readers: the parameter's type is the C++ type the argument converts to; the result is the
// field's value, or a PyResult of it when the reader can refuse the value.
template <class V>
V as_given(V given) {
  return given;
}
inline bool flag(BoolArg given) { return given; }
// Counts refuse a bool, which Python would take for 1 (`max_depth=True`).
inline std::int64_t count_limit(CountArg<std::uint64_t> given) { return iteration_limit(given); }
inline std::optional<std::int64_t> optional_limit(std::optional<CountArg<std::uint64_t>> given) {
  if (!given) return std::nullopt;
  return iteration_limit(*given);
}
inline std::uint64_t count_as_given(CountArg<std::uint64_t> given) { return given; }
inline std::optional<std::uint64_t> optional_count_as_given(std::optional<CountArg<std::uint64_t>> given) {
  if (!given) return std::nullopt;
  return given->value;
}

// A setting the constructor takes by name and keeps as an enumeration: each name with its
// value. get_params shows the value's name again (`option_name`).
template <class E>
struct NamedValue {
  std::string_view name;
  E value;
};
template <class E, std::size_t N>
std::optional<E> value_named(const NamedValue<E> (&table)[N], std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return entry.value;
  return std::nullopt;
}

namespace detail {

template <class C, class M>
C config_of(M C::*);
template <class C, class M>
M field_of(M C::*);

template <class R>
inline constexpr bool kRefusable = false;
template <class V, class E>
inline constexpr bool kRefusable<std::expected<V, E>> = true;

template <class F>
struct ReaderTraits;
template <class R, class A>
struct ReaderTraits<R (*)(A)> {
  using Input = std::remove_cvref_t<A>;
  static constexpr bool refuses = kRefusable<R>;
};

// The reader of a field by its type: Python counts are unsigned and the library keeps them
// signed (larger ones saturate), counts refuse a bool and flags accept only bool; any other
// field type is read as is.
template <class M>
constexpr auto default_reader() {
  if constexpr (std::is_same_v<M, bool>)
    return &flag;
  else if constexpr (std::is_same_v<M, std::int64_t>)
    return &count_limit;
  else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
    return &optional_limit;
  else if constexpr (std::is_same_v<M, std::uint64_t>)
    return &count_as_given;
  else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>)
    return &optional_count_as_given;
  else
    return &as_given<M>;
}

}  // namespace detail

// One constructor argument that fills `Field` through `Read`; `Show`, when given, turns the
// field back into the argument (the text of an option the reader translates).
template <auto Field, auto Read, auto Show = nullptr>
struct Setting {
  using Config = decltype(detail::config_of(Field));
  using Input = typename detail::ReaderTraits<decltype(Read)>::Input;
  static constexpr auto kField = Field;
  static constexpr auto kShow = Show;
  Param param;

  static PyResult<void> store(Config& config, Input given) {
    if constexpr (detail::ReaderTraits<decltype(Read)>::refuses) {
      auto value = Read(std::move(given));
      if (!value) return std::unexpected(value.error());
      config.*Field = std::move(*value);
    } else {
      config.*Field = Read(std::move(given));
    }
    return {};
  }
};

template <auto Field, auto Read = detail::default_reader<decltype(detail::field_of(Field))>(), auto Show = nullptr,
          class V>
Setting<Field, Read, Show> setting(const char* name, V default_value) {
  return {arg(name, default_value)};
}

namespace detail {

template <class T>
concept Shown = requires(const T& value) { keyword_value(value); };

// One setting's entry of get_params; the library map's value when the field is not shown.
template <class S, class Config>
bool show_setting(const Config& config, const lib::ParamMap& library, const char* name, Keywords& out) {
  using Field = decltype(detail::field_of(S::kField));
  PyRef value;
  if constexpr (!std::is_null_pointer_v<decltype(S::kShow)>) {
    value = keyword_value(S::kShow(config.*S::kField));
  } else if constexpr (Shown<Field>) {
    value = keyword_value(config.*S::kField);
  } else {
    auto found = library.find(std::string_view(name));
    if (found == library.end()) return true;  // nothing to show: the table test names it
    value = PyRef::steal(param_value_to_py(found->second));
  }
  if (!value) return false;
  out.insert_or_assign(name, std::move(value));
  return true;
}

}  // namespace detail

namespace detail {

template <class C>
C fixed_config_of(void (*)(C&));

// The configuration a row fills: the one its fixed settings take, else the first setting's (a
// field of a shared base names the base).
template <auto Fixed, class First, class...>
struct RowConfig {
  using type = decltype(fixed_config_of(Fixed));
};
template <class First, class... Rest>
struct RowConfig<nullptr, First, Rest...> {
  using type = typename First::Config;
};

// The constructor of a row: a configuration with its fixed settings, then each argument read
// into it.
template <class Object, class Estimator, auto Fixed, class... S>
struct ConfiguredMaker {
  using Config = typename RowConfig<Fixed, S...>::type;
  static_assert((std::is_base_of_v<typename S::Config, Config> && ...), "a row's settings fill one configuration");

  static PyResult<Object> make(typename S::Input... given) {
    Config config;
    if constexpr (!std::is_null_pointer_v<decltype(Fixed)>) Fixed(config);
    PyResult<void> stored;
    if (!((stored = S::store(config, std::move(given))).has_value() && ...)) return std::unexpected(stored.error());
    return holding<Object>(std::make_unique<Estimator>(std::move(config)));
  }
};

// get_params of a row: the settings' names with the configuration's values, in key order.
// `names` are the row's, set when its class is made.
template <class Estimator, class... S>
struct RowParams {
  static inline std::array<const char*, sizeof...(S)> names{};

  template <class Object>
  static PyResult<PyRef> get(const Object& self) {
    return self.state.with([](EstimatorState& s) -> PyResult<PyRef> {
      const auto* configured = dynamic_cast<const Estimator*>(s.estimator.get());
      if (configured == nullptr) return params_dict(s.estimator->params());
      const lib::ParamMap library = configured->params();
      Keywords entries;
      std::size_t i = 0;
      if (!(show_setting<S>(configured->config(), library, names[i++], entries) && ...))
        return std::unexpected(pending_error());
      return keywords_dict(entries);
    });
  }
};

// One keyword of a class that keeps its configuration in its own object: a field of the
// object or of its `config`, or a function of the object for a value its constructor
// translated (an enumeration, shown by the name the constructor takes).
template <auto Read, class Object>
PyRef kept_setting(const Object& self) {
  if constexpr (!std::is_member_object_pointer_v<decltype(Read)>)
    return keyword_value(Read(self));
  else if constexpr (requires { self.*Read; })
    return keyword_value(self.*Read);
  else
    return keyword_value(self.config.*Read);
}

// get_params of such a class: the constructor's keywords, in its order, each with its
// reader's value. `names` are the constructor's, set when its class is made.
template <class Object, auto... Read>
struct KeptParams {
  static inline std::array<const char*, sizeof...(Read)> names{};

  static PyResult<PyRef> get(const Object& self) {
    Keywords entries;
    [[maybe_unused]] std::size_t i = 0;  // unused by a class without keywords
    bool shown_all = true;
    ((shown_all = shown_all && [&] {
        PyRef value = kept_setting<Read>(self);
        if (!value) return false;
        entries.insert_or_assign(names[i++], std::move(value));
        return true;
      }()),
     ...);
    if (!shown_all) return std::unexpected(pending_error());
    return keywords_dict(entries);
  }
};

template <class S>
std::tuple<S> as_settings(S setting) {
  return std::tuple<S>(std::move(setting));
}
template <class... S>
std::tuple<S...> as_settings(std::tuple<S...> settings) {
  return settings;
}

template <class Object, class Estimator, auto Fixed, class... S>
ClassDef<Object> row_class(const ClassText& text, S... settings) {
  static_assert(sizeof...(S) > 0, "a row has at least one setting");
  RowParams<Estimator, S...>::names = {settings.param.name...};
  return estimator_class<Object, &ConfiguredMaker<Object, Estimator, Fixed, S...>::make>(
             text, std::vector<Param>{std::move(settings.param)...})
      .template method<&reported_params<&RowParams<Estimator, S...>::template get<Object>>>(
          "get_params", text.methods.get_params, {arg("deep", true)})
      .template method<&fresh_clone<&RowParams<Estimator, S...>::template get<Object>>>(
          "__sklearn_clone__", "", {});
}

}  // namespace detail

// The constructor `Make` of a class that keeps its configuration itself (the transformers),
// declared with `params`, and get_params reading each keyword back: one reader per
// parameter, in the same order (see detail::kept_setting), so that `type(t)(**t.get_params())`
// is `t` again.
template <auto Make, auto... Read, class Object>
ClassDef<Object>& with_kept_settings(ClassDef<Object>& def, std::array<Param, sizeof...(Read)> params) {
  using Params = detail::KeptParams<Object, Read...>;
  for (std::size_t i = 0; i < params.size(); ++i) Params::names[i] = params[i].name;
  return def.template constructor<Make>(std::vector<Param>(params.begin(), params.end()))
      .template method<&reported_params<&Params::get>>("get_params", "", {arg("deep", true)})
      .template method<&fresh_clone<&Params::get>>("__sklearn_clone__", "", {});
}

// The class of one row. `Fixed`, when given, is `void(Config&)` and sets what Python does
// not; the settings follow in argument order, each a `setting` or a tuple of them (the
// arguments classes share).
template <class Object, class Estimator, auto Fixed = nullptr, class... Parts>
ClassDef<Object> configured_class(const ClassText& text, Parts... parts) {
  return std::apply(
      [&text](auto... settings) { return detail::row_class<Object, Estimator, Fixed>(text, std::move(settings)...); },
      std::tuple_cat(detail::as_settings(std::move(parts))...));
}

}  // namespace verided::py::ml::form
