"""Shared machines: two users (root and uid 65534) run one launcher on a machine whose /tmp a reboot
or a cleaner empties. Each run is in a private mount namespace whose /tmp is a directory of the
campaign's own, so that emptying it is a reboot. Whoever runs first afterwards deploys the shared
loader as their own; every other installation that named it switches, once, to a loader of its
own, in one line, and leaves the other user's file untouched. Both orders through several
cleanings; both users' first runs at once, before and after a cleaning; and a switching run
killed at each of its steps, which the next run completes."""
import os
import re
import signal
import stat
from concurrent.futures import ThreadPoolExecutor

import support
from outcome import Group, expect_exit
from support import NOBODY

ROOT = 0
USERS = (ROOT, NOBODY)
NAMES = {ROOT: "root", NOBODY: "uid 65534"}
MISSING = "the program interpreter that the runtime names is missing"
OTHER_USERS = "something there belongs to another user or is not a plain file, so it is not used"
# The calls a switch makes: the own loader and each executable written beside and renamed, the
# flush, the record; the switch's own lock.
SWITCH_CALLS = ["rename", "flock", "syncfs", "fdatasync", "write"]


class Machine:
    """A /tmp of its own and a home for each user."""

    def __init__(self, paths, launcher, name):
        self.launcher = launcher
        self.tmp = os.path.join(paths.work, name + "-tmp")
        support.remove(self.tmp)
        os.makedirs(self.tmp)
        os.chmod(self.tmp, 0o1777)
        self.homes = {uid: support.fresh_home(paths, f"{name}-{uid}", uid) for uid in USERS}
        self.setup = bind_over_tmp(paths.work, self.tmp)

    @property
    def shared(self):
        return os.path.join(self.tmp, os.path.basename(self.launcher.loader_path))

    def install(self, uid):
        return support.install_dir(self.homes[uid], self.launcher)

    def run(self, uid, **kw):
        return support.run(self.launcher, self.homes[uid], unprivileged=uid != ROOT, uid=uid,
                           namespace_setup=self.setup, **kw)

    def clean(self):
        for name in os.listdir(self.tmp):
            support.remove(os.path.join(self.tmp, name))

    def shared_state(self):
        try:
            st = os.lstat(self.shared)
        except FileNotFoundError:
            return None
        return (st.st_ino, st.st_mtime_ns, st.st_uid, st.st_mode)

    def switched_line(self, uid, cause):
        own = support.own_loader_path(self.install(uid), self.launcher)
        return f"[l] {self.launcher.loader_path}: {cause}; this installation runs on a loader of its own from now on: {own}\n"

    def names_shared(self, uid):
        """Whether the installation's erlexec names the shared loader."""
        erlexec = os.path.join(self.install(uid), "erts-16.1.2/bin/erlexec")
        return self.launcher.loader_path.encode() + b"\0" in support.read(erlexec)


def bind_over_tmp(work, tmp):
    """Shell commands that bind the directory TMP over /tmp. A work directory below /tmp (a checkout
    there) is bound back into place first."""
    work = os.path.realpath(work)
    if not work.startswith("/tmp/"):
        return f"mount --bind '{tmp}' /tmp"
    return " && ".join(["mkdir -p /mnt", f"mount --bind '{work}' /mnt",
                        f"mount --bind '/mnt/{os.path.relpath(tmp, work)}' /tmp", f"mkdir -p '{work}'",
                        f"mount --bind /mnt '{work}'"])


def tree_damage(machine, uid):
    """The installation against what it should hold: the golden tree where it names the shared
    loader, else the tree with a loader of its own (and the switch's lock, where it switched)."""
    install = machine.install(uid)
    if machine.names_shared(uid):
        return support.compare_tree(install, machine.launcher.golden)
    golden = support.own_loader_golden(machine.launcher, install)
    if os.path.exists(os.path.join(install, "_loader.lock")):
        golden["_loader.lock"] = ("file", 0o644, support.sha256(b""), 0)
    return support.compare_tree(install, golden)


def shared_damage(machine):
    """A shared loader, where there is one, holds the image and nobody else may write it."""
    damage = support.Damage()
    if machine.shared_state() is None:
        return damage
    st = os.lstat(machine.shared)
    if not stat.S_ISREG(st.st_mode) or st.st_mode & 0o022 or support.read(machine.shared) != machine.launcher.loader_image:
        damage.files_wrong = 1
        damage.bytes_lost = len(machine.launcher.loader_image)
        damage.notes.append("the shared loader is wrong")
    return damage


def both_damage(machine):
    damage = tree_damage(machine, ROOT)
    damage.add(tree_damage(machine, NOBODY))
    damage.add(shared_damage(machine))
    return damage


def orders_cases(group, paths, launcher, cleanings):
    for first in USERS:
        second = NOBODY if first == ROOT else ROOT
        label = f"{NAMES[first]} first"
        m = Machine(paths, launcher, "shared-orders")
        r = m.run(first)
        group.case(f"{label}: its first install", expect_exit(r, 0, launched=True), tree_damage(m, first))
        m.clean()
        r = m.run(second)
        group.case(f"{label}: cleaned, then {NAMES[second]}'s first install", expect_exit(r, 0, launched=True),
                   tree_damage(m, second))
        theirs = m.shared_state()
        # Only another ordinary user's file makes an installation switch: root's serves everybody.
        switched = {first: second != ROOT, second: False}
        r = m.run(first)
        problems = expect_exit(r, 0, launched=True, err=m.switched_line(first, OTHER_USERS) if switched[first] else "")
        if m.shared_state() != theirs:
            problems.append("the other user's shared loader was changed")
        group.case(f"{label}: its next run", problems, both_damage(m))
        for n in range(cleanings):
            m.clean()
            for uid in (second, first) if n % 2 == 0 else (first, second):
                r = m.run(uid)
                problems = expect_exit(r, 0, launched=True, err="" if switched[uid] else m.switched_line(uid, MISSING))
                switched[uid] = True
                if m.shared_state() is not None:
                    problems.append("a warm run put the shared loader back")
                group.case(f"{label}: cleaning {n + 1}, {NAMES[uid]}", problems, tree_damage(m, uid))
        for uid in USERS:
            r = m.run(uid)
            group.case(f"{label}: {NAMES[uid]}'s warm run at the end", expect_exit(r, 0, launched=True),
                       tree_damage(m, uid))


def together(machine):
    """Both users' runs started at once."""
    with ThreadPoolExecutor(max_workers=2) as pool:
        futures = {uid: pool.submit(machine.run, uid) for uid in USERS}
        return {uid: f.result() for uid, f in futures.items()}


def concurrent_cases(group, paths, launcher, rounds):
    for n in range(rounds):
        m = Machine(paths, launcher, "shared-together")
        results = together(m)
        problems = [f"{NAMES[uid]}: {p}" for uid in USERS for p in expect_exit(results[uid], 0, launched=True)]
        owner = m.shared_state()
        if owner is None:
            problems.append("nobody deployed the shared loader")
        group.case(f"both users' first runs at once, round {n + 1}", problems, both_damage(m))
        named = {uid: m.names_shared(uid) for uid in USERS}
        m.clean()
        results = together(m)
        problems = [f"{NAMES[uid]}: {p}" for uid in USERS for p in expect_exit(
            results[uid], 0, launched=True, err=m.switched_line(uid, MISSING) if named[uid] else "")]
        group.case(f"both users' runs at once after a cleaning, round {n + 1}", problems, both_damage(m))


def count_switch_calls(paths, launcher):
    """How often a switching run makes each of SWITCH_CALLS after it found the shared loader gone."""
    m = Machine(paths, launcher, "shared-count")
    r = m.run(ROOT)
    if r.status != 0 or not r.launched:
        raise support.SetupError("installing for the count failed: " + r.describe())
    m.clean()
    r = m.run(ROOT, strace=["-e", "trace=" + ",".join(SWITCH_CALLS + ["execve"])])
    if r.status != 0 or not r.launched:
        raise support.SetupError("the counting switch failed: " + r.describe())
    counts = dict.fromkeys(SWITCH_CALLS, 0)
    for line in r.strace_log.splitlines():
        call = re.match(r"\d+\s+(\w+)\(", line)
        if call and call.group(1) == "execve" and "/bin/erlexec" in line:
            break
        if call and call.group(1) in counts:
            counts[call.group(1)] += 1
    return counts


def killed_switch_cases(group, paths, launcher, short):
    counts = count_switch_calls(paths, launcher)
    for call in SWITCH_CALLS:
        points = range(1, counts[call] + 1)
        if short and counts[call] > 4:
            points = sorted({1, counts[call] // 3, 2 * counts[call] // 3, counts[call]})
        for n in points:
            m = Machine(paths, launcher, "shared-killed")
            m.run(ROOT)
            m.clean()
            killed = m.run(ROOT, strace=["-e", f"trace={call}", "-e", f"inject={call}:signal=KILL:when={n}"])
            problems = []
            finished = killed.status == 0 and killed.launched  # the call came only after the exec
            if killed.status != -signal.SIGKILL and not finished:
                problems.append(f"the killed run ended otherwise: {killed.describe()}")
            again = m.run(ROOT)
            problems += expect_exit(again, 0, launched=True,
                                    err="" if finished else None)
            if not finished and again.err not in ("", m.switched_line(ROOT, MISSING)):
                problems.append(f"standard error {again.err!r}")
            if m.names_shared(ROOT):
                problems.append("the next run left executables naming the shared loader")
            group.case(f"a switch killed at {call} #{n}", problems, tree_damage(m, ROOT))


def run_group(paths, launchers, short):
    group = Group("shared machines")
    launcher = launchers["main"]
    orders_cases(group, paths, launcher, cleanings=2 if short else 6)
    concurrent_cases(group, paths, launcher, rounds=3 if short else 12)
    killed_switch_cases(group, paths, launcher, short)
    return group
