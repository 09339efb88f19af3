# Two entry points do all the set-up on a fresh Debian 12 machine:
#   make play   installs what is missing, builds, plays the built-in song
#   make test   installs what is missing, builds, runs every test
BUILD ?= build
APT_PACKAGES = cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libsdl2-dev libsndfile1-dev libcli11-dev libtomlplusplus-dev libfftw3-dev

.PHONY: all deps build test fuzz play bench clean

# Seconds each fuzz target runs as part of `make test`.
FUZZ_SECONDS ?= 30

all: build

deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2
	fuzz/run.sh $(FUZZ_SECONDS)

# The module loader and the S3M reader under libFuzzer with ASan and UBSan (clang build in
# build-fuzz/); fails on any finding.
fuzz: deps
	fuzz/run.sh $(FUZZ_SECONDS)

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

clean:
	rm -rf $(BUILD)
