# Two entry points do the whole set-up on a fresh machine:
#   make demo   build, install into .venv and run examples/tour.py
#   make test   build, install into .venv and run the test suite
# Both create .venv/ with a Python of at least 3.12 when it is missing.

VENV    := .venv
VPY     := $(VENV)/bin/python
PYTEST_ARGS ?=

# Prefer 3.12, then 3.13: first on the PATH (a pyenv shim only counts when it
# really runs), then among the interpreters pyenv has installed.
find_python = $(firstword $(foreach v,3.12 3.13,\
  $(shell for c in python$(v) $$(ls -d $${PYENV_ROOT:-$$HOME/.pyenv}/versions/$(v)*/bin/python$(v) 2>/dev/null); do \
    if "$$c" -c 'import sys; assert sys.version_info >= (3, 12)' >/dev/null 2>&1; then command -v "$$c" || echo "$$c"; break; fi; done)))

.PHONY: demo test bench sanitize fuzz install venv clean

demo: install
	$(VPY) examples/tour.py

test: install
	$(VPY) -m pytest $(PYTEST_ARGS)

bench: install
	$(VPY) -m pip install -q -r bench/requirements.txt
	$(VPY) bench/run.py

# The parser and IR built alone with the address and undefined-behaviour
# sanitizers, run over the standard library and seeded mutations of it.
SAN_DIR := build/sanitize
sanitize: venv
	mkdir -p $(SAN_DIR)/generated
	for g in tools/gen_*.py; do $(VPY) $$g $(SAN_DIR)/generated || exit 1; done
	g++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
	    -Isrc -I$(SAN_DIR)/generated tools/parse_stress.cpp src/ir/*.cpp src/parser/*.cpp src/support/stack_limit.cpp -o $(SAN_DIR)/parse_stress
	$(VPY) -c 'import sysconfig, pathlib; print("\n".join(str(p) for p in sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).rglob("*.py"))))' \
	    | $(SAN_DIR)/parse_stress $${MUTATIONS:-5}

venv: $(VENV)/.deps

$(VENV)/.deps: Makefile
	@py="$(find_python)"; \
	if [ -z "$$py" ]; then echo "error: no Python 3.12 or 3.13 found (PATH or pyenv)" >&2; exit 1; fi; \
	echo "creating $(VENV) with $$py"; \
	"$$py" -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q "scikit-build-core>=0.10" "cmake>=3.24" ninja "pytest>=8" "hypothesis>=6"
	touch $@

# The CMake build directory (build/) is kept between runs, so a second run
# after editing one file recompiles only that file.
install: venv
	$(VPY) -m pip install -q --no-build-isolation --no-deps .

clean:
	rm -rf build $(VENV)

include mk/fuzz.mk
