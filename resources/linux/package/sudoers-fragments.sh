# The sudoers fragments the set-up helper writes: vesk-vpn-UID, one per
# account, and the single vesk-vpn of earlier versions, each starting with
# the helper's header line. Any other file is left alone, also one of those
# names that does not start with that line.
fragment_header='# This file is managed by Vesk.'

is_fragment_name() {
  case $1 in
    vesk-vpn) return 0 ;;
    vesk-vpn-*) digits=${1#vesk-vpn-} ;;
    *) return 1 ;;
  esac
  case $digits in
    '' | *[!0-9]*) return 1 ;;
  esac
}

remove_fragments() {
  for path in /etc/sudoers.d/vesk-vpn /etc/sudoers.d/vesk-vpn-*; do
    is_fragment_name "${path##*/}" || continue
    if [ -L "$path" ] || [ ! -f "$path" ]; then continue; fi
    [ "$(head -n 1 -- "$path")" = "$fragment_header" ] || continue
    rm -f -- "$path"
  done
}
