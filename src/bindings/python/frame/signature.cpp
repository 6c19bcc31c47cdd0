/*
 * Matches the arguments of a Python call to a declared parameter list and writes the signature
 * text. The constructor counts the positional parameters, prepare builds the default objects once,
 * and bind fills one slot per parameter from the arguments or those defaults. Run prepare
 * successfully before bind: without it a parameter with a default counts as missing when left out.
 * text_signature also needs it to show None, boolean and number defaults.
 */
#include "bindings/python/frame/signature.hpp"

#include <cstring>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "core/ascii.hpp"

namespace verided::py {

template Param arg(const char*, NoneDefault);
template Param arg(const char*, bool);
template Param arg(const char*, int);
template Param arg(const char*, double);
template Param arg(const char*, const char*);
template Param kwarg(const char*, NoneDefault);
template Param kwarg(const char*, bool);
template Param kwarg(const char*, int);
template Param kwarg(const char*, double);
template Param kwarg(const char*, const char*);

namespace {

// Each branch returns a new reference, which the PyRef takes over; a null one means that creation
// failed with the error pending.
PyRef default_object(const DefaultValue& value) {
  struct Visitor {
    PyObject* operator()(NoneDefault) const { return Py_NewRef(Py_None); }
    // An omitted default becomes the Ellipsis object, and bind passes that on when the argument is
    // left out.
    PyObject* operator()(OmittedDefault) const { return Py_NewRef(Py_Ellipsis); }
    PyObject* operator()(bool b) const { return PyBool_FromLong(b ? 1 : 0); }
    PyObject* operator()(std::int64_t i) const { return PyLong_FromLongLong(i); }
    PyObject* operator()(double d) const { return PyFloat_FromDouble(d); }
    PyObject* operator()(const std::string& s) const {
      return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    }
  };
  return PyRef::steal(std::visit(Visitor{}, value));
}

std::string utf8(PyObject* str) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(str, &size);
  // A str with a lone surrogate has no UTF-8 form. The text is only for display, so the error is
  // dropped and "?" stands in.
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ',';
      out += (i == names.size() - 1) ? " and " : " ";
    }
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

}  // namespace

Signature::Signature(std::string full_name, CallKind kind, std::vector<Param> params)
    : full_name_(std::move(full_name)), kind_(kind), params_(std::move(params)) {
  // For (a, b=1, *, c) this gives positional_ 2 and required_positional_ 1. bind copies positional
  // arguments to the first slots by index, so keyword-only parameters must come last in the list.
  for (const auto& p : params_) {
    if (p.keyword_only) continue;
    ++positional_;
    if (!p.default_value) required_positional_ = positional_;
  }
}

bool Signature::prepare() {
  defaults_.clear();
  for (const auto& p : params_) {
    if (!p.default_value) {
      // An empty reference marks a required parameter and keeps defaults_ at the same indexes as
      // params_.
      defaults_.emplace_back();
      continue;
    }
    PyRef obj = default_object(*p.default_value);
    if (!obj) return false;
    defaults_.push_back(std::move(obj));
  }
  return true;
}

// A method with the parameters path and a keyword-only mode="r" gives `name($self, path, *,
// mode="r")`. The star is written once, before the first keyword-only parameter.
std::string Signature::text_signature(std::string_view name) const {
  std::string out(name);
  out += '(';
  bool first = true;
  auto sep = [&] {
    if (!first) out += ", ";
    first = false;
  };
  if (kind_ == CallKind::Method) {
    sep();
    out += "$self";
  } else if (kind_ == CallKind::ClassMethod) {
    sep();
    out += "$cls";
  }
  bool star_written = false;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].keyword_only && !star_written) {
      sep();
      out += '*';
      star_written = true;
    }
    sep();
    out += params_[i].name;
    if (const auto* text = params_[i].default_value ? std::get_if<std::string>(&*params_[i].default_value) : nullptr) {
      // Text defaults are shown in double quotes, as the documentation writes them.
      out += "=\"";
      for (char c : *text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    } else if (params_[i].default_value && std::holds_alternative<OmittedDefault>(*params_[i].default_value)) {
      // Written out by hand because the repr of the stored object would read "Ellipsis".
      out += "=...";
    } else if (i < defaults_.size() && defaults_[i]) {
      // Needs the objects made by prepare. A repr that raises is shown as "..." and its error
      // cleared, so this text never leaves an exception pending from that call.
      PyRef repr = PyRef::steal(PyObject_Repr(defaults_[i].get()));
      out += '=';
      out += repr ? utf8(repr.get()) : "...";
      if (!repr) PyErr_Clear();
    }
  }
  out += ')';
  return out;
}

// "; the keyword here is 'c'" for a keyword that differs from a parameter only in case (the
// reference library's `C` is this library's `c`), else nothing.
std::string Signature::spelling_hint(std::string_view key) const {
  // bind asks only after an exact match has failed, so a hit here differs in case alone.
  for (const Param& param : params_)
    if (core::ascii_iequals(key, param.name)) return fmt::format("; the keyword here is '{}'", param.name);
  return {};
}

// `out` needs room for one pointer per parameter. The pointers written are borrowed, either from
// `args` or from defaults_, so they hold only while the caller's arguments and this signature
// live. On false a Python error is pending and `out` may be partly filled.
bool Signature::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const {
  const std::size_t n = params_.size();
  // Every parameter given by position: nothing to match, default or report.
  if (kwnames == nullptr && static_cast<std::size_t>(nargs) == n && n == positional_) {
    for (std::size_t i = 0; i < n; ++i) out[i] = args[i];
    return true;
  }
  // Null marks a slot as unfilled; the check for repeated arguments and the search for missing
  // ones both rely on it.
  for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;

  if (static_cast<std::size_t>(nargs) > positional_) {
    const char* verb = nargs == 1 ? "was" : "were";
    // With (a, b=1) and three arguments the message says "takes from 1 to 2 positional arguments
    // but 3 were given"; without optional positional parameters it gives a single count.
    if (required_positional_ != positional_)
      type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given", full_name_,
                             required_positional_, positional_, nargs, verb))
          .raise();
    else
      type_error(fmt::format("{} takes {} positional arguments but {} {} given", full_name_, positional_,
                             nargs, verb))
          .raise();
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    Py_ssize_t key_len = 0;
    const char* key_text = PyUnicode_AsUTF8AndSize(key, &key_len);
    if (key_text == nullptr) return false;
    std::string_view key_view(key_text, static_cast<std::size_t>(key_len));
    // The value n means that no parameter matched.
    std::size_t index = n;
    for (std::size_t i = 0; i < n; ++i)
      if (key_view == params_[i].name) index = i;
    if (index == n) {
      type_error(fmt::format("{} got an unexpected keyword argument '{}'{}", full_name_, key_view,
                             spelling_hint(key_view)))
          .raise();
      return false;
    }
    // The slot may have been filled by position or by an earlier keyword.
    if (out[index] != nullptr) {
      type_error(fmt::format("{} got multiple values for argument '{}'", full_name_, key_view)).raise();
      return false;
    }
    // Keyword values follow the positional ones in `args`, in the order of kwnames: with two
    // positional arguments, the second keyword (k = 1) is args[3].
    out[index] = args[nargs + k];
  }

  std::vector<const char*> missing_positional, missing_keyword;
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i] != nullptr) continue;
    if (i < defaults_.size() && defaults_[i]) {
      out[i] = defaults_[i].get();
      continue;
    }
    (params_[i].keyword_only ? missing_keyword : missing_positional).push_back(params_[i].name);
  }
  // Missing positional arguments are reported first and alone. Calling (a, b, *, c) with nothing
  // names 'a' and 'b'; 'c' is reported only once those two are given.
  for (auto* missing : {&missing_positional, &missing_keyword}) {
    if (missing->empty()) continue;
    type_error(fmt::format("{} missing {} required {} {}: {}", full_name_, missing->size(),
                           missing == &missing_positional ? "positional" : "keyword",
                           missing->size() == 1 ? "argument" : "arguments", quoted_list(*missing)))
        .raise();
    return false;
  }
  return true;
}

}  // namespace verided::py
