"""Runs q7-ui-harness main-frame on a UDP item's configuration with --details --select --live and, once the
harness prints "live", sends DATAGRAM from a real socket (send_udp.py); prints the harness's output.
Usage: live_terminal.py HARNESS CONFIG NAME PORT DATAGRAM PNG"""
import os
import subprocess
import sys

harness, config, name, port, datagram, png = sys.argv[1:7]
here = os.path.dirname(os.path.abspath(__file__))
child = subprocess.Popen([harness, 'main-frame', config, '--details', '--select', name, '--live', '--screenshot', png],
                         stdout=subprocess.PIPE, text=True)
for line in child.stdout:
    sys.stdout.write(line)
    sys.stdout.flush()
    if line.strip() == 'live':
        subprocess.run([sys.executable, os.path.join(here, 'send_udp.py'), port, datagram], check=True)
sys.exit(child.wait())
