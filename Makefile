# Vexa: top-level commands. `make demo` shows what the library does; `make test` runs every test,
# once as built and once under AddressSanitizer and UndefinedBehaviorSanitizer, and the expression
# tests once more built with clang.

BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_FUZZ  ?= build-fuzz
BUILD_CLANG ?= build-clang
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The test builds treat warnings as errors (with g++ and clang); `make test WERROR=OFF` relaxes them.
WERROR      ?= ON

# Debian packages the build, the tests and the benchmarks need.
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev pkg-config \
            python3 python3-dbf python3-dbfread perl libdbd-xbase-perl libshp-dev

.PHONY: all deps build demo test test-plain test-asan test-clang fuzz bench install clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing packages; run: sudo apt-get update && sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# The plain build is configured once; later runs keep its cache.
CONFIGURE_PLAIN = [ -f $(BUILD)/CMakeCache.txt ] || \
  cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps
	@$(CONFIGURE_PLAIN)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/vexa demo

test: test-plain test-asan test-clang

# The plain test build is the plain build with the WERROR setting (which stays in its cache).
test-plain: deps
	@$(CONFIGURE_PLAIN)
	@cmake -S . -B $(BUILD) -DVEXA_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_BENCH=OFF \
	  -DVEXA_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# The expression tests built with clang, which evaluates the arguments of a call in another order
# than g++: the evaluator's routines share one stack of values, and an order that g++ happens to
# get right shows there. Only the library and those tests are built.
test-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_CLANG) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_BENCH=OFF \
	  -DVEXA_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_CLANG) -j $(JOBS) --target vexa_expr_tests
	cd $(BUILD_CLANG) && ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^expr$$'

# Fuzz targets (libFuzzer with the sanitizers). FUZZ_SECONDS bounds each run.
FUZZ_SECONDS ?= 30
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVEXA_FUZZ=ON -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF \
	  -DVEXA_WERROR=$(WERROR)
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	bash fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: build
	bash bench/run.sh $(BUILD)

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_CLANG)
