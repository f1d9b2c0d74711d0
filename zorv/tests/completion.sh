# zorv's bash completion, installed where bash-completion looks for it, as bash runs it.
# Usage: bash completion.sh PREFIX
set -u
prefix=$1
script=$prefix/share/bash-completion/completions/zorv
[[ -f $script ]] || { echo "FAILED: no completion installed at $script" >&2; exit 1; }
# shellcheck source=../zorv.bash
source "$script"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch data.txt notes.txt

passed=0
failed=0
# offers WORDS... -- EXPECTED: the completion of the command line WORDS (the last one being
# completed) is EXPECTED, sorted and joined by spaces.
offers() {
    local words=() want got
    while [[ $1 != -- ]]; do words+=("$1"); shift; done
    shift
    want="$*"
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _zorv
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: '${words[*]}' completes to '$got', not '$want'" >&2
    fi
}

# The commands offered are exactly those that --help lists.
listed=$("$prefix/bin/zorv" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z]*\) .*/\1/p')
[[ -n $listed ]] || { echo "FAILED: zorv --help lists no command" >&2; exit 1; }
# shellcheck disable=SC2086
offers zorv '' -- $(printf '%s\n' --help --version $listed | sort)
offers zorv c -- count
offers zorv --v -- --version
offers zorv get '' -- data.txt notes.txt
offers zorv get n -- notes.txt
offers zorv get notes.txt '' --
offers zorv set --no-sync '' -- data.txt notes.txt
offers zorv set - -- --help --no-sync
offers zorv get - -- --help
offers zorv delete - -- --help --no-sync
offers zorv set data.txt 3 '' --
offers zorv recover --a -- --accept
offers zorv recover --from '' -- data.txt notes.txt
offers zorv recover --from data.txt '' -- data.txt notes.txt
offers zorv recover --from data.txt notes.txt '' --
echo "completion: $passed passed, $failed failed"
((failed == 0))
