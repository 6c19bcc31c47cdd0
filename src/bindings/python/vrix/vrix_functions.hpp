// The trust protocol's module-level functions: the authentication challenge, the four
// parts of a trust score and the EU AI Act articles a set of constraints touches. Each
// returns its method record for the module (null with an error pending when it cannot be
// built). They keep no state and run with the interpreter lock held.
#pragma once

#include <Python.h>

namespace verided::py::vrix {

PyMethodDef* vrix_create_challenge();
PyMethodDef* vrix_posture_score();
PyMethodDef* vrix_chain_depth_score();
PyMethodDef* vrix_constraint_coverage_score();
PyMethodDef* vrix_track_record_score();
PyMethodDef* vrix_suggest_eu_ai_act_articles();

}  // namespace verided::py::vrix
