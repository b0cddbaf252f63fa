# Loopback port helpers for the scripts that start local servers; source it.

# listening PORT: something accepts connections on 127.0.0.1:PORT.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# pick_free_port VAR [SPAN]: sets VAR to a port P such that P to P+SPAN-1 (SPAN is 1
# unless given) are free on 127.0.0.1 and were not picked before by this shell.
# Call it directly, not inside $(...): a subshell would forget what it picked.
# Returns 1 when 200 tries found none.
SOLVANE_PICKED_PORTS=" "
pick_free_port() {
  local -n picked_port_out=$1
  local span=${2:-1} port i k taken
  for ((i = 0; i < 200; i++)); do
    port=$((20000 + RANDOM % 40000))
    taken=0
    for ((k = 0; k < span; k++)); do
      if [[ "$SOLVANE_PICKED_PORTS" == *" $((port + k)) "* ]] || listening "$((port + k))"; then
        taken=1
        break
      fi
    done
    [ "$taken" = 0 ] || continue
    for ((k = 0; k < span; k++)); do SOLVANE_PICKED_PORTS+="$((port + k)) "; done
    picked_port_out=$port
    return 0
  done
  return 1
}
