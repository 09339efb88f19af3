# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make play   installs what is missing, builds, plays the built-in song
#   make test   installs what is missing, builds, runs every test (the end-to-end tests of the
#               live outputs included: the Windows programs, PulseAudio and wine)
# and two more targets:
#   make windows  builds the 32-bit Windows program, build-windows/tinysong.exe (make size: where
#                 its bytes go)
#   make windows-song SONG=SONG.s3m [PACK_CONFIG=pack.toml]   the same program playing your song
#                 (or SONG=SONG.bin, an image tinysong-pack wrote), for i686 and x86-64
#   make windows-library  the player as a library for your own Windows program, i686 and x86-64,
#                 with the example intro (examples/intro)
#   make play builds only the player and its song; make test and make build build everything.
#   make bench    measures: tinysong side by side with openmpt123 (see bench/compare.sh)
BUILD ?= build
WINDOWS_BUILD ?= build-windows
# The Windows programs' x86-64 build: what the end-to-end tests run where the kernel cannot
# execute 32-bit programs (see windows-e2e).
WINDOWS64_BUILD ?= build-windows64
# The WebAssembly player and the studio page (make web): build-web/site.
WEB_BUILD ?= build-web
APT_PACKAGES = cmake ninja-build g++ clang clang-format pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libsdl2-dev libsndfile1-dev libcli11-dev libtomlplusplus-dev libfftw3-dev libebur128-dev
# The Windows cross compiler, and what the end-to-end tests run on: a sound server, its
# recorder, and wine with its 32-bit half (which needs the i386 architecture) and its 64-bit
# loader. The x86-64 cross compiler only where the x86-64 build is needed.
APT_PACKAGES_WINDOWS = g++-mingw-w64-i686
APT_PACKAGES_WINDOWS64 = g++-mingw-w64-x86-64
# The second linker the Windows library is proven with (lld-link, LLVM's COFF linker).
APT_PACKAGES_LLD = lld
APT_PACKAGES_E2E = wine wine32:i386 wine64 pulseaudio pulseaudio-utils
# The WebAssembly build (clang for wasm32-wasi with its C and C++ libraries, wasm-ld, binaryen's
# wasm-opt) and what its tests run on: node, and Chromium for the studio page.
APT_PACKAGES_WEB = clang lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 \
  binaryen nodejs xz-utils
APT_PACKAGES_WEB_BROWSER = chromium

.PHONY: all deps deps-windows deps-windows64 deps-e2e build test check format-check sanitize fuzz play bench clean \
  windows windows-e2e windows64-e2e \
  size windows-song windows-library build-song-image deps-lld deps-web deps-web-browser web web-serve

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

deps-windows64:
	$(call apt_install_missing,$(APT_PACKAGES_WINDOWS64))

deps-e2e:
	$(call apt_install_missing,$(APT_PACKAGES_E2E))

deps-web:
	$(call apt_install_missing,$(APT_PACKAGES_WEB))

deps-web-browser:
	$(call apt_install_missing,$(APT_PACKAGES_WEB_BROWSER))

# The end-to-end tests are registered in every tree that make configures.
# CI treats compiler warnings as errors in every tree it builds (the gate that keeps the build
# warning-free with Debian 12's compilers): .ci/run calls `make test WARNINGS_AS_ERRORS=ON`.
# Every other run leaves a tree's setting as it finds it (off in a new tree), so a newer
# compiler's new warning never stops `make play`, and the `make test` that follows `make play`
# builds on the same tree instead of compiling it all again with other flags.
WARNINGS_OPTION = $(if $(WARNINGS_AS_ERRORS),-DTINYSONG_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS))

E2E_CONFIGURE = -DTINYSONG_E2E_TESTS=ON -DTINYSONG_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD)) \
  -DTINYSONG_WINDOWS64_BUILD=$(abspath $(WINDOWS64_BUILD)) -DTINYSONG_WEB_BUILD=$(abspath $(WEB_BUILD))
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(E2E_CONFIGURE) $(WARNINGS_OPTION)

build: deps $(BUILD)/build.ninja
	$(if $(WARNINGS_OPTION),cmake -S . -B $(BUILD) $(WARNINGS_OPTION) >/dev/null)
	cmake --build $(BUILD)

# The built-in song is the C++ source that the Linux build packs (build/generated), or the one in
# src/data where the Linux build packs none.
WINDOWS_SONG = $(abspath $(BUILD))/generated/BuiltinSong.cpp
# The same song as an image file: what the example intro (examples/intro) plays.
INTRO_IMAGE = $(abspath $(BUILD))/generated/builtin-song.bin
# $(call windows_configure,FOLDER,TOOLCHAIN): the Windows project in FOLDER, with cmake/TOOLCHAIN.cmake.
windows_configure = cmake -S windows -B $(1) -G Ninja --toolchain $(CURDIR)/cmake/$(2).cmake \
  -DCMAKE_BUILD_TYPE=Release $(WARNINGS_OPTION) \
  -DTINYSONG_BUILTIN_SOURCE=$$( [ -f $(WINDOWS_SONG) ] && echo $(WINDOWS_SONG) ) \
  -DTINYSONG_INTRO_IMAGE=$$( [ -f $(INTRO_IMAGE) ] && echo $(INTRO_IMAGE) )
WINDOWS_CONFIGURE = $(call windows_configure,$(WINDOWS_BUILD),mingw-i686)

windows: deps-windows build
	$(WINDOWS_CONFIGURE)
	cmake --build $(WINDOWS_BUILD) --target tinysong
	@echo "make windows: $(WINDOWS_BUILD)/tinysong.exe, $$(stat -c %s $(WINDOWS_BUILD)/tinysong.exe) bytes," \
	  "$$(xz -9e -c $(WINDOWS_BUILD)/tinysong.exe | wc -c) after xz -9e (target: at most 40960)"

# The standalone program with any song: SONG=SONG.s3m is packed by tinysong-pack (with
# PACK_CONFIG=pack.toml when given, else as `tinysong-pack SONG.s3m -o SONG.bin` packs it); any
# other SONG is taken as a module image already packed. The image is checked to load before
# anything is compiled (tinysong --info); the programs land in $(SONG_BUILD)/i686/tinysong.exe
# and $(SONG_BUILD)/x86_64/tinysong.exe and behave as tinysong.exe does (exit 0, silent).
# The player in them has only the parts of the player that the song uses (SONG_PARTS=song), or
# those that SONG_PARTS lists ("delta-pcm;ima-adpcm", names as tinysong --info prints them;
# empty for all); a song that needs a part left out stops the build (windows/SongParts.cmake).
SONG_BUILD ?= build-song
SONG_IMAGE = $(abspath $(SONG_BUILD))/song.bin
SONG_PARTS ?= song
SONG_PARTS_CONFIGURE = -DTINYSONG_SONG_IMAGE=$(SONG_IMAGE) -DTINYSONG_SONG_PARTS="$(SONG_PARTS)" \
  -DTINYSONG_HOST_TINYSONG=$(abspath $(BUILD))/tinysong
windows-song: deps deps-windows deps-windows64 $(BUILD)/build.ninja
	@[ -n "$(SONG)" ] && [ -f "$(SONG)" ] || { echo "usage: make windows-song SONG=SONG.s3m [PACK_CONFIG=pack.toml] (or SONG=SONG.bin, a packed image)" >&2; exit 2; }
	cmake --build $(BUILD) --target tinysong tinysong-pack
	mkdir -p $(SONG_BUILD)
	@case "$(SONG)" in \
	  *.s3m|*.S3M) $(BUILD)/tools/pack/tinysong-pack "$(SONG)" -o $(SONG_IMAGE) $(if $(PACK_CONFIG),--config "$(PACK_CONFIG)") ;; \
	  *) cp "$(SONG)" $(SONG_IMAGE) ;; \
	esac
	@$(BUILD)/tinysong --info -q $(SONG_IMAGE) >/dev/null || { echo "make windows-song: $(SONG) does not give a module image that loads" >&2; exit 3; }
	$(call windows_configure,$(SONG_BUILD)/i686,mingw-i686) $(SONG_PARTS_CONFIGURE)
	cmake --build $(SONG_BUILD)/i686 --target tinysong
	$(call windows_configure,$(SONG_BUILD)/x86_64,mingw-x86_64) $(SONG_PARTS_CONFIGURE)
	cmake --build $(SONG_BUILD)/x86_64 --target tinysong
	@for arch in i686 x86_64; do \
	  echo "make windows-song: $(SONG_BUILD)/$$arch/tinysong.exe, $$(stat -c %s $(SONG_BUILD)/$$arch/tinysong.exe) bytes," \
	    "$$(xz -9e -c $(SONG_BUILD)/$$arch/tinysong.exe | wc -c) after xz -9e"; \
	done

# The Windows library for your own program (include/tinysong/tinysong_windows.h), for i686 and
# x86-64: $(WINDOWS_BUILD)/library/libtinysong.a and $(WINDOWS64_BUILD)/library/libtinysong.a,
# with the example intro (examples/intro) linked by GNU ld and by lld-link beside each.
WINDOWS_LIBRARY_TARGETS = tinysong tinysong-library tinysong-intro tinysong-intro-lld tinysong-minimal tinysong-same-song
windows-library: deps-windows deps-windows64 deps-lld build-song-image
	$(WINDOWS_CONFIGURE)
	cmake --build $(WINDOWS_BUILD) --target $(WINDOWS_LIBRARY_TARGETS)
	$(call windows_configure,$(WINDOWS64_BUILD),mingw-x86_64)
	cmake --build $(WINDOWS64_BUILD) --target $(WINDOWS_LIBRARY_TARGETS)
	@echo "make windows-library: $(WINDOWS_BUILD)/library/libtinysong.a (i686)," \
	  "$(WINDOWS64_BUILD)/library/libtinysong.a (x86-64); header include/tinysong/tinysong_windows.h"

# The Linux tree's song image and tools, no more: what the Windows library's builds need from it.
build-song-image: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tinysong tinysong-pack tinysong_song

deps-lld:
	$(call apt_install_missing,$(APT_PACKAGES_LLD))

# The player in WebAssembly with its JavaScript module, and the studio page: $(WEB_BUILD)/site,
# a static folder (open site/index.html, or make web-serve). The built-in song and the packer's
# sources come from the Linux tree's build, as for the Windows programs. The first build fetches
# FFTW's source from Debian's archive for the page's packer and builds it into $(WEB_BUILD)/fftw3.
web: deps-web build-song-image
	cmake -S web -B $(WEB_BUILD) -G Ninja --toolchain $(CURDIR)/cmake/wasm32-wasi.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(WARNINGS_OPTION) -DTINYSONG_BUILTIN_SOURCE=$$( [ -f $(WINDOWS_SONG) ] && echo $(WINDOWS_SONG) )
	cmake --build $(WEB_BUILD)
	@web/size-report.sh $(WEB_BUILD)/site

# The studio page on http://localhost:$(WEB_PORT)/ (static files; Ctrl-C stops it).
WEB_PORT ?= 8080
web-serve: web
	@echo "make web-serve: http://localhost:$(WEB_PORT)/ (Ctrl-C stops it)"
	cd $(WEB_BUILD)/site && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

# Where the bytes of tinysong.exe go: per object file and section, code, data and imports; then
# the library's figures for both architectures (windows/library-size-report.sh).
# Then the player's own bytes (the song's zeroed in the program): with the built-in song, and
# built for a plain packed S3M's parts (delta PCM samples, no devices: the end-to-end tests'
# short song) in a tree of its own, $(PLAIN_SIZE_BUILD).
PLAIN_SIZE_BUILD ?= build-size-plain
size: windows windows-library
	windows/size-report.sh $(WINDOWS_BUILD)/tinysong.exe $(WINDOWS_BUILD)/tinysong.map
	$(call windows_configure,$(PLAIN_SIZE_BUILD),mingw-i686) -DTINYSONG_SONG_IMAGE=$(abspath $(BUILD))/e2e/e2e-short.bin \
	  -DTINYSONG_SONG_PARTS=song -DTINYSONG_HOST_TINYSONG=$(abspath $(BUILD))/tinysong >/dev/null
	cmake --build $(PLAIN_SIZE_BUILD) --target tinysong
	windows/player-size-report.sh "The player with the built-in song (i686)" $(WINDOWS_BUILD)/tinysong.exe $(INTRO_IMAGE)
	windows/player-size-report.sh "The player built for a plain packed S3M (i686)" $(PLAIN_SIZE_BUILD)/tinysong.exe \
	  $(abspath $(BUILD))/e2e/e2e-short.bin
	windows/library-size-report.sh $(WINDOWS_BUILD)
	windows/library-size-report.sh $(WINDOWS64_BUILD)

# The Windows test programs carry the test images that the Linux build writes. They are
# always built as the 32-bit programs; where the kernel cannot execute 32-bit programs (wine's
# 32-bit loader fails with "Exec format error", or it is not installed so nobody can tell), also
# for x86-64, which the end-to-end tests then run instead (tests/e2e/probe-32-bit.sh decides for
# both).
WINDOWS_E2E_IMAGES = -DTINYSONG_E2E_IMAGE=$(abspath $(BUILD))/e2e/e2e-short.bin \
  -DTINYSONG_E2E_LONG_IMAGE=$(abspath $(BUILD))/e2e/e2e-long.bin \
  -DTINYSONG_E2E_DEVICES_IMAGE=$(abspath $(BUILD))/e2e/e2e-devices.bin
windows-e2e: deps-windows deps-e2e deps-lld build
	$(WINDOWS_CONFIGURE) $(WINDOWS_E2E_IMAGES)
	cmake --build $(WINDOWS_BUILD)
	@probe=$$(tests/e2e/probe-32-bit.sh); \
	if [ "$$probe" != yes ]; then \
	  echo "make windows-e2e: $${probe#*: }: the end-to-end tests need the x86-64 build as well"; \
	  $(MAKE) --no-print-directory windows64-e2e WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS); \
	fi

windows64-e2e: deps-windows64 deps-lld build
	$(call windows_configure,$(WINDOWS64_BUILD),mingw-x86_64) $(WINDOWS_E2E_IMAGES)
	cmake --build $(WINDOWS64_BUILD)

test: format-check build windows-e2e deps-e2e web deps-web-browser
	cmake -S . -B $(BUILD) $(E2E_CONFIGURE) $(WARNINGS_OPTION) >/dev/null
	ctest --test-dir $(BUILD) --output-on-failure -j2
	@tests/skipped-cases.sh $(BUILD)
	fuzz/run.sh $(FUZZ_SECONDS)
	tests/sanitizers.sh $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD)

# Everyday work: the Linux tree built and its tests run, without wine, the Windows programs,
# fuzzing or the sanitizer trees (make test runs all of those; CI runs make test).
check: deps $(BUILD)/build.ninja
	$(if $(WARNINGS_OPTION),cmake -S . -B $(BUILD) $(WARNINGS_OPTION) >/dev/null)
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j2 -E '^e2e_live_outputs$$'
	@tests/skipped-cases.sh $(BUILD)

# Every C and C++ file in the layout of .clang-format (clang-format -i mends a file).
format-check: deps
	tests/format-check.sh

# The tests under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded ones under
# ThreadSanitizer, in clang trees of their own (part of make test).
SANITIZE_BUILD ?= build-asan
THREAD_SANITIZE_BUILD ?= build-tsan
sanitize: deps
	tests/sanitizers.sh $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD)

# The module loader and the S3M reader under libFuzzer with ASan and UBSan (clang build in
# build-fuzz/), an hour each by default; fails on any finding. The corpora stay in build-fuzz/,
# so every campaign starts where the last one ended. Not part of `make test` or CI.
fuzz: deps
	fuzz/run.sh $(if $(filter command line environment,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),$(FUZZ_CAMPAIGN_SECONDS))

# tinysong exits with 4 when no audio output device can be opened (a server, a container):
# the song is then rendered to a WAV file instead.
PLAY_FILE = $(abspath $(BUILD))/tinysong.wav

play: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tinysong
	@echo "make play: playing the built-in song through the default sound output (Ctrl-C stops it);" \
	  "where no audio device can be opened, it goes to a file instead"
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
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(WINDOWS64_BUILD) $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD) $(SONG_BUILD) \
	  $(PLAIN_SIZE_BUILD) $(WEB_BUILD)
