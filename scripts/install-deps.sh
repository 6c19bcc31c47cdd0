#!/usr/bin/env bash
# Installs the system and Python packages verided builds and tests with.
# Idempotent: when everything is present it only checks, which takes a second.
set -euo pipefail

PYTHON="${PYTHON:-python3}"

# The whole native stack, so that later components find their libraries in place.
APT_PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git
  # `make fuzz`: clang 19 (Debian 12 and 13) compiles the project's std::expected, which
  # clang 14 cannot; its runtimes give libFuzzer, ASan and UBSan.
  clang-19 libclang-rt-19-dev
  libfmt-dev libgtest-dev googletest
  libssl-dev libsodium-dev libb2-dev libargon2-dev
  libicu-dev libre2-dev
  libsqlite3-dev libpq-dev libmariadb-dev
  libnats-dev nats-server
  libyaml-dev libtomlplusplus-dev libxml2-dev libxmlsec1-dev
  xmlsec1  # signs and checks the SAML responses of the single sign-on tests
  # Eigen's products and solvers run on OpenBLAS (its runtime-dispatched kernels) and LAPACKE;
  # the pthreads build, whose one process-wide pool the ML thread pool keeps to one thread
  # while it fans out (an OpenMP build would start a team per calling thread).
  libopenblas-dev libopenblas-pthread-dev liblapacke-dev
  libeigen3-dev
  libspectra-dev  # a few eigenpairs of a large symmetric matrix (the spectral embedding)
  libgumbo-dev libpoppler-cpp-dev libzip-dev zlib1g-dev libfreexl-dev
  b3sum  # the BLAKE3 reference of bench/bench_security.py
  nodejs
  wrk  # the load generator of bench/bench_velder.py
)

need_update=1
apt_update_once() {
  if [ "$need_update" = 1 ]; then
    apt-get update -qq
    need_update=0
  fi
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# Boost: Debian 12 ships 1.81, Debian 13 ships 1.83; take whichever is installed or offered.
boost_pkg=""
for v in 1.83 1.81; do
  if installed "libboost$v-dev"; then boost_pkg="libboost$v-dev"; break; fi
done
if [ -z "$boost_pkg" ]; then
  apt_update_once
  for v in 1.83 1.81; do
    policy=$(apt-cache policy "libboost$v-dev" 2>/dev/null || true)
    if [[ "$policy" =~ Candidate:\ [0-9] ]]; then
      boost_pkg="libboost$v-dev"; break
    fi
  done
  if [ -z "$boost_pkg" ]; then
    echo "install-deps: neither libboost1.83-dev nor libboost1.81-dev is offered by apt" >&2
    exit 1
  fi
fi
APT_PACKAGES+=("$boost_pkg")

missing=()
for p in "${APT_PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: apt-get install ${missing[*]}"
  apt_update_once
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Python packages for building the wheel and running the tests.
py_missing=()
"$PYTHON" -c 'import pytest' 2>/dev/null || py_missing+=(pytest)
"$PYTHON" -c 'import numpy' 2>/dev/null || py_missing+=(numpy)
"$PYTHON" -c 'import scikit_build_core' 2>/dev/null || py_missing+=(scikit-build-core)
# multidict: a run-time dependency of the package (the typed handlers' header multidict).
"$PYTHON" -c 'import multidict' 2>/dev/null || py_missing+=("multidict>=6.0")
# PyJWT and cryptography: the reference the JWT tests, bench/bench_jwt.py and
# bench/bench_token_manager.py check tokens against, and the identity provider of
# examples/single_sign_on.py (from pip: Debian's python3-jwt is not importable from a
# pyenv interpreter).
"$PYTHON" -c 'import jwt' 2>/dev/null || py_missing+=(PyJWT)
"$PYTHON" -c 'import cryptography' 2>/dev/null || py_missing+=(cryptography)
# uvicorn and Starlette: the baseline server of bench/bench_velder.py, and the server the
# agent-to-agent interop tests run their reference SDK agent on.
"$PYTHON" -c 'import uvicorn' 2>/dev/null || py_missing+=(uvicorn)
"$PYTHON" -c 'import starlette' 2>/dev/null || py_missing+=(starlette)
# websockets: the client the WebSocket route tests talk to the server with (tests only).
"$PYTHON" -c 'import websockets' 2>/dev/null || py_missing+=(websockets)
# httpx and httpx-sse: the HTTP client and event-stream reader the SSE and ASGI tests read
# responses with (tests only; pure Python from pip on Debian 12 and 13 alike).
"$PYTHON" -c 'import httpx' 2>/dev/null || py_missing+=(httpx)
"$PYTHON" -c 'import httpx_sse' 2>/dev/null || py_missing+=(httpx-sse)
# scikit-learn: the reference the ML tests and benchmarks set our estimators and metrics
# beside (tests and benchmarks only).
"$PYTHON" -c 'import sklearn' 2>/dev/null || py_missing+=(scikit-learn)
# threadpoolctl: how scikit-learn users limit BLAS threads; the thread tests set their
# limits through it (tests only; scikit-learn depends on it, named here for those tests).
"$PYTHON" -c 'import threadpoolctl' 2>/dev/null || py_missing+=(threadpoolctl)
# PyNaCl: the baseline of bench/bench_vrix_delegation_verify.py, verifying the signature a
# delegation record carries with libsodium, and the peer the delegation tests check a
# record's verdict against (tests and benchmarks only).
"$PYTHON" -c 'import nacl' 2>/dev/null || py_missing+=(PyNaCl)
# PyYAML (with its libyaml loader): the baseline of bench/bench_zarn_yaml.py (benchmark only).
"$PYTHON" -c 'import yaml' 2>/dev/null || py_missing+=(PyYAML)
# signxml: the identity provider of the single sign-on tests, signing SAML responses as
# real ones are signed (tests only).
"$PYTHON" -c 'import signxml' 2>/dev/null || py_missing+=(signxml)
# mcp, fastmcp and a2a-sdk: the reference SDKs the interop tests drive our MCP and
# agent-to-agent servers and clients with, as peers (tests only). The agent-to-agent tests
# also serve an SDK agent, on the SDK's Starlette routes under uvicorn (the http-server extra).
# examples/mcp_tools.py calls its tools with the mcp client.
"$PYTHON" -c 'import mcp' 2>/dev/null || py_missing+=(mcp)
"$PYTHON" -c 'import fastmcp' 2>/dev/null || py_missing+=(fastmcp)
"$PYTHON" -c 'import a2a, sse_starlette' 2>/dev/null || py_missing+=("a2a-sdk[http-server]")
# openapi-spec-validator and jsonschema: the readers the server's OpenAPI document and the
# JSON Schemas it publishes are checked with (tests only).
"$PYTHON" -c 'import openapi_spec_validator' 2>/dev/null || py_missing+=(openapi-spec-validator)
"$PYTHON" -c 'import jsonschema' 2>/dev/null || py_missing+=(jsonschema)
# psycopg (pure Python, over the system's libpq): the peer the PostgreSQL URL tests ask which
# connection options libpq takes (tests only; psycopg-binary would bring a libpq of its own).
"$PYTHON" -c 'import psycopg' 2>/dev/null || py_missing+=(psycopg)
if [ "${#py_missing[@]}" -gt 0 ]; then
  echo "install-deps: pip install ${py_missing[*]}"
  "$PYTHON" -m pip install -q "${py_missing[@]}"
fi
