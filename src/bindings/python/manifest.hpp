// The registration order of the module `_verided`: one ordered list of steps, kept as
// data in manifest.cpp. Each step adds a class, an exception type, a module-level
// function, or calls an area's register function. A step whose area has not been built
// yet has no adder and is skipped, so `__all__` is always an ordered subsequence of the
// complete one.
#pragma once

#include <Python.h>

#include <span>

namespace verided::py {

enum class StepKind { Class, Exception, Function, Area };

struct ManifestStep;
// Adds the step's names to the module: 0, or -1 with a Python error pending.
using StepAdder = int (*)(PyObject* module, const ManifestStep& step);

struct ManifestStep {
  int number;
  StepKind kind;
  const char* name;  // the added name, or the area's register function
  StepAdder add;     // null while the step is not built yet
};

std::span<const ManifestStep> manifest();

// Runs the built steps in order; stops at the first failure. Requires the lock.
int run_manifest(PyObject* module);

}  // namespace verided::py
