# Korvel's front door. Each target installs missing packages first.
#   make demo   build dist/ and show the library at work under Wine
#   make test   unit tests (Linux, simulated system, sanitizers) and
#               end-to-end tests (the real DLL under Wine and Xvfb)
#   make fuzz   the fuzz target (clang, libFuzzer) for FUZZ_SECONDS (30)
#   make bench  the Wine benchmark's table (CSV in build/windows); then
#               scripts/plot-bench.py draws docs/performance-list-mode.png
#   make bench-sim  Google Benchmark against the simulated system
#   make dist   dist/Korvel.dll, dist/korvel.exe, dist/include/Korvel.h, dist/libKorvel.dll.a
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: deps build-windows build-linux unit fuzz e2e test dist demo clean bench bench-sim

deps:
	@scripts/install-deps.sh

build-windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

build-linux: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

unit: build-linux
	@ctest --test-dir build/linux --output-on-failure -j $(JOBS)

e2e: build-windows
	@scripts/run-e2e.sh

FUZZ_SECONDS ?= 30
fuzz: deps
	@cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target korvel_fuzz
	@mkdir -p build/fuzz/corpus
	@build/fuzz/tests/fuzz/korvel_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=build/fuzz/ build/fuzz/corpus >build/fuzz/fuzz.log 2>&1; rc=$$?; \
	  grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/fuzz.log; \
	  [ $$rc -eq 0 ] || tail -60 build/fuzz/fuzz.log; exit $$rc

test: unit fuzz e2e

bench: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS) --target korvel_bench
	@scripts/bench.sh

bench-sim: deps
	@cmake -S . -B build/bench-sim -DKORVEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/bench-sim -j $(JOBS) --target korvel_sim_bench
	@build/bench-sim/bench/sim/korvel_sim_bench

dist: build-windows
	@rm -rf dist && mkdir -p dist/include
	@cp build/windows/bin/Korvel.dll dist/
	@cp build/windows/libKorvel.dll.a dist/
	@cp include/Korvel.h dist/include/
	@cp build/windows/bin/korvel.exe dist/
	@mkdir -p dist/demo && cp build/windows/bin/{kv_demo_app.exe,kvDemoPlugin.dll,zelGUIDemo.dll} dist/demo/
	@echo "dist/: Korvel.dll, korvel.exe, libKorvel.dll.a, include/Korvel.h, demo/ (the tour's sample programs)"

demo: dist
	@scripts/demo.sh

clean:
	rm -rf build dist
