/*
 * Writes a model description as a JSON document to a file that must lie below one of the caller's
 * allowed directories. A request is first checked for size and shape, then its final path is
 * worked out and compared with the canonical roots while nothing has yet been created. Only then
 * is the path split into a root and plain components, which the confined directory uses for the
 * actual write. The entry points for artifacts and registered models build a small metadata-only
 * model and go through the same export, so the same checks apply to them.
 */
#include "ml/engine/onnx.hpp"

#include <filesystem>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "ml/engine/confined_dir.hpp"
#include "observability/diag.hpp"

namespace verided::ml::engine::onnx {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnnxTarget = "verided_ml::engine::onnx";

// Gives refusals a common prefix so that callers can tell an export problem from other invalid
// inputs.
MlError refused(std::string text) { return MlError::invalid_input("onnx export: " + std::move(text)); }
// Several different failures share this one text, including unreadable links and paths that cannot
// be resolved, so the message does not show which check failed.
MlError outside() { return refused("output_path resolves outside the allowlist (path traversal blocked)"); }

MlError fs_error(const std::error_code& ec, const fs::path& p) {
  return MlError::io("Other", fmt::format("{} at path {}", ec.message(), p.string()));
}

// Whole components: /data/exp holds /data/exp/m.onnx but not /data/exp2/m.onnx.
bool under(const fs::path& p, const fs::path& root) {
  // Both paths must already be canonical, since components are compared as text. A path equal to
  // the root also counts as under it; locate_under_root refuses that case later.
  auto it = p.begin();
  for (const auto& c : root) {
    if (it == p.end() || *it != c) return false;
    ++it;
  }
  return true;
}

// With no roots the answer is false, so an empty list allows nothing.
bool under_any(const fs::path& p, const std::vector<fs::path>& roots) {
  for (const auto& r : roots) {
    if (under(p, r)) return true;
  }
  return false;
}

// The variant's type becomes the single key of an object, so a reader can tell the kinds apart: a
// list holding 1 and 2 is written as {"Ints": [1, 2]}. A new alternative in the variant needs its
// own branch here.
void write_attribute(json_doc::PrettyWriter& w, const OnnxAttribute& a) {
  w.begin_object();
  std::visit(verided::core::Overloaded{
                 [&](double v) { w.float_field("Float", v); },
                 [&](const std::vector<std::int64_t>& v) {
                   w.key("Ints");
                   w.begin_array();
                   for (const auto x : v) w.int_value(x);
                   w.end_array();
                 },
                 [&](const std::vector<double>& v) {
                   w.key("Floats");
                   w.begin_array();
                   for (const auto x : v) w.float_value(x);
                   w.end_array();
                 },
                 [&](const std::string& v) { w.string_field("String", v); },
             },
             a.value);
  w.end_object();
}

// Writes a key first, so the caller must already have an object open. Each begin call needs its
// matching end in reverse order, or the nesting of the document breaks.
void write_graph(json_doc::PrettyWriter& w, const OnnxGraph& g) {
  w.key("graph");
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (const OnnxNode& n : g.nodes) {
    w.begin_object();
    w.string_field("op_type", n.op_type);
    w.write_string_list_field("inputs", n.inputs);
    w.write_string_list_field("outputs", n.outputs);
    w.key("attributes");
    w.begin_object();
    for (const auto& [name, attr] : n.attributes) {
      w.key(name);
      write_attribute(w, attr);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.write_value_info_list_field("inputs", g.inputs);
  w.write_value_info_list_field("outputs", g.outputs);
  w.key("initializers");
  w.begin_object();
  for (const auto& [name, init] : g.initializers) {
    w.key(name);
    w.begin_object();
    w.key("data");
    w.begin_array();
    for (const double v : init.data) w.float_value(v);
    w.end_array();
    w.key("shape");
    w.begin_array();
    for (const auto d : init.shape) w.int_value(d);
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.end_object();
}

// A request that passed check_request: the file name is neither empty nor a dot name, while the
// parent may still contain links or ".." and need not exist.
struct Target {
  fs::path parent;  // as requested, made absolute
  fs::path file_name;
};

// Steps before the disk is looked at: the limits and the path's own shape.
Result<Target, MlError> check_request(const OnnxModel& model, std::int64_t opset, const std::string& output_path,
                                      const std::vector<std::string>& allowed_roots) {
  if (opset < 1) return std::unexpected(refused(fmt::format("opset_version must be > 0, got {}", opset)));
  if (allowed_roots.empty()) {
    return std::unexpected(refused(
        "allowed_roots must contain at least one path (fail-closed; passing an empty allowlist would permit "
        "export anywhere on disk)"));
  }
  if (model.graph.nodes.size() > kMaxNodes) {
    return std::unexpected(refused(fmt::format("graph has {} nodes (limit {})", model.graph.nodes.size(), kMaxNodes)));
  }
  // The limit applies to the sum over all initializers, so many small ones count like one large
  // one. A total equal to the limit still passes.
  std::size_t values = 0;
  for (const auto& [name, init] : model.graph.initializers) values += init.data.size();
  if (values > kMaxInitializerValues) {
    return std::unexpected(
        refused(fmt::format("initializers contain {} values (limit {})", values, kMaxInitializerValues)));
  }
  const fs::path path(output_path);
  for (const auto& c : path) {
    const std::string text = c.string();
    // The length is counted in bytes, so a name with multi-byte characters reaches the limit with
    // fewer characters.
    if (verided::core::utf8::is_valid(text) && text.size() > kMaxComponentBytes) {
      return std::unexpected(refused(fmt::format("path component exceeds {} bytes", kMaxComponentBytes)));
    }
  }
  const fs::path name = path.filename();
  // A path ending in a slash, such as "exports/", has an empty file name and is refused here.
  if (name.empty() || name == ".." || name == ".") return std::unexpected(refused("missing filename"));
  fs::path parent = path.parent_path();
  // A bare name such as "m.onnx" has no parent and is meant for the current directory.
  // fs::absolute then only prefixes the working directory; links are resolved later in
  // predicted_parent.
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::path absolute = fs::absolute(parent, ec);
  if (ec) return std::unexpected(fs_error(ec, parent));
  return Target{std::move(absolute), name};
}

std::vector<fs::path> canonical_roots(const std::vector<std::string>& allowed_roots) {
  std::vector<fs::path> out;
  for (const auto& r : allowed_roots) {
    std::error_code ec;
    // Canonical form is needed because under() compares text: a root reached through a link would
    // not match the resolved target. Roots that do not exist or cannot be resolved are dropped,
    // and the caller refuses the export when none remain.
    fs::path c = fs::canonical(r, ec);
    if (!ec) out.push_back(std::move(c));
  }
  return out;
}

// Where the parent will be once created: the canonical deepest existing ancestor joined with
// the missing components, which must all be plain names.
Result<fs::path, MlError> predicted_parent(const fs::path& parent, const std::vector<fs::path>& roots) {
  fs::path existing = parent;
  std::vector<fs::path> missing;
  std::error_code ec;
  // symlink_status does not follow the last component, so a dangling link counts as existing and
  // then fails in fs::canonical instead of being treated as a directory still to be made. The
  // has_relative_path test ends the climb at the filesystem root.
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  const fs::path base = fs::canonical(existing, ec);
  // The existing part must already lie inside a root, so a missing root directory or an ancestor
  // above the roots is refused here.
  if (ec || !under_any(base, roots)) return std::unexpected(outside());
  fs::path out = base;
  // Components were collected from the deepest up, so they are joined in reverse. If only
  // /data/exp exists for /data/exp/a/b, missing holds b then a, and the result is /data/exp/a/b. A
  // ".." among them is refused because there is no existing directory to resolve it against.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->empty() || *it == "." || *it == "..") return std::unexpected(outside());
    out /= *it;
  }
  return out;
}

Result<fs::path, MlError> check_target(const fs::path& target, const std::vector<fs::path>& roots) {
  if (target.string().size() > kMaxPathBytes) {
    return std::unexpected(
        refused(fmt::format("canonical path exceeds {} bytes (got {})", kMaxPathBytes, target.string().size())));
  }
  if (!under_any(target, roots)) return std::unexpected(outside());
  // The extension includes its dot, which substr(1) removes; the empty case is handled apart
  // because substr(1) would throw on it. "M.ONNX" passes since case is ignored, but a file called
  // just ".onnx" has no extension and is refused.
  const std::string ext = target.extension().string();
  const std::string_view bare = ext.empty() ? std::string_view() : std::string_view(ext).substr(1);
  if (!verided::core::utf8::is_valid(bare) ||
      !(verided::core::ascii_iequals(bare, "onnx") || verided::core::ascii_iequals(bare, "zmdx"))) {
    return std::unexpected(refused("output_path must end in .zmdx or .onnx"));
  }
  // A link at the target is followed link by link, dangling ones included, and must end
  // inside a root too.
  fs::path at = target;
  std::error_code ec;
  // The hop limit stops link cycles: forty links may be followed and one more is refused.
  for (int hops = 0; fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
    const fs::path next = fs::read_symlink(at, ec);
    if (ec || hops == 40) return std::unexpected(outside());
    // A relative link is resolved against the directory that holds it, not the working directory.
    // The weak form accepts an end that does not exist yet, which a dangling link needs.
    at = fs::weakly_canonical(next.is_absolute() ? next : at.parent_path() / next, ec);
    if (ec || !under_any(at, roots)) return std::unexpected(outside());
  }
  // The target itself is returned, not the place a link leads to; following the links only decides
  // whether the export is allowed.
  return target;
}

// The form the confined write needs: a root to open, and directory names below it that contain no
// "." or "..".
struct RootedTarget {
  fs::path root;
  RelPath dirs;  // the directories between the root and the file
};

// The deepest canonical root holding the canonical target, and the plain components below it.
Result<RootedTarget, MlError> locate_under_root(const fs::path& target, const std::vector<fs::path>& roots) {
  const fs::path* best = nullptr;
  for (const auto& r : roots) {
    // With roots /data and /data/exp, the target /data/exp/a/m.onnx picks /data/exp. The parts
    // below it are a and m.onnx, and dropping the last one leaves dirs with just a.
    if (under(target, r) && (best == nullptr || std::distance(r.begin(), r.end()) > std::distance(best->begin(), best->end())))
      best = &r;
  }
  if (best == nullptr) return std::unexpected(outside());
  RootedTarget out{*best, {}};
  auto it = target.begin();
  // Skips as many components as the root has. This cannot run past the end, because under() has
  // shown that the target begins with all of them.
  for (auto r = best->begin(); r != best->end(); ++r) ++it;
  for (; it != target.end(); ++it) {
    const std::string part = it->string();
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::unexpected(outside());
    out.dirs.push_back(part);
  }
  // Nothing is left when the target is the root itself; the test also keeps pop_back from running
  // on an empty list.
  if (out.dirs.empty()) return std::unexpected(refused("missing filename"));
  out.dirs.pop_back();  // the file name itself
  return out;
}

}  // namespace

// Describes only the model's interface, with no nodes or initializers. For 4 features the input
// shape is {-1, 4} and the output shape is {-1, 1}.
OnnxModel metadata_model(const std::string& model_name, std::uint64_t n_features, std::int64_t opset_version) {
  OnnxModel m;
  m.graph.inputs.push_back({"X", "DOUBLE", {-1, static_cast<std::int64_t>(n_features)}});
  m.graph.outputs.push_back({"output", "DOUBLE", {-1, 1}});
  m.metadata = {model_name, 1, "verided-ml", opset_version};
  return m;
}

// The opset comes from the argument and not from the model's metadata, so the document shows the
// version the caller asked for even when the two differ.
std::string document_text(const OnnxModel& model, std::int64_t opset_version) {
  json_doc::PrettyWriter w;
  w.begin_object();
  write_graph(w, model.graph);
  w.key("metadata");
  w.begin_object();
  w.string_field("model_name", model.metadata.model_name);
  w.uint_field("model_version", model.metadata.model_version);
  w.string_field("producer", model.metadata.producer);
  w.int_field("opset_version", opset_version);
  w.end_object();
  w.end_object();
  return w.take();
}

Result<OnnxMetadata, MlError> export_to_onnx(const OnnxModel& model, std::int64_t opset_version,
                                             const std::string& output_path,
                                             const std::vector<std::string>& allowed_roots) {
  auto request = check_request(model, opset_version, output_path, allowed_roots);
  // Each step relies on the one before it, so the order matters: the file name is known to be
  // plain before it is joined to the predicted parent, and the roots are canonical before anything
  // is compared with them.
  if (!request) return std::unexpected(request.error());
  const std::vector<fs::path> roots = canonical_roots(allowed_roots);
  if (roots.empty()) return std::unexpected(refused("none of the allowed_roots could be canonicalized (do they exist?)"));
  // Everything is judged on the path the target will have before any directory is made.
  auto parent = predicted_parent(request->parent, roots);
  if (!parent) return std::unexpected(parent.error());
  auto target = check_target(*parent / request->file_name, roots);
  if (!target) return std::unexpected(target.error());
  // The write walks down from the root's descriptor one plain component at a time, making
  // missing directories on the way and following no link, and publishes the document by a
  // rename: a tree changed after the checks fails the write instead of redirecting it, and
  // a failed write leaves no partial file.
  auto located = locate_under_root(*target, roots);
  if (!located) return std::unexpected(located.error());
  auto dir = ConfinedDir::open(located->root.string());
  if (!dir) return std::unexpected(dir.error());
  // The whole text is built in memory before the write starts; the limits on nodes and initializer
  // values were checked earlier, before this work is done.
  const std::string text = document_text(model, opset_version);
  if (auto w = dir->write_file(located->dirs, request->file_name.string(), text, true); !w) {
    return std::unexpected(w.error());
  }
  // Emitted only after the write has succeeded, so the event stands for a finished export.
  observability::emit(observability::Level::Info, kOnnxTarget, "onnx_bridge.export_to_onnx",
                      {{"path", target->string()},
                       {"model", model.metadata.model_name},
                       {"opset", std::to_string(opset_version)},
                       {"nodes", std::to_string(model.graph.nodes.size())},
                       {"bytes", std::to_string(text.size())}});
  OnnxMetadata out = model.metadata;
  // Keeps the returned metadata in line with the document, which was written with this same
  // argument.
  out.opset_version = opset_version;
  return out;
}

Result<OnnxMetadata, MlError> export_artifact(const core::ModelArtifact& artifact, std::int64_t opset_version,
                                              const std::string& output_path,
                                              const std::vector<std::string>& allowed_roots) {
  // The artifact's algorithm name becomes the model name in the document, and of its other
  // contents only the feature count is used.
  return export_to_onnx(metadata_model(artifact.algorithm_name, artifact.metadata.n_features, opset_version),
                        opset_version, output_path, allowed_roots);
}

Result<OnnxMetadata, MlError> export_registered(RegistryStorage& registry, const std::string& name,
                                                std::optional<std::uint32_t> version, std::int64_t opset_version,
                                                const std::string& output_path,
                                                const std::vector<std::string>& allowed_roots) {
  // The registry is asked first, so an unknown model is reported before the path or opset is
  // looked at. The version comes back by value, so the in-memory storage's lock is not held during
  // the file write.
  auto found = registry.get(name, version);
  if (!found) return std::unexpected(found.error());
  return export_artifact(found->artifact, opset_version, output_path, allowed_roots);
}

}  // namespace verided::ml::engine::onnx
