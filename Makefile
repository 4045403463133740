# make run   — install what is missing, build, start the desktop program
# make test  — install, build, run every test (C++, C++ under ASan+UBSan, page unit, page e2e)
# make build — build without testing: build/parlowen, build/parlowen-testhost, the tests and benchmarks
# make bench — Release build in build-bench, then the benchmarks (numbers and ratios, no pass/fail)
#              `make bench-page` runs only the terminal page and desktop-window ones
# make install / make uninstall — the desktop program, its desktop entry and icon for this user
# make fuzz  — clang build in build-fuzz, then every fuzz target for FUZZ_SECONDS each (see fuzz/)

BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
# Seconds per fuzz target, and how many targets run at once.
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 3
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLOWEN_WERROR=ON

UI_SOURCES := $(shell find ui/src ui/index.html ui/package.json ui/vite.config.ts ui/tsconfig.json -type f 2>/dev/null)

.PHONY: all setup ui build program run install uninstall test test-cpp test-asan test-ui test-e2e command-table bench bench-build bench-page fuzz clean

all: build

setup:
	@bash scripts/setup.sh

ui/dist/index.html: $(UI_SOURCES) ui/package-lock.json
	cd ui && npm run build

ui: setup ui/dist/index.html

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only the desktop program: starting it needs none of the tests.
program: ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target parlowen

run: program
	./$(BUILD)/parlowen

# ~/.local/bin/parlowen, and parlowen.desktop and the icon under ~/.local/share ($XDG_DATA_HOME).
install: program
	bash scripts/install.sh install $(BUILD)/parlowen

uninstall:
	bash scripts/install.sh uninstall

test: build test-cpp test-asan test-ui test-e2e
	@echo "all test suites passed"

# The SSH tests log in to their own sshd as a local test account, made here when we are root.
TEST_USERS = if [ "$$(id -u)" = 0 ]; then bash scripts/test-users.sh; fi

test-cpp: build
	$(TEST_USERS)
	bash scripts/with-test-services.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The desktop host is left out of the sanitizer build (GTK and WebKit are not built with it), and
# so are the benchmarks, which the tests never run.
test-asan: ui
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DPARLOWEN_SANITIZE=ON -DPARLOWEN_DESKTOP=OFF -DPARLOWEN_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(TEST_USERS)
	bash scripts/with-test-services.sh ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The back end's command table, written out by its build: the page's unit tests hold every call the
# page makes against it.
command-table: ui $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target command_table_json

test-ui: ui command-table
	cd ui && PARLOWEN_COMMAND_TABLE=$(CURDIR)/$(BUILD)/command_table.json bash ../scripts/with-test-services.sh node_modules/.bin/vitest run

test-e2e: build
	$(TEST_USERS)
	cd ui && PARLOWEN_TESTHOST=$(CURDIR)/$(BUILD)/parlowen-testhost bash ../scripts/with-test-services.sh node scripts/e2e.mjs

# Release build of its own; the benchmarks print their numbers and ratios, nothing passes or fails.
bench-build: ui
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLOWEN_WERROR=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target bench_local_throughput bench_local_memory bench_usage bench_sftp bench_ssh_throughput bench_ssh_keystroke bench_ssh_memory bench_pty_feed bench_screen bench_bundle_read parlowen parlowen-testhost

bench: bench-build
	npm ci --prefix bench/ccusage --no-audit --no-fund
	./$(BENCH_BUILD)/bench_local_throughput
	./$(BENCH_BUILD)/bench_local_memory
	./$(BENCH_BUILD)/bench_usage
	./$(BENCH_BUILD)/bench_sftp
	./$(BENCH_BUILD)/bench_ssh_throughput
	./$(BENCH_BUILD)/bench_ssh_keystroke
	./$(BENCH_BUILD)/bench_ssh_memory
	./$(BENCH_BUILD)/bench_bundle_read
	cd ui && PARLOWEN_TESTHOST=$(CURDIR)/$(BENCH_BUILD)/parlowen-testhost npm run --silent bench
	cd ui && node scripts/bench-page.mjs ../$(BENCH_BUILD)

# The terminal page in Chromium and in the desktop window under Xvfb, each against its peer.
bench-page: bench-build
	cd ui && node scripts/bench-page.mjs ../$(BENCH_BUILD)

# libFuzzer with ASan and UBSan over every library the targets use; the page is not needed but
# the configure step checks for it. New inputs that reach new code are merged, minimised, into
# fuzz/corpus; a crash stops with its input saved under $(FUZZ_BUILD)/crashes.
fuzz: ui
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPARLOWEN_WERROR=ON -DPARLOWEN_FUZZ=ON -DPARLOWEN_DESKTOP=OFF -DPARLOWEN_BENCH=OFF -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) ui/dist
