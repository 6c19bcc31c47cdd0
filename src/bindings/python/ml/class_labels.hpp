// Class labels across the boundary, exact. The library keeps a classifier's targets as 64-bit
// floats, which merge integers past 2^53 (2^53 and 2^53 + 1 are one float). So the labels
// stay here, as numpy holds them (an int64 label stays that int64; a uint64, bool or float
// label keeps its dtype; predictions and `classes_` give them back in that dtype), and the
// library is handed one float per class, its key:
//   - the label itself when every label is a float64 already or an integer within 2^53 (what
//     the library always saw: its rules that read values, such as pos_label=1 or the -1 of
//     an unlabelled row, answer as before);
//   - else the label's position among the distinct labels, shifted so that a label 1 keeps
//     the key 1 and, without one, no key is 1 (a measure of the class 1 finds none, as
//     with the labels themselves).
// Keys ascend as the labels do, so the library's ordered rules (classes in ascending order,
// ties to the first class, the greater of two labels as the positive class) answer as they
// would on the labels.
//
// In: `ClassLabels` is the y argument of a classifier's fit, read as `real_numeric_array`
// reads it (text, objects and dates refused with its TypeError) and checked as an F64Array
// is (one dimension, no NaN or infinity). It is the F64Array of the keys, so every library
// call that took y takes it unchanged, and `classes()` the label table that decodes the
// library's answers. `PartialLabels` is the same for the semi-supervised classes: -1 marks
// an unlabelled row, which is no class and reaches the library as -1. `GivenLabels` is a y
// read as given, to be keyed by a fit's table (`codes_against`); `Target` one that a
// composite keys only when what it wraps is a classifier.
//
// Everything here requires the interpreter lock (numpy does the work).
#pragma once

#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py::ml {

class ClassLabels : public F64Array<1> {
 public:
  bool load(PyObject* o) { return load_marking(o, false); }
  // The label table: the distinct labels in ascending order in the dtype given, and their
  // keys (a tuple, for the fitted object to keep; read only through the functions below).
  const PyRef& classes() const { return classes_; }

 protected:
  bool load_marking(PyObject* o, bool unlabelled);

 private:
  PyRef classes_;
};

class PartialLabels : public ClassLabels {
 public:
  bool load(PyObject* o) { return load_marking(o, true); }
};

// A label array as given, checked as ClassLabels checks it.
class GivenLabels {
 public:
  bool load(PyObject* o);
  PyObject* array() const { return array_.get(); }

 private:
  PyRef array_;
};

// The y of a composite, which learns labels when what it wraps is a classifier and values
// otherwise: read as given, then `read(classifier)` makes `y()` the positions of the labels
// (and `classes()` the labels) or the values as float64.
class Target {
 public:
  bool load(PyObject* o) { return given_.load(o); }
  PyResult<void> read(bool classifier);
  const F64Array<1>& y() const { return labels_ ? *labels_ : *values_; }
  // Null for values.
  PyRef classes() const { return labels_ ? labels_->classes().clone() : PyRef(); }

 private:
  GivenLabels given_;
  std::optional<ClassLabels> labels_;
  std::optional<F64Array<1>> values_;
};

// For roads whose results keep labels as float64 (the engine's reports and registered
// models): integer labels past what float64 holds are refused, naming the first of them;
// `what` names the argument ("y", "y_true").
PyResult<void> refuse_inexact_labels(PyObject* labels, std::string_view what);

// A label array a measure compares, as given: NaN is kept (a measure measures what it is
// given), and `values()` is the float64 array of it.
class MeasuredLabels {
 public:
  bool load(PyObject* o);
  const F64Array<1>& values() const { return values_; }
  PyObject* array() const { return given_.get(); }

 private:
  PyRef given_;
  F64ArrayAnyValue<1> values_;
};

// Arrays of labels a measure compares, as the library reads them: the values themselves when
// float64 holds every label of them exactly, else the keys of one label table of them all
// (integers past 2^53, which float64 would merge). `label` gives a label of the caller's
// (pos_label) under the same rule: its key, or NaN, which is no key, when it is none of the
// labels.
class KeyedLabels {
 public:
  PyResult<void> read(std::initializer_list<const MeasuredLabels*> arrays);
  const F64Array<1>& operator[](std::size_t i) const { return keyed_.empty() ? arrays_[i]->values() : keyed_[i]; }
  PyResult<double> label(PyObject* given) const;
  // For keyed labels, the ValueError of a binary measure whose labels are not two classes
  // holding `pos_label`, naming the labels as given (the library's check would name their
  // keys); none when they are, or when the labels are not keyed (the library checks them).
  std::optional<ErrorValue> binary_refusal(std::string_view measure, PyObject* pos_label) const;

 private:
  std::vector<const MeasuredLabels*> arrays_;
  std::vector<F64Array<1>> keyed_;
  PyRef table_;
};

// The key of every label of `given` under a fit's table, and for a label that is no class a
// value that is no key, for the library to compare with its predictions.
PyResult<F64Array<1>> codes_against(const PyRef& classes, const GivenLabels& given);

// When `keys` (codes_against of `given`) holds a label that is no class, the library's
// "unknown label" error naming that label as given; none otherwise.
std::optional<ErrorValue> unseen_label(const GivenLabels& given, const F64Array<1>& keys);

// The labels of the predicted keys, in their dtype; predictions that are not all keys (a
// value no class has) are given back as the library made them.
PyResult<PyRef> labels_at(const PyRef& classes, std::vector<double> codes);
PyResult<PyRef> labels_at(const PyRef& classes, PyObject* codes);

// A copy of the classes for `classes_`, so that writing into it changes no fitted model;
// before a fit (null classes) the not-fitted error of every fitted attribute.
PyResult<PyRef> classes_copy(const PyRef& classes, const char* class_name);

}  // namespace verided::py::ml

namespace verided::py {
template <>
struct Loader<ml::ClassLabels> : ArrayLoader<ml::ClassLabels> {};
template <>
struct Loader<ml::PartialLabels> : ArrayLoader<ml::PartialLabels> {};
template <>
struct Loader<ml::GivenLabels> : ArrayLoader<ml::GivenLabels> {};
template <>
struct Loader<ml::Target> : ArrayLoader<ml::Target> {};
template <>
struct Loader<ml::MeasuredLabels> : ArrayLoader<ml::MeasuredLabels> {};
}  // namespace verided::py
