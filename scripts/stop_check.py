#!/usr/bin/env python3
"""Starts the built q7 on the example configuration many times and sends each one SIGINT at a random moment
of its first seconds: every start must end with status 0 within the bound and leave no /dev/shm/q7.* behind.

    scripts/stop_check.py [--starts 200] [--within 4] [--bound 5] [--run] [--seed N]

--run starts scripts/run (on the tree as built, Q7_NO_BUILD=1) in place of q7 itself. Nothing is built:
the tree is $Q7_BUILD_DIR (default build/). As root the runs get a /dev/shm of their own (a mount namespace
with a tmpfs there), so what another program makes there is not taken for theirs. Prints one line per
failed start and the figures at the end; exit status 0 when every start passed.
"""
import argparse
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRIVATE_SHM = "Q7_STOP_CHECK_PRIVATE_SHM"


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


def segments():
    return {n for n in os.listdir("/dev/shm") if n.startswith("q7.")}


def private_shm():
    """Runs this script again in a mount namespace of its own with a tmpfs on /dev/shm (as root)."""
    if os.environ.get(PRIVATE_SHM) or os.geteuid() != 0:
        return
    try:
        if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            return
    except OSError:
        return
    inner = "mount -t tmpfs -o size=256m tmpfs /dev/shm || exit 125; exec \"$0\" \"$@\""
    env = dict(os.environ, **{PRIVATE_SHM: "1"})
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", inner, sys.executable,
                        os.path.abspath(__file__)] + sys.argv[1:], env=env)
    if r.returncode != 125:  # 125: no tmpfs there; go on in this namespace
        sys.exit(r.returncode)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--starts", type=int, default=200)
    parser.add_argument("--within", type=float, default=4.0, help="the signal comes within this many seconds")
    parser.add_argument("--bound", type=float, default=5.0, help="seconds from the signal to the end")
    parser.add_argument("--run", action="store_true", help="start scripts/run in place of q7")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    private_shm()

    build = os.path.join(ROOT, os.environ.get("Q7_BUILD_DIR", "build"))
    program = os.path.join(build, "server", "app", "q7")
    if not os.access(program, os.X_OK):
        print(f"stop_check: {program} is not built", file=sys.stderr)
        return 2
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    home = tempfile.mkdtemp(prefix="q7-stop-check.")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VOREN_REGISTRY_DIR=os.path.join(home, "config", "voren"), Q7_BUILD_DIR=build, Q7_NO_BUILD="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    for d in ("config", "data", "run"):
        os.makedirs(os.path.join(home, d), mode=0o700)
    private = bool(os.environ.get(PRIVATE_SHM))

    stops, failures, kinds = [], 0, {}
    for start in range(args.starts):
        port = str(free_port())
        if args.run:
            command = ["bash", os.path.join(ROOT, "scripts", "run"), "-p", port]
        else:
            command = [program, "-f", os.path.join(ROOT, "examples", "default.q7cfg"), "-p", port]
        before = set() if private else segments()
        log_path = os.path.join(home, "q7.log")
        with open(log_path, "wb") as log:
            q7 = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=home)
            moment = rng.uniform(0, args.within)
            time.sleep(moment)
            q7.send_signal(signal.SIGINT)
            sent = time.monotonic()
            try:
                status = q7.wait(args.bound)
                took = time.monotonic() - sent
            except subprocess.TimeoutExpired:
                q7.kill()
                q7.wait()
                status, took = None, None
        with open(log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        left = sorted(segments() - before)
        problem = None
        if status is None:
            problem = f"still running {args.bound:g} s after the signal"
        elif status != 0:
            problem = f"status {status}" + (" (killed before it printed anything)" if status < 0 and not text else "")
        elif left:
            problem = "left " + " ".join(left)
        if took is not None:
            stops.append(took)
        if problem:
            failures += 1
            kind = problem.split(" (")[0] if not problem.startswith("left") else "left segments"
            kinds[kind] = kinds.get(kind, 0) + 1
            last = " | ".join(text.strip().splitlines()[-3:])
            print(f"start {start + 1}: SIGINT at {moment:.3f} s: {problem}; last lines: {last}", flush=True)
        for name in left:
            try:
                os.unlink(os.path.join("/dev/shm", name))
            except OSError:
                pass
    subprocess.run(["rm", "-rf", home])
    what = "scripts/run" if args.run else "q7"
    print(f"stop_check: {args.starts} starts of {what} (seed {seed}), SIGINT within {args.within:g} s: "
          f"{args.starts - failures} passed, {failures} failed" + (f" {kinds}" if kinds else ""))
    if stops:
        stops.sort()
        p95 = stops[min(len(stops) - 1, int(0.95 * len(stops)))]
        print(f"stop_check: signal to end: median {statistics.median(stops) * 1000:.0f} ms, 95th percentile "
              f"{p95 * 1000:.0f} ms, longest {stops[-1] * 1000:.0f} ms; load average {os.getloadavg()[0]:.1f}"
              + ("" if private else "; /dev/shm shared with the machine"))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
