# bash completion for wrenly-notifier and wrenly-centre                  -*- shell-script -*-
#
# Values come from where the programs look them up: group ids and notification ids from
# `wrenly-centre list` (the completion never opens the store itself), desktop entry ids from the
# applications directories of the XDG data directories, sound names from the installed sound
# themes. Words read from those places are only compared and quoted, never evaluated.

# Options of wrenly-notifier that take a value; -help takes none.
_wrenly_notifier_value_options=(-message -remove -list -title -subtitle -sound -group -activate -sender -open
    -execute -timeout -urgency -icon -actions -wait)

# The wrenly-centre that belongs to the program being completed: the one beside it when it was
# named by a path (a build tree), else the one on PATH.
_wrenly_centre_program() {
    local program=$1
    if [[ $program == */* && -x ${program%/*}/wrenly-centre ]]; then
        printf '%s\n' "${program%/*}/wrenly-centre"
    else
        printf '%s\n' wrenly-centre
    fi
}

# Adds to COMPREPLY each line of standard input that begins with $1, quoted for the shell.
_wrenly_offer_lines() {
    local prefix=$1 line quoted
    while IFS= read -r line; do
        [[ -n $line && $line == "$prefix"* ]] || continue
        printf -v quoted '%q' "$line"
        COMPREPLY+=("$quoted")
    done
}

# Group ids in the centre: $1 the wrenly-centre program, $2 the sender, empty for every sender.
_wrenly_group_ids() {
    local -a arguments=(list --groups)
    [[ -n $2 ]] && arguments+=(--sender "$2")
    "$1" "${arguments[@]}" 2>/dev/null
}

# Notification ids in the centre, read from the JSON listing, whose top-level keys stand alone on
# their lines ("id": 7,); texts cannot break a line there, as JSON escapes line breaks.
_wrenly_notification_ids() {
    local line
    "$1" list 2>/dev/null | while IFS= read -r line; do
        [[ $line =~ ^\ {4}\"id\":\ ([0-9]+),$ ]] && printf '%s\n' "${BASH_REMATCH[1]}"
    done
}

# The XDG data directories, the user's first.
_wrenly_data_directories() {
    local directories=${XDG_DATA_DIRS:-/usr/local/share:/usr/share} directory
    printf '%s\n' "${XDG_DATA_HOME:-$HOME/.local/share}"
    local IFS=:
    for directory in $directories; do
        [[ -n $directory ]] && printf '%s\n' "$directory"
    done
}

# Desktop entry ids without ".desktop": applications/org.example.App.desktop is org.example.App,
# applications/kde4/app.desktop is kde4-app.
_wrenly_desktop_ids() {
    local directory file id
    while IFS= read -r directory; do
        for file in "$directory"/applications/*.desktop "$directory"/applications/*/*.desktop; do
            [[ -f $file ]] || continue
            id=${file#"$directory"/applications/}
            id=${id%.desktop}
            printf '%s\n' "${id//\//-}"
        done
    done < <(_wrenly_data_directories)
}

# Names of the sounds of the installed freedesktop sound themes, and "default".
_wrenly_sound_names() {
    local directory file name
    printf '%s\n' default
    while IFS= read -r directory; do
        for file in "$directory"/sounds/*/stereo/*.oga "$directory"/sounds/*/stereo/*.ogg \
            "$directory"/sounds/*/stereo/*.wav; do
            [[ -f $file ]] || continue
            name=${file##*/}
            printf '%s\n' "${name%.*}"
        done
    done < <(_wrenly_data_directories)
}

# The value of the option $1 among the words before the current one.
_wrenly_word_after() {
    local index
    for ((index = 1; index < COMP_CWORD - 1; index++)); do
        if [[ ${COMP_WORDS[index]} == "$1" ]]; then
            printf '%s\n' "${COMP_WORDS[index + 1]}"
            return
        fi
    done
}

_wrenly_notifier() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    local centre sender option
    COMPREPLY=()
    centre=$(_wrenly_centre_program "${COMP_WORDS[0]}")
    case $previous in
        -list)
            _wrenly_offer_lines "$current" < <(printf '%s\n' ALL; _wrenly_group_ids "$centre" org.wrenly.notifier)
            return ;;
        -remove)
            sender=$(_wrenly_word_after -sender)
            _wrenly_offer_lines "$current" < <(printf '%s\n' ALL; _wrenly_group_ids "$centre" "${sender:-org.wrenly.notifier}")
            return ;;
        -group)
            _wrenly_offer_lines "$current" < <(_wrenly_group_ids "$centre" "$(_wrenly_word_after -sender)")
            return ;;
        -activate | -sender)
            _wrenly_offer_lines "$current" < <(_wrenly_desktop_ids | LC_ALL=C sort -u)
            return ;;
        -sound)
            _wrenly_offer_lines "$current" < <(_wrenly_sound_names | LC_ALL=C sort -u)
            return ;;
        -urgency)
            _wrenly_offer_lines "$current" < <(printf '%s\n' low normal critical)
            return ;;
    esac
    for option in "${_wrenly_notifier_value_options[@]}"; do
        # A value of its own: free text, nothing to offer.
        [[ $previous == "$option" ]] && return
    done
    if [[ $current == -* || -z $current ]]; then
        _wrenly_offer_lines "$current" < <(printf '%s\n' -help "${_wrenly_notifier_value_options[@]}")
    fi
}

_wrenly_centre() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    local command=${COMP_WORDS[1]} centre sender
    COMPREPLY=()
    centre=$(_wrenly_centre_program "${COMP_WORDS[0]}")
    if ((COMP_CWORD == 1)); then
        _wrenly_offer_lines "$current" < <(printf '%s\n' list remove click watch serve --help --version)
        return
    fi
    case $previous in
        --group)
            _wrenly_offer_lines "$current" < <(_wrenly_group_ids "$centre" "$(_wrenly_word_after --sender)")
            return ;;
        --sender)
            _wrenly_offer_lines "$current" < <(_wrenly_desktop_ids | LC_ALL=C sort -u)
            return ;;
    esac
    case $command in
        list)
            _wrenly_offer_lines "$current" < <(printf '%s\n' --group --sender --groups) ;;
        remove)
            if [[ $current == -* ]]; then
                _wrenly_offer_lines "$current" < <(printf '%s\n' --sender)
            else
                sender=$(_wrenly_word_after --sender)
                _wrenly_offer_lines "$current" < <(printf '%s\n' ALL; _wrenly_group_ids "$centre" "${sender:-org.wrenly.notifier}")
            fi ;;
        click)
            ((COMP_CWORD == 2)) && _wrenly_offer_lines "$current" < <(_wrenly_notification_ids "$centre") ;;
    esac
}

complete -F _wrenly_notifier wrenly-notifier
complete -F _wrenly_centre wrenly-centre
