#!/usr/bin/env bash
# Tries the README's test command on a fresh machine: a throw-away Debian 12 root (debootstrap,
# minimal variant) with only git and ca-certificates, where the project is cloned and
# scripts/test.sh run as root. Reports the first step that failed. A developer tool, run as
# root to see what a fresh machine lacks, before and after changing scripts/install-deps.sh;
# it downloads a whole system, so it is not part of CI.
#
#   scripts/fresh-machine-check.sh [--root DIR] [--shared DIR] [--mirror URL] [--keep]
#
#   --root DIR    where the throw-away root goes (default: a new folder under /var/tmp); it
#                 must not exist yet or be empty, and is removed at the end
#   --shared DIR  the folder the checkout expects beside it as ../shared (the URL conformance
#                 data); default: ../shared beside this repository if there is one
#   --mirror URL  the Debian archive (default: the first Debian one in this machine's APT
#                 sources, else http://deb.debian.org/debian); given, its security
#                 archive is URL-security
#   --keep        leave the root in place (its mounts are always undone)
#
# The project is the current commit of this repository (uncommitted changes are not in it).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
root= shared= mirror= keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$2; shift 2 ;;
    --shared) shared=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fresh-machine-check: unknown argument: $1" >&2; exit 2 ;;
  esac
done

die() { echo "fresh-machine-check: $*" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die "must run as root (debootstrap, chroot and mounts)"

# The mounts live in a private mount namespace, so a run that is killed outright leaves
# nothing mounted on the host; the trap below still undoes them on every ordinary exit.
if [ -z "${FRESH_CHECK_IN_NAMESPACE:-}" ]; then
  FRESH_CHECK_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "${args[@]}"
fi

# The first archive URL of this machine's APT sources that ends in /$1.
host_archive() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v -E '^[[:space:]]*#' | grep -oE "https?://[^ ]+/$1/?( |\$)" | head -n 1 | tr -d ' ' | sed 's|/$||' || true
}
if [ -z "$mirror" ]; then
  mirror=$(host_archive debian)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  security_mirror=$(host_archive debian-security)
fi
[ -n "${security_mirror:-}" ] || security_mirror=${mirror}-security
[ -n "$shared" ] || { [ -d "$repo/../shared" ] && shared=$(cd "$repo/../shared" && pwd); } || true
[ -z "$shared" ] || [ -d "$shared" ] || die "no such folder: $shared"

if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/fresh-root.XXXXXX)
else
  if [ -e "$root" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
    die "$root exists and is not empty; give a new folder (it is removed afterwards)"
  fi
  mkdir -p "$root"
fi
root=$(cd "$root" && pwd)
[ "$root" != / ] || die "refusing / as the root"

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "== installing debootstrap"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

mounted=()
mount_in() {  # mount_in TARGET MOUNT-ARGS...: mounts and remembers it, for the undo
  local target=$1; shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
# Long steps run as their own process group in the background, so that an interrupt reaches
# them at once (bash runs a trap only once its foreground command has ended).
child=
run() {
  setsid "$@" &
  child=$!
  local rc=0
  wait "$child" || rc=$?
  child=
  return "$rc"
}
cleanup() {
  local status=$?
  set +e
  local i p
  [ -z "$child" ] || kill -TERM -- "-$child" 2>/dev/null || true
  # Whatever still runs inside the root (a daemon a test started) would keep it busy.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  [ -z "$child" ] || wait "$child" 2>/dev/null || true
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if findmnt -rn -o TARGET | grep -q -F -x -e "$root" -e "$root/"; then
    echo "fresh-machine-check: $root is still mounted; not removing it" >&2
  elif [ "$keep" -eq 1 ]; then
    echo "fresh-machine-check: root kept in $root"
  elif findmnt -rn -o TARGET | grep -q -F "$root/"; then
    echo "fresh-machine-check: something is still mounted under $root; not removing it" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$(date +%s)
echo "== debootstrap bookworm (minimal, plus git and ca-certificates) from $mirror into $root"
run debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" \
  >"$root/.debootstrap.log" 2>&1 || { tail -n 30 "$root/.debootstrap.log" >&2; die "debootstrap failed"; }
rm -f "$root/.debootstrap.log"

cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
EOF
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# Certificate authorities this machine's network needs (a proxy that re-signs TLS, say) are
# part of the machine, not of the project: the root trusts what the host trusts locally.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
fi

# bubblewrap (the web processes' sandbox) needs / to be a mount point, which a plain
# chroot's / is not: bind the root onto itself first.
mount_in "$root" --bind "$root"
mount_in "$root/proc" -t proc proc
mount_in "$root/sys" -t sysfs sysfs
mount_in "$root/dev" --bind /dev
mount_in "$root/dev/pts" --bind /dev/pts
mount_in "$root/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in "$root/tmp" -t tmpfs -o mode=1777,nosuid,nodev tmpfs

# The project as committed, carried in as a bundle and cloned by the root's own git.
mkdir -p "$root/src"
git -C "$repo" bundle create "$root/root/project.bundle" HEAD 2>/dev/null
head=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes in $repo are not in the check"
if [ -n "$shared" ]; then
  mount_in "$root/src/shared" --bind "$shared"
  mount -o remount,bind,ro "$root/src/shared"
else
  echo "note: no shared folder; the URL conformance tests are off in this run"
fi

path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH="$path" LANG=C.UTF-8 TERM=dumb "$@"
}
# The test run enters the root by pivot_root rather than chroot: in a chroot the kernel refuses
# new user namespaces, which the Wayland tests' compositor runs in.
in_pivoted_root=(unshare --mount --propagation private --fork -- /bin/sh -c '
    set -e
    cd "$1"; shift
    mkdir -p .host
    pivot_root . .host
    cd /
    /usr/bin/umount -l /.host
    rmdir /.host
    exec /usr/bin/env -i "$@"' sh "$root" HOME=/root PATH="$path" LANG=C.UTF-8 TERM=dumb)
echo "== clone $head"
in_root git -c advice.detachedHead=false clone -q /root/project.bundle /src/zelko-desktop
in_root git -C /src/zelko-desktop checkout -q --detach "$head"

# The log is copied out, so it outlives the root.
log=/var/tmp/fresh-machine-check.log
echo "== scripts/test.sh (log: $log)"
status=0
run "${in_pivoted_root[@]}" bash -c 'cd /src/zelko-desktop && exec scripts/test.sh' \
  >"$root/root/test.log" 2>&1 || status=$?
cp "$root/root/test.log" "$log"
elapsed=$(( $(date +%s) - start ))
printf -v took '%dm%02ds' $((elapsed / 60)) $((elapsed % 60))
if [ "$status" -eq 0 ]; then
  echo "fresh-machine-check: PASS in $took (from debootstrap on)"
  exit 0
fi

echo "fresh-machine-check: FAIL (exit $status) in $took"
stage=$(grep -E '^== ' "$log" | tail -n 1 || true)
echo "last stage reached: ${stage:-(none: installing or building)}"
sed -n '/^The following tests FAILED:/,/^Errors while running/p' "$log" | head -n 30
first=$(grep -m 1 -n -E 'command not found|: not found$|No such file or directory|FileNotFoundError|ModuleNotFoundError|Could NOT find|Unable to locate package' "$log" || true)
[ -z "$first" ] || echo "first sign of a missing piece (log line ${first%%:*}): ${first#*:}"
echo "--- end of the log"
tail -n 40 "$log"
exit 1
