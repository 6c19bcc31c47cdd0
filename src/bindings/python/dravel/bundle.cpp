/*
 * Lets Python build a verification bundle from a trust project, move it to and from JSON, verify
 * it and render it as HTML. create and from_json are the two ways in, and both wrap the native
 * bundle in a PyVerificationBundle that the other methods only read. The work itself is native;
 * these functions convert arguments, and raised() turns native failures into Python errors.
 */
#include "bindings/python/dravel/bundle.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "bindings/python/dravel/binding_support.hpp"
#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/enum_text.hpp"

namespace verided::py::dravel {

namespace bundle_ops {

namespace native = ::verided::dravel;

std::expected<PyVerificationBundle, ErrorValue> create(const PyTrustProject& project, std::string confidentiality) {
  // A cut level that names nothing is refused like every other level name: a guess would
  // hand out a bundle at a level the caller never asked for.
  auto level = raised_as_value_error(confidentiality_from_python_text(confidentiality));
  if (!level) return std::unexpected(std::move(level.error()));
  const native::ConfidentialityLevel cut = *level;
  native::DravelResult<native::VerificationBundle> built = [&] {
    // The guard lives only inside the lambda, so the project is unlocked again before the result
    // is converted and wrapped.
    std::lock_guard<std::mutex> guard(project.cell->lock);
    return native::VerificationBundle::create(project.cell->project, cut);
  }();
  auto bundle = raised(std::move(built));
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  return PyVerificationBundle{std::move(*bundle)};
}

std::expected<std::string, ErrorValue> to_json(const PyVerificationBundle& self) { return raised(self.bundle.to_json()); }

// A native read failure surfaces as a RuntimeError through raised(), unlike a bad level name in
// create, which is a ValueError. This wrapper does not call verify(), which stays a separate step.
std::expected<PyVerificationBundle, ErrorValue> from_json(std::string s) {
  auto bundle = raised(native::VerificationBundle::from_json(s));
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  return PyVerificationBundle{std::move(*bundle)};
}

// There are three outcomes: True, False, or a RuntimeError when the native call reports an error.
std::expected<bool, ErrorValue> verify(const PyVerificationBundle& self) { return raised(self.bundle.verify()); }

std::expected<std::string, ErrorValue> create_html(const PyVerificationBundle& self) {
  return raised(self.bundle.create_html());
}

constexpr const char* kCreateDoc =
    "Create a verification bundle from a trust project.\n\n"
    "Args:\n"
    "    project: The TrustProject to bundle.\n"
    "    confidentiality: Maximum confidentiality level to include.";

}  // namespace bundle_ops

}  // namespace verided::py::dravel

namespace verided::py {

ClassDef<dravel::PyVerificationBundle> PyClass<dravel::PyVerificationBundle>::define() {
  using namespace dravel::bundle_ops;
  return ClassDef<dravel::PyVerificationBundle>("VerificationBundle", "A verification bundle for export.")
      .not_instantiable()
      .static_method<&create>("create", kCreateDoc, {"project", arg("confidentiality", "public")})
      .method<&to_json>("to_json", "Serialize to JSON.")
      .static_method<&from_json>("from_json", "Deserialize from JSON.", {"s"})
      .method<&verify>("verify", "Verify the bundle's integrity.")
      .method<&create_html>("create_html", "Export as standalone HTML.");
}

}  // namespace verided::py
