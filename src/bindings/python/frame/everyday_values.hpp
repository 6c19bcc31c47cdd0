// Everyday Python values that stand for one of the plain types the value converters take
// (bool, int, float, str, list): numpy scalars and arrays, tuples, paths, decimals and
// fractions. Every converter from Python (to a workflow Value, to a JSON document, through
// `json.dumps`) asks here for such an object's plain form, so the same object is taken, or
// refused, alike on every road.
//
// numpy, decimal and fractions are never imported here: an object can be one of theirs only
// once its module is loaded, so their types are looked up in `sys.modules`.
//
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

// `object` is the plain form, or null: with `refused` the object is of an everyday kind that
// cannot be taken exactly and the error is pending; without it the object is of no such
// kind (a plain object among them) and no error is pending.
struct PlainForm {
  PyRef object;
  bool refused = false;
};

// The plain form one step closer, which the caller converts in turn:
// - a numpy boolean scalar: its bool; a numpy integer scalar, or any other object with
//   `__index__` (not an int already): its int, refused with OverflowError outside the signed
//   64-bit range; a numpy float scalar: its float, refused with TypeError when a double does
//   not hold it exactly (a long double with more digits);
// - a 0-d numpy array: its one element; any other array: the list of its elements (rows for
//   more than one dimension). An array of dates, durations, complex numbers or records is
//   refused with TypeError naming its dtype;
// - a tuple: the list of its items;
// - an `os.PathLike`: its path text (`os.fspath`); a bytes path is decoded as the file
//   system's names are (`os.fsdecode`), so it is taken or refused as the same path given as
//   str would be;
// - a `decimal.Decimal` or `fractions.Fraction`: the float that holds exactly that value,
//   refused with TypeError naming the type and what to pass when there is none.
PlainForm plain_form(PyObject* object);

// `json.dumps(object)` with every everyday value written as its plain form (a refused one
// raising its error). A new reference to the text, or null with the error pending.
PyRef json_dumps(PyObject* object);

}  // namespace verided::py
