// Genesis rooting from Python: the chain-owner key pair (`DelegateTrustKeyPair`, whose
// secret never crosses into Python and is wiped when the object goes), the default rooted
// genesis and its verification, whose only success is a `DelegateRehydrationProof`. A
// proof shows that the caller holds the key pair the genesis names: it is no authorisation
// and ties the key to no trust anchor.
//
// Requires the interpreter lock; nothing here releases it.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "delegate/runtime/genesis.hpp"

namespace verided::py::delegate {

struct PyDelegateTrustKeyPair {
  ::verided::vrix::KeyPair pair;
};

struct PyDelegateRehydrationProof {
  ::verided::delegate::runtime::RehydrationProof proof;
};

PyMethodDef* delegate_verify_genesis();
PyMethodDef* delegate_rooted_genesis();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateTrustKeyPair);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateRehydrationProof);
