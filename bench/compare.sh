#!/usr/bin/env bash
# Times the line-file operations against their command-line peers on the same cached files and
# prints the ratios next to their targets, with the peak memory of linetest.
#
# Usage: bench/compare.sh [--quick] [--build-dir DIR] [--runs N]
#   --quick       smaller files and fewer runs, for CI: a missed target is reported, not fatal
#   --build-dir   where the Release build goes (default: build-bench in the source tree)
#   --runs        timed pairs for each whole-process comparison (default 21, quick 7)
#
# Builds what it needs, makes its files in a temporary folder (removed at the end) and exits
# non-zero only when something crashed or gave a wrong result. Ratios are medians of one run;
# the whole-process timings alternate the two commands pair by pair (bench/pairtime).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/options.sh
source "$here/options.sh" "$@"

if ((quick)); then
  big_mb=20; runs=${runs:-7}; reps=5; max_lines=10000; loop_mb=2; by_number_mb=(10)
else
  big_mb=100; runs=${runs:-21}; reps=15; max_lines=100000; loop_mb=10; by_number_mb=(10 100)
fi
command -v python3 >/dev/null || { echo "compare.sh: python3 is needed (linecache is a peer)" >&2; exit 1; }

echo "== building (Release) in $build_dir"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_BENCHMARKS=ON \
  -DZORV_BUILD_TESTS=OFF >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j"${ZORV_JOBS:-$(nproc)}" --target linefiles-op pairtime linefiles-bench linefile-bench linetest \
  >"$build_dir/build.log" 2>&1 || { cat "$build_dir/build.log"; exit 1; }
op=$build_dir/bench/linefiles-op
pairtime=$build_dir/bench/pairtime
bench=$build_dir/bench/linefiles-bench
handle_bench=$build_dir/bench/linefile-bench
linetest=$build_dir/linetest/linetest

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== making the files in $work"
big_bytes=$((big_mb * 1000000))
"$op" make-text text.txt "$big_bytes" 60
"$op" make-text small.txt 1000 30
"$op" make-long long.txt 100000000 3
"$op" make-long short.txt 1000 3
cp text.txt write-ours.txt
cp text.txt write-sed.txt
cp small.txt small-ours.txt
cp small.txt small-nosync.txt
# Lines of 90 bytes on average, as in a CSV file: 10 MB hold some 109 000 of them.
for mb in "${by_number_mb[@]}"; do
  "$op" make-text "number$mb.txt" $((mb * 1000000)) 90
done
"$op" make-text loop1.txt $((loop_mb * 1000000)) 90
"$op" make-text loop2.txt $((2 * loop_mb * 1000000)) 90
# 1.1 MB of short lines, some 50 000 of them.
"$op" make-text update.txt 1100000 20
cp update.txt update-ours.txt
cp update.txt update-sed.txt
cat ./*.txt >/dev/null  # into the page cache

lines=$(wc -l <text.txt)
middle=$((lines / 2))
sed_script="${middle}s/.*/X\\r/"

echo "== checking results"
# countLines counts CRs, plus 1 when bytes follow the last one: one more than wc -l here, as
# every line ends in CR LF.
[ "$("$op" count text.txt | tr -d '\r')" = $((lines + 1)) ] || fail "countLines differs from wc -l + 1"
"$op" copy text.txt copy-ours.txt
cp text.txt copy-cp.txt
cmp -s copy-ours.txt text.txt || fail "copyFile result differs from its source"
"$op" write write-ours.txt "$middle" X
sed -i "$sed_script" write-sed.txt
cmp -s write-ours.txt write-sed.txt || fail "writeLine result differs from sed -i"
[ "$("$op" read small.txt 2 | tr -d '\r')" = "$(sed -n 2p small.txt | tr -d '\r')" ] || fail "readLine gave a wrong line"
update_line=49000
(($(wc -l <update.txt) >= update_line)) || fail "update.txt has fewer than $update_line lines"
update_script="${update_line}s/.*/X\r/"
"$op" update update-ours.txt "$update_line" X
sed -i "$update_script" update-sed.txt
cmp -s update-ours.txt update-sed.txt || fail "moveTo + writeLine differs from sed -i"

rows=()
row() {  # operation ours peer ratio target met
  rows+=("$(printf '| %-52s | %12s | %12s | %6s | %6s | %-6s |' "$@")")
}
judge() {  # ratio target -> met/missed
  awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "met" : "missed" }'
}
timed_pair() {  # name target unit -- ours... -- peer...
  local name=$1 target=$2
  shift 2
  local result
  result=$("$pairtime" "$runs" 2 "$@") || fail "$name: a run failed"
  read -r ours peer ratio _ <<<"$result"
  row "$name" "$ours ms" "$peer ms" "$ratio" "$target" "$(judge "$ratio" "$target")"
}

echo "== timing whole processes ($runs pairs each, medians)"
timed_pair "countLines vs wc -l (${big_mb} MB)" 0.8 -- "$op" count text.txt -- wc -l text.txt
timed_pair "copyFile vs cp (${big_mb} MB)" 1.1 -- "$op" copy text.txt copy-ours.txt -- cp text.txt copy-cp.txt
timed_pair "writeLine vs sed -i, middle line" 0.35 -- "$op" write write-ours.txt "$middle" X -- sed -i "$sed_script" write-sed.txt
cmp -s write-ours.txt write-sed.txt || fail "writeLine result differs from sed -i after the timed runs"
# sed -i does not sync; the fair peer of a writeLine whose result is on stable storage is sed -i
# followed by a sync of that file.
timed_pair "writeLine vs sed -i + sync FILE, middle" 0.5 -- "$op" write write-ours.txt "$middle" X -- \
  sh -c 'sed -i "$1" "$2" && sync "$2"' sh "$sed_script" write-sed.txt
for place in first:1 middle:"$middle" last:"$lines"; do
  at=${place#*:}
  timed_pair "writeLine, syncing off, vs sed -i, ${place%%:*}" 0.12 -- "$op" write-nosync write-ours.txt "$at" X -- \
    sed -i "${at}s/.*/X\\r/" write-sed.txt
  cmp -s write-ours.txt write-sed.txt || fail "writeLine (syncing off) differs from sed -i, ${place%%:*} line"
done
# On a small file the syncs and the mark are most of a rewrite: their cost, whole processes with
# syncing on against syncing off.
result=$("$pairtime" "$runs" 2 -- "$op" write small-ours.txt 2 X -- "$op" write-nosync small-nosync.txt 2 X) ||
  fail "writeLine on 1 KB: a run failed"
read -r synced unsynced _ <<<"$result"
row "writeLine 1 KB, syncs on vs off" "$synced ms" "$unsynced ms" \
  "$(awk -v a="$synced" -v b="$unsynced" 'BEGIN { printf "%.0f us", (a - b) * 1000 }')" "-" "-"
cmp -s copy-ours.txt text.txt || fail "copyFile result differs after the timed runs"
timed_pair "update line $update_line of 1.1 MB, syncing off, vs sed -i" 1.0 -- \
  "$op" update-nosync update-ours.txt "$update_line" X -- sed -i "$update_script" update-sed.txt
timed_pair "update line $update_line of 1.1 MB vs sed -i + sync FILE" 1.0 -- \
  "$op" update update-ours.txt "$update_line" X -- \
  sh -c 'sed -i "$1" "$2" && sync "$2"' sh "$update_script" update-sed.txt
cmp -s update-ours.txt update-sed.txt || fail "moveTo + writeLine differs from sed -i after the timed runs"
# Every line by its number, against linecache checking the file's freshness before each line.
for mb in "${by_number_mb[@]}"; do
  n=$(wc -l <"number$mb.txt")
  result=$("$pairtime" 3 1 -- "$op" read-all "number$mb.txt" "$n" -- python3 "$here/linecache_all.py" "number$mb.txt" "$n") ||
    fail "every line by number, $mb MB: a run failed"
  read -r ours peer ratio _ <<<"$result"
  target=1.0
  ((mb == 10)) && target=0.6
  row "every line by number, $mb MB, vs linecache" "$ours ms" "$peer ms" "$ratio" "$target" "$(judge "$ratio" "$target")"
done
# The loop of a program reading to the end (readLine until atEnd), against linecache reading every
# line of the same file by number with checkcache.
n=$(wc -l <loop1.txt)
result=$("$pairtime" "$runs" 1 -- "$op" read-to-end loop1.txt -- python3 "$here/linecache_all.py" loop1.txt "$n") ||
  fail "read to end against linecache: a run failed"
read -r ours peer ratio _ <<<"$result"
row "atEnd loop, $loop_mb MB, vs linecache" "$ours ms" "$peer ms" "$ratio" 1.0 "$(judge "$ratio" 1.0)"
# The loop of a program reading to the end (readLine until atEnd), on a file twice as long.
result=$("$pairtime" "$runs" 1 -- "$op" read-to-end loop2.txt -- "$op" read-to-end loop1.txt) ||
  fail "read to end: a run failed"
read -r ours peer ratio _ <<<"$result"
row "atEnd loop, $((2 * loop_mb)) MB vs $loop_mb MB" "$ours ms" "$peer ms" "$ratio" 2.3 "$(judge "$ratio" 2.3)"

echo "== timing in-process calls (Google Benchmark, $reps repetitions, medians)"
results=$work/bench.txt
: >"$results"
run_bench() {  # repetitions filter [program]
  TMPDIR="$work" "${3:-$bench}" --large-mb="$big_mb" --max-lines="$max_lines" --benchmark_filter="$2" \
    --benchmark_repetitions="$1" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.05 \
    --benchmark_out="$work/bench.json" --benchmark_out_format=json >"$work/bench.log" 2>&1 ||
    { cat "$work/bench.log"; fail "linefiles-bench"; }
  ! grep -q '"error_occurred": true' "$work/bench.json" || { cat "$work/bench.log"; fail "linefiles-bench reported an error"; }
  # One line per result: name, real time in ns, bytes per second.
  awk '
    /"name":/ { name = $2; gsub(/[",]/, "", name); time = ""; unit = ""; rate = 0 }
    /"real_time":/ { time = $2; gsub(/,/, "", time) }
    /"time_unit":/ { unit = $2; gsub(/[",]/, "", unit) }
    /"bytes_per_second":/ { rate = $2; gsub(/,/, "", rate) }
    /^ *}/ && name != "" && time != "" {
      f = unit == "ms" ? 1e6 : unit == "us" ? 1e3 : unit == "s" ? 1e9 : 1
      printf "%s %.1f %.0f\n", name, time * f, rate
      name = ""
    }' "$work/bench.json" >>"$results"
}
run_bench "$reps" 'BM_ReadLineSmall/|BM_BareOpenReadClose/|BM_ReadLineRandom/|BM_BareOpenPreadClose/|BM_CountLines/large:1/|BM_BareRead/large:1/kib:256/'
# Median real time of a benchmark in nanoseconds.
median_ns() { awk -v name="$1/real_time_median" '$1 == name { print $2 }' "$results"; }
small=$(median_ns BM_ReadLineSmall)
bare=$(median_ns BM_BareOpenReadClose)
ratio=$(awk -v a="$small" -v b="$bare" 'BEGIN { printf "%.3f", a / b }')
row "readLine, 1 KB file vs open+read+close" "$(awk -v a="$small" 'BEGIN { printf "%.2f us", a / 1000 }')" \
  "$(awk -v a="$bare" 'BEGIN { printf "%.2f us", a / 1000 }')" "$ratio" 1.3 "$(judge "$ratio" 1.3)"
random=$(median_ns BM_ReadLineRandom)
pread=$(median_ns BM_BareOpenPreadClose)
ratio=$(awk -v a="$random" -v b="$pread" 'BEGIN { printf "%.3f", a / b }')
row "readLine at a random line, ${big_mb} MB, vs open+pread+close" \
  "$(awk -v a="$random" 'BEGIN { printf "%.2f us", a / 1000 }')" \
  "$(awk -v a="$pread" 'BEGIN { printf "%.2f us", a / 1000 }')" "$ratio" 1.5 "$(judge "$ratio" 1.5)"
counted=$(median_ns BM_CountLines/large:1)
floor=$(median_ns BM_BareRead/large:1/kib:256)
ratio=$(awk -v a="$counted" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')
row "countLines, ${big_mb} MB, vs read() of it" "$(awk -v a="$counted" 'BEGIN { printf "%.1f ms", a / 1e6 }')" \
  "$(awk -v a="$floor" 'BEGIN { printf "%.1f ms", a / 1e6 }')" "$ratio" 1.3 "$(judge "$ratio" 1.3)"

# The handle of <zorv/LineFile.hpp> on the same engine: a read by number against the units'
# moveTo + readLine, its range against std::getline, each pair in one run.
run_bench "$reps" '.' "$handle_bench"
ns_text() { awk -v a="$1" 'BEGIN { printf (a >= 1e6 ? "%.1f ms" : "%.2f us"), (a >= 1e6 ? a / 1e6 : a / 1000) }'; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
handle=$(median_ns BM_HandleRead)
units=$(median_ns BM_UnitsMoveToReadLine)
ratio=$(ratio_of "$handle" "$units")
row "LineFile::read(n), random n, ${big_mb} MB, vs moveTo+readLine" "$(ns_text "$handle")" "$(ns_text "$units")" \
  "$ratio" 1.1 "$(judge "$ratio" 1.1)"
range=$(median_ns BM_HandleRange)
getline=$(median_ns BM_Getline)
ratio=$(ratio_of "$range" "$getline")
row "LineFile range, ${big_mb} MB, vs std::getline" "$(ns_text "$range")" "$(ns_text "$getline")" "$ratio" 1.5 \
  "$(judge "$ratio" 1.5)"
floor=$(median_ns BM_BareRead)
row "LineFile range, ${big_mb} MB, vs a bare read" "$(ns_text "$range")" "$(ns_text "$floor")" \
  "$(ratio_of "$range" "$floor")" "-" "-"
# Four jobs on four files (a range and 20,000 reads by number each), on four threads against one
# after another: the target holds on four free cores; on fewer the ratio cannot reach it.
threads=$(median_ns BM_FourJobsOnFourThreads)
serial=$(median_ns BM_FourJobsOneAfterAnother)
ratio=$(ratio_of "$threads" "$serial")
row "LineFile, 4 jobs on 4 threads vs one after another ($(nproc) cores)" "$(ns_text "$threads")" \
  "$(ns_text "$serial")" "$ratio" 0.4 "$(judge "$ratio" 0.4)"

echo "== peak memory of linetest (/usr/bin/time -v)"
# The peak moves by some 100 KiB from run to run with the pages of the shared libraries that
# happen to be mapped; the median of five runs steadies it.
peak_kb() {  # file -> KiB of peak RSS of linetest run on a copy of it, the median of five runs
  for run in 1 2 3 4 5; do
    rm -rf rss && mkdir rss && cp "$1" rss/test.dat
    (cd rss && /usr/bin/time -v "$linetest" </dev/null >out.txt 2>time.txt) || { cat rss/time.txt >&2; fail "linetest on $1"; }
    [ "$(wc -l <rss/out.txt)" = 5 ] || fail "linetest on $1 did not print five lines"
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' rss/time.txt
  done | sort -n | sed -n 3p
}
small_rss=$(peak_kb short.txt)
long_rss=$(peak_kb long.txt)
delta=$((long_rss - small_rss))
row "linetest peak RSS, 3 lines: 100 MB - 1 KB" "${long_rss} KiB" "${small_rss} KiB" "${delta} KiB" "488" \
  "$( ((delta <= 488)) && echo met || echo missed)"

echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(uname -sr)"
echo "Ratios are ours / peer (lower is better); whole processes, the start of python3 included. atEnd loop: the time on"
echo "a file twice as long over the time on the file."
echo "Memory: the difference of the two peaks, against 0.5 MB (488 KiB)."
echo
printf '| %-52s | %12s | %12s | %6s | %6s | %-6s |\n' operation ours peer ratio target result
printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "$(printf -- '-%.0s' {1..14})" \
  "$(printf -- '-%.0s' {1..14})" "$(printf -- '-%.0s' {1..8})" "$(printf -- '-%.0s' {1..8})" "$(printf -- '-%.0s' {1..8})"
printf '%s\n' "${rows[@]}"
