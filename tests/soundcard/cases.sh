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
