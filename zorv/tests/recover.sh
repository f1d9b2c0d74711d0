# `zorv recover` on rewrites cut off with their record standing and their copy moved away, so
# that every command on the file is refused, in POSIX sh (run by bash and by dash): the refusal
# names the copy and the way out, `--from` puts the old content back from the moved copy and
# `--accept` takes the file as it is, in place (the same inode, the hard link following).
#
# Usage: SHELL recover.sh PREFIX FOLDER RECORDS
#   RECORDS  "kept" where the build keeps rewrite records; "none" where it keeps none, so that
#            a kill leaves its copy beside the file for the user
set -u
zorv=$1/bin/zorv
folder=$2
records=${3:-kept}
# shellcheck source=support.sh
. "$(dirname "$0")/support.sh"
mkdir aside

: >empty.txt
run 0 "recover of a whole file" "$zorv" recover empty.txt
grep -qx 'empty.txt: whole, no cut-off rewrite stands' out || fail "recover of a whole file says: $(cat out)"
run 1 "recover of a missing file" "$zorv" recover missing.txt
run 2 "recover with --accept and --from" "$zorv" recover --accept --from empty.txt empty.txt

big_file big.txt
ln big.txt link.txt
cp big.txt old.txt
before=$(inode big.txt)
line=187500
from=0
accepted=0
# The delays, in milliseconds, after which each rewrite is killed: the same on every run. A kill
# that lands while the record stands leaves a refusal once the copy is moved away; the first
# such is put back with --from, the second taken with --accept.
for delay in $(seq 2 3 119); do
    [ $((from + accepted)) -lt 2 ] || break
    "$zorv" set big.txt $line "set $delay" &
    pid=$!
    sleep "$(printf '0.%03d' "$delay")"
    kill -KILL $pid 2>/dev/null
    wait $pid
    mkdir "aside/$delay"
    for copy in .big.txt.zorv-*; do
        [ -e "$copy" ] && mv "$copy" "aside/$delay/"
    done
    cp big.txt torn.txt
    "$zorv" recover big.txt >out 2>err
    status=$?
    if [ "$status" = 0 ]; then
        cp big.txt old.txt  # whole: the old or the new content, as cut.sh checks
        continue
    fi
    # Refused: one line naming the file, the copy the record names, and the way out.
    copy=$(sed -n 's/.*names copy \([^:]*\):.*/\1/p' err)
    if [ "$status" != 1 ] || [ "$(wc -l <err)" != 1 ] || ! grep -q '^zorv: big.txt: ' err ||
        ! grep -q 'zorv recover' err || [ -z "$copy" ]; then
        fail "after the kill at $delay ms: recover gave $status and: $(cat err)"
        break
    fi
    pass
    run 1 "a command on the refused file" "$zorv" get big.txt 1
    cmp -s big.txt torn.txt && pass || fail "a refusal changed the file"
    if [ "$from" = 0 ]; then
        run 0 "recover --from the moved copy" "$zorv" recover --from "aside/$delay/$copy" big.txt
        cmp -s big.txt old.txt && pass || fail "recover --from did not put the old content back"
        from=1
    else
        run 0 "recover --accept" "$zorv" recover --accept big.txt
        cmp -s big.txt torn.txt && pass || fail "recover --accept changed the file"
        cp big.txt old.txt
        accepted=1
    fi
    [ "$(inode big.txt)" = "$before" ] && cmp -s big.txt link.txt && pass ||
        fail "after recover: not the same file, or its hard link split"
    run 0 "get after recover" "$zorv" get big.txt $line
    run 0 "recover after the way out" "$zorv" recover big.txt
done
# With the copy left where the rewrite made it, recover says whether a cut-off rewrite stood and
# puts it right; either way the file is then whole, with the old or the new content, and no
# copy is left beside it.
stood=0
for delay in $(seq 4 3 119); do
    [ "$stood" = 0 ] || break
    cp big.txt old.txt
    "$zorv" set big.txt $line "again $delay" &
    pid=$!
    sleep "$(printf '0.%03d' "$delay")"
    kill -KILL $pid 2>/dev/null
    wait $pid
    run 0 "recover after a kill at $delay ms" "$zorv" recover big.txt
    if grep -qx 'big.txt: a cut-off rewrite stood, put right' out; then
        # Put back to the old content, or finished with the new one where the record says the
        # rewrite had made the file whole.
        { cmp -s big.txt old.txt || [ "$("$zorv" get big.txt $line)" = "again $delay" ]; } &&
            pass || fail "recover said it put the file right, but it holds neither content"
        stood=1
    else
        grep -qx 'big.txt: whole, no cut-off rewrite stands' out && pass ||
            fail "recover after a kill says: $(cat out)"
        cmp -s big.txt old.txt || [ "$("$zorv" get big.txt $line)" = "again $delay" ] ||
            fail "after a kill at $delay ms the file holds neither content"
    fi
    left=
    for copy in .big.txt.zorv-*; do
        [ -e "$copy" ] && left="$left $copy"
    done
    if [ "$records" = kept ]; then
        [ -z "$left" ] && pass || fail "after a kill at $delay ms and recover: left beside the file: $left"
    else
        rm -f .big.txt.zorv-*
    fi
done
[ "$stood" = 1 ] || echo "no kill landed while a record stood: recover's put-back not seen"
[ "$from" = 1 ] || echo "no kill landed while a record stood: recover --from not run"
[ "$accepted" = 1 ] || echo "no second kill landed while a record stood: recover --accept not run"
finish recover
