#!/usr/bin/env bash
# Builds the decoder's fuzz target with clang (libFuzzer, ASan, UBSan) and runs
# it for a bounded time. Usage: tests/fuzz/run-fuzz.sh [seconds] [work-dir]
# Prints the number of executions and of findings; exits 1 when there are any.
# The work folder (default: a new one under /tmp) keeps the corpus and any
# crashing inputs.
set -euo pipefail
seconds=${1:-60}
work=${2:-$(mktemp -d /tmp/rle-fuzz.XXXXXX)}
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/corpus" "$work/findings"

clang++ -std=c++17 -O2 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src" "$src/tests/fuzz/rle_decoder_fuzz.cpp" "$src/kit/rle_picture.cpp" -o "$work/rle_decoder_fuzz"

# Seeds: a buffer size (two bytes, little-endian) followed by a stream.
seed() { printf '%b' "$2" > "$work/corpus/$1"; }
seed literal-then-repeat '\x10\x00\x00\x02\x11\x22\x33\x06\x44\x55\x66\x00\x00'
seed empty-literal '\x10\x00\x01\x04\x10\x20\x30\x00\x04\x40\x50\x60\x00\x00'
seed zero-repeat '\x10\x00\x01\x00\x07\x08\x09\x02\x0a\x0b\x0c\x00\x00'
seed long-forms '\x00\x01\x01\x01\x02\x01\x02\x03\x00\x03\x00\x02\x00\x04\x05\x06\x00\x00'
seed big-count '\x40\x00\x01\xff\xff\xff\xff\x01\x02\x03\x00\x00'
seed literal-blocks '\x40\x00\x00\x0a\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x04\x10\x11\x12\x00\x00'

log="$work/fuzz.log"
set +e
"$work/rle_decoder_fuzz" "$work/corpus" -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$work/findings/" -print_final_stats=1 >"$log" 2>&1
status=$?
set -e
execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
findings=$(find "$work/findings" -type f | wc -l)
echo "fuzzed DecodeRlePicture for ${seconds}s: ${execs} executions, ${findings} findings (exit ${status})"
echo "corpus: $(find "$work/corpus" -type f | wc -l) inputs in $work/corpus; log: $log"
[ "$findings" -eq 0 ] && [ "$status" -eq 0 ]
