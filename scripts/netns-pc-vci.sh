# Sourced by the demos: a PC and a VCI network, each a network namespace,
# joined by a veth pair, with a private KORVAIN_ROOT; everything (and every
# process id the caller adds to "pids") goes again when the script exits.
# Needs root.
#
#   netns_pc_vci_up TAG [PC_LINK_ALIAS]
# sets pc, vci (the namespaces), pclink, root and pids; the PC end is
# 169.254.20.5/16, the VCI end 169.254.1.2/16.
netns_pc_vci_down() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$vci" 2>/dev/null || true
  rm -rf "$root"
}

netns_pc_vci_up() {
  local tag="$1" alias="${2:-}" id=$$
  pc="$tag-pc-$id" vci="$tag-vci-$id" pclink="${tag:0:3}p$id"
  local vcilink="${tag:0:3}v$id"
  root="$(mktemp -d "/tmp/korvain-$tag-XXXXXX")"
  pids=()
  trap netns_pc_vci_down EXIT
  ip netns add "$pc"
  ip netns add "$vci"
  ip link add "$pclink" type veth peer name "$vcilink"
  ip link set "$pclink" netns "$pc"
  ip link set "$vcilink" netns "$vci"
  ip -n "$pc" addr add 169.254.20.5/16 dev "$pclink"
  ip -n "$vci" addr add 169.254.1.2/16 dev "$vcilink"
  for ns in "$pc" "$vci"; do ip -n "$ns" link set lo up; done
  if [ -n "$alias" ]; then
    ip -n "$pc" link set "$pclink" up alias "$alias"
  else
    ip -n "$pc" link set "$pclink" up
  fi
  ip -n "$vci" link set "$vcilink" up
  export KORVAIN_ROOT="$root"
}
