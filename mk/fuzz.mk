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
FUZZ_CXXFLAGS := -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
                 -fno-sanitize-recover=undefined -Isrc -I$(FUZZ_DIR)/generated
# Everything below the boundary the target reaches; request batches are left
# out (clang 14 lacks C++20 aggregate initialization with parentheses, which
# they use, and the target does not call them).
FUZZ_SRCS     := $(wildcard src/ir/*.cpp src/parser/*.cpp) src/support/stack_limit.cpp src/support/quote.cpp src/support/interrupt.cpp \
                 $(filter-out %_py.cpp src/assembly/batch.cpp,$(wildcard src/extract/*.cpp src/package/*.cpp src/assembly/*.cpp \
                   src/materialize/*.cpp src/engine/*.cpp src/store/*.cpp src/surfaces/*.cpp)) tools/fuzz_parser.cpp
FUZZ_OBJS     := $(patsubst %.cpp,$(FUZZ_DIR)/obj/%.o,$(FUZZ_SRCS))
FUZZ_GEN      := $(FUZZ_DIR)/generated/.stamp
FUZZ_TOOLCHAIN := $(FUZZ_DIR)/.toolchain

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

$(FUZZ_GEN): tools/gen_ir.py tools/gen_unicode.py tools/ir_nodes.txt tools/unicode_name_aliases.txt | venv
	mkdir -p $(FUZZ_DIR)/generated
	for g in tools/gen_*.py; do $(VPY) $$g $(FUZZ_DIR)/generated || exit 1; done
	touch $@

$(FUZZ_DIR)/obj/%.o: %.cpp $(FUZZ_GEN) | $(FUZZ_TOOLCHAIN)
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -MMD -MP -c $< -o $@

$(FUZZ_DIR)/fuzz_parser: $(FUZZ_OBJS)
	$(FUZZ_CXX) $(FUZZ_CXXFLAGS) $^ -o $@

-include $(FUZZ_OBJS:.o=.d)
