# verided: the two commands are `make run` and `make test`.
PYTHON ?= python3
JOBS   ?= $(shell nproc)
BUILD  ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
CMAKE_FLAGS ?=

PY_EXE := $(shell command -v $(PYTHON))

.PHONY: all deps services configure build run test test-cpp test-py bench build-report test-asan test-tsan fuzz clean

all: build

deps:
	@scripts/install-deps.sh

services:
	@scripts/start-services.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY_EXE) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	PYTHONPATH=$(BUILD)/python $(PYTHON) examples/quickstart.py

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-py:
	PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q tests/python

test: build services
	$(MAKE) --no-print-directory test-cpp
	$(MAKE) --no-print-directory test-py

bench: build services
	PYTHON=$(PY_EXE) BUILD=$(BUILD) bench/run.sh

# Clean build of HEAD in a scratch folder: CPU in total, per target and for the slowest
# units, then the compiler-cache hit rate of a second clone built elsewhere.
build-report: deps
	scripts/build-report.sh $(JOBS)

# Same tests on an ASan+UBSan build. Python itself is not instrumented, so the
# sanitizer runtime is preloaded and leak checking is left off for the interpreter. The C++
# run checks for leaks, less those CPython itself leaves when an embedded interpreter is
# finalised (tests/lsan.supp).
test-asan: deps services
	$(MAKE) --no-print-directory BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DVERIDED_SANITIZE=ON -DVERIDED_BUILD_BENCH=OFF -DVERIDED_UNITY=OFF" configure
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(ASAN_BUILD)/python $(PYTHON) -m pytest -q tests/python

# The C++ tests on a ThreadSanitizer build (the Python suite is left out: the interpreter
# is not instrumented). TSAN_TESTS narrows the run to a ctest pattern. tests/tsan.supp leaves
# out a report that g++'s ThreadSanitizer makes of Asio's fence-ordered reference counts.
TSAN_TESTS ?= .
test-tsan: deps services
	$(MAKE) --no-print-directory BUILD=$(TSAN_BUILD) CMAKE_FLAGS="-DVERIDED_TSAN=ON -DVERIDED_BUILD_BENCH=OFF -DVERIDED_UNITY=OFF" configure
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# libFuzzer targets (fuzz/fuzz_*.cpp) on a separate clang build with edge coverage, ASan and
# UBSan, each run for FUZZ_SECONDS, FUZZ_PARALLEL at a time (scripts/fuzz-run.sh prints
# cov, ft and exec/s per target). `make test` only runs each target over its seeds and
# regression inputs (the fuzz_corpus tests). New inputs that add coverage go to
# $(FUZZ_BUILD)/corpus/<target>; crashes, and undefined behaviour (which aborts the run),
# are written to $(FUZZ_BUILD)/artifacts/, logs to $(FUZZ_BUILD)/logs/.
# The compiler is the first clang that compiles the project's std::expected (clang 14 with
# libstdc++ 12 cannot; scripts/install-deps.sh installs clang-19).
FUZZ_BUILD    ?= build/fuzz
FUZZ_SECONDS  ?= 600
FUZZ_PARALLEL ?= 4
FUZZ_JOBS     ?= $(JOBS)
FUZZ_CXX      ?= $(firstword $(foreach c,clang++-19 clang++-18 clang++-17 clang++-16 clang++,$(shell \
                   printf '\043include <expected>\n\043include <string>\nstd::expected<std::string, std::string> e;\n' \
                   | $(c) -std=c++2b -fsyntax-only -x c++ - >/dev/null 2>&1 && echo $(c))))
FUZZ_CC       ?= $(subst clang++,clang,$(FUZZ_CXX))
FUZZ_TARGETS  ?= $(sort $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp))))

fuzz: deps
	@test -n "$(FUZZ_CXX)" || { echo "make fuzz: no clang 16 or later (scripts/install-deps.sh installs clang-19)" >&2; exit 1; }
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVERIDED_FUZZ=ON -DVERIDED_BUILD_TESTS=OFF -DVERIDED_BUILD_BENCH=OFF -DPython_EXECUTABLE=$(PY_EXE)
	nice cmake --build $(FUZZ_BUILD) -j $(FUZZ_JOBS) --target $(FUZZ_TARGETS)
	nice scripts/fuzz-run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

clean:
	rm -rf build
