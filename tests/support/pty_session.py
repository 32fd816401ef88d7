#!/usr/bin/env python3
"""Runs a command in a pseudo-terminal and talks to it as a user at a terminal would.

    pty_session.py STEPS_FILE COMMAND [ARGS...]

Each line of STEPS_FILE is one step:
    expect REGEX    waits until the output so far, from the last match on, matches
    file PATH TEXT  waits until the file PATH holds TEXT (what the command does elsewhere)
    send TEXT       types TEXT; Python escapes (\\r, \\x07) are understood
    exit [STATUS]   waits for the command to end, and fails unless it ends with
                    STATUS (0 by default) as a shell shows it: 128 + N for a command killed by
                    signal N; fails too when the terminal's settings are not what they were
                    before the command started
A wait ends when its event comes, when the command ends, or after MENDRO_TEST_PATIENCE seconds
(300 by default: a busy 2-core machine can take minutes to start a node).
Exits 0 when every step passed; otherwise prints what failed and the whole transcript, exits 1.
"""
import os
import pty
import re
import select
import sys
import termios
import time

TIMEOUT = float(os.environ.get("MENDRO_TEST_PATIENCE", "300"))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        steps = [line.rstrip("\n").split(" ", 1) for line in f if line.strip()]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[2], sys.argv[2:])
    # The master reports the terminal's settings; the child cannot have run much yet, and the
    # launcher itself never changes them.
    settings_before = termios.tcgetattr(fd)
    transcript = bytearray()
    start = 0

    def read_some(deadline):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            return False
        try:
            data = os.read(fd, 4096)
        except OSError:  # the command closed the terminal
            return None
        if not data:
            return None
        transcript.extend(data)
        return True

    def fail(what):
        text = transcript.decode("utf-8", "replace")
        sys.stderr.write(f"pty session: {what}\n--- transcript ---\n{text}\n--- end ---\n")
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        sys.exit(1)

    for step in steps:
        kind, arg = step[0], step[1] if len(step) > 1 else ""
        deadline = time.monotonic() + TIMEOUT
        if kind == "expect":
            pattern = re.compile(arg.encode())
            while True:
                m = pattern.search(transcript, start)
                if m:
                    start = m.end()
                    break
                got = read_some(deadline)
                if got is None:
                    fail(f"the command ended before the output matched {arg!r}")
                if got is False:
                    fail(f"no output matched {arg!r} within {TIMEOUT:.0f} s")
        elif kind == "file":
            path, text = arg.split(" ", 1)
            while True:
                try:
                    with open(path, "rb") as f:
                        if text.encode() in f.read():
                            break
                except OSError:
                    pass
                if read_some(min(deadline, time.monotonic() + 0.05)) is None:
                    fail(f"the command ended before {path} held {text!r}")
                if time.monotonic() > deadline:
                    fail(f"{path} did not hold {text!r} within {TIMEOUT:.0f} s")
        elif kind == "send":
            os.write(fd, arg.encode().decode("unicode_escape").encode("latin-1"))
        elif kind == "exit":
            while read_some(deadline) is True:
                pass
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if time.monotonic() > deadline:
                    fail(f"the command did not end within {TIMEOUT:.0f} s")
                time.sleep(0.05)
            code = os.waitstatus_to_exitcode(status)
            shown = 128 - code if code < 0 else code
            if shown != int(arg or "0"):
                fail(f"the command ended with status {shown}, not {int(arg or '0')}")
            if termios.tcgetattr(fd) != settings_before:
                fail("the command left the terminal's settings changed")
            sys.stdout.buffer.write(transcript)
            return
        else:
            fail(f"unknown step {kind!r}")
    sys.stdout.buffer.write(transcript)


if __name__ == "__main__":
    main()
