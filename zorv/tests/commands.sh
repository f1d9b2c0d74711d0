# zorv's commands as a shell user runs them, in POSIX sh (run by bash and by dash): each command
# on files with one kind of line end, through pipes, with their exit statuses, standard error,
# and the file's inode and hard link after each edit.
#
# Usage: SHELL commands.sh PREFIX FOLDER crlf|lf
#   PREFIX  where zorv is installed (bin/zorv, share/man/man1/zorv.1)
#   FOLDER  made afresh for the run's files
set -u
prefix=$1
folder=$2
ends=$3
zorv=$prefix/bin/zorv
case $ends in
crlf) cr=$(printf '\r') ;;
lf) cr= ;;
*) echo "unknown line ends: $ends" >&2; exit 2 ;;
esac
# shellcheck source=support.sh
. "$(dirname "$0")/support.sh"

# lines FILE TEXT...: FILE made of the lines TEXT, each with the run's line end.
lines() {
    file=$1
    shift
    : >"$file"
    for line in "$@"; do printf '%s%s\n' "$line" "$cr" >>"$file"; done
}
# text TEXT...: the lines TEXT, each ending in LF alone, as zorv prints them.
text() { for line in "$@"; do printf '%s\n' "$line"; done; }

# same WHAT EXPECTED ACTUAL: the two files hold the same bytes.
same() {
    if cmp -s "$2" "$3"; then pass; else fail "$1: $3 differs from $2" && od -c "$3" | head -5 >&2; fi
}

# --- count and get, through pipes
lines data.txt alpha 'beta gamma' '' delta
{ "$zorv" count data.txt; echo "status $?"; } | cat >out
text 4 'status 0' >want
same "count" want out
printf 'a%s\nb' "$cr" >unended.txt
run 0 "count of a file with no final line end" "$zorv" count unended.txt && text 2 >want && same "count, no final line end" want out
: >empty.txt
run 0 "count of an empty file" "$zorv" count empty.txt && text 0 >want && same "count, empty file" want out

run 0 "get 2" "$zorv" get data.txt 2 && text 'beta gamma' >want && same "get 2" want out
run 0 "get 3, an empty line" "$zorv" get data.txt 3 && text '' >want && same "get 3" want out
"$zorv" get data.txt 1 4 | od -c >out
text alpha 'beta gamma' '' delta | od -c >want
same "get 1 4 through a pipe" want out
run 0 "get 4 4" "$zorv" get data.txt 4 4 && text delta >want && same "get 4 4" want out
run 0 "get the last line of a file with no final line end" "$zorv" get unended.txt 2 &&
    text b >want && same "get 2, no final line end" want out

file_named=data.txt
run 1 "get past the last line" "$zorv" get data.txt 5 && grep -q 'line 5: line number out of range' err ||
    fail "get 5: cause not named"
run 1 "get a range past the last line" "$zorv" get data.txt 3 9 && text '' delta >want &&
    same "get 3 9 prints the lines there" want out
file_named=missing.txt
run 1 "get from a missing file" "$zorv" get missing.txt 1 && grep -q 'file not found' err || fail "missing file: cause not named"
run 1 "count of a missing file" "$zorv" count missing.txt
if [ -c /dev/full ]; then
    "$zorv" get data.txt 1 4 >/dev/full 2>err
    [ $? = 1 ] && [ "$(wc -l <err)" = 1 ] && grep -q '^zorv: standard output: ' err && pass ||
        fail "get to a full device: not status 1 with one line naming standard output"
fi
mkdir folder
file_named=folder
run 1 "count of a folder" "$zorv" count folder
file_named=

# --- set: in place, the hard link following, every other line kept byte for byte
lines edit.txt one two three four
ln edit.txt link.txt
before=$(inode edit.txt)
check_in_place() {
    [ "$(inode edit.txt)" = "$before" ] && pass || fail "$1: the inode changed"
    [ "$(links edit.txt)" = 2 ] && same "$1: the hard link" edit.txt link.txt ||
        fail "$1: the hard link was split"
}
run 0 "set 2" "$zorv" set edit.txt 2 'TWO, new' && lines want one 'TWO, new' three four &&
    same "set 2" want edit.txt
check_in_place "set 2"
run 0 "set the last line, longer" "$zorv" set edit.txt 4 'four and more' &&
    lines want one 'TWO, new' three 'four and more' && same "set 4" want edit.txt
check_in_place "set 4"
run 0 "set 1 to an empty line" "$zorv" set edit.txt 1 '' && lines want '' 'TWO, new' three 'four and more' &&
    same "set 1 empty" want edit.txt
check_in_place "set 1 empty"
run 0 "set --no-sync" "$zorv" set --no-sync edit.txt 3 '-3, no sync' && lines want '' 'TWO, new' '-3, no sync' 'four and more' &&
    same "set --no-sync" want edit.txt
check_in_place "set --no-sync"
run 0 "set a text after --" "$zorv" set edit.txt 3 -- --three && lines want '' 'TWO, new' --three 'four and more' &&
    same "set after --" want edit.txt

# TEXT - : one line of standard input, its line end (LF or CR LF) left out
printf 'from a pipe\nnot this one\n' | run 0 "set from standard input" "$zorv" set edit.txt 2 - &&
    lines want '' 'from a pipe' --three 'four and more' && same "set -" want edit.txt
check_in_place "set -"
printf 'crlf input\r\n' | run 0 "set from CR LF standard input" "$zorv" set edit.txt 1 - &&
    lines want 'crlf input' 'from a pipe' --three 'four and more' && same "set - with CR LF" want edit.txt
printf 'no line end' | run 0 "set from standard input with no line end" "$zorv" set edit.txt 4 - &&
    lines want 'crlf input' 'from a pipe' --three 'no line end' && same "set - unended" want edit.txt
check_in_place "set - unended"

cp edit.txt kept.txt
file_named="standard input"
run 1 "set from empty standard input" "$zorv" set edit.txt 1 - </dev/null && same "empty input keeps the file" kept.txt edit.txt
file_named=edit.txt
run 1 "set past the last line" "$zorv" set edit.txt 5 five && same "set 5 keeps the file" kept.txt edit.txt
file_named=missing.txt
run 1 "set in a missing file" "$zorv" set missing.txt 1 x
[ -e missing.txt ] && fail "set made the missing file" || pass
file_named=

# the last line of a file without a final line end keeps having none
run 0 "set in a file with no final line end" "$zorv" set unended.txt 2 B && printf 'a%s\nB' "$cr" >want &&
    same "set 2, no final line end" want unended.txt

# a line end inside TEXT is refused, the file kept
file_named=unended.txt
cp unended.txt kept.txt
run 1 "set a text holding an LF" "$zorv" set unended.txt 1 "$(printf 'x\ny')" && same "an LF in TEXT keeps the file" kept.txt unended.txt
file_named=

# each line keeps its own line end; a byte order mark stays in front of line 1, out of its text
printf '\357\273\277id,name\r\nfirst\nsecond\r\n' >mixed.txt
run 0 "get 1 after a byte order mark" "$zorv" get mixed.txt 1 && text id,name >want && same "get 1, BOM" want out
run 0 "set 1 after a byte order mark" "$zorv" set mixed.txt 1 ID &&
    run 0 "set 2 in a mixed file" "$zorv" set mixed.txt 2 FIRST &&
    printf '\357\273\277ID\r\nFIRST\nsecond\r\n' >want && same "set in a mixed file" want mixed.txt

# no copy of the file is left beside it after the edits
left=$(ls -A | grep '\.zorv-')
[ -z "$left" ] && pass || fail "copies left beside the files: $left"

# --- insert, delete and append: in place, the hard link following
lines grow.txt one two three
ln grow.txt grow-link.txt
grown=$(inode grow.txt)
in_place() {
    [ "$(inode grow.txt)" = "$grown" ] && [ "$(links grow.txt)" = 2 ] && same "$1: the hard link" grow.txt grow-link.txt ||
        fail "$1: not the same file, or its hard link split"
}
run 0 "insert 1" "$zorv" insert grow.txt 1 zero && lines want zero one two three && same "insert 1" want grow.txt
in_place "insert 1"
run 0 "insert after the last line" "$zorv" insert grow.txt 5 four && lines want zero one two three four &&
    same "insert 5" want grow.txt
printf 'piped\n' | run 0 "insert from standard input" "$zorv" insert grow.txt 3 - &&
    lines want zero one piped two three four && same "insert -" want grow.txt
in_place "insert -"
run 0 "delete 3" "$zorv" delete grow.txt 3 && lines want zero one two three four && same "delete 3" want grow.txt
in_place "delete 3"
run 0 "delete the last line" "$zorv" delete --no-sync grow.txt 5 && lines want zero one two three &&
    same "delete 5" want grow.txt
run 0 "append" "$zorv" append grow.txt four && lines want zero one two three four && same "append" want grow.txt
in_place "append"
printf 'five\r\n' | run 0 "append from standard input" "$zorv" append --no-sync grow.txt - &&
    lines want zero one two three four five && same "append -" want grow.txt
in_place "append -"
cp grow.txt kept.txt
file_named=grow.txt
run 1 "insert past the end plus one" "$zorv" insert grow.txt 8 x && same "insert 8 keeps the file" kept.txt grow.txt
run 1 "delete past the last line" "$zorv" delete grow.txt 7 && same "delete 7 keeps the file" kept.txt grow.txt
file_named=
run 2 "delete without N" "$zorv" delete grow.txt
run 2 "delete line 0" "$zorv" delete grow.txt 0
run 2 "append without TEXT" "$zorv" append grow.txt
left=$(ls -A | grep '\.zorv-')
[ -z "$left" ] && pass || fail "copies left beside the files: $left"

# --- usage errors: 2, whatever CLI11 or the command finds wrong
run 2 "no command" "$zorv"
run 2 "an unknown command" "$zorv" frobnicate data.txt
run 2 "an unknown option" "$zorv" count --frob data.txt
run 2 "get without N" "$zorv" get data.txt
run 2 "get with a word for N" "$zorv" get data.txt two
run 2 "get line 0" "$zorv" get data.txt 0
run 2 "get with M before N" "$zorv" get data.txt 3 2
run 2 "set without TEXT" "$zorv" set data.txt 2
run 2 "too many arguments" "$zorv" get data.txt 1 2 3
run 2 "--no-sync on a command that reads" "$zorv" get --no-sync data.txt 1

# --- help, version, man page
run 0 "--help" "$zorv" --help
for command in count get set insert delete append recover; do
    grep -q "^  $command  " out || fail "--help does not list $command"
    grep -q "^  zorv $command" out || fail "--help shows no example of $command"
    "$zorv" $command --help | grep -q "^  zorv $command" || fail "$command --help shows no example"
done
run 0 "--version" "$zorv" --version && grep -q '^zorv [0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*$' out || fail "--version: $(cat out)"
man=$prefix/share/man/man1/zorv.1
if [ -f "$man" ]; then
    pass
    for command in count get set insert delete append recover; do
        grep -q "^\.B zorv $command" "$man" || fail "the man page does not show $command"
    done
    if command -v groff >/dev/null; then
        groff -man -Tutf8 -ww -z "$man" 2>err && [ ! -s err ] && pass || fail "the man page does not format cleanly"
    fi
else
    fail "no man page installed at $man"
fi

finish "$ends files"
