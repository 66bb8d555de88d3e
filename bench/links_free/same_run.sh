#!/usr/bin/env bash
# The links-free players make the player's run: console transcript, exit status, event
# log and WAV byte for byte, on the demo library with the radio at work (a command
# every second, some of them landing inside a register read) and the co-processor's
# faults (which the stand-in leaves to the real link), in the 16 KiB ring buffer.
# And each takes from the board what it stands in for, and only that.
#
#   same_run.sh player WORK KARDO                    the player's run, kept in WORK
#   same_run.sh variant WORK KARDO_LINKS_FREE sci|changer|both
# DEMO: the demo library's folder (default: demo/ beside KARDO, where the build puts it
# beside kardo; the variants live in a folder of their own).
set -euo pipefail
mode=$1 work=$2 kardo=$3
demo=${DEMO:-$(dirname "$kardo")/demo}
mkdir -p "$work"
script=$work/scenario.txt

run() {  # run NAME: the run of $kardo into $work/NAME.*
    local rc=0
    "$kardo" --fast --drive-b "$demo/tables" --drive-c "$demo/music" --heap-kb 34 --script "$script" --wav "$work/$1.wav" --events "$work/$1.events" \
        >"$work/$1.console" 2>"$work/$1.stderr" </dev/null || rc=$?
    echo "$rc" >"$work/$1.status"
}

case $mode in
player)
    {
        printf '%s\n' '0.5 key f' '1 radio track 3' '2 radio disc 2' '3 radio next' '4 radio random on' \
            '5 radio deselect' '6 radio select' '8 key n' '10 fault changer noisy' '14 fault changer ok' \
            '15 fault decoder-reset' '17 fault changer silent' '19 fault changer ok' '20 radio random off'
        for t in $(seq 21 60); do echo "$t radio disc 2"; done
        echo '61 power off'
    } >"$script"
    run player
    # A run that ended early would compare equal and prove nothing.
    grep -q 'board: power off' "$work/player.events" || { echo "the player's run did not reach its end"; exit 1; }
    ;;
variant)
    links=$4
    run "$links"
    bad=0
    for f in status:exit\ status console:console\ transcript events:event\ log wav:WAV\ file; do
        if ! cmp -s "$work/player.${f%%:*}" "$work/$links.${f%%:*}"; then
            echo "links free ($links): its ${f#*:} is not the player's"
            bad=1
        fi
    done
    line=$(grep '^kardo: links free: ' "$work/$links.stderr" || true)
    read -r sci changer < <(sed -n 's/^kardo: links free: \([0-9]*\) decoder register reads, \([0-9]*\) changer register reads$/\1 \2/p' <<<"$line")
    case $links in
    sci) want_sci=1 want_changer=0 ;;
    changer) want_sci=0 want_changer=1 ;;
    both) want_sci=1 want_changer=1 ;;
    *) echo "same_run.sh: no variant called $links"; exit 2 ;;
    esac
    if [ -z "${sci:-}" ] || [ $((sci > 0)) -ne $want_sci ] || [ $((changer > 0)) -ne $want_changer ]; then
        echo "links free ($links): took from the board: ${line:-nothing said}"
        bad=1
    fi
    exit $bad
    ;;
*) echo "same_run.sh: player or variant, not $mode"; exit 2 ;;
esac
