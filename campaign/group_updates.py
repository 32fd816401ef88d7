"""The update under attack: a version-1 launcher packed with update settings (an HTTPS URL on a
loopback server of the campaign's own, under a CA it made, and one key) is offered what a hostile
mirror, a replay, a broken network or a full disk would offer, and is killed during its swap. In
every case the file on disk must still be version 1, whole and running, or (after a kill late
enough) version 2, whole; the update says why in one "[!] " line with the status of its kind."""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import time

import support
from outcome import Group
from support import NOBODY

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "update_server.py")
DAY = 86400


class Server:
    """update_server.py over ROOT, HTTPS with CA's certificate, with FAULTS (path=fault)."""

    def __init__(self, root, ca, faults=()):
        args = ["python3", SERVER, "--root", root, "--cert", ca.cert, "--key", ca.key]
        for f in faults:
            args += ["--fault", f]
        # Its log of requests goes to a file: a pipe nobody reads would fill and stop it.
        self.log = os.path.join(os.path.dirname(root), "server.log")
        self.log_file = open(self.log, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log_file)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("port "):
            raise support.SetupError("the update server did not start: " + line)
        self.port = int(line.split()[1])

    def url(self, path):
        return f"https://127.0.0.1:{self.port}/{path}"

    def wait_for_request(self, fragment, seconds=60):
        """Waits until the server has logged a request whose line holds FRAGMENT."""
        deadline = time.monotonic() + seconds
        while fragment not in open(self.log).read():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise support.SetupError("the update server saw no request for " + fragment)
            time.sleep(0.05)

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.log_file.close()


class Ca:
    def __init__(self, dir):
        os.makedirs(dir, exist_ok=True)
        self.ca, self.cert, self.key = (os.path.join(dir, n) for n in ("ca.pem", "server.pem", "server.key"))
        script = (f"set -e; cd '{dir}'; "
                  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                  "-subj '/CN=campaign ca' -keyout ca.key -out ca.pem 2>/dev/null; "
                  "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
                  "-keyout server.key -out server.csr 2>/dev/null; "
                  "printf 'subjectAltName=IP:127.0.0.1\\n' > ext; "
                  "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                  "-extfile ext -out server.pem 2>/dev/null")
        subprocess.run(["sh", "-c", script], check=True)


def packer(paths, *args, env=None):
    r = subprocess.run([paths.packer, *args], capture_output=True, stdin=subprocess.DEVNULL,
                       env={**os.environ, **(env or {})})
    if r.returncode != 0:
        raise support.SetupError(f"mendro-pack {args[0]} failed: " + r.stderr.decode(errors="replace"))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Setup:
    """The launchers, keys and published directories of the group, under WORK."""

    def __init__(self, paths, short):
        self.work = os.path.join(paths.work, "updates")
        support.remove(self.work)
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)
        w = self.work
        self.ca = Ca(os.path.join(w, "pki"))
        self.www = os.path.join(w, "www")
        os.makedirs(self.www)
        packer(paths, "keygen", "-o", os.path.join(w, "key"))
        packer(paths, "keygen", "-o", os.path.join(w, "other-key"))
        faults = ["/endless-manifest/manifest.json=endless",
                  "/endless-file/quarn_cli-x86_64-linux=endless",
                  "/drop/quarn_cli-x86_64-linux=drop:100000",
                  "/slow/quarn_cli-x86_64-linux=stall:70000",
                  "/hold/quarn_cli-x86_64-linux=stall:200"]
        self.server = Server(self.www, self.ca, faults)
        self.loader = os.path.join(w, "loader.so")
        support.make_loader_image(self.loader)
        releases = {}
        for version, seed in (("0.1.0", 31), ("0.2.0", 32)):
            releases[version] = os.path.join(w, "release-" + version)
            support.make_release_tree(paths, releases[version], version, files=20, seed=seed)
        settings = ["--update-url", self.server.url("good"), "--update-key", os.path.join(w, "key.pub")]
        self.v1 = os.path.join(w, "v1")
        packer(paths, releases["0.1.0"], "-o", self.v1, "--loader", self.loader, "-q", "--level", "1", *settings)
        self.v2 = os.path.join(w, "quarn_cli-x86_64-linux")
        packer(paths, releases["0.2.0"], "-o", self.v2, "--loader", self.loader, "-q", "--level", "1", *settings)
        self.bare = os.path.join(w, "bare")
        packer(paths, releases["0.1.0"], "-o", self.bare, "--loader", self.loader, "-q", "--level", "1")
        now = int(time.time())
        # What the mirrors serve, each a published directory.
        self.publish(paths, "good", now - 100)
        for name in ("endless-manifest", "endless-file", "drop", "slow", "hold"):
            self.publish(paths, name, now - 100)
        self.publish(paths, "old", now - 200)
        self.publish(paths, "expired", now - 40 * DAY)
        self.publish(paths, "other-key", now - 100, key="other-key")
        self.publish(paths, "tampered-manifest", now - 100)
        with open(os.path.join(self.www, "tampered-manifest", "manifest.json"), "r+b") as f:
            text = f.read().replace(b'"version":"0.2.0"', b'"version":"0.3.0"')
            f.seek(0)
            f.write(text)
            f.truncate()
        self.publish(paths, "tampered-file", now - 100)
        with open(os.path.join(self.www, "tampered-file", "quarn_cli-x86_64-linux"), "r+b") as f:
            f.seek(-100, 2)
            f.write(b"\0" * 50)
        # The aarch64 file of the same release under the x86-64 name; where this build has no aarch64
        # launchers, the x86-64 file marked as aarch64's (its ELF machine).
        self.publish(paths, "other-target", now - 100)
        arm = os.path.join(self.www, "other-target", "quarn_cli-x86_64-linux")
        if subprocess.run([paths.packer, releases["0.2.0"], "-o", arm, "--target", "aarch64-linux", "-q",
                           "--level", "1", *settings], capture_output=True, stdin=subprocess.DEVNULL).returncode != 0:
            with open(arm, "r+b") as f:
                f.seek(18)
                f.write((183).to_bytes(2, "little"))  # EM_AARCH64
        self.v1_digest, self.v2_digest = digest(self.v1), digest(self.v2)
        self.meta_v1 = self.meta(self.v1)

    def publish(self, paths, name, epoch, key="key"):
        packer(paths, "publish", "--key", os.path.join(self.work, key), "--out", os.path.join(self.www, name),
               self.v2, env={"SOURCE_DATE_EPOCH": str(epoch)})

    def meta(self, exe):
        r = subprocess.run([exe, "maintenance", "meta"], capture_output=True, env=self.env(self.home("meta")),
                           stdin=subprocess.DEVNULL)
        return r.stdout

    def home(self, name, uid=0):
        home = os.path.join(self.work, "homes", name)
        support.remove(home)
        os.makedirs(home)
        os.lchown(home, uid, uid)
        return home

    def env(self, home, extra=None):
        return {"HOME": home, "PATH": "/nonexistent", "SSL_CERT_FILE": self.ca.ca, "MENDRO_UPDATE_TIMEOUT": "3",
                **(extra or {})}

    def installed(self, name, exe=None, uid=0, dir_mode=0o755):
        """A fresh directory holding a copy of the version-1 launcher (or EXE) as quarn_cli."""
        d = os.path.join(self.work, "bin", name)
        support.remove(d)
        os.makedirs(d)
        target = os.path.join(d, "quarn_cli")
        shutil.copyfile(exe or self.v1, target)
        os.chmod(target, 0o755)
        os.lchown(target, uid, uid)
        os.lchown(d, uid, uid)
        os.chmod(d, dir_mode)
        return target


def update(setup, exe, home, args=(), *, uid=None, strace=None, extra_env=None):
    argv = [exe, "maintenance", "update", *args]
    if strace is not None:
        argv = ["/usr/bin/strace", "-f", "-qq", *strace, "--", *argv]
    if uid is not None:
        argv = ["/usr/bin/setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", *argv]
    p = subprocess.run(argv, capture_output=True, env=setup.env(home, extra_env), stdin=subprocess.DEVNULL,
                       timeout=300, preexec_fn=lambda: os.umask(0o022))
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def unchanged(setup, exe, status, err, want_status, reason):
    """Problems of a refused update: its status and line, and the file as it was, running."""
    problems = []
    if status != want_status:
        problems.append(f"exit status {status}, wanted {want_status}: {err!r}")
    lines = [l for l in err.splitlines() if l]
    if len(lines) != 1 or not lines[0].startswith("[!] ") or not re.search(reason, lines[0]):
        problems.append(f"standard error {err!r}, wanted one [!] line saying /{reason}/")
    if digest(exe) != setup.v1_digest:
        problems.append("the file changed")
    left = sorted(os.listdir(os.path.dirname(exe)))
    if left != ["quarn_cli"]:
        problems.append(f"the directory holds {left}")
    if setup.meta(exe) != setup.meta_v1:
        problems.append("the file does not run as version 1")
    return problems


def attacks(setup):
    """Label, mirror (a published directory), status wanted, what the line must say."""
    cases = [
        ("a tampered manifest", "tampered-manifest", 1, "does not match it"),
        ("a tampered file", "tampered-file", 1, "SHA-256 is not the signed one"),
        ("an expired manifest", "expired", 7, "expired on"),
        ("a key that is not embedded", "other-key", 1, "does not trust"),
        ("an endless manifest", "endless-manifest", 1, "larger than the 65536 bytes"),
        ("an endless file", "endless-file", 1, "(larger than the|is not the signed)"),
        ("a server that drops mid-body", "drop", 1, "ended before all of it came"),
        ("a slow server", "slow", 1, "did not answer in time"),
        ("a manifest that is not there", "absent", 1, "it is not there"),
        ("another target's file under this one's name", "other-target", 1, "(SHA-256 is not the signed one|bytes, not the signed)"),
    ]
    return cases


def kill_points(setup, short):
    """The calls of a clean update, counted, to kill it at: [(call, n)]."""
    calls = ["openat", "write", "fchmod", "fdatasync", "unlink", "link", "rename", "flock", "getdents64"]
    exe = setup.installed("count")
    home = setup.home("count")
    log = os.path.join(setup.work, "count.strace")
    status, _, err = update(setup, exe, home, strace=["-o", log, "-e", "trace=" + ",".join(calls)])
    if status != 0:
        raise support.SetupError("the counting update failed: " + err)
    counts = {}
    for line in open(log).read().splitlines():
        m = re.match(r"(?:\d+\s+)?(\w+)\(", line)
        if m and m.group(1) in calls:
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    points = []
    for call, n in sorted(counts.items()):
        picked = range(1, n + 1) if not short or n <= 4 else sorted({1, n // 3, 2 * n // 3, n})
        points += [(call, i) for i in picked]
    return points


def run_group(paths, launchers, short):
    group = Group("updates")
    setup = Setup(paths, short)
    try:
        for label, mirror, want, reason in attacks(setup):
            exe = setup.installed(mirror)
            status, _, err = update(setup, exe, setup.home(mirror), ["--from", setup.server.url(mirror)])
            group.case(label, unchanged(setup, exe, status, err, want, reason))

        # A replay: the user saw the newer manifest; an older one, validly signed, comes next.
        exe = setup.installed("replay")
        home = setup.home("replay")
        status, _, err = update(setup, exe, home, ["--check"])
        problems = [f"the check failed: {err!r}"] if status != 0 else []
        status, _, err = update(setup, exe, home, ["--from", setup.server.url("old")])
        group.case("a replayed older manifest", problems + unchanged(setup, exe, status, err, 1, "replay"))

        # Refusals before anything is fetched.
        exe = setup.installed("bare", exe=setup.bare)
        status, _, err = update(setup, exe, setup.home("bare"))
        problems = [] if status == 5 and "packed without update settings" in err else [f"status {status}: {err!r}"]
        group.case("no update settings embedded", problems)
        exe = setup.installed("foreign", dir_mode=0o777)
        status, _, err = update(setup, exe, setup.home("foreign", NOBODY), uid=NOBODY)
        group.case("a file that is not this user's", unchanged(setup, exe, status, err, 3, "belongs to another user"))
        exe = setup.installed("read-only", uid=NOBODY, dir_mode=0o555)
        status, _, err = update(setup, exe, setup.home("read-only", NOBODY), uid=NOBODY)
        group.case("a read-only directory", unchanged(setup, exe, status, err, 3, "is not writable"))

        # A full disk: the directory on a file system with room for the old file only.
        size = os.path.getsize(setup.v1) + 96 * 1024
        mnt = os.path.join(setup.work, "bin", "full")
        support.remove(mnt)
        os.makedirs(mnt)
        listing = mnt + ".left"
        script = (f'mount -t tmpfs -o size={size} tmpfs "$0" || exit 90; cp "$1" "$0/quarn_cli"; '
                  f'"$0/quarn_cli" maintenance update; status=$?; sha256sum "$0/quarn_cli" > "$2"; '
                  f'ls -A "$0" >> "$2"; "$0/quarn_cli" maintenance meta >> "$2"; exit $status')
        p = subprocess.run(["/usr/bin/unshare", "-m", "--propagation", "private", "--", "sh", "-c", script, mnt, setup.v1,
                            listing], capture_output=True, stdin=subprocess.DEVNULL,
                           env=setup.env(setup.home("full"), {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}),
                           timeout=300)
        err = p.stderr.decode(errors="replace")
        seen = open(listing).read() if os.path.exists(listing) else ""
        problems = [] if p.returncode == 1 and re.search(r"cannot be written beside it: No space", err) else \
            [f"status {p.returncode}: {err!r}"]
        if not seen.startswith(setup.v1_digest) or "\nquarn_cli\n" not in seen or \
                setup.meta_v1.decode() not in seen:
            problems.append(f"the file after it: {seen!r}")
        group.case("a full disk", problems)

        # Two updates at once: the first holds the directory while its download stalls.
        exe = setup.installed("concurrent")
        first = subprocess.Popen([exe, "maintenance", "update", "--from", setup.server.url("hold")],
                                 env=setup.env(setup.home("concurrent-1"), {"MENDRO_UPDATE_TIMEOUT": "60"}),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        setup.server.wait_for_request("/hold/quarn_cli-x86_64-linux")
        status, _, err = update(setup, exe, setup.home("concurrent-2"))
        first.send_signal(signal.SIGKILL)
        first.wait()
        problems = [] if status == 6 and "another update" in err else [f"the second update: status {status}: {err!r}"]
        if digest(exe) != setup.v1_digest:
            problems.append("the file changed")
        status, _, err = update(setup, exe, setup.home("concurrent-3"))
        if status != 0 or digest(exe) != setup.v2_digest or sorted(os.listdir(os.path.dirname(exe))) != \
                ["quarn_cli", "quarn_cli.prev"]:
            problems.append(f"the update after them: status {status}, {err!r}, {os.listdir(os.path.dirname(exe))}")
        group.case("concurrent updates", problems)

        # Killed at each call of the swap: the path holds version 1 or version 2, whole.
        for call, n in kill_points(setup, short):
            exe = setup.installed(f"kill-{call}-{n}")
            home = setup.home(f"kill-{call}-{n}")
            status, _, err = update(setup, exe, home, strace=[f"--inject={call}:signal=KILL:when={n}"])
            problems = []
            if digest(exe) not in (setup.v1_digest, setup.v2_digest):
                problems.append("the file is torn")
            elif setup.meta(exe) == b"":
                problems.append("the file does not run")
            # The next update completes, whatever the kill left.
            status, _, err = update(setup, exe, home)
            if status != 0 or digest(exe) != setup.v2_digest:
                problems.append(f"the update after the kill: status {status}: {err!r}")
            left = sorted(os.listdir(os.path.dirname(exe)))
            if [f for f in left if f not in ("quarn_cli", "quarn_cli.prev")]:
                problems.append(f"left behind: {left}")
            group.case(f"killed at {call} #{n}", problems)
    finally:
        setup.server.stop()
    return group
