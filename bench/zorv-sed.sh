#!/usr/bin/env bash
# Times `zorv set` against `sed -i` on the same line of the same file, with hyperfine: the
# middle line of a file of 1.1 MB and of one of 100 MB, replaced by a line of the same text for
# both, with syncs on (zorv's default; sed -i followed by `sync` of the file, and of the file and
# its folder, which makes sed's rename durable too) and off (zorv --no-sync; sed -i alone). Each tool edits its own copy, and the two copies must end
# byte for byte the same. Prints hyperfine's table for each file and the ratios of the medians.
#
# Usage: bench/zorv-sed.sh [--quick] [--build-dir DIR] [--runs N]
#   --quick       the 1.1 MB file alone and fewer runs, for CI
#   --build-dir   where the Release build of zorv goes (default: build-bench in the source tree)
#   --runs        timed runs of each command (default 20 on 1.1 MB and 5 on 100 MB; quick 3)
set -euo pipefail

# shellcheck source=bench/options.sh
source "$(dirname "$0")/options.sh" "$@"
command -v hyperfine >/dev/null || { echo "zorv-sed.sh: hyperfine is needed" >&2; exit 1; }

echo "== building zorv (Release) in $build_dir"
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF \
  >"$build_dir/configure-zorv.log" 2>&1 || { cat "$build_dir/configure-zorv.log"; exit 1; }
cmake --build "$build_dir" -j"${ZORV_JOBS:-$(nproc)}" --target zorv >"$build_dir/build-zorv.log" 2>&1 ||
  { cat "$build_dir/build-zorv.log"; exit 1; }
zorv=$build_dir/zorv/zorv

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-sed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# make BYTES FILE: CR LF lines of 64 bytes, numbered, to BYTES bytes.
make_file() {
  awk -v n=$(($1 / 64)) 'BEGIN { for (i = 1; i <= n; i++) printf "%08d,a line of text as a CSV row holds it,,,,,,,,,,,,,,,\r\n", i }' >"$2"
}
if ((quick)); then
  sizes=(1100000)
else
  sizes=(1100000 100000000)
fi

for bytes in "${sizes[@]}"; do
  label=$(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }')
  if [[ -n $runs ]]; then
    n=$runs
  elif ((quick)); then
    n=3
  elif ((bytes > 10000000)); then
    n=5
  else
    n=20
  fi
  make_file "$bytes" ours.txt
  cp ours.txt sed.txt
  cat ours.txt sed.txt >/dev/null  # into the page cache
  line=$(($(wc -l <ours.txt) / 2))
  text="$(printf '%08d' "$line"),the new text of the middle line,,,,,,,,,,,,,,,"
  sed_script="${line}s/.*/$text\\r/"
  echo "== $label, line $line, $n runs each"
  hyperfine --style basic --warmup 1 --runs "$n" --export-json "times-$bytes.json" \
    -n "zorv set" "'$zorv' set ours.txt $line '$text'" \
    -n "sed -i; sync" "sed -i '$sed_script' sed.txt && sync sed.txt" \
    -n "sed -i; sync, folder too" "sed -i '$sed_script' sed.txt && sync sed.txt ." \
    -n "zorv set --no-sync" "'$zorv' set --no-sync ours.txt $line '$text'" \
    -n "sed -i" "sed -i '$sed_script' sed.txt"
  cmp ours.txt sed.txt || { echo "FAILED: zorv and sed -i left different files" >&2; exit 1; }
  [[ $("$zorv" get ours.txt "$line") == "$text" ]] || { echo "FAILED: zorv did not set line $line" >&2; exit 1; }
  python3 - "times-$bytes.json" "$label" <<'PY'
import json, sys
medians = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
for ours, theirs in (("zorv set", "sed -i; sync"), ("zorv set", "sed -i; sync, folder too"),
                     ("zorv set --no-sync", "sed -i")):
    print(f"{sys.argv[2]}: {ours} {medians[ours] * 1e3:.1f} ms, {theirs} {medians[theirs] * 1e3:.1f} ms: "
          f"ratio {medians[ours] / medians[theirs]:.2f}")
PY
done
