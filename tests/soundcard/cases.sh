# The cases, run as root in the virtual machine with snd-dummy as card 0 and
# snd-aloop as card 1. Each prints a line that run-vm checks:
#   REPORT <case> rc=<status> want=<pid>:<appName>,... json=<micwho's line> err=<stderr>
#   WATCH <case> want=<report>;<report>;...  then the watch's lines, then END WATCH
# A recorder is taken to record once the kernel says its substream runs.

RAW="-q -t raw -f S16_LE -r 48000 -c 2"

# Waits (up to 20 s) until card $1 device $2 subdevice $3 captures ($4 = c) or
# plays (p).
running() {
  n=0
  while ! grep -q RUNNING /proc/asound/card$1/pcm$2${4:-c}/sub$3/status; do
    n=$((n + 1))
    [ $n -gt 200 ] && { echo "never ran: card $1 pcm$2${4:-c} sub$3"; return 1; }
    sleep 0.1
  done
}

# Waits (up to 20 s) until the file $1 has a line reading $2.
said() {
  n=0
  while ! grep -qx "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt 200 ] && { echo "never said $2: $1"; return 1; }
    sleep 0.1
  done
}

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
arecord -q -t raw -D plughw:0,0 -f S16_LE -r 44100 -c 1 /dev/null &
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
sleep 2
report dsnoop "$A:arecord" "$B:arecord"
stop $A $B

echo "--- opened, never started: alone, and beside a recorder of another subdevice"
pcm_hold hw:0,0,1 open >/tmp/hold &
H=$!
said /tmp/hold ready
report opened_alone
arecord -D hw:0,0,0 $RAW /dev/null &
A=$!
running 0 0 0
report opened_beside "$A:arecord"
stop $A $H

echo "--- a program that stops and starts, the device held open"
pcm_hold hw:0,0 toggle >/tmp/toggle &
T=$!
said /tmp/toggle running
report toggle_running "$T:pcm_hold"
kill -USR1 $T
said /tmp/toggle stopped
report toggle_stopped
kill -USR1 $T
n=0
while [ "$(grep -c running /tmp/toggle)" -lt 2 ] && [ $n -lt 200 ]; do n=$((n + 1)); sleep 0.1; done
report toggle_again "$T:pcm_hold"
stop $T

echo "--- a recorder in another pid namespace"
unshare -p -f arecord -D hw:0,0,2 $RAW /dev/null &
U=$!
running 0 0 2
report pid_namespace "$(pidof arecord):arecord"
stop $U
killall arecord 2>/dev/null
sleep 0.5

echo "--- a loopback carries the microphone only where a recorder plays it in"
alsaloop -C hw:0,0,3 -P hw:1,0,0 -f S16_LE -r 48000 -c 2 -t 100000 >/dev/null 2>&1 &
L=$!
running 1 0 0 p
arecord -D hw:1,1,0 $RAW /dev/null &
A=$!
aplay -D hw:1,0,1 $RAW /dev/zero &
P=$!
arecord -D hw:1,1,1 $RAW /dev/null &
B=$!
running 1 1 0
running 1 1 1
report loopback "$L:alsaloop" "$A:arecord"
stop $A $B $P $L

echo "--- watch, no server"
micwho --watch >/tmp/watch &
W=$!
sleep 2
arecord -D hw:0,0,0 $RAW /dev/null &
A=$!
running 0 0 0
sleep 1.5
stop $A
sleep 1.5
pcm_hold hw:0,0 toggle >/tmp/toggle &
T=$!
said /tmp/toggle running
sleep 1.5
kill -USR1 $T
said /tmp/toggle stopped
sleep 1.5
pcm_hold hw:0,0,1 open >/tmp/hold &
H=$!
said /tmp/hold ready
sleep 1.5
stop $T $H
sleep 3
stop $W
echo "WATCH noserver want=;$A:arecord;;$T:pcm_hold;"
cat /tmp/watch
echo "END WATCH"

echo "--- a PulseAudio server on the dummy card"
mkdir -p /tmp/run/pulse
export XDG_RUNTIME_DIR=/tmp/run PULSE_SERVER=unix:/tmp/run/pulse/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-target=stderr \
  -L "module-native-protocol-unix socket=/tmp/run/pulse/native auth-anonymous=1" \
  -L "module-alsa-source device=hw:0,0,0 source_name=mic tsched=0" >/tmp/pulse.log 2>&1 &
S=$!
n=0
while ! pactl info >/dev/null 2>&1 && ! [ -S /tmp/run/pulse/native ] && [ $n -lt 200 ]; do
  n=$((n + 1)); sleep 0.1
done
running 0 0 0 || cat /tmp/pulse.log
report server_alone
parecord --raw -d mic >/dev/null &
R=$!
arecord -D hw:0,0,1 $RAW /dev/null &
A=$!
running 0 0 1
sleep 2
report server_beside "$R:parecord" "$A:arecord"
micwho --watch >/tmp/watch &
W=$!
sleep 2
stop $A
sleep 1.5
stop $R
sleep 2
stop $W
echo "WATCH server want=$R:parecord,$A:arecord;$R:parecord;"
cat /tmp/watch
echo "END WATCH"
stop $S
echo "ALL CASES RAN"
