#!/bin/sh
# One row of the folder-fault table (CliFaultTableTest.cpp), run inside a private mount namespace
# (`unshare -m --propagation private`), so every mount goes when the row ends:
#   fault_row.sh ROW PAGE OUTPUT COLLECT CLI [ARGS...]
# mounts what ROW needs, starts CLI ARGS, waits for its stderr to say page PAGE started, breaks
# the folder, waits for the CLI to end, then copies the output and temporary folders to COLLECT
# (the mounts are gone afterwards). The CLI's environment carries the XDG folders.
#   ROW: temp-full | temp-gone | output-read-only | output-full
# COLLECT receives stdout, stderr, status (the CLI's exit status), fault (what was done),
# out/ and tmp/ (copies; tmp-is-a-file when the temporary folder is a plain file).

set -u
row=$1 page=$2 output=$3 collect=$4
shift 4

temporary="$XDG_CACHE_HOME/rqscan/tmp"
filler=rq-fault-filler
# More than the up-front space check asks for (three raw 300-dpi pages each, and a PDF one more
# for every page already scanned), little enough to fill fast.
small=320m

note() { echo "$*" >>"$collect/fault"; }

# Writes into the folder until the file system has no block left.
fill() {
    dd if=/dev/zero of="$1/$filler" bs=1M 2>/dev/null
    sync
}

mkdir -p "$collect" || exit 90
umask 077
mkdir -p "$temporary" || exit 90

case $row in
temp-full) mount -t tmpfs -o "size=$small,mode=0700" tmpfs "$temporary" ;;
temp-gone) true ;;
output-read-only) mount --bind "$output" "$output" ;;
output-full) mount -t tmpfs -o "size=$small,mode=0700" tmpfs "$output" ;;
*) echo "unknown row $row" >&2; exit 90 ;;
esac || { note "mount failed"; exit 91; }

("$@" >"$collect/stdout" 2>"$collect/stderr"; echo $? >"$collect/status") &

# The CLI prints "Scanning page N" on its own line when stderr is not a terminal.
tries=0
while ! grep -qx "Scanning page $page" "$collect/stderr" 2>/dev/null; do
    if [ -e "$collect/status" ] || [ $tries -ge 1200 ]; then
        note "not injected: page $page never started"
        break
    fi
    tries=$((tries + 1))
    sleep 0.05
done

if ! [ -s "$collect/fault" ]; then
    case $row in
    temp-full) fill "$temporary" ;;
    temp-gone) rm -rf "$temporary" && echo "not a folder" >"$temporary" ;;
    output-read-only) mount -o remount,bind,ro "$output" "$output" ;;
    output-full) fill "$output" ;;
    esac
    if [ -e "$collect/status" ]; then
        note "not injected: the CLI ended before the fault"
    else
        note "injected"
    fi
fi

tries=0
while ! [ -e "$collect/status" ] && [ $tries -lt 2400 ]; do
    tries=$((tries + 1))
    sleep 0.05
done
[ -e "$collect/status" ] || note "the CLI did not end"

# Copies of what the folders hold now, without the filler.
copy() {
    mkdir -p "$2"
    [ -d "$1" ] && tar -C "$1" --exclude="./$filler" -cf - . | tar -C "$2" -xf -
}
copy "$output" "$collect/out"
if [ -d "$temporary" ]; then
    copy "$temporary" "$collect/tmp"
elif [ -e "$temporary" ]; then
    touch "$collect/tmp-is-a-file"
fi
exit 0
