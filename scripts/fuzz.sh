#!/bin/bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz-clang, then runs each target for
# the given number of seconds (default 60) over a copy of its seed corpus in
# fuzz/corpus, with the words of fuzz/<target>.dict. Fails on the first crash, leak, hang or broken check; the input
# is kept in build-fuzz-clang/artifacts/<target>/.
#
# Long runs, for example an hour per target:
#   scripts/fuzz.sh 3600
# One target on several cores, growing a corpus of its own (dir holds a copy
# of fuzz/corpus/message):
#   build-fuzz-clang/fuzz/message_fuzzer -fork=8 -max_total_time=3600 -dict=fuzz/message.dict dir
# Replaying one input: build-fuzz-clang/fuzz/<target>_fuzzer <file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
top=$PWD
build=$top/build-fuzz-clang

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNETSHIP_FUZZ=ON -DNETSHIP_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target config_fuzzer message_fuzzer dos_path_fuzzer record_fuzzer

# Scratch files live in memory where there is room: the runs flush often.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in config message dos_path record; do
  echo "== ${target}_fuzzer for ${seconds} s"
  cp -r "fuzz/corpus/$target" "$work/$target"
  mkdir -p "$build/artifacts/$target"
  # The fuzzer's progress goes to a log; its summary, or on failure its end, is shown.
  log="$build/artifacts/$target.log"
  if ! TMPDIR="$work" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 -dict="$top/fuzz/$target.dict" \
      -artifact_prefix="$build/artifacts/$target/" "$work/$target" > "$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "${target}_fuzzer failed; the input is in $build/artifacts/$target/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
done
