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

# Senders of the notifications in the centre, read from the JSON listing as the ids are; a sender
# whose JSON string holds an escape, or that is not UTF-8 (an array of bytes), is left out.
_wrenly_senders() {
    local line pattern='^    "sender": "([^"\]*)",$'
    "$1" list 2>/dev/null | while IFS= read -r line; do
        [[ $line =~ $pattern ]] && printf '%s\n' "${BASH_REMATCH[1]}"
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

# The words up to the cursor as the programs read them, in _wrenly_words (the current one last).
# Readline splits COMP_WORDS at each character of COMP_WORDBREAKS, ':' among them, so that the
# group id "build:main" comes as "build" ":" "main"; words are joined again where no blank
# separates them on the line.
_wrenly_read_words() {
    local line=${COMP_LINE:0:COMP_POINT} index word blanks
    _wrenly_words=("${COMP_WORDS[@]:0:COMP_CWORD + 1}")
    [[ -n $line ]] || return  # no line to tell the words apart (a caller that sets only COMP_WORDS)
    _wrenly_words=()
    for ((index = 0; index <= COMP_CWORD; index++)); do
        word=${COMP_WORDS[index]}
        blanks=${line%%[![:blank:]]*}
        line=${line#"$blanks"}
        if ((index == 0)) || [[ -n $blanks ]]; then
            _wrenly_words+=("$word")
        else
            _wrenly_words[${#_wrenly_words[@]} - 1]+=$word
        fi
        line=${line#"$word"}
    done
}

# Readline replaces only the part of the current word after its last break character: each offer
# loses what comes before that part.
_wrenly_trim_before_break() {
    local current=$1 before index
    [[ $current == *:* && $COMP_WORDBREAKS == *:* ]] || return 0
    before=${current%"${current##*:}"}
    for index in "${!COMPREPLY[@]}"; do
        COMPREPLY[index]=${COMPREPLY[index]#"$before"}
    done
}

# The value of the option $1 among the words before the current one.
_wrenly_word_after() {
    local index
    for ((index = 1; index < ${#_wrenly_words[@]} - 2; index++)); do
        if [[ ${_wrenly_words[index]} == "$1" ]]; then
            printf '%s\n' "${_wrenly_words[index + 1]}"
            return
        fi
    done
}

_wrenly_notifier() {
    local -a _wrenly_words
    _wrenly_read_words
    local current=${_wrenly_words[${#_wrenly_words[@]} - 1]} previous=${_wrenly_words[${#_wrenly_words[@]} - 2]}
    COMPREPLY=()
    _wrenly_notifier_offers
    _wrenly_trim_before_break "$current"
}

# What to offer for wrenly-notifier's current word, in COMPREPLY.
_wrenly_notifier_offers() {
    local centre sender option
    centre=$(_wrenly_centre_program "${_wrenly_words[0]}")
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
        -icon)
            # A path, or an icon theme's name, which nothing here lists.
            compopt -o filenames 2>/dev/null
            local file
            while IFS= read -r file; do COMPREPLY+=("$file"); done < <(compgen -f -- "$current")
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
    local -a _wrenly_words
    _wrenly_read_words
    local current=${_wrenly_words[${#_wrenly_words[@]} - 1]} previous=${_wrenly_words[${#_wrenly_words[@]} - 2]}
    COMPREPLY=()
    _wrenly_centre_offers
    _wrenly_trim_before_break "$current"
}

# What to offer for wrenly-centre's current word, in COMPREPLY.
_wrenly_centre_offers() {
    local command=${_wrenly_words[1]} centre sender
    centre=$(_wrenly_centre_program "${_wrenly_words[0]}")
    if ((${#_wrenly_words[@]} == 2)); then
        _wrenly_offer_lines "$current" < <(printf '%s\n' list remove click watch serve ssh --help --version)
        return
    fi
    case $previous in
        --group)
            _wrenly_offer_lines "$current" < <(_wrenly_group_ids "$centre" "$(_wrenly_word_after --sender)")
            return ;;
        --sender)
            # The senders whose notifications are there to list or remove.
            _wrenly_offer_lines "$current" < <(_wrenly_senders "$centre" | LC_ALL=C sort -u)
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
            ((${#_wrenly_words[@]} == 3)) && _wrenly_offer_lines "$current" < <(_wrenly_notification_ids "$centre") ;;
    esac
}

complete -F _wrenly_notifier wrenly-notifier
complete -F _wrenly_centre wrenly-centre
