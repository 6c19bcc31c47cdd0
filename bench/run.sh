#!/usr/bin/env bash
# Runs every benchmark; each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
: "${PYTHON:=python3}" "${BUILD:=build/release}"
export PYTHONPATH="$BUILD/python"
for b in bench/bench_*.py; do
  [ -e "$b" ] || continue
  echo "== $b"
  "$PYTHON" "$b"
done
