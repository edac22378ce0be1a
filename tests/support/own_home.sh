#!/bin/sh
# Runs the command in a mount namespace of its own in which the account's
# home directory is an overlay: the command reads the real home through it,
# and what it and the programs it starts write there (WebKit's data and
# caches, the application's proxy core directory, shader caches, the
# accessibility bus's socket) goes to a tmpfs that ends with the namespace.
# A test run so leaves the real home as it found it; a file it means to keep
# belongs outside the home. The home is the one in the account database, as
# the application keeps the proxy core's files there whatever HOME says;
# HOME names it too, and the XDG base directories default into it.
# Needs root (the tests run as root).
set -u
home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ -n "$home" ] && [ -d "$home" ] || {
  echo "own_home.sh: this account has no home directory" >&2
  exit 1
}
# Only the mount point of the tmpfs is made outside the namespace.
layers=$(mktemp -d -t vesk-home.XXXXXX) || exit 1
trap 'rmdir "$layers"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
HOME=$home unshare --mount --propagation private -- /bin/sh -ec '
  mount -t tmpfs -o mode=0700 tmpfs "$1"
  mkdir "$1/upper" "$1/work"
  chown --reference="$2" "$1/upper"
  chmod --reference="$2" "$1/upper"
  mount -t overlay -o "lowerdir=$2,upperdir=$1/upper,workdir=$1/work" overlay "$2"
  shift 2
  exec "$@"' own_home "$layers" "$home" "$@"
