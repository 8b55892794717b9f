#!/bin/sh
# Makes the signature tests' fixtures with the real minisign, into $1: two key
# pairs made now (no password), a sample list and signatures of it. Nothing
# here is ever committed; every build makes its own.
set -eu
out=$1
rm -rf "$out.new"
mkdir -p "$out.new"
cd "$out.new"
minisign -G -W -p key.pub -s key.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
# A list-sized sample with every byte value.
awk 'BEGIN { for (i = 0; i < 70000; i++) printf "%c", (i * 7) % 256 }' > list.bin
tab=$(printf '\t')
minisign -S -s key.key -m list.bin -x prehashed.minisig -t "timestamp:1700000000${tab}file:list.bin${tab}hashed" >/dev/null
minisign -S -l -s key.key -m list.bin -x legacy.minisig -t "timestamp:1700000000${tab}file:list.bin" >/dev/null
minisign -S -s other.key -m list.bin -x other_key.minisig -t "timestamp:1700000000" >/dev/null
minisign -S -s key.key -m list.bin -x no_timestamp.minisig -t "file:list.bin${tab}timestamp:1700000000" >/dev/null
minisign -S -s key.key -m list.bin -x timestamp_only.minisig -t "timestamp:1700000001" >/dev/null
# A gzip list whose second line does not parse, signed as served.
printf '%064d %10d good.txt\nnot a list line\n%064d %10d after.txt\n' 0 1 0 2 | gzip -9n > broken_list.gz
minisign -S -s key.key -m broken_list.gz -x broken_list.minisig -t "timestamp:1700000002" >/dev/null
# A gzip list of a few kilobytes whose lines all parse, signed as served.
awk 'BEGIN { for (i = 0; i < 400; i++) printf "%064d %10d file %d.txt\n", i * 7919, i, i }' | gzip -9n > good_list.gz
minisign -S -s key.key -m good_list.gz -x good_list.minisig -t "timestamp:1700000003" >/dev/null
rm -f key.key other.key
cd ..
rm -rf "$out"
mv "$out.new" "$out"
