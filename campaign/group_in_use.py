"""Installations in use: runtimes that keep running (the stand-in waiting for a signal, as a service
does) beside newer versions' first runs, versions started together, the uninstall, a child that
outlives its runtime and a rebuilt same version. A version in use must keep its complete tree; once
nothing runs it, the next newer run removes it."""
import os
import signal
import subprocess
import time

import support
from outcome import Group, expect_exit


class Serving:
    """A launcher started in the background whose runtime stays up until it is signalled."""

    def __init__(self, launcher, home, name, extra_env=None):
        self.record = os.path.join(home, f"record-{name}")
        if os.path.exists(self.record):
            os.unlink(self.record)
        env = support.env_for(home, self.record, {"STANDIN_WAIT": "1", **(extra_env or {})})
        # Into a file: a child that outlives the runtime keeps what it inherited open.
        self.err_path = os.path.join(home, f"err-{name}")
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([launcher.exe], env=env, stdin=subprocess.DEVNULL, stdout=err,
                                         stderr=err, preexec_fn=lambda: os.umask(0o022))
        self.fields = {}

    def wait_started(self, seconds=300):
        """Whether the runtime started: its record is renamed into place once written."""
        deadline = time.monotonic() + seconds
        while not os.path.exists(self.record):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        data = support.read(self.record)
        at = 0
        while at < len(data):  # "<tag> <length>:<bytes>\n"
            space, colon = data.index(b" ", at), data.index(b":", at)
            size = int(data[space + 1:colon])
            self.fields.setdefault(data[at:space].decode(), []).append(data[colon + 1:colon + 1 + size].decode())
            at = colon + 1 + size + 1
        return True

    @property
    def pid(self):
        return self.proc.pid

    @property
    def child(self):
        return int(self.fields["child"][0]) if "child" in self.fields else None

    def stop(self, sig=signal.SIGTERM):
        """Ends it; returns what it wrote on standard output and error."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.proc.wait(timeout=300)
        return support.read(self.err_path).decode(errors="replace")


def kept_line(version, who):
    return f"[l] Kept older version (v{version}): in use by {who}; the first run after it ends uninstalls it\n"


def process(pid):
    return f"process {pid} (erlexec)"


def wait_unlocked(lock_path, seconds=300):
    """Until nothing holds the lock file (a process that is not ours has ended)."""
    import fcntl
    deadline = time.monotonic() + seconds
    with open(lock_path, "rb") as f:
        while time.monotonic() < deadline:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                time.sleep(0.01)


def run_group(paths, launchers, short):
    group = Group("installations in use")
    old = launchers["main"]
    new = support.packed_once(paths, launchers, "v2", "0.2.0", seed=2)
    removed = f"[l] Uninstalled older version (v{old.version})\n"

    # A serving runtime and a newer version's first run beside it; then its end by SIGKILL.
    home = support.fresh_home(paths, "in-use-serving")
    serving = Serving(old, home, "old")
    started = serving.wait_started()
    r = support.run(new, home)
    problems = [] if started else ["the older runtime did not start"]
    problems += expect_exit(r, 0, launched=True, err=kept_line(old.version, process(serving.pid)))
    damage = support.compare_tree(support.install_dir(home, old), old.golden)
    damage.add(support.compare_tree(support.install_dir(home, new), new.golden))
    group.case("a serving runtime and a newer first run", problems, damage)
    serving.stop(signal.SIGKILL)
    r = support.run(new, home)
    problems = expect_exit(r, 0, launched=True, err=removed)
    if os.path.exists(support.install_dir(home, old)) or os.path.exists(support.install_dir(home, old) + ".lock"):
        problems.append("the older installation or its lock is still there")
    group.case("SIGKILL of the older runtime, then the newer run removes it", problems)

    # Launchers of one version started together on an empty base, every runtime staying up: the
    # ones that waited for the unpacking start too, though its launcher's runtime holds the lock.
    for n in range(2 if short else 6):
        home = support.fresh_home(paths, "in-use-same")
        servers = [Serving(old, home, str(i)) for i in range(8)]
        problems = [f"launcher {i} did not start" for i, s in enumerate(servers) if not s.wait_started(20)]
        damage = support.compare_tree(support.install_dir(home, old), old.golden)
        for i, s in enumerate(servers):
            if err := s.stop(signal.SIGKILL):
                problems.append(f"launcher {i} said {err!r}")
        group.case(f"8 launchers of v{old.version} started together, in use, round {n + 1}", problems, damage)

    # Versions started together, every runtime staying up, on an empty base, one holding the older
    # version or one holding both: each starts, and the older tree stays complete under its
    # runtimes whatever the newer ones' cleanups do (before its runtimes hold it, a cleanup may
    # remove an installed older version, which its launchers then install again).
    rounds = 4 if short else 20
    for n in range(rounds):
        home = support.fresh_home(paths, "in-use-together")
        for launcher in [old, new][:n % 3]:
            support.run(launcher, home)
        mix = [old, new] * 2 if n % 2 == 0 else [new, new, old, old]
        servers = [Serving(l, home, str(i)) for i, l in enumerate(mix)]
        problems = [f"launcher {i} (v{l.version}) did not start"
                    for i, (l, s) in enumerate(zip(mix, servers)) if not s.wait_started()]
        damage = support.compare_tree(support.install_dir(home, old), old.golden)
        damage.add(support.compare_tree(support.install_dir(home, new), new.golden))
        for i, (l, s) in enumerate(zip(mix, servers)):
            err = s.stop(signal.SIGKILL)
            allowed = () if l is old else (f"[l] Kept older version (v{old.version}): in use by ", removed)
            stray = [line for line in err.splitlines(keepends=True) if not line.startswith(allowed)]
            if stray:
                problems.append(f"launcher {i} (v{l.version}) said {''.join(stray)!r}")
        r = support.run(new, home)
        problems += expect_exit(r, 0, launched=True, err=removed)
        base = ["an empty base", f"v{old.version} installed", "both installed"][n % 3]
        group.case(f"v{old.version} and v{new.version} started together on {base}, round {n + 1}", problems, damage)

    # The uninstall of an installation in use stays, with one line; once it has ended, it goes.
    home = support.fresh_home(paths, "in-use-uninstall")
    serving = Serving(old, home, "old")
    serving.wait_started()
    install = support.install_dir(home, old)
    r = support.run(old, home, ["maintenance", "uninstall"], stdin=b"y\n")
    problems = expect_exit(r, 1, launched=False, err=(
        f"[!] {install} is in use by {process(serving.pid)} and stays installed; stop it first "
        f"(`kill {serving.pid}` asks a runtime to stop gracefully), then uninstall\n"))
    damage = support.compare_tree(install, old.golden)
    serving.stop()
    r = support.run(old, home, ["maintenance", "uninstall"], stdin=b"y\n")
    problems += expect_exit(r, 0, launched=False, out=None, err=None)
    if os.path.exists(install):
        problems.append("not uninstalled once the runtime had ended")
    group.case("uninstall while in use", problems, damage)

    # A child that the runtime started with its descriptors and that outlived it keeps the lock.
    home = support.fresh_home(paths, "in-use-child")
    serving = Serving(old, home, "old", {"STANDIN_CHILD": "1"})
    serving.wait_started()
    runtime, child = serving.pid, serving.child
    try:
        serving.stop(signal.SIGKILL)
        r = support.run(new, home)
        problems = expect_exit(r, 0, launched=True, err=kept_line(
            old.version, f"{process(child)}, which the runtime (process {runtime}) started and left running"))
        damage = support.compare_tree(support.install_dir(home, old), old.golden)
    finally:
        if child:
            os.kill(child, signal.SIGKILL)
    wait_unlocked(support.install_dir(home, old) + ".lock")
    r = support.run(new, home)
    problems += expect_exit(r, 0, launched=True, err=removed)
    group.case("a child that outlives the runtime", problems, damage)

    # A rebuilt same version: replaced while unused, kept (with a line) while it runs.
    rebuilt = support.packed_once(paths, launchers, "rebuilt", old.version, seed=3)
    replaced = f"[l] Replaced the installed build of v{old.version} with the one this executable carries\n"
    home = support.fresh_home(paths, "in-use-rebuilt")
    install = support.install_dir(home, old)
    problems = expect_exit(support.run(old, home), 0, launched=True)
    problems += expect_exit(support.run(rebuilt, home), 0, launched=True, err=replaced)
    damage = support.compare_tree(install, rebuilt.golden)
    serving = Serving(rebuilt, home, "rebuilt")
    serving.wait_started()
    pid = serving.pid
    problems += expect_exit(support.run(old, home), 0, launched=True, err=(
        f"[w] The installed v{old.version} is another build than the one this executable carries and is in use "
        f"by {process(pid)}, so this run starts the installed build; stop it first (`kill {pid}` asks a runtime "
        "to stop gracefully) and run this executable again to install its own\n"))
    damage.add(support.compare_tree(install, rebuilt.golden))
    serving.stop()
    problems += expect_exit(support.run(old, home), 0, launched=True, err=replaced)
    damage.add(support.compare_tree(install, old.golden))
    group.case("a rebuilt same version", problems, damage)

    # Launchers of both builds started together: each starts a complete build, saying so where it
    # replaced the other or had to start the other one in use; one build's tree is left, whole.
    from group_concurrency import start_together, problems_of
    other_build = (f"[w] The installed v{old.version} is another build than the one this executable carries and "
                   "is in use by ...")
    for n in range(2 if short else 6):
        home = support.fresh_home(paths, "in-use-rebuilt-together")
        results = start_together([old, rebuilt] * 8, home)
        install = support.install_dir(home, old)
        damage = support.compare_tree(install, old.golden)
        if not damage.none:
            damage = support.compare_tree(install, rebuilt.golden)
        group.case(f"8 launchers each of two builds of v{old.version} started together, round {n + 1}",
                   problems_of(results, allowed_err=(replaced, other_build)), damage)
    return group
