# bash completion of tolvane: its options and the values they take.
#
# The options and the formats are read from "tolvane --help" of the tolvane
# being completed, so that they are always that program's own.

_tolvane_help() {
    "$1" --help 2> /dev/null
}

_tolvane() {
    local cur prev words cword
    _init_completion -n = || return

    local help
    help=$(_tolvane_help "${words[0]}")

    # --name=value: complete the value as for "--name value".
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi
    case $prev in
        -f | --format)
            # The first words of the -f line up to the first ";" or "(":
            # "kvx (default), vti, npy, png, svg, pdf; mp4, gif: ...".
            local formats
            formats=$(sed -n 's/^ *-f, --format FORMAT *//p' <<< "$help" |
                sed 's/([^)]*)//g; s/:.*//; s/[;,]/ /g')
            COMPREPLY=($(compgen -W "$formats" -- "$cur"))
            return
            ;;
        -o | --output-dir)
            _filedir -d
            return
            ;;
        -z | --layer)
            COMPREPLY=($(compgen -W "all 0 1 2 3" -- "$cur"))
            return
            ;;
        --rotation)
            COMPREPLY=($(compgen -W "0 90 180 270" -- "$cur"))
            return
            ;;
        --colour)
            COMPREPLY=($(compgen -W "outofplane angle" -- "$cur"))
            return
            ;;
        --background)
            COMPREPLY=($(compgen -W "none outofplane angle x y z magnitude charge" -- "$cur"))
            return
            ;;
        --arrows)
            COMPREPLY=($(compgen -W "sample average" -- "$cur"))
            return
            ;;
        --table-format)
            COMPREPLY=($(compgen -W "csv tsv json" -- "$cur"))
            return
            ;;
        --axes)
            COMPREPLY=($(compgen -W "zyxc czyx xyzc cxyz" -- "$cur"))
            return
            ;;
        -j | --jobs | --size | --subsample | --range | --label | --fps)
            # A number or a text of the user's own.
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        local options
        options=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<< "$help" | tr -d ' ,' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The inputs: the files of the formats tolvane reads (and folders to
    # reach them); any file is read by its content, these by their names.
    _filedir '@(vio|kvx|vti|vtr|npy|npz|h5|hdf5|VIO|KVX)'
}
complete -F _tolvane tolvane
