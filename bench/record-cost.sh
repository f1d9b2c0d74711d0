#!/usr/bin/env bash
# What the rewrite record costs per writeLine: the middle line of a 1 MB and a 100 MB file,
# syncing on and off, with the record kept as the host keeps it and with the host's record
# calls answering as on a file system that keeps none. Natively (the Linux record, an extended
# attribute) and, with --wine, the Windows build under wine (the record as a pin and a
# journal beside the file).
#
# Usage: bench/record-cost.sh [--wine] [--build-dir DIR]
#
# Each configuration is one hyperfine run of three commands: no rewrite (the process, the
# count and the open with its scratch copy), N rewrites with the record, N without. A
# rewrite's time is its command's median less the first one's, over N; the ratio is the one
# with the record over the one without.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
wine=0
build_dir=
while (($#)); do
  case $1 in
    --wine) wine=1 ;;
    --build-dir) build_dir=$2; shift ;;
    *) echo "usage: $0 [--wine] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
command -v hyperfine >/dev/null || { echo "record-cost.sh: hyperfine is needed" >&2; exit 1; }

if ((wine)); then
  build_dir=${build_dir:-$source_dir/build-bench-windows}
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake")
else
  build_dir=${build_dir:-$source_dir/build-bench}
  toolchain=()
fi
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cmake -S "$source_dir" -B "$build_dir" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DZORV_BUILD_BENCHMARKS=ON -DZORV_BUILD_TESTS=OFF >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j"${ZORV_JOBS:-6}" --target record-cost >"$build_dir/build.log" 2>&1 ||
  { cat "$build_dir/build.log"; exit 1; }
if ((wine)); then
  wine_env=(env WINEPREFIX="$build_dir/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    DISPLAY=)
  run=("${wine_env[@]}" wine "$build_dir/bench/record-cost.exe")
  if [[ ! -f $build_dir/wine-prefix/system.reg ]]; then
    "${wine_env[@]}" wineboot --init >/dev/null 2>&1 || true
    "${wine_env[@]}" wineserver -w || true
  fi
  # One wine server for all the runs, so that none of them pays for starting it.
  "${wine_env[@]}" wineserver -p60 || true
else
  run=("$build_dir/bench/record-cost")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/record-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

printf '%-28s %12s %12s %7s\n' "writeLine, middle line" "record" "no record" "ratio"
for mb in 1 100; do
  "${run[@]}" make "$mb"
  for sync in on off; do
    flag=$([[ $sync == off ]] && echo nosync || true)
    # Enough rewrites that they, not the start of the process, take most of its time.
    if [[ $mb == 100 ]]; then n=$((wine ? 3 : 5))
    elif [[ $sync == on ]] || ((wine)); then n=20
    else n=200; fi
    "${run[@]}" write "$n" $flag  # the scratch copy made, the file in the page cache
    hyperfine -N --style none --warmup 2 --runs 11 --export-json "$work/times.json" \
      "${run[*]} write 0 $flag" "${run[*]} write $n $flag" \
      "${run[*]} write $n $flag norecord" >/dev/null
    python3 - "$work/times.json" "$n" "$mb MB, syncing $sync" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
n = int(sys.argv[2])
base, kept, none = (r["median"] for r in results)
with_record = (kept - base) / n * 1000
without = (none - base) / n * 1000
print(f"{sys.argv[3]:<28} {with_record:9.3f} ms {without:9.3f} ms {with_record / without:7.2f}")
EOF
  done
done
