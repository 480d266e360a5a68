#!/bin/bash
# Runs a command line in a mount namespace of its own with a small file
# system mounted on a fresh folder; every argument "@SMALL@" in the command
# line becomes that folder's path. The mount ends with the namespace.
#
# Where no private mount namespace can be made (a container without
# CAP_SYS_ADMIN, a root file system that is not a mount point) the command is
# not run: the script says why and ends with 77, which ctest reports as a skip.
set -u
SkipCode=77
[ $# -gt 0 ] || { echo "action_small_volume: no command given" >&2; exit 2; }
probe=$(unshare -m --propagation private true 2>&1)
if [ $? != 0 ]; then
  echo "action_small_volume: SKIPPED: cannot make a private mount namespace here" \
       "(it takes CAP_SYS_ADMIN and a root file system that is a mount point): ${probe:-unshare failed}"
  exit $SkipCode
fi
small=$(mktemp -d /tmp/dizu-small.XXXXXX) || { echo "action_small_volume: cannot make a folder" >&2; exit 2; }
args=()
for a in "$@"; do args+=("${a//@SMALL@/$small}"); done
unshare -m --propagation private bash -c '
  mount -t tmpfs -o size=1536k tmpfs "$0" || { echo "action_small_volume: cannot mount a small file system on $0" >&2; exit 2; }
  chmod 777 "$0"
  "$@"' "$small" "${args[@]}"
rc=$?
rmdir "$small" 2>/dev/null || rm -rf "$small"
exit $rc
