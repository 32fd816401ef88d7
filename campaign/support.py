"""What every group of the campaign shares: a synthetic release packed into a real launcher, a
golden installed tree to compare against, runs of the launcher with exact stream capture, as root
or as the unprivileged user, under strace or in a private mount namespace, and the comparison of an
installation with the golden tree.
"""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import tempfile
from dataclasses import dataclass, field

NOBODY = 65534
APP = "quarn_cli"
ERTS = "16.1.2"
MUSL_LOADER = "/usr/lib/x86_64-linux-musl/libc.so"
GUIDANCE_FIRST = "[!] We could not install this application to the default directory.\n"


class SetupError(Exception):
    """The campaign itself could not prepare a case: a failure of the driver, not a finding."""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def chown_tree(path, uid):
    os.lchown(path, uid, uid)
    for top, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(top, name), uid, uid)


def remove(path):
    """Removes a file, link or tree, whatever its permission bits."""
    if os.path.islink(path) or (os.path.exists(path) and not os.path.isdir(path)):
        os.unlink(path)
        return
    if not os.path.isdir(path):
        return
    for top, dirs, _ in os.walk(path):
        for d in dirs:
            p = os.path.join(top, d)
            if not os.path.islink(p):
                os.chmod(p, 0o755)
    os.chmod(path, 0o755)
    try:
        shutil.rmtree(path)
    except OSError:
        shutil.rmtree(path)  # an entry that appeared while it was being emptied


@dataclass
class Paths:
    repo: str
    build: str
    work: str  # everything the campaign makes, outside /tmp so that /tmp can be hidden

    @property
    def packer(self):
        return os.path.join(self.build, "mendro-pack")

    @property
    def standin(self):
        return os.path.join(self.build, "tests/e2e/standin/erlexec")

    @property
    def release_tool(self):
        return os.path.join(self.build, "tests/support/mendro-test-release")


def make_release_tree(paths, root, version, files, seed):
    """A release of quarn_cli on the stand-in runtime with `files` library files of mixed sizes and
    modes, nested a few levels deep, some read-only and some empty: the tests' synthetic release
    (tests/support/release.hpp), written by its program."""
    r = subprocess.run([paths.release_tool, root, "--app-version", version, "--cookie", "campaign-cookie",
                        "--no-app-file", "--empty-file", "lib/.mendro", "--erlexec", paths.standin,
                        "--library-files", str(files), "--seed", str(seed)],
                       capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SetupError("writing the release failed: " + r.stderr.decode(errors="replace"))


@dataclass
class Launcher:
    """One packed launcher with its own loader image, and the tree a clean run installs."""
    exe: str
    version: str
    loader_path: str
    loader_image: bytes
    meta: bytes = b""
    golden: dict = field(default_factory=dict)  # relative path -> (kind, mode, sha256, size)
    executables: dict = field(default_factory=dict)  # relative path -> bytes, of the ELF files installed

    @property
    def dir_name(self):
        return f"{APP}_erts-{ERTS}_{self.version}"


def item_places(paths, exe):
    """Where the packer says each item lies in a launcher: name -> (file offset, size)."""
    r = subprocess.run([paths.packer, "inspect", exe], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SetupError("inspect failed: " + r.stderr)
    places = {}
    for line in r.stdout.splitlines():
        m = re.match(r"(\w+):\s+(\d+) bytes at file offset (\d+)", line)
        if m:
            places[m[1]] = (int(m[3]), int(m[2]))
    return places


def make_loader_image(dest):
    image = read(MUSL_LOADER) + b"\ncampaign " + os.urandom(16).hex().encode() + b"\n"
    write(dest, image, 0o755)
    return image


def pack(paths, name, version="0.1.0", files=120, seed=1):
    """Builds the release tree and its launcher under work/name."""
    root = os.path.join(paths.work, name)
    remove(root)
    os.makedirs(root)
    make_release_tree(paths, os.path.join(root, "release"), version, files, seed)
    image = make_loader_image(os.path.join(root, "loader.so"))
    exe = os.path.join(root, "launcher")
    r = subprocess.run([paths.packer, os.path.join(root, "release"), "-o", exe, "--loader",
                        os.path.join(root, "loader.so"), "-q", "--level", "1"],
                       capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise SetupError("packing failed: " + r.stderr.decode(errors="replace"))
    os.chmod(root, 0o755)
    os.chmod(exe, 0o755)
    launcher = Launcher(exe=exe, version=version, loader_image=image,
                        loader_path="/tmp/libc-musl-" + sha256(image) + ".so")
    # The golden tree: what a clean run installs.
    home = os.path.join(root, "golden-home")
    os.makedirs(home)
    r = run(launcher, home)
    if r.status != 0 or not r.launched or r.out or r.err:
        raise SetupError(f"clean run failed: {r.describe()}")
    launcher.golden = snapshot(install_dir(home, launcher))
    for rel, entry in launcher.golden.items():
        data = read(os.path.join(install_dir(home, launcher), rel)) if entry[0] == "file" else b""
        if data.startswith(b"\x7fELF"):
            launcher.executables[rel] = data
    launcher.meta = read(os.path.join(install_dir(home, launcher), "_metadata.json"))
    return launcher


def packed_once(paths, launchers, name, version, seed):
    """The launcher NAME of the campaign's launchers, packed on first use (groups share them)."""
    if name not in launchers:
        launchers[name] = pack(paths, name, version, files=120, seed=seed)
    return launchers[name]


SLOT = 512  # the size of the executables' interpreter slot


def point_interpreter(elf, path):
    """The ELF file's bytes with its interpreter slot naming path, as the installer writes it."""
    import struct
    phoff, = struct.unpack_from("<Q", elf, 32)
    phentsize, phnum = struct.unpack_from("<HH", elf, 54)
    for i in range(phnum):
        at = phoff + i * phentsize
        p_type, = struct.unpack_from("<I", elf, at)
        if p_type == 3:  # PT_INTERP
            offset, = struct.unpack_from("<Q", elf, at + 8)
            size, = struct.unpack_from("<Q", elf, at + 32)
            return elf[:offset] + path.encode() + b"\0" * (size - len(path)) + elf[offset + size:]
    return elf


def own_loader_path(install, launcher):
    return os.path.join(install, os.path.basename(launcher.loader_path))


def own_loader_golden(launcher, install, seen_as=None):
    """The golden tree of an installation at install that has a loader of its own: the loader, the
    record naming it, and executables whose interpreter is that file. seen_as: the installation's
    path as the launcher saw it (inside a chroot)."""
    tree = dict(launcher.golden)
    own = own_loader_path(seen_as or install, launcher)
    tree[os.path.basename(own)] = ("file", 0o1755, sha256(launcher.loader_image), len(launcher.loader_image))
    tree["_loader"] = ("file", 0o644, sha256(own.encode()), len(own))
    for rel, data in launcher.executables.items():
        patched = point_interpreter(data, own)
        tree[rel] = ("file", launcher.golden[rel][1], sha256(patched), len(patched))
    return tree


def compare_own_loader(install, launcher, seen_as=None):
    """compare_tree against the tree of an installation with its own loader, at its own path."""
    return compare_tree(install, own_loader_golden(launcher, install, seen_as))


def base_dir(home):
    return os.path.join(home, ".local/share/.mendro")


def install_dir(home, launcher):
    return os.path.join(base_dir(home), launcher.dir_name)


# The installation's record of the loader file as a run last compared it: it names the file by
# inode and times, so it differs from one installation to the next, and a run writes it only for a
# loader that has not changed for a few seconds. Its own cases look at it.
LOADER_IDENTITY = "_loader_identity"


def snapshot(root):
    """Every entry below root but the loader identity record: relative path -> (kind, permission
    bits, sha256, size)."""
    tree = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(top, name)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            if rel == LOADER_IDENTITY:
                continue
            if stat.S_ISREG(st.st_mode):
                tree[rel] = ("file", stat.S_IMODE(st.st_mode), sha256(read(p)), st.st_size)
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ("dir", stat.S_IMODE(st.st_mode), "", 0)
            else:
                tree[rel] = ("other", stat.S_IMODE(st.st_mode), "", 0)
    return tree


@dataclass
class Damage:
    bytes_lost: int = 0
    files_wrong: int = 0
    notes: list = field(default_factory=list)

    def add(self, other):
        self.bytes_lost += other.bytes_lost
        self.files_wrong += other.files_wrong
        self.notes += other.notes

    @property
    def none(self):
        return self.bytes_lost == 0 and self.files_wrong == 0


def compare_tree(root, golden):
    """How far the installation at root is from the golden tree: bytes of files missing or
    different, and every entry missing, different or extra."""
    damage = Damage()
    if not os.path.isdir(root):
        damage.bytes_lost = sum(v[3] for v in golden.values())
        damage.files_wrong = len(golden)
        damage.notes.append(f"{root} missing")
        return damage
    have = snapshot(root)
    for rel, want in golden.items():
        got = have.get(rel)
        if got != want:
            damage.files_wrong += 1
            damage.bytes_lost += want[3]
            if len(damage.notes) < 3:
                damage.notes.append(f"{rel}: {got} instead of {want}")
    for rel in have.keys() - golden.keys():
        damage.files_wrong += 1
        if len(damage.notes) < 3:
            damage.notes.append(f"{rel}: extra")
    return damage


def loader_damage(launcher):
    """The deployed loader must hold the image, as a regular file nobody else may write."""
    damage = Damage()
    try:
        st = os.lstat(launcher.loader_path)
        ok = stat.S_ISREG(st.st_mode) and not st.st_mode & 0o022 and read(launcher.loader_path) == launcher.loader_image
    except FileNotFoundError:
        ok = False
    if not ok:
        damage.files_wrong = 1
        damage.bytes_lost = len(launcher.loader_image)
        damage.notes.append("loader file wrong or missing")
    return damage


@dataclass
class Result:
    status: int  # exit status; negative: killed by that signal
    out: str
    err: str
    launched: bool
    strace_log: str = ""

    def describe(self):
        return f"status {self.status}, launched {self.launched}, out {self.out!r}, err {self.err!r}"


def env_for(home, record, extra=None):
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "STANDIN_RECORD": record}
    env.update(extra or {})
    return env


def drop_privileges(uid=NOBODY):
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)


def run(launcher, home, args=(), *, extra_env=None, unprivileged=False, stdin=b"", stdout="capture",
        strace=None, namespace_setup=None, timeout=600, record=None, uid=NOBODY, cwd=None, exe=None):
    """Runs the launcher once and waits for it.

    stdin: bytes (a pipe holding them) or None (closed). stdout: "capture", "closed" or
    "broken-pipe". strace: extra strace arguments (the launcher runs under strace -f). namespace_setup:
    shell commands run as root in a private mount namespace before the launcher starts. uid: the
    user of an unprivileged run. exe: another executable than the launcher's own (a damaged copy).
    """
    record = record or os.path.join(home, "record")
    if os.path.exists(record):
        os.unlink(record)
    argv = [exe or launcher.exe, *args]
    log = None
    if strace is not None:
        fd, log = tempfile.mkstemp(prefix="strace-", dir=os.path.dirname(home.rstrip("/")))
        os.close(fd)
        argv = ["strace", "-f", "-qq", "-y", "-s", "96", "-o", log, *strace, "--", *argv]
    env = env_for(home, record, extra_env)
    if namespace_setup is not None:
        drop = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"] if unprivileged else []
        script = namespace_setup + ' && exec "$@"'
        argv = ["unshare", "-m", "--propagation", "private", "--", "sh", "-c", script, "sh", *drop, *argv]
        unprivileged = False  # dropped inside the namespace

    def child_setup():
        os.umask(0o022)
        if stdin is None:
            os.close(0)
        if stdout == "closed":
            os.close(1)
        if unprivileged:
            drop_privileges(uid)

    out_pipe = None
    if stdout == "broken-pipe":
        r_end, w_end = os.pipe()
        os.close(r_end)
        out_pipe = w_end
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                            stdout=out_pipe if out_pipe is not None else subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=child_setup, close_fds=True, cwd=cwd)
    if out_pipe is not None:
        os.close(out_pipe)
    try:
        out, err = proc.communicate(stdin or b"", timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        err += b"\n<campaign: timed out, killed>"
    status = proc.returncode
    launched = os.path.exists(record)
    text = ""
    if log:
        text = read(log).decode(errors="replace")
        os.unlink(log)
    return Result(status, (out or b"").decode(errors="replace"), err.decode(errors="replace"), launched, text)


def tmpfs_over_tmp(work, options):
    """Shell commands that put a fresh tmpfs with the given mount options over /tmp. A work
    directory below /tmp (a checkout there) is bound back into place first, so a read-only /tmp
    is made read-only only once that is done."""
    work = os.path.realpath(work)
    if not work.startswith("/tmp/"):
        return f"mount -t tmpfs -o {options} tmpfs /tmp"
    writable = ",".join(o for o in options.split(",") if o != "ro")
    steps = ["mkdir -p /mnt", f"mount --bind '{work}' /mnt", f"mount -t tmpfs -o {writable} tmpfs /tmp",
             f"mkdir -p '{work}'", f"mount --bind /mnt '{work}'"]
    if "ro" in options.split(","):
        steps.append("mount -o remount,ro /tmp")
    return " && ".join(steps)


def fresh_home(paths, name, uid=0):
    home = os.path.join(paths.work, "homes", name)
    remove(home)
    os.makedirs(home)
    os.lchown(home, uid, uid)
    return home
