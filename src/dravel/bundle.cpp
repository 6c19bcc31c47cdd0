/*
 * Packs a trust project's genesis block, anchors, decisions and milestones into one bundle that
 * can be checked away from its directory. `create` reads the files, and `bundle_hash` takes a
 * SHA-256 over one JSON array of those four parts; the other members lie outside the hash.
 * `from_json` recomputes it before handing a bundle out, and the page from `create_html` carries a
 * script that repeats the calculation in the browser. The C++ writer and that script must
 * therefore agree on record order and on every byte of the serialised text.
 */
#include "dravel/bundle.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "dravel/identifier.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace bundle_ops {

namespace fs = std::filesystem;

// A missing directory counts as empty, so a project without milestones still bundles, while one
// that exists but cannot be opened is an error. The name order matters because the records enter
// the hash in this sequence and directory iteration has no defined one. Names compare as text:
// "m-10.json" comes before "m-9.json".
DravelResult<std::vector<fs::path>> sorted_json_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::vector<fs::path>{};
  std::vector<fs::path> files;
  fs::directory_iterator it(dir, ec);
  if (ec) return unexpected(DravelError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    if (has_json_extension(it->path().filename().string())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The copy under chains/ takes precedence. The first candidate that exists decides, so a read
// error there is returned instead of trying the other path. With neither present, a default Json
// value still fills the first slot of the hashed array.
DravelResult<Json> read_genesis(const fs::path& trust_dir) {
  for (const fs::path& candidate : {trust_dir / "chains" / "genesis.json", trust_dir / "genesis.json"}) {
    if (file_exists(candidate)) return read_json_value_file(candidate);
  }
  return Json();
}

// Keeps decisions at or below `level`, relying on the enum values rising with confidentiality. A
// file that does not parse as a DecisionRecord fails the whole call, because its level is then
// unknown.
DravelResult<std::vector<Json>> read_decisions(const fs::path& dir, ConfidentialityLevel level) {
  VERIDED_TRY(files, sorted_json_files(dir));
  std::vector<Json> out;
  for (const fs::path& file : *files) {
    VERIDED_TRY(record, read_json_record<DecisionRecord>(file));
    if (record->confidentiality > level) continue;
    // The file is read a second time as a plain value, so the bundle carries the members as the
    // file has them and not a record written out again from the struct's fields.
    VERIDED_TRY(value, read_json_value_file(file));
    out.push_back(std::move(*value));
  }
  return out;
}

// The script switches the status box between the `valid` and `invalid` classes, and the page
// starts it as `pending`; renaming one here means renaming it there too.
constexpr std::string_view kStyle =
    "<style>\n"
    "body { font-family: system-ui, -apple-system, sans-serif; max-width: 900px; margin: 2rem auto; padding: 0 1rem; "
    "color: #1a1a1a; background: #fafafa; }\n"
    "h1 { font-size: 1.5rem; border-bottom: 2px solid #2563eb; padding-bottom: 0.5rem; }\n"
    ".meta { background: #f0f4ff; border-radius: 8px; padding: 1rem; margin: 1rem 0; }\n"
    ".meta dt { font-weight: 600; color: #374151; }\n"
    ".meta dd { margin: 0 0 0.5rem 0; }\n"
    ".status { padding: 0.75rem 1rem; border-radius: 6px; font-weight: 600; margin: 1rem 0; }\n"
    ".status.valid { background: #dcfce7; color: #166534; }\n"
    ".status.invalid { background: #fef2f2; color: #991b1b; }\n"
    ".status.pending { background: #fef9c3; color: #854d0e; }\n"
    "pre { background: #1e293b; color: #e2e8f0; padding: 1rem; border-radius: 8px; overflow-x: auto; font-size: "
    "0.85rem; max-height: 400px; }\n"
    "</style>\n";

// The browser's JSON.parse/JSON.stringify would turn 1.0 into 1 and round integers beyond
// 2^53, so the page re-serialises the bundle itself: number tokens are kept exactly as
// written, object members sorted by their UTF-8 bytes (the last of a repeated key kept),
// strings escaped as JSON.stringify does, which is how the bundle's writer escapes them.
constexpr std::string_view kScript = R"JS((async function () {
  const status = document.getElementById("verify-status");
  try {
    const text = document.getElementById("bundle-json").textContent;
    let i = 0;
    const fail = (what) => { throw new Error(what + " at offset " + i); };
    const space = () => { while (i < text.length && " \t\n\r".includes(text[i])) i++; };
    const utf8 = new TextEncoder();
    const byteOrder = (a, b) => {
      const x = utf8.encode(a[0]), y = utf8.encode(b[0]);
      for (let k = 0; k < Math.min(x.length, y.length); k++) if (x[k] !== y[k]) return x[k] - y[k];
      return x.length - y.length;
    };
    const str = () => {
      const start = i++;
      while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
      if (i >= text.length) fail("unterminated string");
      i++;
      return JSON.parse(text.slice(start, i));
    };
    const value = () => {
      space();
      const c = text[i];
      if (c === "{") {
        i++;
        const members = new Map();
        space();
        if (text[i] === "}") { i++; return { object: [] }; }
        for (;;) {
          space();
          if (text[i] !== '"') fail("expected a key");
          const key = str();
          space();
          if (text[i++] !== ":") fail("expected ':'");
          members.set(key, value());
          space();
          const next = text[i++];
          if (next === "}") break;
          if (next !== ",") fail("expected ',' or '}'");
        }
        return { object: [...members.entries()].sort(byteOrder) };
      }
      if (c === "[") {
        i++;
        const items = [];
        space();
        if (text[i] === "]") { i++; return { array: items }; }
        for (;;) {
          items.push(value());
          space();
          const next = text[i++];
          if (next === "]") break;
          if (next !== ",") fail("expected ',' or ']'");
        }
        return { array: items };
      }
      if (c === '"') return { string: str() };
      const m = /^(?:-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?|true|false|null)/.exec(text.slice(i, i + 400));
      if (!m) fail("unexpected character");
      i += m[0].length;
      return { token: m[0] };
    };
    const write = (v) => {
      if (v.token !== undefined) return v.token;
      if (v.string !== undefined) return JSON.stringify(v.string);
      if (v.array !== undefined) return "[" + v.array.map(write).join(",") + "]";
      return "{" + v.object.map(([k, x]) => JSON.stringify(k) + ":" + write(x)).join(",") + "}";
    };
    const bundle = value();
    const member = (name) => {
      const found = bundle.object.find(([k]) => k === name);
      if (!found) throw new Error("missing member " + name);
      return found[1];
    };
    const records = [member("genesis"), ...member("anchors").array, ...member("decisions").array,
                     ...member("milestones").array];
    const minimal = "[" + records.map(write).join(",") + "]";
    const digest = await crypto.subtle.digest("SHA-256", utf8.encode(minimal));
    const computed = Array.from(new Uint8Array(digest)).map((b) => b.toString(16).padStart(2, "0")).join("");
    const expected = member("bundle_hash").string;
    if (computed === expected) {
      status.textContent = "Bundle integrity verified (SHA-256 match)";
      status.className = "status valid";
    } else {
      status.textContent = "Bundle integrity FAILED: hash mismatch (expected " + expected + ", got " + computed + ")";
      status.className = "status invalid";
    }
  } catch (e) {
    status.textContent = "Verification error: " + e.message;
    status.className = "status invalid";
  }
})();)JS";

}  // namespace bundle_ops

// The view points into a string literal, so it stays valid for the whole run. It is the same text
// `create_html` places between the script tags.
std::string_view bundle_page_script() { return bundle_ops::kScript; }

// One unreadable file fails the whole call, so a returned list has an entry for each JSON file
// found, in file name order.
DravelResult<std::vector<Json>> read_json_dir(const std::filesystem::path& dir) {
  using namespace bundle_ops;
  VERIDED_TRY(files, sorted_json_files(dir));
  std::vector<Json> out;
  for (const fs::path& file : *files) {
    VERIDED_TRY(value, read_json_value_file(file));
    out.push_back(std::move(*value));
  }
  return out;
}

// Builds one flat array in the order genesis, anchors, decisions, milestones: with 2 anchors, 1
// decision and no milestones it is [g, a1, a2, d1]. The `records` list in the page script repeats
// this order, so changing one side alone makes each page with records in the moved lists report a
// mismatch.
std::string bundle_hash(const Json& genesis, const std::vector<Json>& anchors, const std::vector<Json>& decisions,
                        const std::vector<Json>& milestones) {
  Json::Array all;
  all.reserve(1 + anchors.size() + decisions.size() + milestones.size());
  all.push_back(genesis);
  for (const auto* list : {&anchors, &decisions, &milestones}) all.insert(all.end(), list->begin(), list->end());
  return core::sha256_hex(core::json::to_text(Json(std::move(all))));
}

// `level` filters the decisions only; anchors and milestones are taken whole, so an anchor can
// name a decision that the bundle leaves out. A failure in one of the reads ends the call with
// that error, and no partial bundle is returned.
DravelResult<VerificationBundle> VerificationBundle::create(const TrustProject& project, ConfidentialityLevel level) {
  using namespace bundle_ops;
  VerificationBundle b;
  VERIDED_TRY(genesis, read_genesis(project.trust_dir));
  b.genesis = std::move(*genesis);
  VERIDED_TRY(decisions, read_decisions(project.trust_dir / "decisions", level));
  b.decisions = std::move(*decisions);
  VERIDED_TRY(milestones, read_json_dir(project.trust_dir / "milestones"));
  b.milestones = std::move(*milestones);
  VERIDED_TRY(anchors, read_json_dir(project.trust_dir / "anchors"));
  b.anchors = std::move(*anchors);
  b.public_key = core::hex_lower(project.operational_public_key);
  // Must follow the moves above, since it hashes the bundle's own lists. The `dravel::` prefix is
  // needed because inside this class the plain name finds the data member `bundle_hash`, not the
  // function.
  b.bundle_hash = dravel::bundle_hash(b.genesis, b.anchors, b.decisions, b.milestones);
  // Copied from the handle in memory, not read again from disk, so its counts are as current as
  // the caller's last load or reload.
  b.manifest = project.manifest;
  b.created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  b.confidentiality_level = level;
  return b;
}

// The page script looks up "genesis", "anchors", "decisions", "milestones" and "bundle_hash" by
// these names, and a missing one ends its check with an error.
Json VerificationBundle::to_tree() const {
  return OrderedObject()
      .add("manifest", manifest.to_tree())
      .add("genesis", genesis)
      .add("anchors", Json(Json::Array(anchors)))
      .add("decisions", Json(Json::Array(decisions)))
      .add("milestones", Json(Json::Array(milestones)))
      .add_text("public_key", public_key)
      .add_text("bundle_hash", bundle_hash)
      .add_time("created_at", created_at)
      .add_text("confidentiality_level", confidentiality_name(confidentiality_level))
      .take();
}

// The indentation does not disturb the check: both `verify` and the script hash parsed values
// written out anew, not this text.
DravelResult<std::string> VerificationBundle::to_json() const { return pretty_text(to_tree()); }

// Returns true or a BundleIntegrity error, never false, so callers have to test the result itself
// and not only the bool in it.
DravelResult<bool> VerificationBundle::verify() const {
  const std::string computed = dravel::bundle_hash(genesis, anchors, decisions, milestones);
  if (computed != bundle_hash) {
    return unexpected(DravelError::text(DravelError::Kind::BundleIntegrity,
                                        fmt::format("bundle hash mismatch: expected {}, computed {}", bundle_hash, computed)));
  }
  return true;
}

DravelResult<VerificationBundle> VerificationBundle::from_json(std::string_view text) {
  VERIDED_TRY(bundle, parse_record<VerificationBundle>(text));
  // The bundle is checked before it is moved out, so a caller gets either one whose records match
  // its hash or an error.
  if (auto verified = bundle->verify(); !verified) return unexpected(std::move(verified.error()));
  return std::move(*bundle);
}

DravelResult<std::string> VerificationBundle::create_html() const {
  using namespace bundle_ops;
  VERIDED_TRY(json, to_json());
  const std::string name = escape_html(manifest.project_name);
  std::string page;
  // An estimate that leaves room for escaping and the fixed markup: 10000 bytes of JSON reserve
  // 28192. A longer page still works, since the string grows.
  page.reserve(json->size() * 2 + 8192);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += fmt::format("<title>Trust Verification Bundle - {}</title>\n", name);
  // The style and the script are appended directly and not through `fmt::format`, which would read
  // their braces as replacement fields.
  page += kStyle;
  page += "</head>\n<body>\n<h1>Trust Verification Bundle</h1>\n<dl class=\"meta\">\n";
  page += fmt::format("<dt>Project</dt><dd>{}</dd>\n", name);
  page += fmt::format("<dt>Author</dt><dd>{}</dd>\n", escape_html(manifest.author));
  page += fmt::format("<dt>Decisions</dt><dd>{}</dd>\n", decisions.size());
  page += fmt::format("<dt>Milestones</dt><dd>{}</dd>\n", milestones.size());
  page += fmt::format("<dt>Anchors</dt><dd>{}</dd>\n", anchors.size());
  page += fmt::format("<dt>Public Key</dt><dd><code>{}</code></dd>\n", escape_html(public_key));
  // The script looks up this id and "bundle-json" as soon as the browser reaches it, so both
  // elements have to stand before it in the page.
  page += "</dl>\n<div id=\"verify-status\" class=\"status pending\">Verifying bundle integrity...</div>\n";
  page += "<h2>Bundle JSON</h2>\n<pre id=\"bundle-json\">";
  // The script reads this element through `textContent`, where the browser has already turned
  // character references back, so it parses the JSON as it was before escaping.
  page += escape_html(*json);
  page += "</pre>\n<script>";
  // Goes in unescaped because browsers do not decode character references inside a script element.
  // For the same reason the script text must never contain a closing script tag, which would cut
  // it off there.
  page += kScript;
  page += "</script>\n</body>\n</html>";
  return page;
}

}  // namespace verided::dravel
