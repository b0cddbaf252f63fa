# Loopback port helpers for the scripts that start local servers; source it.

# listening PORT: something accepts connections on 127.0.0.1:PORT.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# pick_free_port VAR [SPAN]: sets VAR to a port P such that P to P+SPAN-1 (SPAN is 1
# unless given) are free on 127.0.0.1 and were not picked before by this shell.
# Call it directly, not inside $(...): a subshell would forget what it picked.
# Returns 1 when 200 tries found none.
SOLVANE_PICKED_PORTS=" "
pick_free_port() {
  # Locals carry a prefix: the caller's variable, reached by name, must not be hidden.
  local -n _pfp_out=$1
  local _pfp_span=${2:-1} _pfp_port _pfp_try _pfp_k _pfp_taken
  for ((_pfp_try = 0; _pfp_try < 200; _pfp_try++)); do
    _pfp_port=$((20000 + RANDOM % 40000))
    _pfp_taken=0
    for ((_pfp_k = 0; _pfp_k < _pfp_span; _pfp_k++)); do
      if [[ "$SOLVANE_PICKED_PORTS" == *" $((_pfp_port + _pfp_k)) "* ]] || listening "$((_pfp_port + _pfp_k))"; then
        _pfp_taken=1
        break
      fi
    done
    [ "$_pfp_taken" = 0 ] || continue
    for ((_pfp_k = 0; _pfp_k < _pfp_span; _pfp_k++)); do SOLVANE_PICKED_PORTS+="$((_pfp_port + _pfp_k)) "; done
    _pfp_out=$_pfp_port
    return 0
  done
  return 1
}
