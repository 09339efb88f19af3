# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make play   installs what is missing, builds, plays the built-in song
#   make test   installs what is missing, builds, runs every test (the end-to-end tests of the
#               live outputs included: the Windows programs, PulseAudio and wine)
# and two more targets:
#   make windows  builds the 32-bit Windows program, build-windows/tinysong.exe (make size: where
#                 its bytes go)
#   make bench    measures: tinysong side by side with openmpt123 (see bench/compare.sh)
BUILD ?= build
WINDOWS_BUILD ?= build-windows
APT_PACKAGES = cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libsdl2-dev libsndfile1-dev libcli11-dev libtomlplusplus-dev libfftw3-dev
# The Windows cross compiler, and what the end-to-end tests run on: a sound server, its
# recorder, and wine with its 32-bit half (which needs the i386 architecture).
APT_PACKAGES_WINDOWS = g++-mingw-w64-i686
APT_PACKAGES_E2E = wine wine32:i386 pulseaudio pulseaudio-utils

.PHONY: all deps deps-windows deps-e2e build test fuzz play bench clean windows windows-e2e size

# Seconds each fuzz target runs as part of `make test` (a short check), and in a `make fuzz`
# campaign (FUZZ_SECONDS=n on the command line sets both).
FUZZ_SECONDS ?= 30
FUZZ_CAMPAIGN_SECONDS ?= 3600

all: build

# Installs the packages named in $(1) that are not installed yet; nothing when all are.
define apt_install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  if echo "$$missing" | grep -q ':i386' && ! dpkg --print-foreign-architectures | grep -qx i386; then \
	    $$SUDO dpkg --add-architecture i386 || exit 1; \
	  fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call apt_install_missing,$(APT_PACKAGES))

deps-windows:
	$(call apt_install_missing,$(APT_PACKAGES_WINDOWS))

deps-e2e:
	$(call apt_install_missing,$(APT_PACKAGES_E2E))

# The end-to-end tests are registered in every tree that make configures.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINYSONG_E2E_TESTS=ON \
	  -DTINYSONG_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD))

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

# The built-in song is the C++ source that the Linux build packs (build/generated), or the one in
# src/data where the Linux build packs none.
WINDOWS_SONG = $(abspath $(BUILD))/generated/BuiltinSong.cpp
WINDOWS_CONFIGURE = cmake -S windows -B $(WINDOWS_BUILD) -G Ninja --toolchain $(CURDIR)/cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DTINYSONG_BUILTIN_SOURCE=$$( [ -f $(WINDOWS_SONG) ] && echo $(WINDOWS_SONG) )

windows: deps-windows build
	$(WINDOWS_CONFIGURE)
	cmake --build $(WINDOWS_BUILD) --target tinysong
	@echo "make windows: $(WINDOWS_BUILD)/tinysong.exe, $$(stat -c %s $(WINDOWS_BUILD)/tinysong.exe) bytes," \
	  "$$(xz -9e -c $(WINDOWS_BUILD)/tinysong.exe | wc -c) after xz -9e (target: at most 40960)"

# Where the bytes of tinysong.exe go: per object file and section, code, data and imports.
size: windows
	windows/size-report.sh $(WINDOWS_BUILD)/tinysong.exe $(WINDOWS_BUILD)/tinysong.map

# The Windows test programs carry the test images that the Linux build writes.
windows-e2e: deps-windows build
	$(WINDOWS_CONFIGURE) -DTINYSONG_E2E_IMAGE=$(abspath $(BUILD))/e2e/e2e-short.bin \
	  -DTINYSONG_E2E_LONG_IMAGE=$(abspath $(BUILD))/e2e/e2e-long.bin \
	  -DTINYSONG_E2E_DEVICES_IMAGE=$(abspath $(BUILD))/e2e/e2e-devices.bin
	cmake --build $(WINDOWS_BUILD)

test: build windows-e2e deps-e2e
	cmake -S . -B $(BUILD) -DTINYSONG_E2E_TESTS=ON -DTINYSONG_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)) >/dev/null
	ctest --test-dir $(BUILD) --output-on-failure -j2
	fuzz/run.sh $(FUZZ_SECONDS)

# The module loader and the S3M reader under libFuzzer with ASan and UBSan (clang build in
# build-fuzz/), an hour each by default; fails on any finding. The corpora stay in build-fuzz/,
# so every campaign starts where the last one ended. Not part of `make test` or CI.
fuzz: deps
	fuzz/run.sh $(if $(filter command line environment,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),$(FUZZ_CAMPAIGN_SECONDS))

# tinysong exits with 4 when no audio output device can be opened (a server, a container):
# the song is then rendered to a WAV file instead.
PLAY_FILE = $(abspath $(BUILD))/tinysong.wav

play: build
	@status=0; $(BUILD)/tinysong || status=$$?; \
	if [ $$status -eq 4 ]; then \
	  echo "make play: no audio output device here, so the built-in song goes to a file instead"; \
	  $(BUILD)/tinysong -o $(PLAY_FILE) && echo "make play: the song is in $(PLAY_FILE)"; \
	else \
	  exit $$status; \
	fi

# Speed, start-up and memory side by side with openmpt123, then live playback under load. A few
# minutes; installs openmpt123, time and PulseAudio when missing. BENCH_RUNS=n runs each n times
# (3), BENCH_LIVE=0 skips the live part.
# The small program's figures come from a Linux build of the player with the Windows program's
# size options ($(SMALL_BUILD)).
SMALL_BUILD ?= build-small

bench: build
	cmake -S . -B $(SMALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTINYSONG_SMALL=ON \
	  -DTINYSONG_BUILD_TESTS=OFF -DTINYSONG_BUILD_EXAMPLES=OFF -DTINYSONG_BUILD_BENCH=ON
	cmake --build $(SMALL_BUILD) --target tinysong-probe
	bash bench/compare.sh $(BUILD) $(SMALL_BUILD)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
