#!/bin/sh
# Unpacks avahi-daemon and avahi-browse (with the libraries the machine lacks) into a private
# folder for the DNS-SD test. They are never installed: a daemon installed as a service would
# announce on every interface of the machine. The test runs them inside its own network
# namespace only. Idempotent; without a package source it leaves the folder empty and the test
# skips.
set -eu
root="$1"
if [ -x "$root/usr/sbin/avahi-daemon" ] && [ -x "$root/usr/bin/avahi-browse" ]; then
    exit 0
fi
cache="$root.debs"
mkdir -p "$cache"
cd "$cache"
if ! apt-get download -o APT::Sandbox::User=root avahi-daemon avahi-utils libavahi-core7 libdaemon0 >download.log 2>&1; then
    echo "note: the avahi packages could not be downloaded (see $cache/download.log); the DNS-SD test will skip"
    exit 0
fi
rm -rf "$root.partial"
mkdir -p "$root.partial"
for deb in ./*.deb; do
    dpkg -x "$deb" "$root.partial"
done
rm -rf "$root"
mv "$root.partial" "$root"
