# A `zorv set` killed with SIGKILL part-way through its rewrite, at seeded delays, in POSIX sh
# (run by bash and by dash): the next zorv command finds the whole old or the whole new file,
# put right in place (the same inode, the hard link following), and nothing left beside it.
#
# Usage: SHELL cut.sh PREFIX FOLDER RECORDS
#   PREFIX   where zorv is installed (bin/zorv)
#   FOLDER   made afresh for the run's files
#   RECORDS  "kept" where the build keeps rewrite records; "none" where it keeps none, so that
#            a cut-off rewrite is not put back: the file keeps its old bytes up to the first
#            change, and its copy holds the old bytes from there to the old end
set -u
zorv=$1/bin/zorv
folder=$2
records=${3:-kept}
# shellcheck source=support.sh
. "$(dirname "$0")/support.sh"

big_file big.txt
ln big.txt link.txt
cp big.txt old.txt
line=187500
before=$(inode big.txt)
cut=0
# The copy beside big.txt that, with the bytes of big.txt in front of it, gives the whole old
# content, if there is one.
whole_old_copy() {
    for copy in .big.txt.zorv-*; do
        [ -e "$copy" ] || continue
        size=$(wc -c <"$copy")
        kept=$(($(wc -c <old.txt) - size))
        if [ "$kept" -ge 0 ] && { head -c "$kept" big.txt && cat "$copy"; } | cmp -s - old.txt; then
            echo "$copy"
            return 0
        fi
    done
    return 0
}
# The delays, in milliseconds, after which each rewrite is killed: the same on every run.
for delay in 1 3 6 10 15 21 28 36 45 60; do
    text="set $delay"
    sed "${line}s/.*/$text$(printf '\r')/" old.txt >new.txt
    "$zorv" set big.txt $line "$text" &
    pid=$!
    sleep "$(printf '0.%03d' "$delay")"
    kill -KILL $pid 2>/dev/null
    wait $pid
    status=$?
    [ "$status" = 0 ] || cut=$((cut + 1))
    # The next command puts the file right, and must then see the old or the new line.
    got=$("$zorv" get big.txt $line)
    if [ $? != 0 ]; then
        fail "after the kill at $delay ms: zorv get failed"
    elif cmp -s big.txt new.txt; then
        [ "$got" = "$text" ] && pass || fail "after the kill at $delay ms: get gave '$got'"
        mv new.txt old.txt
    elif cmp -s big.txt old.txt; then
        [ "$status" != 0 ] && pass || fail "after a set that returned 0 at $delay ms: the old file"
    elif [ "$records" = none ] && torn_copy=$(whole_old_copy) && [ -n "$torn_copy" ]; then
        # No record: the old content is the file's first bytes and the copy, for the user.
        pass
        cat old.txt >big.txt
        rm -f "$torn_copy"
    else
        fail "after the kill at $delay ms: neither the whole old nor the whole new file"
        cp big.txt old.txt
    fi
    [ "$(inode big.txt)" = "$before" ] && cmp -s big.txt link.txt && pass ||
        fail "after the kill at $delay ms: not the same file, or its hard link split"
    # Where the build keeps rewrite records, the next command removed the copy the kill left.
    if [ "$records" = kept ]; then
        left=
        for copy in .big.txt.zorv-*; do
            [ -e "$copy" ] && left="$left $copy"
        done
        [ -z "$left" ] && pass || fail "after the kill at $delay ms: left beside the file: $left"
    fi
done
echo "$cut of 10 rewrites cut off"
finish "cut-off rewrites"
