# Sourced, with the script's arguments, by the benchmarks that build the project and time whole
# processes: sets source_dir, and from the arguments quick (0 or 1), runs (empty for the
# script's own default) and build_dir (default build-bench in the source tree). Any other
# argument ends the script with its usage.
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$source_dir/build-bench
quick=0
runs=
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --build-dir) build_dir=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: $0 [--quick] [--build-dir DIR] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
