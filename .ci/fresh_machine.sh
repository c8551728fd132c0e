#!/usr/bin/env bash
# The README's commands on a fresh machine: a minimal Debian root made with
# debootstrap (its minbase variant, from the archive and suite this machine's
# apt uses, with git and make added and nothing else), the commit under test
# cloned into it, then `make demo`, `make test` and `make package` run there
# as root in a bare environment. A package that scripts/deps.sh does not list
# fails here instead of on a newcomer's machine. Nothing is kept between runs.
# Needs root and debootstrap. JOBS=N is passed on to make.
#   .ci/fresh_machine.sh [FOLDER]   the root is made in a new folder under FOLDER (/var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

[ "$(id -u)" -eq 0 ] || { echo "fresh machine: needs root (debootstrap, chroot, mount)"; exit 1; }
command -v debootstrap >/dev/null 2>&1 || { echo "fresh machine: debootstrap is not installed"; exit 1; }

# The first Debian archive of apt's sources that is not the security one,
# from a deb822 .sources file or a one-line sources.list.
archive() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() { if (types ~ /(^| )deb( |$)/ && uri != "" && uri !~ /security/ && !done) {
                           print uri, suite; done = 1 }
                         types = uri = suite = "" }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { suite = $2 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^deb[ \t]+(\[[^]]*\][ \t]+)?([^ \t]+)[ \t]+([^ \t]+).*/\2 \3/p' "$f" | grep -v security
  done
}
read -r mirror suite < <(archive | head -n 1) || true
if [ -z "${mirror:-}" ] || [ -z "${suite:-}" ]; then
  echo "fresh machine: no Debian archive in apt's sources"
  exit 1
fi

commit=$(git rev-parse HEAD)
base=${1:-/var/tmp}
root=$(mktemp -d "$base/starloom-fresh.XXXXXX")
# mktemp's 0700 would keep every user but root out of the whole root (the
# tests run the programs as nobody too).
chmod 0755 "$root"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[$i]}" 2>/dev/null || umount -R -l "${mounted[$i]}" || true
  done
  # Never into a file system still mounted below the root.
  if ! grep -q " $root/" /proc/mounts; then
    rm -rf --one-file-system "$root"
  else
    echo "fresh machine: $root still has mounts; left in place"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$SECONDS
echo "== debootstrap --variant=minbase --include=git,make $suite from $mirror into $root"
debootstrap --variant=minbase --include=git,make "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 30 "$root.debootstrap.log"; rm -f "$root.debootstrap.log"; exit 1
}
rm -f "$root.debootstrap.log"
echo "the root: $(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages, in $((SECONDS - start)) s"

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
# /dev/full, /dev/null and the terminals the tests use.
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev")
# Names of Debian's mirror, for deps.sh's apt-get.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# npm fetches the page's pinned packages over TLS: the root trusts the
# certificate authorities this machine trusts (a network that inspects TLS
# adds one of its own), given to Node.js as extra ones.
ca_env=()
if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/host-ca-certificates.crt"
  ca_env=(NODE_EXTRA_CA_CERTS=/etc/host-ca-certificates.crt)
fi

echo "== clone of $commit"
git clone --quiet --no-checkout "$repo" "$root/root/starloom"
git -C "$root/root/starloom" fetch --quiet "$repo" HEAD
git -C "$root/root/starloom" checkout --quiet --detach FETCH_HEAD
[ "$(git -C "$root/root/starloom" rev-parse HEAD)" = "$commit" ] || { echo "fresh machine: the clone is not at $commit"; exit 1; }

# As a newcomer types them: root, a bare environment, nothing installed first.
fresh() {
  echo
  echo "== fresh machine: $*"
  local t=$SECONDS
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "${ca_env[@]}" \
    /bin/sh -c 'cd /root/starloom && exec "$@"' fresh "$@"
  echo "== $* passed in $((SECONDS - t)) s"
}
jobs=()
[ -z "${JOBS:-}" ] || jobs=("JOBS=$JOBS")
fresh make demo "${jobs[@]}"
fresh make test "${jobs[@]}"
fresh make package "${jobs[@]}"
for f in starloom_*.deb starloom-*-linux-*.tar.gz starloom-*-win32.zip starloom-*-win64.zip; do
  compgen -G "$root/root/starloom/build-packages/$f" >/dev/null || { echo "fresh machine: make package made no $f"; exit 1; }
done
echo
echo "fresh machine: make demo, make test and make package passed from a clone of $commit" \
  "($(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages at the end), in $((SECONDS - start)) s"
