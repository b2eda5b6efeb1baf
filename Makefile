# Thin wrapper over CMake: `make`, `make test`, `make run`, `make test-sanitize`,
# `make packages` (what is missing of scripts/debian-packages; `make test` and
# `make run` call it first),
# `make install` (under PREFIX, honouring DESTDIR), `make package`,
# `make bench` (a Release build of its own; not part of the tests),
# `make fuzz` (a clang build of its own; not part of the tests),
# `make format` (clang-format over the sources) and `make format-check`,
# `make programs` (the seven programs alone, in Release, without GoogleTest).
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build packages test run test-sanitize install package bench fuzz format format-check programs clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# What this machine lacks of the packages, installed first (through sudo
# when not root, saying what): it installs and never builds, so the build
# below runs as the caller and build/ stays theirs.
packages:
	@scripts/install-packages

test: packages
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The editor alone, quietly, so that its screen is all a newcomer sees; a
# failed build shows its log.
run: packages
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt > /dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target setquirn > $(BUILD)/run-build.log 2>&1 || { cat $(BUILD)/run-build.log; exit 1; }
	@scripts/run-editor $(BUILD)

# DESTDIR, when set, reaches cmake --install through the environment. The
# programs are installed stripped; build/bin keeps them with their symbols.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# A Debian package of the programs, the pages and the completion, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

build-sanitize/CMakeCache.txt:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUIRN_SANITIZE=ON

test-sanitize: build-sanitize/CMakeCache.txt
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

bench:
	scripts/bench build-bench

# The libFuzzer targets, built by clang, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
build-fuzz/CMakeCache.txt:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DQUIRN_FUZZ=ON -DQUIRN_BUILD_TESTS=OFF

fuzz: build-fuzz/CMakeCache.txt
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

# Every C and C++ source that git knows, in the style of .clang-format.
SOURCES = git ls-files -z -- '*.c' '*.cpp' '*.h' '*.inl'
format:
	$(SOURCES) | xargs -0 clang-format -i

format-check:
	$(SOURCES) | xargs -0 clang-format --dry-run --Werror

build-programs/CMakeCache.txt:
	cmake -S . -B build-programs -DCMAKE_BUILD_TYPE=Release -DQUIRN_BUILD_TESTS=OFF

programs: build-programs/CMakeCache.txt
	cmake --build build-programs -j $(JOBS)

clean:
	rm -rf $(BUILD) build-sanitize build-bench build-fuzz build-programs
