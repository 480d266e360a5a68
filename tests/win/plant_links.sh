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
# DIR/planted/Dizu/T02.CDB -> DIR/planted/items-outside
#                                            a payload name planted as a link
# DIR/planted-temporary/Dizu/~Dizu.tmp -> DIR/planted-temporary/tmp-outside
#                                            the temporary name planted as a link
# DIR/two-level/Shop -> DIR/two-level/elsewhere
#                                            the folder above a two-level
#                                            program folder planted as a link
mkdir -p "$dir/planted/Dizu" "$dir/planted-temporary/Dizu" "$dir/two-level/elsewhere/Dizu"
printf 'the shop'"'"'s own items elsewhere\n' > "$dir/planted/items-outside"
ln -s "$dir/planted/items-outside" "$dir/planted/Dizu/T02.CDB"
printf 'the shop'"'"'s own notes elsewhere\n' > "$dir/planted-temporary/tmp-outside"
ln -s "$dir/planted-temporary/tmp-outside" "$dir/planted-temporary/Dizu/~Dizu.tmp"
ln -s "$dir/two-level/elsewhere" "$dir/two-level/Shop"
