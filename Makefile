# Korvel's front door. Each target installs missing packages first.
#   make demo   build dist/ and show the library at work under Wine
#               (ARCH=x64 tours with the 64-bit build)
#   make check  the quick loop: docs-check and the unit tests
#   make docs-check  the documents' recipes against their files, and the
#               pages as the archive will carry them (no dist/, no source
#               tree, every link resolving), with the page checker's own test
#   make test   docs-check, unit tests
#               (Linux, simulated x86 and x64 systems, sanitizers), fuzzing,
#               end-to-end tests (the x86 and x64 DLLs under Wine and Xvfb,
#               the ARM64 DLL under arm64 Wine in a chroot, side by side),
#               and release-check
#   make fuzz   the fuzz targets (clang, libFuzzer) for FUZZ_SECONDS (30)
#   make bench  the Wine benchmark's table for both builds (CSV in
#               build/windows-<arch>); scripts/plot-bench.py draws the plot
#   make bench-sim  Google Benchmark against the simulated system
#   make dist   dist/x86 and dist/x64 (Korvel.dll, korvel.exe, import
#               libraries), dist/arm64 (Korvel.dll and its import libraries;
#               korvel.exe stays x86/x64), dist/include/Korvel.h, dist/cmake (the CMake
#               package), dist/hosts/Korvel.nsh (the NSIS include),
#               dist/hosts/Korvel.wxi and KorvelFragment.wxs (Windows
#               Installer's; KorvelMsi.dll in each architecture's folder),
#               dist/hosts/KorvelElectronBuilder.nsh (electron-builder's),
#               dist/hosts/KorvelTauri.nsh (Tauri's hooks),
#               dist/demo/x86 and dist/demo/x64 (sample programs),
#               dist/node/korvel-<version>.tgz (the npm package korvel
#               with the three DLLs, packed)
#   make release  dist/Korvel-<version>.zip, the same bytes from every
#               build of a commit
#   make release-check  the archive unpacked and used, and built twice in
#               fresh clones and compared
SHELL := /bin/bash
JOBS ?= $(shell nproc)
ARCHES := x86 x64
# The builds of the DLL: MinGW-w64's two, and clang's ARM64 one, which has no
# korvel.exe, GoogleTest suites, fuzzing or benchmark (no aarch64 C++ run-time).
WINDOWS_ARCHES := $(ARCHES) arm64
ARCH ?= x86

.PHONY: deps arm64-wine build-windows build-linux unit fuzz e2e test check dist release release-check demo clean docs-check \
        bench bench-sim \
        $(addprefix build-windows-,$(WINDOWS_ARCHES))

deps:
	@scripts/install-deps.sh

build-windows: $(addprefix build-windows-,$(WINDOWS_ARCHES))

# A static pattern rule: make skips implicit rules for phony targets.
$(addprefix build-windows-,$(WINDOWS_ARCHES)): build-windows-%: deps
	@cmake --preset windows-$* >/dev/null
	@echo "Building Korvel ($*)"
	@cmake --build --preset windows-$* -j $(JOBS)

build-linux: deps
	@cmake --preset linux >/dev/null
	@echo "Building the unit tests (x86 and x64 simulated systems)"
	@cmake --build --preset linux -j $(JOBS)

unit: build-linux
	@ctest --test-dir build/linux --output-on-failure -j $(JOBS)

# The arm64 Debian chroot with arm64 Wine that the ARM64 tests run in, made
# once per machine (about 3 minutes) and kept outside the checkout.
arm64-wine: deps
	@scripts/install-arm64-wine.sh

e2e: build-windows arm64-wine
	@tests/e2e/run.sh $(WINDOWS_ARCHES)

FUZZ_SECONDS ?= 30
# The fuzzers run side by side and are waited for by their own ids: `wait -n`
# misses a job that ended before it was called, and returns 127.
fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target $(addprefix korvel_fuzz_,$(ARCHES))
	@rc=0; pids=(); for arch in $(ARCHES); do \
	  mkdir -p build/fuzz/corpus-$$arch; \
	  build/fuzz/tests/fuzz/korvel_fuzz_$$arch -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/$$arch- build/fuzz/corpus-$$arch >build/fuzz/fuzz-$$arch.log 2>&1 & \
	  pids+=($$!); \
	done; \
	for pid in "$${pids[@]}"; do wait $$pid || rc=1; done; \
	for arch in $(ARCHES); do \
	  echo "fuzz ($$arch):"; grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/fuzz-$$arch.log; \
	  [ $$rc -eq 0 ] || tail -60 build/fuzz/fuzz-$$arch.log; \
	done; exit $$rc

# The recipes the documents quote, against the files the tests run; the page
# checker against its fixtures, then against the pages laid out as the
# archive will carry them (no build needed).
docs-check:
	@tests/docs/recipes.sh
	@tests/docs/waiting-rule.sh
	@tests/release/pages_test.sh
	@tests/release/pages.py "$$(scripts/release.sh --docs-only build/docs-tree)"

# The quick loop, before make test.
check: docs-check unit

test: docs-check unit fuzz e2e release-check

bench: deps
	@for arch in $(ARCHES); do \
	  cmake --preset windows-$$arch >/dev/null && \
	  cmake --build --preset windows-$$arch -j $(JOBS) --target korvel_bench || exit 1; \
	done
	@for arch in $(ARCHES); do KORVEL_ARCH=$$arch scripts/bench.sh || exit 1; done

bench-sim: deps
	@cmake -S . -B build/bench-sim -G Ninja -DKORVEL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/bench-sim -j $(JOBS) --target korvel_sim_bench
	@build/bench-sim/bench/sim/korvel_sim_bench

# Each architecture's build installs its package files into the one tree.
dist: build-windows
	@rm -rf dist && mkdir -p dist/demo
	@for arch in $(WINDOWS_ARCHES); do \
	  cmake --install build/windows-$$arch --prefix dist --component package >/dev/null || exit 1; \
	done
	@for arch in $(ARCHES); do \
	  mkdir -p dist/demo/$$arch && \
	  cp build/windows-$$arch/bin/{kv_demo_app.exe,kvDemoPlugin.dll,zelGUIDemo.dll} dist/demo/$$arch/ || exit 1; \
	done
	@install -D -m 644 hosts/nsis/Korvel.nsh dist/hosts/Korvel.nsh
	@install -D -m 644 hosts/inno/Korvel.iss dist/hosts/Korvel.iss
	@install -D -m 644 hosts/nsis/KorvelElectronBuilder.nsh dist/hosts/KorvelElectronBuilder.nsh
	@install -D -m 644 hosts/msi/Korvel.wxi dist/hosts/Korvel.wxi
	@install -D -m 644 hosts/msi/KorvelFragment.wxs dist/hosts/KorvelFragment.wxs
	@install -D -m 644 hosts/nsis/KorvelTauri.nsh dist/hosts/KorvelTauri.nsh
	@scripts/stage-node-package.sh build/node-package dist/x86/Korvel.dll dist/x64/Korvel.dll dist/arm64/Korvel.dll
	@mkdir -p dist/node && npm pack --silent --pack-destination dist/node ./build/node-package >/dev/null
	@echo "dist/: x86/ and x64/ (Korvel.dll, KorvelMsi.dll, korvel.exe, Korvel.lib, libKorvel.dll.a), arm64/ (the same" \
	      "but korvel.exe), include/Korvel.h, cmake/ (CMake package), hosts/ (the installer includes)," \
	      "demo/x86/ and demo/x64/ (the tour's sample programs)"
	@echo "dist/node/: korvel-$$(scripts/stage-node-package.sh --version).tgz, the npm package korvel" \
	      "(x86, x64 and arm64 DLLs, the electron-builder include), packed: npm install ./korvel-<version>.tgz"

# The release archive and the documents it carries (every host page included).
RELEASE_DOCS := docs/archive-readme.md docs/reference.md $(wildcard docs/hosts/*.md) LICENSE CHANGELOG.md \
                THIRD-PARTY-NOTICES.txt
release: $(RELEASE_DOCS) dist
	@scripts/release.sh

# The archive unpacked and checked (SHA256SUMS, the CMake consumer under Wine),
# then two fresh clones built and compared byte for byte.
release-check: release
	@tests/release/unpacked.sh
	@tests/release/reproducible.sh

demo: dist
	@KORVEL_ARCH=$(ARCH) scripts/demo.sh

clean:
	rm -rf build dist
