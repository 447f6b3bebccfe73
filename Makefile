BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all build test demo deps clean install bench deb

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-test-deps.sh

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	scripts/bench.sh

demo:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target netship
	scripts/demo.sh $(BUILD)/netship

# The Debian package, built in a copy of the sources under DEB_DIR.
DEB_DIR ?= scratch/deb
deb:
	scripts/build-deb.sh $(DEB_DIR)

# DESTDIR stages the files under another root, as packaging tools expect.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD)
