#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (as root),
# skipping packages that are already there.
set -euo pipefail
packages=(
  cmake g++ make libgtest-dev googletest python3
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  libssl-dev iproute2 iptables curl man-db groff-base
  clang libclang-rt-14-dev
  wine wine64 wine32:i386 fonts-wine xvfb xdotool imagemagick
  apache2 apache2-utils lighttpd atftp tftpd-hpa tftp-hpa busybox
  osslsigncode openssl
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Servers among these (apache2, lighttpd, tftpd-hpa) are started by the
  # tests themselves; keep the packages from starting them as services.
  policy=/usr/sbin/policy-rc.d
  had_policy=0
  [ -e "$policy" ] && had_policy=1
  if [ "$had_policy" = 0 ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  # wine32 (Wine for the 32-bit programs) comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
