/*
 * Builds the complete Python or JavaScript source that an interpreter child runs around a user's
 * code. The source is cut into constant pieces at the points where something is inserted: name
 * lists as quoted literals, and the code as base64. The two builder functions join pieces and
 * inserts in a fixed order, and the pieces fit in that order alone, since several end inside an
 * open bracket or quote. At run time both scripts read a JSON object from standard input, turn its
 * entries into variables, run the code, then print the named variables as JSON between markers.
 */
#include "nodes/code/script_wrappers.hpp"

#include <vector>

#include "core/value.hpp"

namespace verided::nodes::code {

namespace {

// The script is strict, and strict mode throws when a property cannot be deleted. The try inside
// the loop keeps a refusal for one name from stopping the deletes that follow it.
constexpr std::string_view kJ1 =
    "\"use strict\";\n"
    "\n"
    "// Remove dangerous globals\n"
    "delete globalThis.require;\n"
    "if (typeof process !== 'undefined') {\n"
    "    // Remove only explicitly dangerous methods; keep internals intact\n"
    "    const _dangerous = ['binding', 'dlopen', 'chdir', 'umask', 'kill',\n"
    "                        'setuid', 'setgid', 'seteuid', 'setegid',\n"
    "                        'setgroups', 'initgroups', 'disconnect'];\n"
    "    for (const k of _dangerous) {\n"
    "        try { delete process[k]; } catch(e) {}\n"
    "    }\n"
    "}\n";

// These replacements run before the user's code, so its lines collect in _console_lines instead of
// mixing with the process streams. Arguments go through String and are joined by a blank:
// console.warn('a', 1) stores "[WARN] a 1".
constexpr std::string_view kConsoleCapture =
    "\n"
    "const _console_lines = [];\n"
    "const _origLog = console.log;\n"
    "const _origWarn = console.warn;\n"
    "const _origError = console.error;\n"
    "console.log = (...args) => { _console_lines.push(args.map(String).join(' ')); };\n"
    "console.warn = (...args) => { _console_lines.push('[WARN] ' + args.map(String).join(' ')); };\n"
    "console.error = (...args) => { _console_lines.push('[ERROR] ' + args.map(String).join(' ')); };\n";

// The array must exist without capture too, because kJ4 joins it for console_output; joined empty,
// it gives "". What console.log prints then goes to standard output ahead of the start marker.
constexpr std::string_view kConsolePlain =
    "\n"
    "const _console_lines = [];\n";

// Parsing waits for 'end' because a chunk may stop in the middle of the JSON text, and setEncoding
// keeps a UTF-8 character split over two chunks whole. Empty input makes JSON.parse throw, which
// lands in the catch of kJ4. The piece stops inside a quote that kJ3 closes.
constexpr std::string_view kJ2 =
    "\n"
    "// Read input from stdin\n"
    "const _chunks = [];\n"
    "process.stdin.setEncoding('utf8');\n"
    "process.stdin.on('data', (chunk) => _chunks.push(chunk));\n"
    "process.stdin.on('end', () => {\n"
    "    try {\n"
    "        const _inputData = JSON.parse(_chunks.join(''));\n"
    "\n"
    "        // Assign inputs as global variables\n"
    "        for (const [k, v] of Object.entries(_inputData)) {\n"
    "            globalThis[k] = v;\n"
    "        }\n"
    "\n"
    "        // Decode and execute user code\n"
    "        const _userCode = Buffer.from('";

// A body given to new Function does not inherit the script's strict mode, so a plain "total = a +
// b" creates a global that the output step finds, while "var total" stays local to the function
// and is not seen. Outputs are read as soon as the call returns, so values set by later callbacks
// are missed.
constexpr std::string_view kJ3 =
    "', 'base64').toString('utf-8');\n"
    "        const _fn = new Function(_userCode);\n"
    "        _fn.call(globalThis);\n"
    "\n"
    "        // Extract output vars\n"
    "        const _outputVars = [";

// A name that was never set is left out, while one set to undefined becomes null, since
// JSON.stringify would drop its key. JSON.stringify would also turn NaN into null without a word,
// so the values are searched first, with a seen set that ends cycles. The search and its throw
// come before the start marker is written, so such a run prints no markers and exits with 1. The
// line feed before a marker puts it on its own line even after unfinished user output.
constexpr std::string_view kJ4 =
    "];\n"
    "        const _result = {};\n"
    "        for (const name of _outputVars) {\n"
    "            if (name in globalThis) _result[name] = globalThis[name] !== undefined ? globalThis[name] : null;\n"
    "        }\n"
    "        const _holdsNonFinite = (value) => {\n"
    "            const seen = new Set();\n"
    "            const stack = [value];\n"
    "            while (stack.length > 0) {\n"
    "                const item = stack.pop();\n"
    "                if (typeof item === 'number') {\n"
    "                    if (!Number.isFinite(item)) return true;\n"
    "                } else if (item !== null && typeof item === 'object' && !seen.has(item)) {\n"
    "                    seen.add(item);\n"
    "                    for (const member of Object.values(item)) stack.push(member);\n"
    "                }\n"
    "            }\n"
    "            return false;\n"
    "        };\n"
    "        const _nonFinite = Object.keys(_result).filter((name) => _holdsNonFinite(_result[name]));\n"
    "        if (_nonFinite.length > 0) {\n"
    "            throw new Error('output variables hold a number JSON cannot carry (NaN or an infinity): ' +\n"
    "                            _nonFinite.join(', '));\n"
    "        }\n"
    "\n"
    "        // Write output with markers\n"
    "        process.stdout.write('\\n__VERIDED_JS_OUTPUT_START__\\n');\n"
    "        process.stdout.write(JSON.stringify({\n"
    "            outputs: _result,\n"
    "            console_output: _console_lines.join('\\n')\n"
    "        }));\n"
    "        process.stdout.write('\\n__VERIDED_JS_OUTPUT_END__\\n');\n"
    "    } catch(e) {\n"
    "        process.stderr.write('JavaScript execution error: ' + e.message + '\\n');\n"
    "        if (e.stack) process.stderr.write(e.stack + '\\n');\n"
    "        process.exit(1);\n"
    "    }\n"
    "});\n";

// These imports have to run before kP3 installs its import hook: sys is itself on the blocked list
// and would be refused afterwards.
constexpr std::string_view kP1 =
    "import sys, json, base64\n"
    "\n"
    "_blocked = {";

// With no allowed modules the text becomes "{}", which Python reads as an empty dict rather than a
// set; the "in" test of kP3 works on either.
constexpr std::string_view kP2 =
    "}\n"
    "_allowed = {";

// Names are checked at depth 0 alone, so an allowed module can load its own dependencies: "import
// json" is checked, and the imports json makes run at depth 1 unchecked. The finally restores the
// depth when an import fails; otherwise later imports would skip the check. "os.path" is judged as
// "os". The hasattr branches exist because __builtins__ can be a module or a dict, and "import
// builtins" still uses the original function, as the hook is not yet in place.
constexpr std::string_view kP3 =
    "}\n"
    "_original_import = __builtins__.__import__ if hasattr(__builtins__, '__import__') else __import__\n"
    "_import_depth = 0\n"
    "\n"
    "def _restricted_import(name, *args, **kwargs):\n"
    "    global _import_depth\n"
    "    top_level = name.split('.')[0]\n"
    "    if _import_depth == 0:\n"
    "        if top_level in _blocked:\n"
    "            raise ImportError(\"Import of '\" + name + \"' is not allowed\")\n"
    "        if not top_level.startswith('_') and top_level not in _allowed:\n"
    "            raise ImportError(\"Import of '\" + name + \"' is not allowed\")\n"
    "    _import_depth += 1\n"
    "    try:\n"
    "        return _original_import(name, *args, **kwargs)\n"
    "    finally:\n"
    "        _import_depth -= 1\n"
    "\n"
    "if hasattr(__builtins__, '__import__'):\n"
    "    __builtins__.__import__ = _restricted_import\n"
    "else:\n"
    "    import builtins\n"
    "    builtins.__import__ = _restricted_import\n"
    "\n"
    "_input_data = json.loads(sys.stdin.read())\n"
    "_locals = dict(_input_data)\n"
    "_user_code = base64.b64decode('";

// Top-level assignments of the user's code land in _locals, which already holds the inputs and is
// where the results are looked up. An input named as an output and left untouched therefore comes
// back with its input value.
constexpr std::string_view kP4 =
    "').decode('utf-8')\n"
    "exec(_user_code, {}, _locals)\n"
    "_output_vars = [";

// json.dumps calls _plain for objects it cannot write itself. Exactness decides there:
// Decimal('0.5') becomes 0.5, but Decimal('0.1') is refused because no double equals it. The size
// test comes before min and max, which fail on an empty array. allow_nan=False raises ValueError
// for NaN or an infinity, and the names holding one are then searched for; a cycle raises
// ValueError too, finds no such name and is raised again unchanged. The text is complete before
// the start marker is written, so a failed conversion prints no markers.
constexpr std::string_view kP5 =
    "]\n"
    "_result = {k: _locals[k] for k in _output_vars if k in _locals}\n"
    "\n"
    "def _inexact(value):\n"
    "    return TypeError(\"cannot convert Python type '%s' to Verided Value exactly: no double holds %r; \"\n"
    "                     \"pass float(x) to round it or str(x) to keep its digits\" % (type(value).__name__, value))\n"
    "\n"
    "def _plain(value):\n"
    "    # The plain value an everyday one stands for, as the engine takes it from Python code in\n"
    "    # its own process; modules are only looked up, never imported, under the import rules.\n"
    "    if isinstance(value, tuple):\n"
    "        return list(value)\n"
    "    numpy = sys.modules.get('numpy')\n"
    "    if numpy is not None and isinstance(value, (numpy.generic, numpy.ndarray)):\n"
    "        kind = value.dtype.kind\n"
    "        if kind not in 'biufUSO':\n"
    "            raise TypeError(\"cannot convert a numpy value of dtype '%s' to Verided Value: pass the values it \"\n"
    "                            \"stands for\" % value.dtype)\n"
    "        if kind == 'f' and value.dtype.itemsize > 8:\n"
    "            wide, value = value, value.astype(numpy.float64)\n"
    "            if not bool(numpy.all((value == wide) | (value != value))):\n"
    "                raise _inexact(wide)\n"
    "        if kind in 'iu' and value.size and not (-2**63 <= int(value.min()) and int(value.max()) < 2**63):\n"
    "            raise OverflowError('%s %r is outside the Integer range -9223372036854775808 to '\n"
    "                                '9223372036854775807: pass float(x) to round it or str(x) to keep its digits'\n"
    "                                % (type(value).__name__, value))\n"
    "        return value.tolist()\n"
    "    exact = tuple(getattr(sys.modules.get(m), n, None) for m, n in (('decimal', 'Decimal'), ('fractions', 'Fraction')))\n"
    "    exact = tuple(t for t in exact if isinstance(t, type))\n"
    "    if exact and isinstance(value, exact):\n"
    "        try:\n"
    "            number = float(value)\n"
    "        except (ValueError, OverflowError):\n"
    "            raise _inexact(value) from None\n"
    "        if number == value or (number != number and value != value):\n"
    "            return number\n"
    "        raise _inexact(value)\n"
    "    if hasattr(type(value), '__fspath__'):\n"
    "        path = type(value).__fspath__(value)\n"
    "        return path.decode(sys.getfilesystemencoding(), 'surrogateescape') if isinstance(path, bytes) else path\n"
    "    if hasattr(type(value), '__index__'):\n"
    "        return type(value).__index__(value)\n"
    "    return str(value)\n"
    "\n"
    "def _holds_non_finite(value):\n"
    "    seen = set()\n"
    "    stack = [value]\n"
    "    while stack:\n"
    "        item = stack.pop()\n"
    "        if not isinstance(item, (float, dict, list, tuple, str, int, type(None))):\n"
    "            try:\n"
    "                item = _plain(item)\n"
    "            except Exception:\n"
    "                continue\n"
    "        if isinstance(item, float):\n"
    "            if item != item or item in (float('inf'), float('-inf')):\n"
    "                return True\n"
    "        elif isinstance(item, (dict, list, tuple)) and id(item) not in seen:\n"
    "            seen.add(id(item))\n"
    "            stack.extend(item.values() if isinstance(item, dict) else item)\n"
    "    return False\n"
    "\n"
    "try:\n"
    "    _text = json.dumps(_result, default=_plain, allow_nan=False)\n"
    "except ValueError:\n"
    "    _non_finite = [k for k in _result if _holds_non_finite(_result[k])]\n"
    "    if not _non_finite:\n"
    "        raise\n"
    "    raise ValueError('output variables hold a number JSON cannot carry (NaN or an infinity): '\n"
    "                     + ', '.join(_non_finite)) from None\n"
    "sys.stdout.write('\\n__VERIDED_OUTPUT_START__\\n')\n"
    "sys.stdout.write(_text)\n"
    "sys.stdout.write('\\n__VERIDED_OUTPUT_END__\\n')\n";

// Writes one literal that Python and JavaScript read alike: a'b becomes 'a\'b'. The backslash
// needs its own escape, since a name ending in one would otherwise escape the closing quote.
void append_name(std::string& out, std::string_view name) {
  out.push_back('\'');
  for (const char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('\'');
}

// A template because the blocked list holds string views while the other lists hold strings. An
// empty list gives empty text, so the brackets around it in the script stay valid.
template <class Names>
std::string name_list_of(const Names& names) {
  std::string out;
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    append_name(out, name);
  }
  return out;
}

}  // namespace

bool is_blocked_module(std::string_view module) {
  // Without a dot, find returns npos and substr keeps the whole text. "os.path" is cut to "os" and
  // matches; "osmium" does not, since the full top-level name is compared.
  const std::string_view top = module.substr(0, module.find('.'));
  for (const std::string_view blocked : kBlockedModules)
    if (top == blocked) return true;
  return false;
}

std::string script_name_list(std::span<const std::string> names) { return name_list_of(names); }

std::string python_wrapper_script(std::string_view code, std::span<const std::string> output_vars,
                                  std::span<const std::string> allowed_modules) {
  std::string script;
  // Base64 turns 3 bytes into 4, so 300 bytes of code need 400 characters. The sum is only a hint
  // to save reallocations; the string grows past it when needed.
  script.reserve(2048 + code.size() * 4 / 3);
  script += kP1;
  script += name_list_of(kBlockedModules);
  script += kP2;
  script += name_list_of(allowed_modules);
  script += kP3;
  // The base64 alphabet has neither a quote nor a backslash nor a line break, so the code cannot
  // end the literal that kP3 opens and kP4 closes.
  script += core::base64_encode(code);
  script += kP4;
  script += name_list_of(output_vars);
  script += kP5;
  return script;
}

std::string javascript_wrapper_script(std::string_view code, std::span<const std::string> output_vars,
                                      bool console_capture) {
  std::string script;
  script.reserve(2048 + code.size() * 4 / 3);
  script += kJ1;
  // Either piece declares _console_lines, which kJ4 relies on, and must come before kJ4 runs the
  // output step.
  script += console_capture ? kConsoleCapture : kConsolePlain;
  script += kJ2;
  script += core::base64_encode(code);
  script += kJ3;
  script += name_list_of(output_vars);
  script += kJ4;
  return script;
}

}  // namespace verided::nodes::code
