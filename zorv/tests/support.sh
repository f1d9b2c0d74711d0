# Sourced by zorv's shell tests (POSIX sh): the run's counts and what the tests ask of files.
# The script has set `folder` to its run's folder; sourcing makes it afresh and enters it.

rm -rf "$folder" && mkdir -p "$folder" && cd "$folder" || exit 1

passed=0
failed=0
# pass: one check held.
pass() { passed=$((passed + 1)); }
# fail WHAT: one check failed, said on standard error, with what out and err hold when set.
fail() {
    failed=$((failed + 1))
    echo "FAILED: $*" >&2
    for f in out err; do
        [ -s $f ] && { echo "--- $f:" >&2; od -c $f | head -5 >&2; }
    done
}
# finish WHAT: the run's counts, as its last line; the status tells whether all held.
finish() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" = 0 ]
}
# run STATUS WHAT COMMAND...: runs COMMAND with its output in out and err; checks its status,
# and that standard error holds nothing on success and one line naming FILE (when set) on
# failure.
run() {
    want=$1
    what=$2
    shift 2
    "$@" >out 2>err
    status=$?
    if [ "$status" != "$want" ]; then
        fail "$what: status $status, not $want"
        return 1
    fi
    if [ "$want" = 0 ] && [ -s err ]; then
        fail "$what: wrote to standard error on success"
        return 1
    fi
    if [ "$want" = 1 ]; then
        if [ "$(wc -l <err)" != 1 ] || ! grep -q "^zorv: ${file_named:-}" err; then
            fail "$what: standard error is not one line naming ${file_named:-the cause}"
            return 1
        fi
    fi
    pass
}
inode() { ls -i "$1" | awk '{print $1}'; }
links() { ls -l "$1" | awk '{print $2}'; }
# big_file FILE: 24 MB of CR LF lines of 64 bytes, numbered from 1: a rewrite of its middle
# line (187500) takes long enough to be cut off.
big_file() {
    awk 'BEGIN { for (i = 1; i <= 375000; i++) printf "%08d,a line of text as a CSV row holds it,,,,,,,,,,,,,,,\r\n", i }' >"$1"
}
