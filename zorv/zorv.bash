# bash completion for zorv: its commands, their options, and file names for FILE and COPY.
_zorv() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command= positionals=0 i options_end=0
    local commands='count get set insert delete append recover'
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --) options_end=1 ;;
            --from) ((options_end)) || ((i++)) ;;
            -?*) ((options_end)) && { [[ -n $command ]] && ((positionals++)); } ;;
            *)
                if [[ -z $command ]]; then
                    command=${COMP_WORDS[i]}
                else
                    ((positionals++))
                fi
                ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]] && ((!options_end)); then
        local options=--help
        case $command in
            set | insert | delete | append) options+=' --no-sync' ;;
            recover) options+=' --accept --from' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    if ((positionals == 0)) || [[ $prev == --from && $command == recover ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _zorv zorv
