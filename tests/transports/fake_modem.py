#!/usr/bin/env python3
"""An AT-command modem on a pseudo-terminal, driven by a test over standard input and output.

At start it prints "PTY <device path>" (the terminal side the program under test opens). It answers
"ATDT<number>\\r" with the scripted answer (after an echo of the command when echo is on), and "+++" and
"ATH0\\r" with "\\r\\nOK\\r\\n". Every byte it receives is recorded. Commands, one a line, each answered
with one line:
  echo 0|1          echo the dial command before its answer        -> "ok"
  answer <hex>      the bytes that answer the next dials            -> "ok"
  send <hex>        writes the bytes now (result codes, packets)     -> "ok"
  close             closes the modem's side: the other side's reads fail -> "ok"
  hold 0|1          stops (1) or resumes (0) reading: the other side's writes fill the terminal -> "ok"
  quiet <ms>        waits (at most 10 s) until nothing arrived for ms  -> "rx <hex of all received>"
  wait <n>          waits (at most 10 s) until n bytes were received -> "rx <hex of all received>"
  rx                                                                  -> "rx <hex of all received>"
  quit              ends the program
"""

import os
import select
import sys
import time


def main():
    master, slave = os.openpty()
    # The modem keeps a descriptor of the terminal side, so its own side never reads as hung up while
    # the program under test closes and reopens the device.
    path = os.ttyname(slave)
    out = sys.stdout
    out.write("PTY %s\n" % path)
    out.flush()

    echo = False
    answer = b""
    received = bytearray()
    scan = bytearray()  # what the command recogniser has not used yet
    waiting = None  # byte count a "wait" is waiting for, with its deadline
    quiet = None  # the quiet time a "quiet" waits for, its deadline and when the last byte came
    held = False
    stdin = sys.stdin.buffer
    line = b""

    def reply(text):
        out.write(text + "\n")
        out.flush()

    def write(data):
        if master is not None and data:
            os.write(master, data)

    def recognise():
        while True:
            plus = scan.find(b"+++")
            cr = scan.find(b"\r")
            if plus < 0 and cr < 0:
                if len(scan) > 4096:
                    del scan[:-2]  # keeps a "++" that may become an escape
                return
            if plus >= 0 and (cr < 0 or plus < cr):
                del scan[:plus + 3]
                write(b"\r\nOK\r\n")
                continue
            command = bytes(scan[:cr])
            del scan[:cr + 1]
            if command.startswith(b"ATDT"):
                if echo:
                    write(command + b"\r")
                write(answer)
            elif command == b"ATH0":
                write(b"\r\nOK\r\n")

    while True:
        fds = [stdin]
        if master is not None and not held:
            fds.append(master)
        timeout = None
        if waiting is not None:
            timeout = max(0.0, waiting[1] - time.monotonic())
        if quiet is not None:
            due = min(quiet[1], quiet[2] + quiet[0])
            timeout = max(0.0, due - time.monotonic()) if timeout is None else min(timeout, max(0.0, due - time.monotonic()))
        ready, _, _ = select.select(fds, [], [], timeout)
        if master is not None and master in ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                received += data
                scan += data
                recognise()
                if quiet is not None:
                    quiet = (quiet[0], quiet[1], time.monotonic())
        if waiting is not None and (len(received) >= waiting[0] or time.monotonic() >= waiting[1]):
            waiting = None
            reply("rx " + received.hex())
        if quiet is not None and time.monotonic() >= min(quiet[1], quiet[2] + quiet[0]):
            quiet = None
            reply("rx " + received.hex())
        if stdin in ready:
            chunk = os.read(stdin.fileno(), 4096)
            if not chunk:
                return
            line += chunk
            while b"\n" in line:
                command, line = line.split(b"\n", 1)
                words = command.decode().split()
                if not words:
                    continue
                verb, args = words[0], words[1:]
                if verb == "echo":
                    echo = args[0] == "1"
                    reply("ok")
                elif verb == "answer":
                    answer = bytes.fromhex(args[0]) if args else b""
                    reply("ok")
                elif verb == "send":
                    write(bytes.fromhex(args[0]) if args else b"")
                    reply("ok")
                elif verb == "close":
                    if master is not None:
                        os.close(master)
                        master = None
                    reply("ok")
                elif verb == "wait":
                    waiting = (int(args[0]), time.monotonic() + 10.0)
                    if len(received) >= waiting[0]:
                        waiting = None
                        reply("rx " + received.hex())
                elif verb == "hold":
                    held = args[0] == "1"
                    reply("ok")
                elif verb == "quiet":
                    now = time.monotonic()
                    quiet = (int(args[0]) / 1000.0, now + 10.0, now)
                elif verb == "rx":
                    reply("rx " + received.hex())
                elif verb == "quit":
                    return
                else:
                    reply("error unknown command " + verb)


if __name__ == "__main__":
    main()
