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

// A fresh Ed25519 key pair whose seed comes from the operating system's random source (the
// seed is wiped once the pair is derived). A source that cannot deliver ends the call as an
// aborted operation: a key pair from a guessable seed would root nothing.
Result<::verided::vrix::KeyPair, ErrorValue> draw_chain_owner_key();

PyMethodDef* delegate_verify_genesis();
PyMethodDef* delegate_rooted_genesis();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateTrustKeyPair);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateRehydrationProof);
