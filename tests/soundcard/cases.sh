# The cases, run as root in the virtual machine with snd-dummy as card 0 and
# snd-aloop as card 1. Each prints a line that run-vm checks:
#   REPORT <case> rc=<status> want=<pid>:<appName>,... json=<micwho's line> err=<stderr>
#   WATCH <case> want=<report>;<report>;...  then the watch's lines, then END WATCH
#   FAILS <case> rc=<status> json=<micwho's line> err=<stderr>
#   IDLE <case> switches=<times a watch woke in 2 s with nothing to tell>
# A program is taken to record once the kernel says its substream runs.
# Waits are bounded by time, not by tries: an emulator on a busy machine may
# stall for seconds.

RAW="-q -t raw -f S16_LE -r 48000 -c 2"

# Waits (up to 30 s) until the command given succeeds.
until_true() {
  deadline=$(($(date +%s) + 30))
  until "$@"; do
    [ "$(date +%s)" -ge $deadline ] && { echo "gave up waiting for: $*"; return 1; }
    sleep 0.1
  done
}

# Whether card $1 device $2 subdevice $3 captures ($4 = c, the default) or
# plays (p).
runs() { grep -q RUNNING /proc/asound/card$1/pcm$2${4:-c}/sub$3/status; }
running() { until_true runs "$@"; }

# Whether file $1 has $3 lines (default 1) reading $2.
says() { [ "$(grep -cx "$2" "$1" 2>/dev/null)" -ge "${3:-1}" ]; }
said() { until_true says "$@"; }

# Whether process $1 holds the device node $2.
holds() { ls -l /proc/$1/fd 2>/dev/null | grep -q "/dev/snd/$2\$"; }

# How often process $1 has woken, as the kernel counts it.
wakeups() { sed -n 's/^voluntary_ctxt_switches:\t*//p' /proc/$1/status; }

# Prints how often watch $2 woke in 2 s with nothing to tell (case $1).
idle() {
  sleep 1
  before=$(wakeups $2)
  sleep 2
  echo "IDLE $1 switches=$(($(wakeups $2) - before))"
}

# Whether file $1 has $2 lines.
lines() { [ "$(wc -l <"$1")" -ge "$2" ]; }

report() {
  name=$1
  shift
  out=$(micwho 2>/tmp/err)
  echo "REPORT $name rc=$? want=$(echo "$*" | tr ' ' ',') json=$out err=$(cat /tmp/err)"
}

stop() {
  kill "$@" 2>/dev/null
  for pid in "$@"; do wait "$pid" 2>/dev/null; done
}

echo "--- no server, no recorder"
report idle

echo "--- hw:"
arecord -D hw:0,0,0 $RAW /dev/null &
A=$!
running 0 0 0
report hw "$A:arecord"
stop $A

echo "--- plughw:"
arecord -D plughw:0,0 -q -t raw -f S16_LE -r 44100 -c 1 /dev/null &
A=$!
running 0 0 0
report plughw "$A:arecord"
stop $A

echo "--- two dsnoop clients"
arecord -D dsnoop:CARD=0,DEV=0 $RAW /dev/null &
A=$!
running 0 0 0
arecord -D dsnoop:CARD=0,DEV=0 $RAW /dev/null &
B=$!
until_true holds $B pcmC0D0c
sleep 1
report dsnoop "$A:arecord" "$B:arecord"
stop $A $B

echo "--- opened, never started: alone, and beside a recorder of another subdevice"
pcm_hold open hw:0,0,1 >/tmp/hold &
H=$!
said /tmp/hold ready
report opened_alone
arecord -D hw:0,0,0 $RAW /dev/null &
A=$!
running 0 0 0
report opened_beside "$A:arecord"
stop $A $H

echo "--- a program that stops and starts, the device held open"
pcm_hold toggle hw:0,0 >/tmp/toggle &
T=$!
said /tmp/toggle running
report toggle_running "$T:pcm_hold"
kill -USR1 $T
said /tmp/toggle stopped
report toggle_stopped
kill -USR1 $T
said /tmp/toggle running 2
report toggle_again "$T:pcm_hold"
stop $T

echo "--- a program that records from a thread of its own"
pcm_hold thread hw:0,0,4 >/tmp/thread &
T=$!
said /tmp/thread running
report thread "$T:pcm_hold"
stop $T

echo "--- a recorder in another pid namespace"
unshare -p -f arecord -D hw:0,0,2 $RAW /dev/null &
U=$!
running 0 0 2
report pid_namespace "$(pidof arecord):arecord"
stop $U
killall arecord 2>/dev/null
until_true sh -c '! pidof arecord >/dev/null'

echo "--- a loopback carries the microphone only where a recorder plays it in"
# pcm_hold run records the microphone and plays into the loopback, as
# alsaloop does; pcm_hold play only plays.
pcm_hold run hw:0,0,3 hw:1,0,0 >/tmp/relay &
L=$!
said /tmp/relay running
pcm_hold play hw:1,0,1 >/tmp/player &
P=$!
said /tmp/player running
pcm_hold run hw:1,1,0 >/tmp/fed &
A=$!
pcm_hold run hw:1,1,1 >/tmp/silent &
B=$!
said /tmp/fed running
said /tmp/silent running
report loopback "$L:pcm_hold" "$A:pcm_hold"
stop $A $B $P $L

echo "--- watch, no server"
micwho --watch >/tmp/watch &
W=$!
until_true lines /tmp/watch 1
arecord -D hw:0,0,0 $RAW /dev/null &
A=$!
until_true lines /tmp/watch 2
stop $A
until_true lines /tmp/watch 3
pcm_hold toggle hw:0,0 >/tmp/toggle &
T=$!
until_true lines /tmp/watch 4
kill -USR1 $T
until_true lines /tmp/watch 5
# Nothing to tell: a device opened and never started, and idle time.
pcm_hold open hw:0,0,1 >/tmp/hold &
H=$!
said /tmp/hold ready
sleep 2
stop $H $T
idle noserver $W
stop $W
echo "WATCH noserver want=;$A:arecord;;$T:pcm_hold;"
cat /tmp/watch
echo "END WATCH"

echo "--- a PulseAudio server on the dummy card"
mkdir -p /tmp/run/pulse
export XDG_RUNTIME_DIR=/tmp/run PULSE_SERVER=unix:/tmp/run/pulse/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-target=stderr \
  -L "module-native-protocol-unix socket=/tmp/run/pulse/native auth-anonymous=1" \
  -L "module-alsa-source device=hw:0,0,0 source_name=mic tsched=0" \
  -L "module-suspend-on-idle timeout=1" >/tmp/pulse.log 2>&1 &
S=$!
until_true test -S /tmp/run/pulse/native
report server_alone
# Once the server has suspended the card and let the device go, as a
# desktop's does, a program may record from it directly.
until_true grep -qx closed /proc/asound/card0/pcm0c/sub0/status
arecord -D hw:0,0,0 $RAW /dev/null &
A=$!
running 0 0 0
report server_suspended "$A:arecord"
stop $A
parecord --raw -d mic >/dev/null &
R=$!
arecord -D hw:0,0,1 $RAW /dev/null &
A=$!
running 0 0 1
# parecord's stream, as the server tells of it.
until_true sh -c 'micwho | grep -q parecord'
report server_beside "$R:parecord" "$A:arecord"
micwho --watch >/tmp/watch &
W=$!
until_true lines /tmp/watch 1
stop $A
until_true lines /tmp/watch 2
# While the server records from the card for its client, its own hold is
# left to it: nothing to tell, and nothing to look at.
idle server_recording $W
stop $R
until_true lines /tmp/watch 3
until_true grep -qx closed /proc/asound/card0/pcm0c/sub0/status
idle server $W
stop $W
echo "WATCH server want=$R:parecord,$A:arecord;$R:parecord;"
cat /tmp/watch
echo "END WATCH"

# A server that runs but does not answer is a failure, whatever the cards
# show.
arecord -D hw:0,0,1 $RAW /dev/null &
A=$!
running 0 0 1
kill -STOP $S
out=$(micwho 2>/tmp/err)
echo "FAILS server_stopped rc=$? json=$out err=$(cat /tmp/err)"
kill -CONT $S
stop $A $S
echo "ALL CASES RAN"
