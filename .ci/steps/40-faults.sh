#!/usr/bin/env bash
# Memcheck over the end-to-end programs, and a short run of each fuzz target.
#
# valgrind's memcheck runs linetest on the shipped sample, on a missing test.dat and with its
# output on a full device, and zorvdemo through a pipe, each in a scratch folder: no error, no
# leak, and the exit status and output the programs define. Then each libFuzzer target runs
# for FUZZ_SECONDS (20 by default), seeded from fuzz/corpus, on a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer, as many targets at a time as there are cores
# to use; an input that breaks an invariant is kept in build-fuzz/artifacts and shown here.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source .ci/workflow.sh
seconds=${FUZZ_SECONDS:-20}
work=$(mktemp -d /tmp/zorv-faults.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "40-faults: $*" >&2; exit 1; }

echo "--- build the programs for memcheck (build-faults)"
cmake -S . -B build-faults -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_BUILD_TESTS=ON >/dev/null
cmake --build build-faults -j "$jobs" --target linetest zorvdemo >/dev/null
linetest=$root/build-faults/linetest/linetest
zorvdemo=$root/build-faults/zorvdemo/zorvdemo

memcheck() {
  valgrind --tool=memcheck --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --log-file="$work/valgrind.log" "$@"
}
# Runs "memcheck PROGRAM" in a fresh folder holding FILE (or nothing), stdout to OUTPUT and
# stderr to NAME.err.
# Usage: in_folder NAME FILE OUTPUT PROGRAM...; sets $status and $folder.
in_folder() {
  local name=$1 file=$2 output=$3
  shift 3
  folder=$work/$name
  mkdir -p "$folder"
  [[ -z $file ]] || cp "$file" "$folder/test.dat"
  status=0
  (cd "$folder" && memcheck "$@" </dev/null >"$output" 2>"$work/$name.err") || status=$?
  if [[ -s $work/valgrind.log ]]; then
    cat "$work/valgrind.log" >&2
    fail "$name: memcheck found errors"
  fi
}

echo "--- memcheck: linetest on the sample"
in_folder sample samples/test.dat "$work/sample.out" "$linetest"
((status == 0)) || fail "sample: exit status $status"
cmp -s <(printf 'one\r\nmayonaise en pickles, mag er zout op?\r\nthree\r\n\r\n\r\n') "$work/sample.out" ||
  fail "sample: unexpected output"
cmp -s <(printf '(1)\r\nmayonaise en pickles, mag er zout op?\r\nthree\r\n') "$folder/test.dat" ||
  fail "sample: test.dat not rebuilt as expected"
echo "sample: clean, status 0"

echo "--- memcheck: linetest without test.dat"
in_folder missing "" "$work/missing.out" "$linetest"
((status == 103)) || fail "missing test.dat: exit status $status, expected 103"
grep -q '^Runtime error 103 at ' "$work/missing.out" || fail "missing test.dat: no run-time error message"
echo "missing test.dat: clean, status 103"

echo "--- memcheck: linetest writing to a full device"
in_folder full samples/test.dat /dev/full "$linetest"
((status == 101)) || fail "output on /dev/full: exit status $status, expected 101"
grep -q '^Runtime error 101 at ' "$work/full.err" || fail "output on /dev/full: no message on standard error"
echo "output on /dev/full: clean, status 101"

echo "--- memcheck: zorvdemo through a pipe"
in_folder demo "" "$work/demo.out" "$zorvdemo"
((status == 0)) || fail "zorvdemo: exit status $status"
[[ -s $work/demo.out ]] || fail "zorvdemo: no output"
echo "zorvdemo: clean, status 0"

echo "--- fuzz targets (build-fuzz, clang with libFuzzer)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_FUZZERS=ON -DZORV_BUILD_EXAMPLES=OFF -DZORV_INSTALL=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" >/dev/null
targets=(textfile linefiles zorvstring)
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null
artifacts=$root/build-fuzz/artifacts
mkdir -p "$artifacts"
# Each target fuzzes on a core of its own, as many at a time as there are cores to use.
fuzz() {
  local target=$1
  "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$artifacts/$target-" \
    -print_final_stats=1 "$work/corpus-$target" "$root/fuzz/corpus/$target" >"$work/fuzz-$target.log" 2>&1 ||
    echo "$target" >>"$work/fuzz-failed"
}
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus-$target"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  fuzz "$target" &
  pids+=($!)
done
wait "${pids[@]}" || true
total_runs=0
total_seconds=0
for target in "${targets[@]}"; do
  log=$work/fuzz-$target.log
  if [[ -f $work/fuzz-failed ]] && grep -qx "$target" "$work/fuzz-failed"; then
    tail -40 "$log" >&2
    for input in "$artifacts/$target"-*; do
      [[ -e $input ]] && { echo "input $input:" >&2; od -c "$input" | head -20 >&2; }
    done
    fail "fuzz_$target broke an invariant"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  seeds=$(find "$root/fuzz/corpus/$target" -type f | wc -l)
  echo "fuzz_$target: ${runs:-?} runs in ${took:-?} s from $seeds seeds, no invariant broken"
  total_runs=$((total_runs + ${runs:-0}))
  total_seconds=$((total_seconds + ${took:-0}))
done
echo "40-faults: memcheck clean; fuzzing $total_runs runs in $total_seconds s"
