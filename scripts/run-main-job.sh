#!/usr/bin/env bash
# Runs the daemon's main job on this machine: the receiver-chip simulator on a
# loopback port, lxgps with the sample configuration and its chip on that
# port, and the NMEA of the daemon's NMEA FIFO on standard output as it
# arrives. Ctrl-C stops both.
#
# Usage: scripts/run-main-job.sh [-j JOB] [-r ROOT] [-- CHIPSIM_OPTION ...]
#   -j JOB   the job of the configuration to run (default: coldstart)
#   -r ROOT  the platform root to use and keep (default: a temporary one,
#            removed at the end)
#   options after -- go to chipsim (--pos, --start, --rate, --drop, ...).
# Environment: BUILD_DIR (default build/dev); LXGPS and CHIPSIM (and SATLOGD)
# run other programs than the ones built there, and nothing is built when
# both are given. The daemon's standard error goes to ROOT/lxgps.stderr.
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$source_dir/build/dev}"
job="coldstart"
root=""
while getopts "j:r:h" option; do
    case "$option" in
        j) job="$OPTARG" ;;
        r) root="$OPTARG" ;;
        *)
            sed -n '7,14p' "$0" >&2
            [ "$option" = h ] && exit 0 || exit 2
            ;;
    esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift

lxgps="${LXGPS:-$build_dir/gpsd/lxgps}"
chipsim="${CHIPSIM:-$build_dir/testsupport/chipsim/chipsim}"
satlogd="${SATLOGD:-$build_dir/satlogd/satlogd}"
if [ -z "${LXGPS:-}" ] || [ -z "${CHIPSIM:-}" ]; then
    if [ ! -f "$build_dir/build.ninja" ]; then
        (cd "$source_dir" && cmake --preset dev >&2)
    fi
    cmake --build "$build_dir" --target lxgps satlogd chipsim -- -j5 >&2
fi

keep_root=1
if [ -z "$root" ]; then
    root="$(mktemp -d "${TMPDIR:-/tmp}/lxgps-main-job.XXXXXX")"
    keep_root=0
fi
mkdir -p "$root/data/gps" "$root/vendor/etc"
# Nothing here is for others to write, like what the daemon makes itself.
chmod 0755 "$root"
# As on the phone, the log daemon sits next to lxgps, which starts it.
bin="$root/system/bin"
mkdir -p "$bin"
install_program() {
    ln -f "$1" "$bin/$2" 2>/dev/null || cp "$1" "$bin/$2"
}
install_program "$lxgps" lxgps
if [ -x "$satlogd" ]; then
    install_program "$satlogd" satlogd
fi

chipsim_pid=""
lxgps_pid=""
reader_pid=""
stopping=0
stop() {
    [ "$stopping" = 1 ] && return
    stopping=1
    trap - INT TERM
    # SIGTERM is the daemon's orderly end: chip standby, logs closed.
    for pid in "$lxgps_pid" "$chipsim_pid"; do
        [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "$lxgps_pid" "$chipsim_pid"; do
        [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    done
    # The log daemon leaves lxgps's session when it starts: it is found by
    # its program, our copy under this root.
    if [ -x "${bin:-}/satlogd" ]; then
        for exe in $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$bin/satlogd" \
            2>/dev/null); do
            pid="${exe#/proc/}"
            pid="${pid%/exe}"
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 1 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.05
            done
        done
    fi
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null || true
    exec 3<&- 2>/dev/null || true
    if [ "$keep_root" = 0 ]; then
        rm -rf "$root"
    fi
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT

port_file="$root/chipsim.port"
rm -f "$port_file"
"$chipsim" --listen 127.0.0.1:0 --port-file "$port_file" "$@" &
chipsim_pid=$!
for _ in $(seq 1 200); do
    [ -s "$port_file" ] && break
    kill -0 "$chipsim_pid" 2>/dev/null || { echo "chipsim did not start" >&2; exit 1; }
    sleep 0.05
done
port="$(tr -dc '0-9' < "$port_file")"
if [ -z "$port" ]; then
    echo "chipsim wrote no port to $port_file" >&2
    exit 1
fi

config="$root/vendor/etc/gps.xml"
sed -e "s#acPortName=\"[^\"]*\"#acPortName=\"tcp:127.0.0.1:$port\"#" \
    "$source_dir/gpsd/etc/gps.xml" > "$config"

# The daemon writes NMEA only while its FIFO has a reader; holding both ends
# here keeps the reader from seeing an end of file between requests.
fifo="$root/data/gps/nmea_out"
[ -p "$fifo" ] || mkfifo -m 0640 "$fifo"
exec 3<> "$fifo"
cat <&3 &
reader_pid=$!

echo "chipsim on 127.0.0.1:$port, platform root $root, job $job" >&2
PLATFORM_ROOT="$root" "$bin/lxgps" /vendor/etc/gps.xml "$job" 2> "$root/lxgps.stderr" &
lxgps_pid=$!
status=0
wait "$lxgps_pid" || status=$?
lxgps_pid=""
echo "lxgps ended with status $status" >&2
exit "$status"
