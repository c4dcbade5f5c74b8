# make run   — installs what is missing, builds, and starts the program
# make test  — installs what is missing, builds, and runs every test suite
.PHONY: all deps build run test test-native test-web bench clean

BUILD ?= build
JOBS ?= $(shell nproc)

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run

test: build
	scripts/run-tests

bench: build
	scripts/run-bench

clean:
	rm -rf $(BUILD)
