# Sourced by the benchmarks that drive q7's relaying item (run.sh, profile.sh, bench/udp_gro/run.sh).
#
# relay_item ADAPTER PORT: the item, a logger's UDP stream on ADAPTER's address and PORT relayed by a "Tx"
# on v0 to its output's group.
relay_item() {
  cat <<ITEM
    <Item Name="Car">
      <Input>
        <Protocol id="Voren.Q7"/>
        <Transport id="Network.UDPServer"><Address name="$1" port="$2"/></Transport>
      </Input>
      <Outputs>
        <Output Name="Out"><DAQ><Actions><Tx Name="Tx" Interface="v0"/></Actions></DAQ></Output>
      </Outputs>
    </Item>
ITEM
}

# relay_config ADAPTER PORT: a configuration of that item alone.
relay_config() {
  printf '<?xml version="1.0"?>\n<Telemetry Version="1">\n  <Items>\n%s\n  </Items>\n</Telemetry>\n' "$(relay_item "$1" "$2")"
}

# relay_info_url CONTROL_PORT: the item's output's information route on q7's control port.
relay_info_url() {
  local stream
  stream="$(hostname | cut -d. -f1 | cut -c1-15).Car.Out"
  echo "http://127.0.0.1:$1/control/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$stream")/info"
}

# relay_group URL: "GROUP PORT" from the information route's answer, "- -" while it names none.
relay_group() {
  curl -sS --max-time 5 "$1" 2>/dev/null | python3 -c '
import json, sys
try:
    d = json.load(sys.stdin)
except ValueError:
    d = {}
print(d.get("McastAddress", "-"), d.get("McastPort", "-")) if d.get("status") == "ok" else print("- -")'
}
