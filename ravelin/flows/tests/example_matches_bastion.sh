#!/bin/sh
# The guide's example prints bastion's text output and its packet counts, on
# every sample trace and with local networks and --anystart.
set -u
example=$1 bastion=$2 samples=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
check() {   # bastion options, example options, traces...
  b=$1 e=$2
  shift 2
  "$bastion" $b "$@" >"$out/want" 2>&1 || { echo "bastion $b $*: failed"; status=1; }
  "$bastion" -q -s $b "$@" 2>&1 | sed -n '/^packets read/,$p' | grep -v '^(' >"$out/want-counts"
  "$example" $e "$@" >"$out/got" 2>"$out/got-counts" || { echo "example $e $*: failed"; status=1; }
  if ! cmp -s "$out/want" "$out/got"; then
    echo "records differ for $b $*:"; diff "$out/want" "$out/got" | head -20; status=1
  fi
  if ! cmp -s "$out/want-counts" "$out/got-counts"; then
    echo "counts differ for $b $*:"; diff "$out/want-counts" "$out/got-counts"; status=1
  fi
}
for t in "$samples"/*.pcap "$samples"/*.pcap.gz; do
  check "" "" "$t"
done
check "-l 127.0.0.0/8 --anystart" "-l 127.0.0.0/8 -a" "$samples/mixed.pcap.gz" "$samples/ftp.pcap"
exit $status
