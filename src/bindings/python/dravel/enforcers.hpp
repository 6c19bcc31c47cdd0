// The trust project's enforcement machinery from Python, without a project directory:
// `StrictEnforcer` (one envelope), `ShadowEnforcer` (a production and a candidate envelope
// with the buffer of their verdict pairs), their result classes `VerdictDetail`,
// `ShadowRecord` and `ShadowReport`, the shadow configuration `ShadowConfig`, the plain
// value record `EnforcementContext` (the enforcers take its three facts as keyword
// arguments, never the object), and `TemplateRegistry`. Judging needs only a shared
// borrow: the enforcers keep their session state and record buffer behind their own locks.
// `TemplateRegistry.register` is the one method that takes its object exclusively.
//
// Thread safety: requires the interpreter lock; none of these methods releases it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "dravel/shadow_enforcer.hpp"
#include "dravel/strict_enforcer.hpp"
#include "dravel/templates.hpp"

namespace verided::py::dravel {

struct PyStrictEnforcer {
  std::shared_ptr<const ::verided::dravel::StrictEnforcer> enforcer;
};

struct PyVerdictDetail {
  ::verided::dravel::Verdict verdict = ::verided::dravel::Verdict::AutoApproved;
  std::optional<std::string> reason;
};

struct PyEnforcementContext {
  ::verided::dravel::EnforcementContext context;
};

struct PyShadowConfig {
  ::verided::dravel::ShadowConfig config;
};

struct PyShadowEnforcer {
  std::shared_ptr<::verided::dravel::ShadowEnforcer> enforcer;
};

struct PyShadowRecord {
  ::verided::dravel::ShadowRecord record;
};

struct PyShadowReport {
  ::verided::dravel::ShadowReport report;
};

struct PyTemplateRegistry {
  ::verided::dravel::TemplateRegistry registry;
};

}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyStrictEnforcer);
VERIDED_PY_CLASS(verided::py::dravel::PyVerdictDetail);
VERIDED_PY_CLASS(verided::py::dravel::PyEnforcementContext);
VERIDED_PY_CLASS(verided::py::dravel::PyShadowConfig);
VERIDED_PY_CLASS(verided::py::dravel::PyShadowEnforcer);
VERIDED_PY_CLASS(verided::py::dravel::PyShadowRecord);
VERIDED_PY_CLASS(verided::py::dravel::PyShadowReport);
VERIDED_PY_CLASS(verided::py::dravel::PyTemplateRegistry);
