#!/usr/bin/env bash
# Runs libFuzzer targets of a fuzz build, several at a time, each for a given time, and
# prints one line per target with its final edge coverage (cov), features (ft) and average
# executions per second.
#
# Usage: fuzz-run.sh <fuzz build dir> <seconds> <parallel> <target>...
# An input that runs longer than a minute is a finding. Extra libFuzzer flags come from
# FUZZ_FLAGS. Each target's new inputs go to
# <build>/corpus/<target>, its findings to <build>/artifacts/<target>-*, its log to
# <build>/logs/<target>.log. The seeds (fuzz/corpus/<target>) and the inputs of fixed
# findings (fuzz/regressions/<target>) are read, never written. Exits non-zero when a
# target found something.
set -uo pipefail

build="$1"; seconds="$2"; parallel="$3"; shift 3
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$build/artifacts" "$build/logs"
# Each run keeps its own list of exit codes, so that two runs over one build do not mix.
status_file="$build/logs/.status.$$"

run_one() {
  local t="$1"
  local dict=() seeds=("$root/fuzz/corpus/$t")
  mkdir -p "$build/corpus/$t"
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  [ -d "$root/fuzz/regressions/$t" ] && seeds+=("$root/fuzz/regressions/$t")
  # shellcheck disable=SC2086  # FUZZ_FLAGS is a list of flags
  ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$symbolizer}" \
    UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "${dict[@]}" ${FUZZ_FLAGS:-} \
    "$build/corpus/$t" "${seeds[@]}" >"$build/logs/$t.log" 2>&1
}

summary() {
  local t="$1" rc="$2" log="$build/logs/$1.log" last cov ft eps
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  eps=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  printf '%-28s %s cov: %-6s ft: %-7s exec/s: %s\n' "$t" "$([ "$rc" = 0 ] && echo ok || echo FOUND)" \
    "${cov:--}" "${ft:--}" "${eps:--}"
}

# The symbolizer of the clang that built the targets, for readable stacks.
symbolizer=$(command -v llvm-symbolizer || ls /usr/lib/llvm-*/bin/llvm-symbolizer 2>/dev/null | sort -V | tail -n 1)
export -f run_one
export build seconds root symbolizer status_file
status=0
# xargs runs `parallel` targets at once; the summaries follow once all have ended.
printf '%s\n' "$@" | xargs -P "$parallel" -I{} bash -c 'run_one "$1"; echo "$1 $?" >>"$status_file"' _ {}
touch "$status_file"
for t in "$@"; do
  rc=$(awk -v t="$t" '$1 == t { r = $2 } END { print r }' "$status_file")
  summary "$t" "${rc:-1}"
  [ "${rc:-1}" = 0 ] || status=1
done
rm -f "$status_file"
exit "$status"
