// The registration of the module `_verided`: its registration list (registration_order.txt,
// compiled in as data) gives the order, and each binding topic provides what it can add
// (topics.hpp). Names the list holds that no topic provides yet are skipped, so `__all__`
// is always an ordered subsequence of the complete list.
#pragma once

#include <Python.h>

namespace verided::py {

// Adds everything the topics provide, in the list's order; stops at the first failure.
// Requires the lock.
int run_manifest(PyObject* module);

}  // namespace verided::py
