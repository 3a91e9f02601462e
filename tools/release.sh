#!/usr/bin/env bash
# Makes a release of both wizards around firmware images: rescuewiz and
# flashwiz for 64-bit and 32-bit Windows, named after program, model,
# firmware version and architecture, the Linux programs as a tarball, a
# read-me, SHA256SUMS and one .zip of it all; Authenticode-signed when a
# certificate is given. The same sources, images and toolchain give the same
# bytes (signatures aside). See the README's section for providers.
set -euo pipefail
# Sorting, listing and messages the same on every machine.
export LC_ALL=C
umask 022

usage() {
  cat >&2 <<'EOF'
usage: tools/release.sh --image FILE [--flashwiz-image FILE] [--transition-image FILE]
                        [--sign CERT.pfx --password-file FILE] [--timestamp-url URL]
                        [--allow-unknown-model] [--build-dir DIR] [--jobs N] --out DIR
  --image FILE             firmware image of rescuewiz, and of flashwiz unless --flashwiz-image
  --flashwiz-image FILE    flashwiz's (target) image
  --transition-image FILE  makes flashwiz the two-stage build: this image first, then the target
  --sign CERT.pfx          sign the .exe files (Authenticode, SHA-256) with this PKCS#12 file ...
  --password-file FILE     ... whose password is this file's first line (checked before the build)
  --timestamp-url URL      an RFC 3161 time-stamping server for the signatures
  --allow-unknown-model    release an image that no model row names (it runs as "ODM-Product")
  --build-dir DIR          build there, a folder for releases only, and keep it (the .debug
                           files are there); default: a temporary folder, removed at the end
                           (kept, for its log, when the build fails)
  --jobs N                 parallel compile jobs (default: the number of processors)
  --out DIR                the release folder; it must not exist or be an empty folder (not a
                           symbolic link); its parent is made when missing
EOF
  exit 2
}

say() { echo "release: $*" >&2; }
die() { say "$*; no release made"; exit 1; }

source_dir=$(cd "$(dirname "$0")/.." && pwd)
image="" flashwiz_image="" transition_image="" cert="" password_file="" timestamp_url=""
allow_unknown="" build_dir="" jobs=$(nproc) out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --image) image=${2:?}; shift ;;
    --flashwiz-image) flashwiz_image=${2:?}; shift ;;
    --transition-image) transition_image=${2:?}; shift ;;
    --sign) cert=${2:?}; shift ;;
    --password-file) password_file=${2:?}; shift ;;
    --timestamp-url) timestamp_url=${2:?}; shift ;;
    --allow-unknown-model) allow_unknown=--allow-unknown-model ;;
    --build-dir) build_dir=${2:?}; shift ;;
    --jobs) jobs=${2:?}; shift ;;
    --out) out=${2:?}; shift ;;
    *) usage ;;
  esac
  shift
done
[ -n "$image" ] && [ -n "$out" ] || usage

# Every path absolute from here on: "-lead.bin" is no option to a tool, and
# a step in another folder finds the same file.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
image=$(absolute "$image")
[ -z "$flashwiz_image" ] || flashwiz_image=$(absolute "$flashwiz_image")
[ -z "$transition_image" ] || transition_image=$(absolute "$transition_image")
[ -z "$build_dir" ] || build_dir=$(absolute "$build_dir")
case "$jobs" in '' | *[!0-9]*) die "--jobs $jobs is not a number" ;; esac
if [ -n "$cert" ] && [ -z "$password_file" ] || { [ -z "$cert" ] && [ -n "$password_file" ]; }; then
  die "--sign and --password-file go together"
fi
if [ -n "$timestamp_url" ] && [ -z "$cert" ]; then
  die "--timestamp-url needs --sign"
fi
if [ -n "$cert" ]; then
  command -v osslsigncode >/dev/null || die "signing needs osslsigncode (tools/setup.sh installs it)"
  [ -r "$cert" ] || die "certificate $cert cannot be read"
  [ -r "$password_file" ] || die "password file $password_file cannot be read"
  # Before the build, not after it: openssl reads the file's first line, as
  # the signing below is given it.
  openssl pkcs12 -in "$cert" -noout -passin file:"$password_file" >/dev/null 2>&1 ||
    die "the first line of $password_file is not the password of $cert (or it is no PKCS#12 file)"
fi

# The time every file of the release carries: the last commit's, so that
# two builds of one commit agree; SOURCE_DATE_EPOCH when set.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)}
if [ -z "$epoch" ]; then
  epoch=315532800
  say "no commit time (not a git tree, no SOURCE_DATE_EPOCH): the files carry 1980-01-01"
fi
case "$epoch" in *[!0-9]*) die "SOURCE_DATE_EPOCH $epoch is not a number of seconds" ;; esac
export SOURCE_DATE_EPOCH=$epoch

own_build=0 parent="" made_parent="" staging="" password_line="" released=0
cleanup() {
  [ -z "$staging" ] || rm -rf "$staging"
  [ -z "$password_line" ] || rm -f "$password_line"
  [ "$own_build" = 0 ] || rm -rf "$build_dir"
  # Only the folders made for the release, and only while they are empty.
  local folder=$parent
  while [ "$released" = 0 ] && [ -n "$made_parent" ] && rmdir "$folder" 2>/dev/null &&
    [ "$folder" != "$made_parent" ]; do
    folder=$(dirname "$folder")
  done
}
trap cleanup EXIT

# ---- the release folder: checked now, not after a long build ----
out=${out%"${out##*[!/]}"}  # without trailing slashes
[ -n "$out" ] || die "--out / cannot be a release folder"
out=$(absolute "$out")
case "$(basename "$out")" in . | ..) die "--out $out names no folder of its own" ;; esac
[ ! -L "$out" ] || die "$out is a symbolic link"
if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A "$out")" ]; }; then
  die "$out exists and is not an empty folder"
fi
parent=$(dirname "$out")
# The first missing folder above the release: made now, removed again when
# no release comes of it.
if [ ! -d "$parent" ]; then
  made_parent=$parent
  while [ ! -d "$(dirname "$made_parent")" ]; do made_parent=$(dirname "$made_parent"); done
  mkdir -p "$parent" || die "cannot make $parent"
fi

if [ -z "$build_dir" ]; then
  build_dir=$(mktemp -d "${TMPDIR:-/tmp}/vek-release-build.XXXXXX")
  own_build=1
fi
staging=$(mktemp -d "$parent/.$(basename "$out").partial.XXXXXX") || die "cannot make a folder in $parent"

log="$build_dir/release-build.log"
# Runs a build step with its output in the log; on failure shows its end
# and keeps the build folder for a look.
run_logged() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    own_build=0
    die "the build failed (whole log: $log; the build folder is kept for it, remove it when done)"
  fi
}

# ---- the images, under fixed names in the build folder ----
# What is checked, named and built is this copy: the build copies an image
# on when its file is newer, and an image replaced at the same path may
# carry an older time (cp -p, tar x, wget), so a copy is replaced, with a new
# time, whenever its bytes differ. Its plain name also keeps make and the
# shell away from the characters a provider's path may hold ($(, ;, spaces).
mkdir -p "$build_dir/images"
# take_image VAR FILE NAME: VAR becomes the copy's path.
take_image() {
  local copy="$build_dir/images/$3.bin"
  [ -f "$2" ] && [ -r "$2" ] || die "firmware image $2 cannot be read"
  cmp -s "$2" "$copy" || cp "$2" "$copy" || die "cannot copy $2 into $build_dir"
  printf -v "$1" '%s' "$copy"
}
take_image rescuewiz_copy "$image" rescuewiz
take_image flashwiz_copy "${flashwiz_image:-$image}" flashwiz
transition_copy="" stage=1
if [ -n "$transition_image" ]; then
  take_image transition_copy "$transition_image" transition
  stage=0
fi
configure() {
  run_logged cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=OFF -DVEK_WINDOWS=ON \
    -DVEK_SOURCE_DATE_EPOCH="$epoch" \
    -DRESCUEWIZ_IMAGE="$rescuewiz_copy" -DFLASHWIZ_IMAGE="$flashwiz_copy" \
    -DFLASHWIZ_START_STAGE="$stage" -DFLASHWIZ_TRANSITION_IMAGE="$transition_copy" \
    "$@"
}
say "building the image checker in $build_dir"
configure
run_logged cmake --build "$build_dir" -j "$jobs" --target vekimageinfo

declare -A info
# Reads what vekimageinfo tells of an image's copy into info[<key>.<name>];
# its message names the provider's file, not the copy.
check_image() {
  local key=$1 file=$2 copy=$3 output line errors
  shift 3
  if ! output=$("$build_dir/vekimageinfo" "$@" $allow_unknown "$copy" 2>"$build_dir/vekimageinfo.err"); then
    errors=$(cat "$build_dir/vekimageinfo.err")
    echo "${errors//"$copy"/"$file"}" >&2
    die "image $file refused"
  fi
  while IFS= read -r line; do
    info[$key.${line%%=*}]=${line#*=}
  done <<<"$output"
}
check_image rescuewiz "$image" "$rescuewiz_copy" --for rescuewiz
check_image flashwiz "${flashwiz_image:-$image}" "$flashwiz_copy" --for flashwiz
if [ -n "$transition_image" ]; then
  check_image transition "$transition_image" "$transition_copy" --for flashwiz
  if [ "${info[transition.flashwiz_model]}" != "${info[flashwiz.flashwiz_model]}" ]; then
    die "transition image $transition_image is for ${info[transition.flashwiz_model]}, the target for ${info[flashwiz.flashwiz_model]}"
  fi
fi

# ---- names ----
r_model=${info[rescuewiz.rescuewiz_model]} r_version=${info[rescuewiz.version]}
f_model=${info[flashwiz.flashwiz_model]} f_version=${info[flashwiz.version]}
r_name="rescuewiz-${info[rescuewiz.rescuewiz_model_part]}-${info[rescuewiz.version_part]}"
f_name="flashwiz-${info[flashwiz.flashwiz_model_part]}-${info[flashwiz.version_part]}"
r_firmware="for $r_model, firmware $r_version"
f_firmware="for $f_model, firmware $f_version"
[ -z "$transition_image" ] || f_firmware+=", through transition firmware ${info[transition.version]}"
release_name="vek-wizards-${info[rescuewiz.rescuewiz_model_part]}-${info[rescuewiz.version_part]}"
linux_name="$release_name-linux-x86_64"

# ---- the programs ----
say "building $r_name and $f_name (Windows x64 and x86, Linux x86-64)"
configure -DRESCUEWIZ_FIRMWARE_DESCRIPTION="$r_firmware" -DRESCUEWIZ_RELEASE_NAME="$r_name" \
  -DFLASHWIZ_FIRMWARE_DESCRIPTION="$f_firmware" -DFLASHWIZ_RELEASE_NAME="$f_name"
run_logged cmake --build "$build_dir" -j "$jobs" --target rescuewiz flashwiz windows windows32
wizard_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
# The programs carry what was checked and named, or there is no release.
for carried in rescuewiz_firmware.bin:"$rescuewiz_copy" flashwiz_firmware.bin:"$flashwiz_copy" \
  ${transition_copy:+flashwiz_transition.bin:"$transition_copy"}; do
  cmp -s "$build_dir/gen/${carried%%:*}" "${carried#*:}" ||
    die "the build's ${carried%%:*} is not the image checked ($build_dir/gen)"
done

release="$staging/release"
mkdir "$release" "$staging/$linux_name"

for arch in x64:windows x86:windows32; do
  install -m 644 "$build_dir/${arch#*:}/rescuewiz.exe" "$release/$r_name-${arch%%:*}.exe"
  install -m 644 "$build_dir/${arch#*:}/flashwiz.exe" "$release/$f_name-${arch%%:*}.exe"
done

# ---- signatures: the last change to the programs ----
if [ -n "$cert" ]; then
  say "signing with $cert${timestamp_url:+, time-stamped by $timestamp_url}"
  # osslsigncode reads a whole password file: it gets the first line only,
  # in a file only we can read (mktemp's mode 600), never on a command line.
  password_line=$(mktemp "${TMPDIR:-/tmp}/vek-release-password.XXXXXX")
  head -n 1 "$password_file" >"$password_line"
  for exe in "$release"/*.exe; do
    osslsigncode sign -pkcs12 "$cert" -readpass "$password_line" -h sha256 \
      ${timestamp_url:+-ts "$timestamp_url"} -in "$exe" -out "$exe.signed" >>"$log" 2>&1 ||
      { tail -n 5 "$log" >&2; die "signing $(basename "$exe") failed"; }
    chmod 644 "$exe.signed"
    mv "$exe.signed" "$exe"
  done
fi

# ---- the read-me ----
file_line() { printf '  %-50s %s\n' "$1" "$2"; }
two_stage_note() {
  [ -n "$transition_image" ] || return 0
  printf '\n\n%s\n%s' "flashwiz serves two images in one run: first the transition firmware" \
    "${info[transition.version]}, then $f_version, checking the device's version after each."
}
write_readme() {
  cat <<EOF
VEK firmware upgrade wizards $wizard_version
rescuewiz: $r_model, firmware $r_version
flashwiz:  $f_model, firmware $f_version

These programs put new firmware onto a VEK network telephone adapter or IP
phone over your LAN. rescuewiz upgrades a working device and also recovers
one whose firmware is damaged; flashwiz upgrades only.$(two_stage_note)

WHICH FILE TO TAKE

$(file_line "$r_name-x64.exe" "rescuewiz, 64-bit Windows")
$(file_line "$r_name-x86.exe" "rescuewiz, 32-bit Windows (runs on 64-bit too)")
$(file_line "$f_name-x64.exe" "flashwiz, 64-bit Windows")
$(file_line "$f_name-x86.exe" "flashwiz, 32-bit Windows (runs on 64-bit too)")
$(file_line "$linux_name.tar.gz" "both, for a 64-bit (x86-64) Linux PC")

On Windows, Settings, System, About tells the "System type": take the -x64
file on a "64-bit operating system", the -x86 file otherwise or when unsure.
Each program carries its firmware: nothing else needs to be downloaded or
installed. Properties, Details of a file names the model and firmware it
carries; if your provider signed the files, Properties, Digital Signatures
names the provider.

BEFORE YOU START

- The PC must be on the same LAN subnet as the device. It will not work,
  for example, if the PC is behind a router while the device is in front of
  it.
- The device fetches the firmware from the PC by TFTP, at the first free UDP
  port from 69 up (to 168). Let the program through the PC's firewall, or
  turn the firewall software off for the upgrade.
- Hang up all the phones attached to the device.
- Have the device's IP address and its administrator password at hand.

CHECKING THE FILES

SHA256SUMS holds the SHA-256 of each file. On Linux: sha256sum -c SHA256SUMS
in this folder. On Windows: certutil -hashfile <file> SHA256 in a Command
Prompt (or Get-FileHash <file> in PowerShell), and compare.

A TRACE LOG FOR SUPPORT

If an upgrade fails, run the program (rescuewiz or flashwiz) again with a
log, from a Command Prompt in this folder:

  $r_name-x64.exe /trace vek-trace.log

(on Linux: ./rescuewiz --trace vek-trace.log). The log holds what the program
and the device said to each other, never your password. Send it, with the
device's model and the version it shows, to your support contact.

ON LINUX

  tar xzf $linux_name.tar.gz
  cd $linux_name
  sudo ./rescuewiz

The program needs UDP port 69 (run it as root, or once:
sudo setcap cap_net_bind_service=+ep rescuewiz), and the PC's firewall must
let the device reach UDP ports 69 to 168, e.g.
sudo ufw allow from <device address> to any port 69:168 proto udp.
Recovery also needs UDP ports 4810 and 4811. ./rescuewiz --help tells more.
EOF
}
write_readme >"$release/README.txt"

# ---- the Linux programs, with any manual pages the tree has ----
install -m 755 "$build_dir/rescuewiz" "$build_dir/flashwiz" "$staging/$linux_name/"
install -m 644 "$release/README.txt" "$staging/$linux_name/"
pages=()
for page in "$source_dir"/docs/man/*.1 "$source_dir"/man/*.1 "$build_dir"/man/*.1; do
  [ -f "$page" ] && pages+=("$page")
done
if [ ${#pages[@]} -gt 0 ]; then
  mkdir -p "$staging/$linux_name/man/man1"
  install -m 644 "${pages[@]}" "$staging/$linux_name/man/man1/"
fi
python3 "$source_dir/tools/release_pack.py" tar "$release/$linux_name.tar.gz" "$linux_name" \
  "$staging/$linux_name" "$epoch"

# ---- checksums, then the .zip of the whole folder ----
(cd "$release" && printf '%s\n' * | sort | xargs sha256sum) >"$staging/SHA256SUMS"
mv "$staging/SHA256SUMS" "$release/SHA256SUMS"
python3 "$source_dir/tools/release_pack.py" zip "$staging/$release_name.zip" "$release_name" "$release" "$epoch"
mv "$staging/$release_name.zip" "$release/"

# ---- in place ----
if [ -d "$out" ]; then
  rmdir "$out" || die "$out is no longer an empty folder"
fi
mv -T "$release" "$out" || die "cannot move the release to $out"
released=1

# What was made: file, program, model, firmware, architecture, size, SHA-256.
summary_line() {
  printf '%-50s %-9s %-16s %-14s %-12s %9s  %s\n' "$@"
}
describe() {
  local file=$1 program=$2 model=$3 version=$4 arch=$5
  summary_line "$file" "$program" "$model" "$version" "$arch" "$(stat -c %s "$out/$file")" \
    "$(sha256sum "$out/$file" | cut -d' ' -f1)"
}
sources=$(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo "not a git tree")
echo "Release in $out (wizards $wizard_version${cert:+, signed}; sources $sources, time $epoch):"
summary_line file program model firmware arch bytes sha256
for arch in x64 x86; do
  describe "$r_name-$arch.exe" rescuewiz "$r_model" "$r_version" "$arch"
  describe "$f_name-$arch.exe" flashwiz "$f_model" "$f_version" "$arch"
done
describe "$linux_name.tar.gz" both "$r_model" "$r_version" linux-x86_64
describe README.txt - - - -
describe SHA256SUMS - - - -
describe "$release_name.zip" all "$r_model" "$r_version" -
if [ ${#pages[@]} -gt 0 ]; then
  echo "Manual pages in the tarball: $(basename -a "${pages[@]}" | tr '\n' ' ')"
else
  echo "Manual pages in the tarball: none (none under docs/man/ or man/)"
fi
