# verided: the two commands are `make run` and `make test`.
PYTHON ?= python3
JOBS   ?= $(shell nproc)
BUILD  ?= build/release
ASAN_BUILD ?= build/asan
CMAKE_FLAGS ?=

PY_EXE := $(shell command -v $(PYTHON))

.PHONY: all deps services configure build run test test-cpp test-py bench test-asan clean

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

# Same tests on an ASan+UBSan build. Python itself is not instrumented, so the
# sanitizer runtime is preloaded and leak checking is left off for the interpreter.
test-asan: deps services
	$(MAKE) --no-print-directory BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DVERIDED_SANITIZE=ON -DVERIDED_BUILD_BENCH=OFF" configure
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(ASAN_BUILD)/python $(PYTHON) -m pytest -q tests/python

clean:
	rm -rf build
