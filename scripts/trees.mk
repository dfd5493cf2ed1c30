# Every tree the test run builds, under one make jobserver, so that the
# trees share the cores (make -f scripts/trees.mk -jN -k TREE...): no core
# waits while one tree links or works through a chain of dependencies.
# Each tree is configured and built by scripts/tree.sh, which logs to
# build/logs/build-TREE.log and records its time.
S := $(dir $(lastword $(MAKEFILE_LIST)))
TREES := native asan tsan windows fuzz

all: $(TREES)
# The Windows tests link the OpenSSL cross-built for them.
windows: openssl
native asan tsan openssl windows fuzz:
	+@bash $(S)tree.sh $@

.PHONY: all $(TREES) openssl
