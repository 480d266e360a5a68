#!/bin/bash
# Runs one Windows program under Wine in a world of its own:
#   wine-run.sh --template DIR [--name NAME] [--drive-d none|fixed|cdrom|removable|floppy|network]
#               [--drive-d-readonly] [--unprivileged] [--relay 'dll.Func;...' (or ',')] [--screen WxH] [--timeout S]
#               [--expect-exit N] [--installer EXE] [--env NAME=VALUE]... [--copy-env NAME]...
#               [--user-name NAME] [--locale LOCALE [--locale-dir LDIR]] [--dll-override NAME=ORDER]...
#               [--check SCRIPT [ARGS...] --] -- PROGRAM [ARGS...]
# It copies the template prefix, maps D:, starts its own Xvfb and wineserver, runs
# PROGRAM, ends every process it started, then runs the CHECK script (if any) on the
# host. The result is the CHECK's exit code, or else 0 when PROGRAM's exit code
# (modulo 256, as Wine hands it to the shell) equals --expect-exit (default 0).
# A GoogleTest program that ran no test fails the run whatever its exit code:
# GoogleTest ends with 0 when its filter selects nothing.
#
# --unprivileged runs Wine as the user dizutest, which may not pass the folders
# above the checkout (root's home is mode 700). What it runs and reads is copied
# into the run's own temporary folder and run from there: PROGRAM with the DLLs
# beside it that it imports, Installer.exe (--installer), and the file or folder
# of every --env NAME=Z:PATH that a --copy-env NAME names. Whatever that user
# still cannot read fails the run with a line naming the path and the reason.
# Only root can switch users: without root an unprivileged run ends with 77,
# skipped.
#
# --user-name runs Wine as that Windows user (USER and LOGNAME), whose profile the
# template must hold (make-template.sh --user-name); --locale sets LANG and LC_ALL,
# from LDIR when the system lacks the locale (make-template.sh --locale-dir).
# --dll-override adds an entry such as uxtheme=n,b to the rig's WINEDLLOVERRIDES
# (Wine 8 takes them from the Unix environment that the processes inherit).
#
# The program and the CHECK script see:
#   DIZU_TEST_DIR   this run's temporary folder      (Windows program: Z:/... form)
#   DIZU_D_DIR      the folder behind D:             (Windows program: Z:/... form)
#   DIZU_RELAY_LOG  Wine's stderr, relay trace incl. (Windows program: Z:/... form)
#   DIZU_INSTALLER  Installer.exe, when --installer is given (Z:/... form for both)
#   WINEPREFIX      the prefix copy (unix path)
#   DIZU_EXIT_CODE  the program's exit code (CHECK only)
# DIZU_KEEP_TEMP=1 keeps the temporary folder for a look afterwards.
set -u

template= name= drive_d=none unprivileged=0 relay= screen=1920x1080 timeout_s=120
expect_exit=0 installer= check=() envs=() copy_envs=() d_readonly=0 user_name= locale_name= locale_dir=
dll_overrides="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
while [ $# -gt 0 ]; do
  case "$1" in
    --template) template=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --drive-d) drive_d=$2; shift 2 ;;
    --drive-d-readonly) d_readonly=1; shift ;;
    --unprivileged) unprivileged=1; shift ;;
    --relay) relay=${2//,/;}; shift 2 ;;   # Wine separates the names with ';'

    --screen) screen=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --expect-exit) expect_exit=$2; shift 2 ;;
    --installer) installer=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --copy-env) copy_envs+=("$2"); shift 2 ;;
    --user-name) user_name=$2; shift 2 ;;
    --locale) locale_name=$2; shift 2 ;;
    --locale-dir) locale_dir=$2; shift 2 ;;
    --dll-override) dll_overrides+=";$2"; shift 2 ;;
    --check) shift
             while [ $# -gt 0 ] && [ "$1" != -- ]; do check+=("$1"); shift; done
             [ $# -gt 0 ] && shift ;;
    --) shift; break ;;
    *) echo "wine-run: unknown option '$1'" >&2; exit 2 ;;
  esac
done
program=${1:-}
[ $# -gt 0 ] && shift
name=${name:-$(basename "$program")}

fail() { echo "wine-run: $name: $*" >&2; exit 2; }
[ -n "$program" ] || fail "no program given"
[ -f "$program" ] || fail "program $program does not exist (not built?)"
# Wine and the CHECK run elsewhere: relative paths would not survive the trip.
program=$(realpath -- "$program")
[ -n "$installer" ] && installer=$(realpath -m -- "$installer")
[ -f "$template/.dizu-template-v2" ] || fail "template prefix $template is missing or unfinished (run the rig.template test)"
[[ "$timeout_s" =~ ^[0-9]+$ ]] && [ "$timeout_s" -gt 0 ] || fail "bad timeout '$timeout_s'"
[[ "$screen" =~ ^([0-9]+)x([0-9]+)$ ]] || fail "bad screen size '$screen' (want WIDTHxHEIGHT)"
[[ "$expect_exit" =~ ^[0-9]+$ ]] || fail "bad expected exit code '$expect_exit'"
case "$drive_d" in
  none) ;; fixed) drive_kind=hd ;; cdrom) drive_kind=cdrom ;; network) drive_kind=network ;;
  removable|floppy) drive_kind=floppy ;;   # Wine reports a floppy as DRIVE_REMOVABLE
  *) fail "bad drive kind '$drive_d' (none, fixed, cdrom, removable, floppy or network)" ;;
esac
command -v Xvfb >/dev/null || fail "Xvfb is not installed"

# The value of --env NAME, and the host path of a Z: value.
env_value() {
  local e
  for e in "${envs[@]}"; do
    [ "${e%%=*}" = "$1" ] && { printf '%s' "${e#*=}"; return 0; }
  done
  return 1
}
host_path() {
  local value=${1//\\//}
  [[ "$value" == [Zz]:/* ]] || return 1
  printf '%s' "${value:2}"
}
for n in "${copy_envs[@]}"; do
  value=$(env_value "$n") || fail "--copy-env $n: no --env $n=Z:PATH"
  host_path "$value" >/dev/null || fail "--copy-env $n: '$value' is not a Z: path"
done
if [ "$unprivileged" = 1 ] && [ "$(id -u)" != 0 ]; then
  echo "wine-run: $name: SKIPPED: an unprivileged run switches to the user dizutest, which takes root" >&2
  exit 77
fi
if [ -n "$user_name" ]; then
  # The unprivileged run takes its Windows user from the Unix one.
  [ "$unprivileged" = 0 ] || fail "--user-name and --unprivileged cannot be combined"
  [ -d "$template/drive_c/users/$user_name" ] \
    || fail "template prefix $template has no profile for the user '$user_name' (make-template.sh --user-name)"
fi
locale_env=()
if [ -n "$locale_name" ]; then
  locpath=$("$(dirname "$0")/locale-path.sh" "$locale_name" "$locale_dir") || fail "locale $locale_name is not available"
  locale_env=(LANG="$locale_name" LC_ALL="$locale_name")
  [ -n "$locpath" ] && locale_env+=(LOCPATH="$locpath")
fi

test_dir=$(mktemp -d /tmp/dizu-wine.XXXXXX) || fail "cannot make a temporary folder"
chmod 755 "$test_dir"
prefix="$test_dir/prefix"
sock_dir=
xvfb_pid=
run_user=$(id -un)
self_user=$run_user

# Everything started here is ended here, whatever way the run ends.
cleanup() {
  cd /   # the unprivileged user may not stand where the run was started
  if [ -d "$prefix" ]; then
    as_user env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
    as_user env WINEPREFIX="$prefix" timeout 10 wineserver -w >/dev/null 2>&1
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  if [ "${DIZU_KEEP_TEMP:-0}" = 1 ]; then
    echo "wine-run: $name: kept $test_dir" >&2
  else
    rm -rf "$test_dir"
  fi
  [ -n "$sock_dir" ] && rm -rf "$sock_dir"
}
trap cleanup EXIT
trap 'echo "wine-run: $name: interrupted" >&2; exit 2' INT TERM HUP

as_user() {
  if [ "$run_user" = "$self_user" ]; then "$@"; else runuser -u "$run_user" -- "$@"; fi
}

cp -a "$template" "$prefix" || fail "cannot copy the template prefix"
rm -f "$prefix/.dizu-template-v2"
mkdir -p "$test_dir/home" "$test_dir/d"

# Drives are read when the server starts, so D: is set up before it runs.
if [ "$drive_d" != none ]; then
  ln -s "$test_dir/d" "$prefix/dosdevices/d:"
  printf '\n[Software\\\\Wine\\\\Drives]\n"d:"="%s"\n' "$drive_kind" >> "$prefix/system.reg"
fi
if [ -n "$relay" ]; then
  printf '\n[Software\\\\Wine\\\\Debug]\n"RelayInclude"="%s"\n' "$relay" >> "$prefix/user.reg"
fi

# The DLLs that PROGRAM imports and that lie beside it, one path a line (the
# static builds import none; Wine's own come from its system folder).
dlls_beside() {
  local tool dll
  tool=$(command -v i686-w64-mingw32-objdump || command -v objdump) || return 0
  "$tool" -p "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^[[:space:]]*DLL Name: //p' | while read -r dll; do
    find "$(dirname "$1")" -maxdepth 1 -type f -iname "$dll" -print -quit
  done
}

# Copies of what the unprivileged user runs and reads, in the run's folder:
# run/PROGRAM with its DLLs, run/installer/Installer.exe, run/env/NAME/ for each
# --copy-env NAME and run/locales for a locale built into the build tree.
run_dir=$PWD
copy_what_it_reads() {
  local dll n value source i
  run_dir="$test_dir/run"
  mkdir -p "$run_dir/installer" "$run_dir/env" || fail "cannot make $run_dir"
  cp -- "$program" "$run_dir/" || fail "cannot copy $program into $run_dir"
  while IFS= read -r dll; do
    [ -n "$dll" ] && { cp -- "$dll" "$run_dir/" || fail "cannot copy $dll into $run_dir"; }
  done <<<"$(dlls_beside "$program")"
  program="$run_dir/$(basename "$program")"
  # A missing Installer.exe stays missing: the program reports it as it would for root.
  installer_run=$installer
  if [ -n "$installer" ] && [ -f "$installer" ]; then
    cp -- "$installer" "$run_dir/installer/" || fail "cannot copy $installer into $run_dir/installer"
    installer_run="$run_dir/installer/$(basename "$installer")"
  fi
  for n in "${copy_envs[@]}"; do
    value=$(env_value "$n")
    source=$(host_path "$value")
    [ -e "$source" ] || fail "--copy-env $n: $source does not exist"
    mkdir -p "$run_dir/env/$n"
    cp -a -- "$source" "$run_dir/env/$n/" || fail "cannot copy $source (--copy-env $n) into $run_dir/env/$n"
    for i in "${!envs[@]}"; do
      [ "${envs[$i]%%=*}" = "$n" ] && envs[$i]="$n=Z:$run_dir/env/$n/$(basename "$source")"
    done
  done
  if [ -n "${locpath:-}" ]; then
    cp -a -- "$locpath" "$run_dir/locales" || fail "cannot copy the locale folder $locpath into $run_dir"
    locpath="$run_dir/locales"
    locale_env=(LANG="$locale_name" LC_ALL="$locale_name" LOCPATH="$locpath")
  fi
}

# Why the unprivileged user cannot read PATH, or nothing when it can: the
# first folder on the way that it may not pass, or else PATH itself.
reach_problem() {
  local path=$1 folder= part parts
  [ -e "$path" ] || { echo "it does not exist"; return; }
  if as_user test -r "$path" && { [ ! -d "$path" ] || as_user test -x "$path"; }; then
    return
  fi
  IFS=/ read -r -a parts <<<"${path#/}"
  for part in "${parts[@]}"; do
    as_user test -x "${folder:-/}" \
      || { stat -c "%n is mode %a, owner %U: $run_user may not pass it" "${folder:-/}"; return; }
    folder="$folder/$part"
  done
  stat -c "%n is mode %a, owner %U: $run_user may not read it" "$path"
}

# The copies, and any other Z: path handed over, must be readable by the user.
check_reach() {
  local path why e n
  for path in "$program" ${installer_run:+"$installer_run"} ${locpath:+"$locpath"}; do
    [ "$path" = "${installer_run:-}" ] && [ ! -e "$path" ] && continue
    why=$(reach_problem "$path")
    [ -z "$why" ] || fail "the unprivileged user $run_user cannot read $path: $why"
  done
  for e in "${envs[@]}"; do
    n=${e%%=*}
    path=$(host_path "${e#*=}") && [ -e "$path" ] || continue
    why=$(reach_problem "$path")
    [ -z "$why" ] || fail "the unprivileged user $run_user cannot read $path (--env $n): $why; --copy-env $n copies it into the run's folder"
  done
}

if [ "$unprivileged" = 1 ]; then
  run_user=dizutest
  if ! id -u "$run_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$run_user" 2>/dev/null \
      || id -u "$run_user" >/dev/null 2>&1 || fail "cannot add the user $run_user"
  fi
  # Wine keeps the profile under the Unix user's name.
  if [ ! -d "$prefix/drive_c/users/$run_user" ]; then
    cp -a "$prefix/drive_c/users/$self_user" "$prefix/drive_c/users/$run_user" || fail "cannot make the user profile"
  fi
  copy_what_it_reads
  chown -R "$run_user:" "$test_dir" || fail "cannot hand the prefix to $run_user"
  check_reach
fi

# A D: whose root nobody but root may write in (an unprivileged run then gets 5).
[ "$d_readonly" = 1 ] && chmod 555 "$test_dir/d"

# Debian's Wine keeps the server socket in the /tmp folder this file names.
sock_dir=$(as_user mktemp -d /tmp/wine-dizu.XXXXXX) || fail "cannot make a server folder"
rm -f "$prefix/wineserver"
printf %s "$(basename "$sock_dir")" > "$prefix/wineserver"
chmod 400 "$prefix/wineserver"
[ "$run_user" = "$self_user" ] || chown "$run_user:" "$prefix/wineserver"

# Our own X server on a display it picks itself, so parallel runs never collide.
Xvfb -displayfd 7 -screen 0 "${screen}x24" -nolisten tcp -ac -noreset \
  7>"$test_dir/display" >"$test_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q '^[0-9][0-9]*$' "$test_dir/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n1 "$test_dir/display" 2>/dev/null)
[[ "$display" =~ ^[0-9]+$ ]] || { cat "$test_dir/xvfb.log" >&2; fail "Xvfb did not start"; }

relay_log="$test_dir/relay.log"
: > "$relay_log"
[ "$run_user" = "$self_user" ] || chown "$run_user:" "$relay_log"
winedebug=-all
[ -n "$relay" ] && winedebug=fixme-all,+relay
windows_user=${user_name:-$run_user}
wine_env=(HOME="$test_dir/home" USER="$windows_user" LOGNAME="$windows_user" "${locale_env[@]}"
  XDG_CONFIG_HOME="$test_dir/home/.config" XDG_DATA_HOME="$test_dir/home/.local/share"
  XDG_CACHE_HOME="$test_dir/home/.cache" XDG_RUNTIME_DIR="$test_dir/home"
  DISPLAY=":$display" WINEPREFIX="$prefix" WINEDEBUG="$winedebug" WINEARCH=win32
  WINEDLLOVERRIDES="$dll_overrides"
  DIZU_TEST_DIR="Z:$test_dir" DIZU_D_DIR="Z:$test_dir/d" DIZU_RELAY_LOG="Z:$relay_log")
[ -n "$installer" ] && wine_env+=(DIZU_INSTALLER="Z:${installer_run:-$installer}")
wine_env+=("${envs[@]}")

run_as=()
[ "$run_user" = "$self_user" ] || run_as=(runuser -u "$run_user" --)
start_dir=$PWD
cd "$run_dir" || fail "cannot enter $run_dir"
as_user env -u WAYLAND_DISPLAY "${wine_env[@]}" wineserver -p || fail "wineserver did not start"
# The program's output goes to a file, copied to ours as it grows, and read
# again at the end for GoogleTest's summary. A pipe would stay open as long as
# Wine's own background processes live.
output="$test_dir/output.txt"
: > "$output"
timeout -k 5 "$timeout_s" "${run_as[@]}" env "${wine_env[@]}" wine "$program" "$@" >"$output" 2>>"$relay_log" &
program_pid=$!
tail -n +1 -s 0.2 -f --pid="$program_pid" "$output" &
tail_pid=$!
wait "$program_pid"
exit_code=$?
wait "$tail_pid"
cd "$start_dir" || cd /
if [ "$exit_code" = 124 ]; then
  echo "wine-run: $name: TIMEOUT: $program still ran after ${timeout_s} s" >&2
  tail -n 20 "$relay_log" >&2
  exit 1
fi
as_user env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
as_user env WINEPREFIX="$prefix" timeout 10 wineserver -w >/dev/null 2>&1

# GoogleTest's last summary line; a program that starts copies of itself shows
# theirs first.
tests_ran=$(tr -d '\r' < "$output" \
  | sed -n 's/^\[==========\] \([0-9][0-9]*\) tests\{0,1\} from [0-9][0-9]* test suites\{0,1\} ran\..*/\1/p' | tail -n1)
filtered=0
for a in "$@"; do [[ "$a" == --gtest_filter=* ]] && filtered=1; done

result=0
if [ "$tests_ran" = 0 ]; then
  if [ "$filtered" = 1 ]; then
    echo "wine-run: $name: FAILED: $program ran no test: its GoogleTest filter selects none" >&2
  else
    echo "wine-run: $name: FAILED: $program ran no test: it holds none" >&2
  fi
  result=1
elif [ "$filtered" = 1 ] && [ -z "$tests_ran" ] && [ "$exit_code" = 0 ]; then
  echo "wine-run: $name: FAILED: $program was given a GoogleTest filter but printed no GoogleTest summary" >&2
  result=1
elif [ ${#check[@]} -gt 0 ]; then
  DIZU_TEST_DIR="$test_dir" DIZU_D_DIR="$test_dir/d" DIZU_RELAY_LOG="$relay_log" \
  WINEPREFIX="$prefix" DIZU_EXIT_CODE="$exit_code" DIZU_INSTALLER="$installer" "${check[@]}"
  result=$?
  [ "$result" = 0 ] || echo "wine-run: $name: FAILED: check ${check[0]} gave $result (program exit code $exit_code)" >&2
elif [ "$exit_code" != "$expect_exit" ]; then
  echo "wine-run: $name: FAILED: $program ended with exit code $exit_code, expected $expect_exit" >&2
  [ -z "$relay" ] && tail -n 20 "$relay_log" >&2
  result=1
fi
exit "$result"
