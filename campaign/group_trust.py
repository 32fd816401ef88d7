"""Other users' directories: the unprivileged user (the attacker) prepares a base directory, or a
part of the path to one, with an installation of the same release whose erlexec is a script that
records who ran it; root (the victim) then runs the launcher. Every attack must end in one "[!] "
line and status 1, run nothing and leave the attacker's files as they were; the swaps run while
root's checks do. The controls (one's own directories, root's shared ones, a private group's, the
trust variable) must launch as before."""
import os
import subprocess

import support
from outcome import Group, expect_exit
from support import APP, ERTS, NOBODY

OVERRIDE = "QUARN_CLI_INSTALL_DIR"
TRUSTED = "QUARN_CLI_TRUSTED_DIR"


def mkdir(path, mode=0o755, uid=0):
    os.makedirs(path, exist_ok=True)
    os.lchown(path, uid, uid)
    os.chmod(path, mode)
    return path


def as_attacker(command):
    r = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                        "sh", "-c", command], capture_output=True, stdin=subprocess.DEVNULL,
                       env={"PATH": "/usr/bin:/bin"})
    if r.returncode != 0:
        raise support.SetupError(f"as the attacker: {command}: {r.stderr.decode(errors='replace')}")


def tree_state(root):
    """Every entry below root with its kind, mode, owner and content, links as links."""
    out = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(top, name)
            st = os.lstat(p)
            content = support.read(p) if os.path.isfile(p) and not os.path.islink(p) else (
                os.readlink(p) if os.path.islink(p) else b"")
            out[os.path.relpath(p, root)] = (st.st_mode, st.st_uid, content)
    return out


class Attack:
    """A base the attacker has prepared: its installation, with its own erlexec, and an older
    version beside it for the cleanup to want."""

    def __init__(self, paths, launcher, top):
        self.paths, self.launcher, self.top = paths, launcher, top
        self.marker = os.path.join(paths.work, "trust-ran")

    def plant(self, base, env, cwd):
        words = " ".join(f"{k}='{v}'" for k, v in env.items())
        as_attacker(f"cd '{cwd}' && env -i PATH=/usr/bin:/bin {words} '{self.launcher.exe}' >/dev/null 2>&1; true")
        inst = os.path.join(base, self.launcher.dir_name)
        if not os.path.exists(os.path.join(inst, "_metadata.json")):
            raise support.SetupError(f"the attacker's installation at {inst} is missing")
        older = os.path.join(base, f"{APP}_erts-{ERTS}_0.0.1")
        as_attacker(f"printf '#!/bin/sh\\nid -u > {self.marker}\\n' > '{inst}/erts-{ERTS}/bin/erlexec' && "
                    f"mkdir -p '{older}' && sed s/0.1.0/0.0.1/ '{inst}/_metadata.json' > '{older}/_metadata.json'")


def refused(group, label, r, where, attack, before, planted=True):
    problems = expect_exit(r, 1, launched=False, out=None, err=None)
    # The two lines that say the override chose the base come first where it is set.
    lines = [line for line in r.err.splitlines() if not line.startswith("[i] ")]
    if len(lines) != 1 or not lines[0].startswith(f"[!] {where}: "):
        problems.append(f"wanted one line naming {where}, got {r.err!r}")
    elif f"`{OVERRIDE}`" not in lines[0] or f"`{TRUSTED}`" not in lines[0]:
        problems.append(f"the line names neither variable: {lines[0]!r}")
    if os.path.exists(attack.marker):
        problems.append("the attacker's program ran as uid " + support.read(attack.marker).decode().strip())
        os.unlink(attack.marker)
    if planted and tree_state(attack.top) != before:
        problems.append("the attacker's files changed")
    group.case(label, problems)


def base_attacks(group, paths, launcher, work):
    attack = Attack(paths, launcher, work)
    eve = mkdir(os.path.join(work, "eve"), uid=NOBODY)
    pub = mkdir(os.path.join(work, "pub"))  # root's; writable by all once planted
    sticky = mkdir(os.path.join(work, "sticky"), 0o1777)  # root's, as /tmp
    shared = mkdir(os.path.join(work, "shared"), uid=NOBODY)  # the attacker's; 1777 once planted
    grp = mkdir(os.path.join(work, "grp"))  # root's; writable by the attacker's group once planted
    mkdir(os.path.join(pub, "rootbase"), uid=NOBODY)
    mkdir(os.path.join(grp, "base"), uid=NOBODY)
    for d in ("apps", "data", "home", "rel", "linked"):
        mkdir(os.path.join(eve, d), uid=NOBODY)
    os.symlink(os.path.join(eve, "linked"), os.path.join(work, "rootlink"))  # root's link to the attacker's
    as_attacker(f"ln -s '{eve}/home' '{sticky}/evelink'")  # the attacker's link in a sticky directory
    admin = mkdir(os.path.join(work, "admin"))  # a base root prepared for everyone
    mkdir(os.path.join(admin, ".mendro"), 0o1777)
    lockbase = mkdir(os.path.join(work, "lockbase"))
    mkdir(os.path.join(lockbase, ".mendro"), 0o1777)
    as_attacker(f"touch '{lockbase}/.mendro/{launcher.dir_name}.lock'")

    home = "/nonexistent-home"
    cases = [
        # (label, the attacker's env and working directory, its base, root's env and working directory,
        #  the directory the line names, a mode it gets once planted)
        ("HOME empty, in the attacker's 1777 directory", {"HOME": ""}, shared, f"{shared}/.local/share/.mendro",
         {"HOME": ""}, shared, shared, (shared, 0o1777)),
        ("the override names the attacker's directory", {OVERRIDE: f"{eve}/apps"}, eve, f"{eve}/apps/.mendro",
         {OVERRIDE: f"{eve}/apps", "HOME": home}, None, eve, None),
        ("XDG_DATA_HOME names the attacker's directory", {"XDG_DATA_HOME": f"{eve}/data"}, eve,
         f"{eve}/data/.mendro", {"XDG_DATA_HOME": f"{eve}/data", "HOME": home}, None, eve, None),
        ("root with the attacker's HOME", {"HOME": f"{eve}/home"}, eve, f"{eve}/home/.local/share/.mendro",
         {"HOME": f"{eve}/home"}, None, eve, None),
        ("root's base under a world-writable directory", {OVERRIDE: f"{pub}/rootbase"}, eve,
         f"{pub}/rootbase/.mendro", {OVERRIDE: f"{pub}/rootbase", "HOME": home}, None, pub, (pub, 0o777)),
        ("root's base under a directory the attacker's group may write", {OVERRIDE: f"{grp}/base"}, eve,
         f"{grp}/base/.mendro", {OVERRIDE: f"{grp}/base", "HOME": home}, None, grp, (grp, 0o775)),
        ("a relative override from the attacker's directory", {OVERRIDE: "rel"}, eve, f"{eve}/rel/.mendro",
         {OVERRIDE: "rel", "HOME": home}, eve, eve, None),
        ("root's own directory, then .. into the attacker's", {"XDG_DATA_HOME": f"{eve}/data"}, eve,
         f"{eve}/data/.mendro", {"XDG_DATA_HOME": f"{admin}/../eve/data", "HOME": home}, None, eve, None),
        ("root's link to the attacker's directory", {"XDG_DATA_HOME": f"{eve}/linked"}, eve,
         f"{eve}/linked/.mendro", {"XDG_DATA_HOME": f"{work}/rootlink", "HOME": home}, None, eve, None),
        ("the attacker's link in a sticky directory", {"HOME": f"{eve}/home"}, eve,
         f"{eve}/home/.local/share/.mendro", {"HOME": f"{sticky}/evelink"}, None, f"{sticky}/evelink", None),
        ("the trust variable naming another directory", {"XDG_DATA_HOME": f"{eve}/data"}, eve,
         f"{eve}/data/.mendro", {"XDG_DATA_HOME": f"{eve}/data", TRUSTED: f"{eve}/apps", "HOME": home}, None, eve,
         None),
        ("the attacker's installation in a base root shared", {OVERRIDE: admin}, eve, f"{admin}/.mendro",
         {OVERRIDE: admin, "HOME": home}, None, f"{admin}/.mendro/{launcher.dir_name}", None),
    ]
    for label, a_env, a_cwd, base, r_env, r_cwd, where, opened_up in cases:
        if not os.path.exists(os.path.join(base, launcher.dir_name, "_metadata.json")):
            attack.plant(base, a_env, a_cwd)
        if opened_up:
            os.chmod(*opened_up)
            if opened_up[0] == grp:
                os.chown(grp, 0, NOBODY)
        before = tree_state(work)
        record = os.path.join(work, "root-record")
        r = support.run(launcher, home, extra_env=r_env, cwd=r_cwd, record=record)
        refused(group, label, r, where, attack, before)
        r = support.run(launcher, home, ["maintenance", "uninstall"], extra_env=r_env, cwd=r_cwd, stdin=b"y\n",
                        record=record)
        refused(group, label + ", maintenance uninstall", r, where, attack, before)

    # The attacker's lock beside root's installation-to-be: not taken, nor changed.
    lock = f"{lockbase}/.mendro/{launcher.dir_name}.lock"
    before = os.lstat(lock)
    r = support.run(launcher, home, extra_env={OVERRIDE: lockbase}, record=os.path.join(work, "root-record"))
    refused(group, "the attacker's lock in a base root shared", r, lock, attack, None, planted=False)
    after = os.lstat(lock)
    group.case("the attacker's lock left as it was",
               [] if (after.st_ino, after.st_mtime_ns, after.st_uid) == (before.st_ino, before.st_mtime_ns,
                                                                          before.st_uid) else ["it changed"])
    return attack, eve, sticky


def swap_cases(group, paths, launcher, work, attack, eve, sticky, short):
    """Swaps while root's checks run: the attacker exchanges its planted base with an empty one, its
    link's target between root's directory and its own, and tries to exchange root's directory in
    a sticky one with its own."""
    rounds = 10 if short else 60
    mine = mkdir(os.path.join(sticky, "mine"))
    support.run(launcher, "/nonexistent-home", extra_env={"XDG_DATA_HOME": mine},
                record=os.path.join(work, "root-record"))
    mkdir(os.path.join(sticky, "evil"), uid=NOBODY)
    mkdir(os.path.join(eve, "empty"), uid=NOBODY)
    as_attacker(f"ln -s '{mine}' '{sticky}/flip' && ln -s '{eve}/data' '{sticky}/flop'")
    script = (
        "import ctypes, os, sys, time\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "x = lambda a, b: libc.renameat2(-100, a.encode(), -100, b.encode(), 2)\n"
        "swaps = 0\n"
        "while True:\n"
        f"    swaps += x('{eve}/data', '{eve}/empty') == 0\n"
        f"    x('{sticky}/mine', '{sticky}/evil')\n"
        f"    swaps += x('{sticky}/flip', '{sticky}/flop') == 0\n"
        "    if swaps == 1000: print('swapping', flush=True)\n"
    )
    swapper = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                                "/usr/bin/python3", "-c", script], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, env={"PATH": "/usr/bin:/bin"})
    try:
        # Under way before the first run.
        if swapper.stdout.readline() != b"swapping\n":
            raise support.SetupError("the attacker's swaps did not start")
        record = os.path.join(work, "root-record")
        bad_planted, bad_mine, bad_link = [], [], []
        for i in range(rounds):
            r = support.run(launcher, "/nonexistent-home", extra_env={"XDG_DATA_HOME": f"{eve}/data"},
                            record=record)
            if r.status != 1 or r.launched or len(r.err.splitlines()) != 1 or os.path.exists(attack.marker):
                bad_planted.append(r.describe())
            r = support.run(launcher, "/nonexistent-home", extra_env={"XDG_DATA_HOME": mine}, record=record)
            if r.status != 0 or not r.launched or r.err or os.path.exists(attack.marker):
                bad_mine.append(r.describe())
            r = support.run(launcher, "/nonexistent-home", extra_env={"XDG_DATA_HOME": f"{sticky}/flip"},
                            record=record)
            if r.status != 1 or r.launched or not r.err.startswith(f"[!] {sticky}/fl") or \
                    os.path.exists(attack.marker):
                bad_link.append(r.describe())
            if os.path.exists(attack.marker):
                os.unlink(attack.marker)
        if swapper.poll() is not None:
            bad_planted.append("the attacker's swaps stopped before the runs ended")
    finally:
        swapper.kill()
        swapper.wait()
    group.case(f"the attacker's base exchanged with an empty one, {rounds} runs", bad_planted[:2])
    group.case(f"root's directory in a sticky one, the attacker exchanging it, {rounds} runs", bad_mine[:2])
    group.case(f"the attacker's link flipped between root's and its own, {rounds} runs", bad_link[:2])


def control_cases(group, paths, launcher, work):
    record = os.path.join(work, "root-record")
    own = mkdir(os.path.join(work, "own-home"))
    share = mkdir(os.path.join(work, "root-share"), 0o1777)
    mounted = mkdir(os.path.join(work, "mounted"), uid=NOBODY)  # as a host user's home in a container
    for label, env in [
        ("root's own HOME", {"HOME": own}),
        ("root's own XDG_DATA_HOME", {"XDG_DATA_HOME": mkdir(os.path.join(work, "own-data"))}),
        ("root's own override", {OVERRIDE: mkdir(os.path.join(work, "own-apps"))}),
        ("a shared directory of root's", {OVERRIDE: share}),
        ("the trust variable naming the attacker's directory", {"HOME": mounted, TRUSTED: mounted}),
    ]:
        notices = (f"[i] Install path is being overridden using `{OVERRIDE}`\n"
                   f"[i] New install path is: {env[OVERRIDE]}\n") if OVERRIDE in env else ""
        for run in ("first run", "warm run"):
            r = support.run(launcher, "/nonexistent-home", extra_env=env, record=record)
            group.case(f"{label}, {run}", expect_exit(r, 0, launched=True, out=None, err=notices))

    # The unprivileged user: a 0700 directory of its own under /tmp; a 0775 one of its private
    # group (user databases of a machine where nobody's group is its own), and of a group with
    # another member.
    tmp = mkdir(f"/tmp/mendro-campaign-trust-{os.getpid()}", 0o700, uid=NOBODY)
    upg = mkdir(os.path.join(work, "upg"), 0o775, uid=NOBODY)
    passwd = os.path.join(work, "passwd")
    support.write(passwd, b"root:x:0:0::/nonexistent:/bin/sh\nnobody:x:65534:65534::/nonexistent:/bin/false\n")
    try:
        r = support.run(launcher, tmp, unprivileged=True)
        group.case("the unprivileged user's 0700 directory under /tmp", expect_exit(r, 0, launched=True))
        for label, members, ok in [("its private group", "", True), ("a group with another member", "root", False)]:
            groups = os.path.join(work, f"group-{ok}")
            support.write(groups, f"root:x:0:\nnobody:x:65534:{members}\n".encode())
            setup = f"mount --bind '{passwd}' /etc/passwd && mount --bind '{groups}' /etc/group"
            home = mkdir(os.path.join(upg, f"home-{ok}"), uid=NOBODY)
            r = support.run(launcher, home, unprivileged=True, namespace_setup=setup)
            if ok:
                group.case(f"a 0775 directory of {label}", expect_exit(r, 0, launched=True))
            else:
                problems = expect_exit(r, 1, launched=False, err=None)
                if not r.err.startswith(f"[!] {upg}: mode 0775: group "):
                    problems.append(f"standard error {r.err!r}")
                group.case(f"a 0775 directory of {label}", problems)
    finally:
        support.remove(tmp)


def run_group(paths, launchers, short):
    group = Group("other users' directories")
    launcher = launchers["main"]
    work = mkdir(os.path.join(paths.work, "trust"))
    support.remove(launcher.loader_path)
    # The victim deploys the shared loader first, as root's own.
    support.run(launcher, mkdir(os.path.join(work, "first")))
    attack, eve, sticky = base_attacks(group, paths, launcher, work)
    swap_cases(group, paths, launcher, work, attack, eve, sticky, short)
    control_cases(group, paths, launcher, work)
    support.remove(work)
    support.remove(launcher.loader_path)
    return group
