"""A full disk: before the first file is written the installer compares the free space with what
the files take (whole blocks, directories, inodes), and stops with NoSpaceLeft when they cannot
fit, leaving no file behind. Each case
mounts a small file system in a private mount namespace, as the unprivileged user's base."""
import os
import subprocess

import support
from outcome import Group, expect_exit
from support import NOBODY


def run_on_tmpfs(paths, launcher, size, name):
    """Runs the launcher with its base on a fresh tmpfs of the given size; returns the result and
    every file the run left on that file system (excluding the installation lock and the loader
    identity record, which a run writes only for a loader that has settled)."""
    mnt = os.path.join(paths.work, "space", name)
    support.remove(mnt)
    os.makedirs(mnt)
    listing = os.path.join(paths.work, "space", name + ".left")
    record = os.path.join(paths.work, "space", name + ".record")
    for p in (listing, record):
        if os.path.exists(p):
            os.unlink(p)
    os.chmod(os.path.dirname(mnt), 0o1777)
    script = (f'mount -t tmpfs -o size={size},uid={NOBODY},gid={NOBODY},mode=755 tmpfs "$0" || exit 90; '
              f'setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups -- "$1"; status=$?; '
              f'find "$0" -type f ! -name "*.lock" ! -name "{support.LOADER_IDENTITY}" > "$2"; exit $status')
    env = support.env_for(mnt, record, {"QUARN_CLI_INSTALL_DIR": mnt})
    p = subprocess.run(["unshare", "-m", "--propagation", "private", "--", "sh", "-c", script, mnt, launcher.exe,
                        listing], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       preexec_fn=lambda: os.umask(0o022), timeout=600)
    left = open(listing).read().split() if os.path.exists(listing) else ["<no listing>"]
    r = support.Result(p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"),
                       os.path.exists(record))
    return r, left, mnt


def payload_bytes(launcher):
    return sum(v[3] for v in launcher.golden.values())


def no_space(mnt):
    return (f"error: NoSpaceLeft\n[!] {mnt}/.mendro: there is not enough free space or there are not enough free "
            f"inodes; free some space there or set `QUARN_CLI_INSTALL_DIR` to a directory on another file system\n")


def run_group(paths, launchers, short):
    group = Group("free space")
    launcher = launchers["main"]
    notices = lambda mnt: (f"[i] Install path is being overridden using `QUARN_CLI_INSTALL_DIR`\n"
                           f"[i] New install path is: {mnt}\n")
    need = payload_bytes(launcher)
    for label, size in [("64 KiB", "64k"), ("a quarter of the payload", str(need // 4)),
                        ("just under the payload", str(max(need - 256 * 1024, 4096))),
                        # Room for the bytes, not for the blocks they take.
                        ("of the payload's bytes and a little more", str(need + 64 * 1024))]:
        r, left, mnt = run_on_tmpfs(paths, launcher, size, "small")
        problems = expect_exit(r, 1, launched=False, err=notices(mnt) + no_space(mnt))
        damage = support.Damage(files_wrong=len(left), notes=left[:3])
        group.case(f"file system of {label}", problems, damage)
    # Room enough: the same run installs and launches.
    r, left, mnt = run_on_tmpfs(paths, launcher, str(need * 3 + 8 * 1024 * 1024), "roomy")
    problems = expect_exit(r, 0, launched=True, err=notices(mnt))
    if len(left) != len([v for v in launcher.golden.values() if v[0] == "file"]):  # the metadata file among them
        problems.append(f"{len(left)} files on the file system")
    group.case("file system with room for the payload", problems)
    return group
