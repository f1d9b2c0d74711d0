#!/bin/sh
# Runs linetest on the shipped test.dat in a fresh scratch folder and shows what it left there.
# Usage: run-sample.sh LINETEST-BINARY SCRATCH-FOLDER
set -eu
linetest=$1
folder=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$folder"
mkdir -p "$folder"
cp "$here/test.dat" "$folder/test.dat"
cd "$folder"
echo "--- linetest output:"
status=0
"$linetest" </dev/null || status=$?
echo "--- exit status: $status"
echo "--- test.dat afterwards:"
cat test.dat
echo "--- scratch copy DATA\$\$\$\$.0:"
cat 'DATA$$$$.0'
exit "$status"
