#!/bin/bash
# The TFTP benchmark: curl and atftp fetch a 1 MiB and a 4 MiB image from our
# listener and from tftpd-hpa, on loopback and over a delayed link between two
# network namespaces; then our listener's CPU time and wake-ups while it waits,
# and how soon its uploading window answers Cancel during a fast fetch.
# Run as root. Prints a table; the figures are measured, nothing is asserted.
#
#   bench/run.sh                     everything, 5 runs per figure
#   RUNS=3 DELAY_US=1000 IDLE_S=10 bench/run.sh
#   SETTINGS=loopback RUNS=3 bench/run.sh   only some of: loopback delayed idle cancel
#   VEK_BENCH_BUILD=<dir>            build directory (default build/bench-release)
set -euo pipefail

RUNS=${RUNS:-5}
DELAY_US=${DELAY_US:-1000}
IDLE_S=${IDLE_S:-10}
SETTINGS=${SETTINGS:-loopback delayed idle cancel}
wants() { case " $SETTINGS " in *" $1 "*) return 0 ;; esac; return 1; }
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VEK_BENCH_BUILD:-$SRC/build/bench-release}

if [ "$(id -u)" != 0 ]; then
    echo "bench/run.sh: run as root (namespaces, tftpd-hpa)" >&2
    exit 1
fi
missing=""
for tool in curl atftp in.tftpd ip python3 cmake; do
    command -v "$tool" >/dev/null || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "bench/run.sh: installing curl atftp tftpd-hpa (missing:$missing)" >&2
    apt-get install -y --no-install-recommends curl atftp tftpd-hpa >&2
fi

# The listener as it ships: optimised, no sanitizers.
echo "building tftp_serve and delay_relay in $BUILD" >&2
mkdir -p "$BUILD"
if ! { cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVEK_WINDOWS=OFF -DVEK_TESTS=OFF &&
       cmake --build "$BUILD" --target tftp_serve delay_relay -j2; } >"$BUILD/bench-build.log" 2>&1; then
    tail -30 "$BUILD/bench-build.log" >&2
    exit 1
fi
SERVE=$BUILD/bench/tftp_serve
RELAY=$BUILD/bench/delay_relay
BENCH="python3 $SRC/bench/bench.py"

TAG=vekb$$
LO=$TAG-lo CLI=$TAG-cli MID=$TAG-mid SRV=$TAG-srv
WORK=$(mktemp -d /tmp/vek-bench.XXXXXX)
RELAY_PID=""
cleanup() {
    if [ -n "$RELAY_PID" ]; then
        kill "$RELAY_PID" 2>/dev/null || true
        wait "$RELAY_PID" 2>/dev/null || true
    fi
    for ns in $LO $CLI $MID $SRV; do
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The images, in a directory tftpd-hpa (running as nobody) may read.
chmod 755 "$WORK"
mkdir -m 755 "$WORK/root" "$WORK/scratch"
head -c 1048576 /dev/urandom >"$WORK/root/vek1001.bi1"
head -c 4194304 /dev/urandom >"$WORK/root/vek4004.bi1"
chmod 644 "$WORK/root/"*
IMAGES=(--image "/vek1001.bi1=$WORK/root/vek1001.bi1" --image "/vek4004.bi1=$WORK/root/vek4004.bi1")
COMMON=(--serve "$SERVE" --root "$WORK/root" "${IMAGES[@]}")

# Loopback: everything in one namespace of its own, so port 69 is free. The
# unused veth with an address is for tftpd-hpa, whose address lookup wants a
# configured IPv4 address other than loopback.
ip netns add "$LO"
ip -n "$LO" link set lo up
ip -n "$LO" link add v0 type veth peer name v1
ip -n "$LO" addr add 198.18.0.254/32 dev v0
ip -n "$LO" link set v0 up
ip -n "$LO" link set v1 up

RESULTS=()
if wants delayed; then
# The delayed link: client (198.18.0.2) and server (198.18.0.1) namespaces,
# each with a veth whose other end lies in a middle namespace, where the
# relay bridges the two ends with the delay in each direction.
ip netns add "$CLI"
ip netns add "$MID"
ip netns add "$SRV"
ip -n "$CLI" link add v0 type veth peer name mc netns "$MID"
ip -n "$SRV" link add v0 type veth peer name ms netns "$MID"
ip -n "$CLI" addr add 198.18.0.2/24 dev v0
ip -n "$SRV" addr add 198.18.0.1/24 dev v0
for ns in $CLI $SRV; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set v0 up
done
ip -n "$MID" link set mc up
ip -n "$MID" link set ms up
ip netns exec "$MID" "$RELAY" mc ms "$DELAY_US" 3600 &
RELAY_PID=$!
sleep 0.5
kill -0 "$RELAY_PID"

echo "delayed link: measuring its round trip" >&2
ip netns exec "$SRV" $BENCH echo --address 198.18.0.1 --count 20 --timeout 15 &
ECHO_PID=$!
sleep 0.5
ip netns exec "$CLI" $BENCH rtt --address 198.18.0.1 --count 20 --json "$WORK/rtt.json" \
    --min-us $((2 * DELAY_US))
wait "$ECHO_PID" || true
RESULTS+=("$WORK/rtt.json")
fi

if wants loopback; then
echo "loopback: $RUNS runs per figure" >&2
ip netns exec "$LO" $BENCH transfers "${COMMON[@]}" --setting loopback --address 127.0.0.1 \
    --scratch "$WORK/scratch" --runs "$RUNS" --json "$WORK/loopback.json"
RESULTS+=("$WORK/loopback.json")
fi

if wants delayed; then
echo "delayed link ($DELAY_US us each way): $RUNS runs per figure" >&2
ip netns exec "$CLI" $BENCH transfers "${COMMON[@]}" --setting delayed --address 198.18.0.1 \
    --server-ns "$SRV" --scratch "$WORK/scratch" --runs "$RUNS" --json "$WORK/delayed.json"
RESULTS+=("$WORK/delayed.json")
fi

if wants idle; then
echo "idle: ${IDLE_S} s waiting for a request" >&2
ip netns exec "$LO" $BENCH idle "${COMMON[@]}" --address 127.0.0.1 --seconds "$IDLE_S" \
    --json "$WORK/idle.json"
RESULTS+=("$WORK/idle.json")
fi

if wants cancel; then
echo "cancel: Cancel pressed during $((RUNS * 2)) fast fetches" >&2
ip netns exec "$LO" $BENCH cancel "${COMMON[@]}" --address 127.0.0.1 --scratch "$WORK/scratch" \
    --runs $((RUNS * 2)) --json "$WORK/cancel.json"
RESULTS+=("$WORK/cancel.json")
fi

if [ ${#RESULTS[@]} = 0 ]; then
    echo "bench/run.sh: SETTINGS names none of loopback, delayed, idle, cancel" >&2
    exit 2
fi
echo
$BENCH report "${RESULTS[@]}"
