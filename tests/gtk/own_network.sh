#!/bin/sh
# Runs the command in a network namespace of its own with only its loopback,
# up: the ports the command listens on are its own, whatever else listens on
# the machine. Needs root (the tests run as root).
set -eu
exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' own_network "$@"
