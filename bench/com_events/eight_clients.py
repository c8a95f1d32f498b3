#!/usr/bin/env python3
"""q7's events to 8 clients of its automation, one of them stalled (it advises and reads nothing more),
against the same 8 clients all reading: a UDP item fed faster than the clients take its events, each
reading client's data events per second over the window, and the ratio of the stalled run's mean to the
all-reading run's (bound: at least 0.9, a stalled client costs the others nothing), the median of
COM_EVENTS_ROUNDS (3) rounds of each, run in turn.

  eight_clients.py Q7_PROGRAM [SECONDS]
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLIENT = os.path.join(ROOT, 'tests', 'automation', 'q7_protocol_client.py')
FEEDER = os.path.join(ROOT, 'server', 'app', 'tests', 'peers', 'stream_peer.py')
CLIENTS, RATE = 8, 4000


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def config(udp):
    return ('<?xml version="1.0"?>\n<Telemetry Version="1"><Items>'
            '<Item Name="Channels"><Input><Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>'
            '<Transport id="Voren.Simulator"><Settings chandesc="simulator-channels.xml"/></Transport></Input>'
            '<Outputs><Output Name="Live"><DAQ><Actions/></DAQ></Output></Outputs></Item>'
            '<Item Name="Car"><Input><Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>'
            '<Transport id="Network.UDPServer"><Address name="" port="%d"/></Transport></Input>'
            '<Outputs><Output Name="Live"><DAQ><Actions><Export Name="Car"/></Actions></DAQ></Output></Outputs>'
            '</Item></Items></Telemetry>\n' % udp)


def run(q7, seconds, stalled):
    work = tempfile.mkdtemp()
    try:
        home = os.path.join(work, 'home')
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + '/.config', XDG_DATA_HOME=home + '/.local/share',
                   XDG_CACHE_HOME=home + '/.cache', XDG_RUNTIME_DIR=home + '/run',
                   VOREN_REGISTRY_DIR=home + '/registry', DBUS_SYSTEM_BUS_ADDRESS='unix:path=%s/run/none' % home)
        for d in ('.config', '.local/share', '.cache', 'run', 'registry'):
            os.makedirs(os.path.join(home, d))
        os.chmod(home + '/run', 0o700)
        shutil.copy(os.path.join(ROOT, 'examples', 'simulator-channels.xml'), home)
        udp = free_port(socket.SOCK_DGRAM)
        with open(os.path.join(home, 'run.q7cfg'), 'w') as f:
            f.write(config(udp))
        subprocess.run([q7, '-RegServer'], env=env, check=True, capture_output=True)
        server = subprocess.Popen([q7, '-f', home + '/run.q7cfg', '-p', str(free_port(socket.SOCK_STREAM))], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # "All interfaces" is an adapter's address: the one q7 names for the input's socket.
        host, tail = None, ':%d: receive buffer' % udp
        for line in server.stdout:
            if tail in line:
                host = line[line.rindex('UDP socket ') + 11:line.index(tail)]
                break
        if host is None:
            raise SystemExit('q7 did not open its UDP input')
        threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()
        hive = home + '/registry/classes.reg'
        procs = []
        for i in range(CLIENTS):
            steps = ['advise', 'stall'] if stalled and i == 0 else ['advise', 'rate:%d' % seconds]
            procs.append(subprocess.Popen([sys.executable, CLIENT, hive] + steps, env=env, stdout=subprocess.PIPE,
                                          text=True))
        for p in procs:
            p.stdout.readline()  # advised
        feeder = subprocess.Popen([sys.executable, FEEDER, 'udp', host, str(udp), home + '/simulator-channels.xml',
                                   '--rate', str(RATE), '--seconds', str(seconds + 5)], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rates = []
        for i, p in enumerate(procs):
            if stalled and i == 0:
                continue
            line = p.stdout.readline().split()
            rates.append(float(line[1]) if len(line) == 2 and line[0] == 'rate' else 0.0)
        for p in procs + [feeder]:
            p.kill()
            p.wait()
        server.terminate()
        server.wait(timeout=30)
        return sum(rates) / len(rates)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    q7 = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    # Rounds in turn, and the median of each: a busy machine's load moves between runs.
    rounds = int(os.environ.get('COM_EVENTS_ROUNDS', '3'))
    readings, stalls = [], []
    for _ in range(rounds):
        readings.append(run(q7, seconds, False))
        stalls.append(run(q7, seconds, True))
    reading = sorted(readings)[rounds // 2]
    stalled = sorted(stalls)[rounds // 2]
    ratio = stalled / reading if reading else 0.0
    print('com_events eight clients: %.1f data events/s per reading client with one of 8 stalled, %.1f with all 8 '
          'reading' % (stalled, reading))
    print('com_events stalled/all-reading ratio %.3f (bound >= 0.9) %s' % (ratio, 'ok' if ratio >= 0.9 else 'OVER'))
    return 0 if ratio >= 0.9 else 1


if __name__ == '__main__':
    sys.exit(main())
