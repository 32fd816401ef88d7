"""Crash and resume: the first run is killed with SIGKILL at the N-th call of each system call the
unpacking makes (strace injects the signal at the call's entry), and at points spread over the
run's duration; the next run must complete the installation, byte for byte, and launch."""
import os
import re
import signal
import subprocess
import time

import support
from outcome import Group, expect_exit

# The calls of a first run, in the order they come: the loader, the directories, the lock, every
# entry's file and data, the flush, the metadata file, the cleanup's scan.
SYSCALLS = ["openat", "mkdir", "write", "flock", "unlink", "fchmod", "rename", "syncfs", "fdatasync", "getdents64",
            "close", "readlink", "getrandom"]


def count_calls(paths, launcher, syscalls):
    """How often a clean first run makes each call before the runtime starts, on the thread that
    makes it most often: strace counts the calls for an injection thread by thread, and the
    unpacking writes its files from several threads."""
    home = support.fresh_home(paths, "crash-count")
    support.remove(launcher.loader_path)
    r = support.run(launcher, home, strace=["-e", "trace=" + ",".join(syscalls + ["execve"])])
    if r.status != 0 or not r.launched:
        raise support.SetupError("counting run failed: " + r.describe())
    per_thread = {}
    for line in r.strace_log.splitlines():
        m = re.match(r"(\d+)\s+(\w+)\(", line)
        if not m:
            continue
        if m.group(2) == "execve" and "/bin/erlexec" in line:
            break
        if m.group(2) in syscalls:
            key = (m.group(2), m.group(1))
            per_thread[key] = per_thread.get(key, 0) + 1
    counts = {s: max([n for (call, _), n in per_thread.items() if call == s], default=0) for s in syscalls}
    if not any(counts.values()):
        raise support.SetupError("counting run traced no call: " + r.strace_log[:300])
    return counts


def points(count, short):
    if count == 0:
        return []
    if not short or count <= 6:
        return list(range(1, count + 1))
    step = (count - 1) / 5
    return sorted({1 + round(step * i) for i in range(6)})


def check_resume(group, launcher, home, label, killed, may_finish=False):
    """The run after a kill: completes the installation and launches, printing nothing."""
    problems = []
    if killed.status != -signal.SIGKILL and not (may_finish and killed.status == 0 and killed.launched):
        problems.append(f"the killed run ended otherwise: {killed.describe()}")
    again = support.run(launcher, home)
    problems += expect_exit(again, 0, launched=True)
    damage = support.compare_tree(support.install_dir(home, launcher), launcher.golden)
    damage.add(support.loader_damage(launcher))
    group.case(label, problems, damage)


def run_group(paths, launchers, short):
    launcher = launchers["main"]
    group = Group("crash and resume")
    counts = count_calls(paths, launcher, SYSCALLS)
    for syscall in SYSCALLS:
        for n in points(counts[syscall], short):
            home = support.fresh_home(paths, "crash")
            support.remove(launcher.loader_path)
            killed = support.run(launcher, home,
                                 strace=["-e", f"trace={syscall}", "-e", f"inject={syscall}:signal=KILL:when={n}"])
            check_resume(group, launcher, home, f"SIGKILL at {syscall} #{n}", killed)

    # By time: a clean first run's duration, cut at evenly spread moments.
    home = support.fresh_home(paths, "crash-time")
    support.remove(launcher.loader_path)
    start = time.monotonic()
    support.run(launcher, home)
    duration = time.monotonic() - start
    for i in range(1, 5 if short else 13):
        delay = duration * i / (5 if short else 13)
        home = support.fresh_home(paths, "crash-time")
        support.remove(launcher.loader_path)
        env = support.env_for(home, os.path.join(home, "record"))
        proc = subprocess.Popen([launcher.exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=lambda: os.umask(0o022))
        time.sleep(delay)
        proc.kill()
        out, err = proc.communicate()
        killed = support.Result(proc.returncode, out.decode(), err.decode(), os.path.exists(os.path.join(home, "record")))
        check_resume(group, launcher, home, f"SIGKILL after {delay * 1000:.0f} ms", killed, may_finish=True)
    return group
