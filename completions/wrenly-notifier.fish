# fish completion for wrenly-notifier and wrenly-centre, installed under both names: fish loads a
# command's completion from the file named for it. Values come from where the programs look them
# up: group ids and notification ids from `wrenly-centre list` (the completion never opens the
# store itself), desktop entry ids from the applications directories of the XDG data
# directories, sound names from the installed sound themes.

# The wrenly-centre that belongs to the program being completed: the one beside it when it was
# named by a path (a build tree), else the one on PATH.
function __wrenly_centre_program
    set -l program (commandline -opc)[1]
    set -l directory (string replace -r -- '/[^/]*$' '' $program)
    if string match -q -- '*/*' $program; and test -x $directory/wrenly-centre
        echo $directory/wrenly-centre
    else
        echo wrenly-centre
    end
end

# The value that follows the option $argv[1] on the command line, if any.
function __wrenly_option_value
    set -l words (commandline -opc)
    set -l index (contains -i -- $argv[1] $words); or return 1
    set -q words[(math $index + 1)]; and echo $words[(math $index + 1)]
end

# Group ids in the centre; $argv[1] the sender, none for every sender.
function __wrenly_group_ids
    set -l centre (__wrenly_centre_program)
    if set -q argv[1]
        $centre list --groups --sender $argv[1] 2>/dev/null
    else
        $centre list --groups 2>/dev/null
    end
end

# Group ids that a removal reaches: those of the sender on the line (option $argv[1]), else of
# the tool itself; and ALL.
function __wrenly_removable_groups
    echo ALL
    set -l sender (__wrenly_option_value $argv[1]); or set sender org.wrenly.notifier
    __wrenly_group_ids $sender
end

# Notification ids, read from the JSON listing, whose top-level keys stand alone on their lines
# ("id": 7,); texts cannot break a line there, as JSON escapes line breaks.
function __wrenly_notification_ids
    set -l centre (__wrenly_centre_program)
    $centre list 2>/dev/null | string match -r -g '^    "id": ([0-9]+),$'
end

# Senders of the notifications in the centre, read from the JSON listing as the ids are; a sender
# whose JSON string holds an escape, or that is not UTF-8 (an array of bytes), is left out.
function __wrenly_senders
    set -l centre (__wrenly_centre_program)
    $centre list 2>/dev/null | string match -r -g '^    "sender": "([^"\\\\]*)",$' | sort -u
end

# The XDG data directories, the user's first.
function __wrenly_data_directories
    if test -n "$XDG_DATA_HOME"
        echo $XDG_DATA_HOME
    else
        echo $HOME/.local/share
    end
    if test -n "$XDG_DATA_DIRS"
        string split -n : -- $XDG_DATA_DIRS
    else
        printf '%s\n' /usr/local/share /usr/share
    end
end

# Desktop entry ids without ".desktop": applications/org.example.App.desktop is org.example.App,
# applications/kde4/app.desktop is kde4-app.
function __wrenly_desktop_ids
    for directory in (__wrenly_data_directories)
        for file in $directory/applications/*.desktop $directory/applications/*/*.desktop
            string replace -- $directory/applications/ '' $file | string replace -r '\.desktop$' '' | string replace -a / -
        end
    end | sort -u
end

# Names of the sounds of the installed freedesktop sound themes, and "default".
function __wrenly_sound_names
    begin
        echo default
        for directory in (__wrenly_data_directories)
            for file in $directory/sounds/*/stereo/*.{oga,ogg,wav}
                string replace -r -- '^.*/(.*)\.[^.]*$' '$1' $file
            end
        end
    end | sort -u
end

complete -c wrenly-notifier -f
complete -c wrenly-notifier -o help -d 'Print the help banner'
complete -c wrenly-notifier -o message -x -d 'The message (else text piped to the tool)'
complete -c wrenly-notifier -o remove -x -a '(__wrenly_removable_groups -sender)' -d 'Remove the notifications of a group, or ALL'
complete -c wrenly-notifier -o list -x -a '(echo ALL; __wrenly_group_ids org.wrenly.notifier)' -d 'List the notifications of a group, or ALL'
complete -c wrenly-notifier -o title -x -d 'The title'
complete -c wrenly-notifier -o subtitle -x -d 'The subtitle'
complete -c wrenly-notifier -o sound -x -a '(__wrenly_sound_names)' -d 'A sound of the sound theme, or default'
complete -c wrenly-notifier -o group -x -a '(__wrenly_group_ids (__wrenly_option_value -sender; or echo org.wrenly.notifier))' -d 'The group the notification joins'
complete -c wrenly-notifier -o activate -x -a '(__wrenly_desktop_ids)' -d 'On a click, start or raise this application'
complete -c wrenly-notifier -o sender -x -a '(__wrenly_desktop_ids)' -d 'Post and remove as this application'
complete -c wrenly-notifier -o open -x -d 'On a click, open this URL'
complete -c wrenly-notifier -o execute -x -a '(__fish_complete_command)' -d 'On a click, run this shell command'
complete -c wrenly-notifier -o timeout -x -d 'Seconds on screen, 0 until dealt with'
complete -c wrenly-notifier -o urgency -x -a 'low normal critical' -d 'The urgency'
complete -c wrenly-notifier -o icon -r -F -d 'An icon-theme name or the absolute path of an image'
complete -c wrenly-notifier -o actions -x -d 'Comma-separated button labels'
complete -c wrenly-notifier -o wait -x -d 'Wait at most these seconds (0: no limit), print what the user did'

set -l __wrenly_centre_commands list remove click watch serve ssh
complete -c wrenly-centre -f
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -a list -d 'Print the notifications as JSON, or their group ids'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -a remove -d 'Remove the notifications of a group, or ALL'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -a click -d 'Handle a click on a notification'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -a watch -d 'Print every event of the centre as JSON lines'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -a serve -d 'Run the agent that shows notifications'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -a ssh -d 'Run ssh to a host that posts to this desktop'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -l help -d 'Print the usage'
complete -c wrenly-centre -n "not __fish_seen_subcommand_from $__wrenly_centre_commands" -l version -d 'Print the version'
complete -c wrenly-centre -n '__fish_seen_subcommand_from list' -l group -x -a '(__wrenly_group_ids (__wrenly_option_value --sender))' -d 'Only the notifications of this group'
complete -c wrenly-centre -n '__fish_seen_subcommand_from list remove' -l sender -x -a '(__wrenly_senders)' -d 'Only this sender'
complete -c wrenly-centre -n '__fish_seen_subcommand_from list' -l groups -d 'Print the group ids, one a line'
complete -c wrenly-centre -n '__fish_seen_subcommand_from remove' -a '(__wrenly_removable_groups --sender)' -d 'Group id'
complete -c wrenly-centre -n '__fish_seen_subcommand_from click' -a '(__wrenly_notification_ids)' -d 'Notification id'
