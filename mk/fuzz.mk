# make fuzz: coverage-guided fuzzing without Python of the parser and of what
# its trees feed below the boundary (tools/fuzz_parser.cpp: libFuzzer with the
# address and undefined-behaviour sanitizers; an input that runs longer than
# 5 seconds fails as a hang), then the property-based fuzzer of every public
# function (tests/test_fuzz_functions.py) with many examples.
#
#   FUZZ_SECONDS   how long libFuzzer runs (default 60)
#   FUZZ_EXAMPLES  examples per function for tests/test_fuzz_functions.py
#
# The seeds are the standard library's .py files and the marker templates of
# tools/fuzz_seeds/. Everything it builds or finds stays under build/fuzz/:
# the objects, the fuzzer, the seed links, the corpus libFuzzer grows (kept
# between runs) and the inputs of any crash, hang or leak (crashes/). A crash
# input replays with `build/fuzz/fuzz_parser build/fuzz/crashes/<file>`.

FUZZ_DIR      := build/fuzz
FUZZ_SECONDS  ?= 60
FUZZ_EXAMPLES ?= 1000
FUZZ_CXX      ?= clang++
# The layer libraries and the target, built by CMake in $(FUZZ_DIR)/build with
# the fuzzer's instrumentation (the target itself links libFuzzer's main).
FUZZ_FLAGS    := -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined \
                 -fno-sanitize-recover=undefined
FUZZ_TOOLCHAIN := $(FUZZ_DIR)/.toolchain

.PHONY: $(FUZZ_DIR)/fuzz_parser
$(FUZZ_DIR)/fuzz_parser: $(FUZZ_TOOLCHAIN) | venv
	$(VENV)/bin/cmake -S . -B $(FUZZ_DIR)/build -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DQV_FUZZER=ON -DPython_EXECUTABLE=$(abspath $(VPY))
	$(VENV)/bin/cmake --build $(FUZZ_DIR)/build --target fuzz_parser
	cp $(FUZZ_DIR)/build/fuzz_parser $@

fuzz: $(FUZZ_DIR)/fuzz_parser install
	rm -rf $(FUZZ_DIR)/seeds && mkdir -p $(FUZZ_DIR)/seeds $(FUZZ_DIR)/corpus $(FUZZ_DIR)/crashes
	$(VPY) -c 'import os, sys, sysconfig, pathlib; stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"]); \
	    files = sorted(p for p in stdlib.rglob("*.py") if "site-packages" not in p.parts); \
	    [os.symlink(p, f"{sys.argv[1]}/{i:05d}.py") for i, p in enumerate(files)]' $(FUZZ_DIR)/seeds
	$(FUZZ_DIR)/fuzz_parser -max_total_time=$(FUZZ_SECONDS) -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
	    -dict=tools/fuzz_parser.dict -artifact_prefix=$(FUZZ_DIR)/crashes/ -print_final_stats=1 \
	    $(FUZZ_DIR)/corpus $(FUZZ_DIR)/seeds tools/fuzz_seeds
	QUORVEL_FUZZ_EXAMPLES=$(FUZZ_EXAMPLES) $(VPY) -m pytest -q -p no:cacheprovider -o faulthandler_timeout=600 \
	    tests/test_fuzz_functions.py

# clang and its fuzzer runtime from Debian's packages, installed when a probe
# build of an empty fuzz target fails.
$(FUZZ_TOOLCHAIN):
	mkdir -p $(FUZZ_DIR)
	@probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'; \
	if ! echo "$$probe" | $(FUZZ_CXX) -x c++ -fsanitize=fuzzer,address,undefined - -o $(FUZZ_DIR)/probe >/dev/null 2>&1; then \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO="sudo"; \
	  $$SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q clang libclang-rt-dev || exit 1; \
	  echo "$$probe" | $(FUZZ_CXX) -x c++ -fsanitize=fuzzer,address,undefined - -o $(FUZZ_DIR)/probe || exit 1; \
	fi; rm -f $(FUZZ_DIR)/probe
	touch $@
