#!/usr/bin/env bash
# Times the handle's edits (zorv::LineFile, syncs on) as whole processes against sed -i on the
# same cached files, and prints the ratios next to their targets.
#
# Usage: bench/edit-compare.sh [--build-dir DIR] [--runs N] [--mb N]
#   --build-dir   where the Release build goes (default: build-bench in the source tree)
#   --runs        timed pairs for each comparison (default 11)
#   --mb          the size of the large file in MB (default 100)
#
# The longer line is read and written with one byte more (sed appends one): a read of the line
# is part of that edit. Each pair alternates the two commands (bench/pairtime); the results of ours and of sed are
# compared byte for byte after the timed runs. Exits non-zero only when a run failed or the
# results differ.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build_dir=$source_dir/build-bench
runs=11
mb=100
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift ;;
    --runs) runs=$2; shift ;;
    --mb) mb=$2; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--runs N] [--mb N]" >&2; exit 2 ;;
  esac
  shift
done

echo "== building (Release) in $build_dir"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_BENCHMARKS=ON \
  -DZORV_BUILD_TESTS=OFF >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j"${ZORV_JOBS:-6}" --target linefile-edit pairtime \
  >"$build_dir/build.log" 2>&1 || { cat "$build_dir/build.log"; exit 1; }
edit=$build_dir/bench/linefile-edit
pairtime=$build_dir/bench/pairtime

# On the disk the files live on (syncs mean something there), not in memory.
work=$(mktemp -d "${ZORV_BENCH_DIR:-$source_dir}/.edit-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

# CSV rows of 60 to 130 bytes, LF line ends: the large file and one of 1.1 MB.
make_csv() {  # FILE BYTES
  awk -v bytes="$2" 'BEGIN { srand(20270102); total = 0
    for (i = 1; total < bytes; ++i) {
      pad = ""; n = 40 + int(rand() * 70); for (j = 0; j < n; ++j) pad = pad substr("abcdefghijKLMNOP", 1 + int(rand() * 16), 1)
      row = i "," pad "," i * 7; print row; total += length(row) + 1 } }' >"$1"
}
echo "== making the files in $work"
make_csv big.txt $((mb * 1000000))
make_csv csv.txt 1100000
lines=$(wc -l <big.txt)
csv_lines=$(wc -l <csv.txt)
middle=$((lines / 2))
late=$((lines * 99 / 100))
# The middle line with the case of its letters swapped: the same length, other bytes.
same=$(sed -n "${middle}p" big.txt | tr 'a-zA-Z' 'A-Za-z')
step=$((csv_lines / 100))
batch=()
for ((k = 0; k < 100; ++k)); do
  batch+=(-e "$((1 + k * step))s/.*/row $k/")
done

rows=()
row() { rows+=("$(printf '| %-58s | %10s | %10s | %6s | %6s | %-6s |' "$@")"); }
judge() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "missed" }'; }
timed_pair() {  # name target ours-file sed-file -- ours... -- peer...
  local name=$1 target=$2 mine=$3 theirs=$4
  shift 4
  local result
  result=$("$pairtime" "$runs" 1 "$@") || fail "$name: a run failed"
  read -r ours peer ratio _ <<<"$result"
  cmp -s "$mine" "$theirs" || fail "$name: the results differ"
  row "$name" "$ours ms" "$peer ms" "$ratio" "$target" "$(judge "$ratio" "$target")"
}

echo "== timing whole processes ($runs pairs each, medians)"
cp big.txt a.txt; cp big.txt b.txt; cat a.txt b.txt >/dev/null
timed_pair "same-length write, middle line of $mb MB / sed -i" 0.02 a.txt b.txt -- \
  "$edit" write a.txt "$middle" "$same" -- sed -i "${middle}s/.*/${same}/" b.txt
timed_pair "longer line at 99 % of $mb MB / sed -i" 0.1 a.txt b.txt -- \
  "$edit" grow a.txt "$late" -- sed -i "${late}s/\$/x/" b.txt
cp csv.txt c.txt; cp csv.txt d.txt
timed_pair "100 writes over 1.1 MB CSV, one commit / one sed -i" 1.0 c.txt d.txt -- \
  "$edit" batch c.txt 1 "$step" 100 "row " -- sed -i "${batch[@]}" d.txt
cp big.txt a.txt; cp big.txt b.txt; cat a.txt b.txt >/dev/null
timed_pair "insert at line 2 of $mb MB / sed -i + sync of the file" 1.2 a.txt b.txt -- \
  "$edit" insert a.txt 2 "a new second line" -- \
  sh -c 'sed -i "2i a new second line" "$1" && sync "$1"' sh b.txt

echo
printf '| %-58s | %10s | %10s | %6s | %6s | %-6s |\n' operation ours peer ratio target result
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..60})" "------------" "------------" "--------" "--------" "--------"
printf '%s\n' "${rows[@]}"
