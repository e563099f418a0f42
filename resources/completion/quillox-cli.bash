# bash completion for quillox-cli: commands, their options, .qlx files for decrypt and list,
# folders for -d, the overwrite policies, the systems for --for and the hand-off kinds.

_quillox_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="encrypt decrypt list handoff"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            encrypt | decrypt | list | handoff)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    case "$prev" in
        -p | --password-file)
            _filedir
            return
            ;;
        -d | --directory)
            _filedir -d
            return
            ;;
        -o | --output)
            _filedir '@(qlx|exe)'
            return
            ;;
        --overwrite)
            COMPREPLY=($(compgen -W "ask all never" -- "$cur"))
            return
            ;;
        --for)
            # windows for recipients on Windows, linux for everyone else
            COMPREPLY=($(compgen -W "linux windows" -- "$cur"))
            return
            ;;
        --password-encoding)
            COMPREPLY=($(compgen -W "WINDOWS-1252 WINDOWS-1250 IBM850 ISO-8859-15 UTF-8" -- "$cur"))
            return
            ;;
    esac

    local options
    case "$command" in
        encrypt) options="-o --output -r --folder -x --self-decrypting --for --delete-sources --force -p --password-file --password-encoding -q --quiet -h --help" ;;
        decrypt) options="-d --directory --delete-qlx --overwrite -p --password-file --password-encoding -q --quiet -h --help" ;;
        list) options="-p --password-file -h --help" ;;
        handoff) options="-h --help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case "$command" in
        decrypt | list) _filedir '@(qlx|exe)' ;;
        handoff)
            if [[ $prev == handoff ]]; then
                COMPREPLY=($(compgen -W "encrypt encrypt-folder self-decrypt self-decrypt-folder" -- "$cur"))
            elif [[ ${words[*]} == *-folder* ]]; then
                _filedir -d
            else
                _filedir
            fi
            ;;
        *) _filedir ;;
    esac
} && complete -F _quillox_cli quillox-cli
