#!/usr/bin/env bash
# Makes docs/sigrok.png: PulseView, under Xvfb, with the pin trace of the player's
# start-up and both decoders of this folder loaded, once zoomed on a register write of
# the changer link and once on the decoder chip's SCI accesses. Needs a built kardo
# ($KARDO, else build/release/kardo); installs PulseView, Xvfb and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh picture
kardo=${KARDO:-build/release/kardo}
out=${1:-docs/sigrok.png}
tmp=$(mktemp -d)
xvfb=""
cleanup() { [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

# The first 20 ms of virtual time: the decoder chip's reset, then the changer link's
# test write and the reads of the resume point.
status=0
"$kardo" --fast --no-sound --max-seconds 0.02 --trace "$tmp/start.vcd" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "pulseview-picture.sh: kardo ended with $status" >&2; exit 1; }

exec 3<> "$tmp/display"
Xvfb -displayfd 3 -screen 0 1400x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" SIGROKDECODE_DIR="$PWD/tools/sigrok"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A session setup as PulseView saves one: both decoder stacks on the trace's pins (the
# uart's baud rate 81633 for 20 MHz, 9 data bits; the spi's words of 16 bits), the
# stacks' lower decoders hidden, and the view at OFFSET (seconds, in units of 1e-8) and
# SCALE (seconds per pixel).
setup() {
    local offset=$1 scale=$2
    cat <<EOF
[General]
decode_signals=2
views=1
view0\\scale=$scale
view0\\offset=22 serialization::archive 18 0 0 0 0 $offset 0 0 0 0 0 -8 0 0 6

[decode_signal0]
name=Changer link
decoders=2
decoder0\\id=uart
decoder0\\visible=false
decoder0\\options=2
decoder0\\option0\\name=baudrate
decoder0\\option0\\type=x
decoder0\\option0\\value=@ByteArray(\\xe1>\\x1\\0\\0\\0\\0\\0)
decoder0\\option1\\name=data_bits
decoder0\\option1\\type=x
decoder0\\option1\\value=@ByteArray(\\t\\0\\0\\0\\0\\0\\0\\0)
decoder1\\id=kardo_changer
decoder1\\visible=true
decoder1\\options=0
channels=2
channel0\\name=RX
channel0\\assigned_signal_name=SUART_RX
channel1\\name=TX
channel1\\assigned_signal_name=SUART_TX

[decode_signal1]
name=Decoder chip SCI
decoders=2
decoder0\\id=spi
decoder0\\visible=false
decoder0\\options=1
decoder0\\option0\\name=wordsize
decoder0\\option0\\type=x
decoder0\\option0\\value=@ByteArray(\\x10\\0\\0\\0\\0\\0\\0\\0)
decoder1\\id=vs1001_sci
decoder1\\visible=true
decoder1\\options=0
channels=4
channel0\\name=CLK
channel0\\assigned_signal_name=SCI_CLK
channel1\\name=MISO
channel1\\assigned_signal_name=SCI_SO
channel2\\name=MOSI
channel2\\assigned_signal_name=SCI_SI
channel3\\name=CS#
channel3\\assigned_signal_name=SCI_CS
EOF
}

shot() {  # NAME OFFSET SCALE
    local name=$1
    shift
    setup "$@" > "$tmp/$name.pvs"
    pulseview -c -geometry 1400x860+0+0 -s "$tmp/$name.pvs" -i "$tmp/start.vcd" -I vcd >/dev/null 2>&1 &
    local pv=$!
    sleep 8
    import -window root -crop 1400x560+0+0 +repage "$tmp/$name.png"
    kill "$pv"
    wait "$pv" 2>/dev/null || true
}

# From 9.26 ms: the write of register 0 with its read-back; from 8.46 ms: CLOCKF and
# VOL written and read back.
shot changer 926000 1.15e-06
shot sci 846000 3e-07
convert "$tmp/changer.png" "$tmp/sci.png" -append "$out"
echo "pulseview-picture.sh: wrote $out"
