#!/bin/sh
# Plants, afresh for every run, what the linked-folder and linked-leftover
# rows need: host symbolic links, which Wine shows as reparse points.
#   plant_links.sh DIR
# DIR/Dizu -> DIR/elsewhere                  a program folder that is a link
# DIR/leftover/Dizu/~Dizu.tmp = ../outside   a killed run's temporary name
#                                            planted as a second name (hard link)
#                                            of a read-only file elsewhere
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir/elsewhere" "$dir/leftover/Dizu"
ln -s "$dir/elsewhere" "$dir/Dizu"
printf 'the shop'"'"'s own file elsewhere\n' > "$dir/leftover/outside"
chmod 444 "$dir/leftover/outside"
ln "$dir/leftover/outside" "$dir/leftover/Dizu/~Dizu.tmp"
