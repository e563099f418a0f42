# quillox: set up with `make run` or `make test`; both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench fuzz tidy package format clean

all: build

deps:
	@scripts/install-deps.sh build

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@scripts/run.sh $(BUILD)

bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLOX_BENCH=ON -DQUILLOX_TESTS=OFF -DQUILLOX_GUI=OFF -DQUILLOX_WINDOWS_STUB=OFF >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@scripts/bench.sh $(BUILD)-bench

fuzz:
	@scripts/install-deps.sh fuzz
	@scripts/fuzz.sh

# clang-tidy over the core, with the compile commands of $(BUILD).
tidy: configure
	@scripts/install-deps.sh tidy
	@TIDY_BUILD=$(BUILD) scripts/tidy.sh

# The Debian package quillox_<version>_amd64.deb, in this folder.
package: build
	@cd $(BUILD) && cpack -B $(CURDIR) >/dev/null && rm -rf $(CURDIR)/_CPack_Packages
	@ls $(CURDIR)/quillox_*.deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz
