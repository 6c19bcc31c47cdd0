#!/usr/bin/env bash
# Build report: clean-builds the committed tree (HEAD) in a scratch folder and prints the
# CPU it took in total, per component and for the slowest translation units, then builds
# a second clone in another folder against the same compiler cache and prints how many of
# its compiler calls the cache answered.
#
# The first build fills a scratch cache without reading it (CCACHE_RECACHE), so its CPU
# figure is that of a build without a cache. Per-step times come from .ninja_log (each
# step is one single-threaded compiler or linker process, so its wall time is its CPU).
#
# Usage: scripts/build-report.sh [jobs]     (default: every processor)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${1:-$(nproc)}"
python="$(command -v python3)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/verided-build-report.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

export CCACHE_DIR="$scratch/ccache"
export CCACHE_MAXSIZE=4G

build() {  # build <folder>: clone HEAD into <folder> and build it there
  git clone --quiet --no-local "$root" "$1"
  cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$python" >/dev/null
  /usr/bin/time -f "%U %S %e" -o "$1/time.txt" cmake --build "$1/build" -j "$jobs" >"$1/build.log" 2>&1 || {
    tail -40 "$1/build.log" >&2
    exit 1
  }
}

echo "== clean build of $(git -C "$root" rev-parse --short HEAD) with $jobs jobs (no cache read)"
CCACHE_RECACHE=1 build "$scratch/first"
read -r user sys wall <"$scratch/first/time.txt"
lines=$(cd "$scratch/first" && git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' \
  'fuzz/*.cpp' | xargs cat | wc -l)
"$python" - "$scratch/first/build/.ninja_log" "$user" "$sys" "$wall" "$lines" <<'EOF'
import re, sys
from collections import defaultdict
log, user, sys_, wall, lines = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
steps = {}
for line in open(log):
    if line.startswith('#'):
        continue
    start, end, _, out, _ = line.rstrip('\n').split('\t')
    steps[out] = (int(end) - int(start)) / 1000.0   # the last run of each output counts
def component(out):
    m = re.search(r'CMakeFiles/([^/]+)\.dir/', out)
    if m:
        return m.group(1)
    return 'link: ' + out.rsplit('/', 1)[-1]
per = defaultdict(float)
for out, secs in steps.items():
    per[component(out)] += secs
total_steps = sum(steps.values())
cpu = user + sys_
print(f"CPU {cpu:.0f} s (user {user:.0f} s, system {sys_:.0f} s), wall {wall:.0f} s")
print(f"build steps {total_steps:.0f} s for {lines:,} lines of C++: {1000 * total_steps / lines:.1f} s per 1,000 lines")
print("\nper target (sum of its steps, seconds):")
for name, secs in sorted(per.items(), key=lambda kv: -kv[1])[:25]:
    print(f"  {secs:8.1f}  {name}")
def sources_of(out):
    # A batch names the sources it includes.
    m = re.search(r'batches/([^/]+)/(batch_\d+\.cpp)\.o$', out)
    if not m:
        return ''
    try:
        names = re.findall(r'#include "([^"]+)"', open(f"{log.rsplit('/', 1)[0]}/batches/{m[1]}/{m[2]}").read())
    except OSError:
        return ''
    return ' (' + ', '.join(n.rsplit('/', 1)[-1] for n in names) + ')'
print("\nslowest translation units (seconds):")
units = [(secs, out) for out, secs in steps.items() if out.endswith('.o')]
for secs, out in sorted(units, reverse=True)[:10]:
    unit = re.sub(r'CMakeFiles/[^/]+\.dir/(__/)*', '', out)
    print(f"  {secs:8.1f}  {unit}{sources_of(out)}")
EOF

echo
echo "== second clone in another folder, same cache"
ccache --zero-stats >/dev/null
build "$scratch/second/elsewhere"
ccache --print-stats | "$python" -c '
import sys
s = dict(line.split("\t") for line in sys.stdin.read().splitlines() if "\t" in line)
n = lambda k: int(s.get(k, 0))
hits = n("direct_cache_hit") + n("preprocessed_cache_hit")
calls = hits + n("cache_miss")
pch = n("could_not_use_precompiled_header")
print(f"cache hits {hits} of {calls} compiler calls ({100 * hits / max(calls, 1):.0f}%); "
      f"{pch} calls not cacheable because of precompiled headers")
'
read -r user sys wall <"$scratch/second/elsewhere/time.txt"
awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "second build: CPU %.0f s, wall %.0f s\n", u + s, w }'
