#!/usr/bin/env bash
# The main job: a whole upgrade against the simulated device, in this terminal.
# Builds what is missing, starts the simulated VEK9400 (password "demo") at
# 127.0.0.2 inside a private network namespace (plain loopback where no
# namespace can be made), and runs the Linux rescuewiz against it.
#   tools/demo.sh           you type the commands (see README)
#   tools/demo.sh --auto    the commands are typed for you
#   DEMO_FAST=1 ...         the test build with a clock 20 times faster (10 s restart wait)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" != "--inside" ]; then
  bash tools/setup.sh
  if [ ! -x build/rescuewiz ] || [ ! -x build/vekdevice ] || [ ! -x build/rescuewiz-test ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build -j2 --target rescuewiz rescuewiz-test vekdevice
  fi
  if unshare -n true 2>/dev/null; then
    exec unshare -n -- "$0" --inside "$@"
  fi
  echo "demo: no network namespace could be made; using this machine's loopback."
  echo "demo: on the IP-entry screen, pick 127.0.0.1 as your address (select 1017 <its index>)."
  exec "$0" --inside --shared-loopback "$@"
fi
shift
shared=0
auto=0
for a in "$@"; do
  case "$a" in
    --shared-loopback) shared=1 ;;
    --auto) auto=1 ;;
  esac
done
[ "$shared" = 1 ] || ip link set lo up

log=$(mktemp /tmp/vekdemo.XXXXXX.log)
build/vekdevice --address 127.0.0.2 --http-port 80 --log "$log" --password demo \
  --serial VEK94000123 --mac 00:1A:2B:3C:4D:5E --software-version "2.0.9(GW)" --hardware-version 1.0 \
  --restart-ms 5000 &
device=$!
trap 'kill $device 2>/dev/null; wait $device 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^ready' "$log" 2>/dev/null && break; sleep 0.1; done

program=build/rescuewiz
if [ "${DEMO_FAST:-0}" = 1 ]; then
  program=build/rescuewiz-test
  export VEK_CLOCK_SCALE=20 ASAN_OPTIONS=detect_leaks=0
fi

cat <<EOF
=== The simulated device is a VEK9400 at 127.0.0.2 (user admin, password demo); its log: $log
=== Each window is a box: type a button's number or label, or Enter for the one marked (Enter),
    and answer the questions for its fields (Enter keeps the value in brackets):
      Enter                    Upgrade Firmware
      1                        Continue (Enter would cancel)
      127.0.0.2, Enter, Enter  the device's address, your address, OK
      Enter, demo, Enter       the password dialog: user admin, password demo, OK
      Enter                    Upgrade (the confirm screen shows the device's facts)
    then wait: the image is served by TFTP and the VEK9400 restarts ($( [ "${DEMO_FAST:-0}" = 1 ] && echo "10 s with DEMO_FAST" || echo "200 s" ));
      Enter                    OK on the success dialog, which shows the version the device now reports
EOF

status=0
if [ "$auto" = 1 ]; then
  printf '%s\n' "wait 141" "press Upgrade Firmware" "wait 139" "press Continue" "wait 101" \
    "type 1000 127.0.0.2" "press OK" "wait 104" "type 1005 demo" "press OK" "wait 103" \
    "press Upgrade" "wait 111 400" "sleep 2000" "press OK" | "$program" || status=$?
else
  "$program" || status=$?
fi
echo "=== The device received: $(grep 'tftp done' "$log" || echo nothing)"
echo "=== $(basename "$program") ended with status $status (0 success, 1 failure, 2 stopped, 3 an answer missing)"
exit "$status"
