"""Containers, services and shared machines, as ordinary users in private mount namespaces: /tmp
mounted noexec, read-only or missing altogether, a read-only root with a writable volume named by
the override variable, homes where nothing can run, two ordinary users on one machine; the
installation's own loader kept across warm runs and removed by uninstall and by the cleanup of a
newer version; and the faults found in such places: a damaged carried loader, a file cut short, a
damaged payload, stale temporary loader files, a relative base directory."""
import os
import shutil
import subprocess

import support
from outcome import Group, expect_exit
from support import NOBODY

OTHER_USER = 65533
UNINSTALL_OK = "[i] Uninstall complete!\n[i] Quitting.\n"


def over_tmp(work, options):
    """A fresh tmpfs with the given options over /tmp."""
    return support.tmpfs_over_tmp(work, f"{options},size=4m")


def no_exec_dir(path):
    return f"mount --bind '{path}' '{path}' && mount -o remount,bind,noexec '{path}'"


def read_only_dir(path):
    return f"mount --bind '{path}' '{path}' && mount -o remount,bind,ro '{path}'"


def twice(group, label, run, check):
    """A first and a warm run in the same surroundings: both must launch and print nothing more."""
    for which in ("first run", "warm run"):
        r = run()
        problems, damage = check(r)
        group.case(f"{label}, {which}", problems, damage)


def uninstall(launcher, home, **kw):
    return support.run(launcher, home, ["maintenance", "uninstall"], stdin=b"y\n", **kw)


def tmp_cases(group, paths, launcher):
    for label, options in [("/tmp mounted noexec", "noexec,mode=1777"), ("/tmp read-only", "ro,mode=1777")]:
        home = support.fresh_home(paths, "containers-tmp", NOBODY)
        install = support.install_dir(home, launcher)
        setup = over_tmp(paths.work, options)
        run = lambda: support.run(launcher, home, unprivileged=True, namespace_setup=setup)
        twice(group, label, run, lambda r: (expect_exit(r, 0, launched=True),
                                            support.compare_own_loader(install, launcher)))
        r = uninstall(launcher, home, unprivileged=True, namespace_setup=setup)
        problems = expect_exit(r, 0, launched=False, out=None, err=None)
        if os.path.lexists(install):
            problems.append("the installation and its own loader are still there")
        group.case(f"{label}, uninstall", problems)


def scratch_image_case(group, paths, launcher):
    """A root with nothing but the executable, a home and /proc: no /tmp at all."""
    root = os.path.join(paths.work, "containers-scratch")
    support.remove(root)
    for d in ("proc", "home", "dev"):
        os.makedirs(os.path.join(root, d))
    support.write(os.path.join(root, "dev/null"), b"")  # where the machine's is bound, as a runtime of an image has it
    os.chown(os.path.join(root, "home"), NOBODY, NOBODY)
    shutil.copy(launcher.exe, os.path.join(root, "launcher"))
    os.chmod(os.path.join(root, "launcher"), 0o755)
    os.chmod(root, 0o755)
    seen = support.install_dir("/home", launcher)
    install = os.path.join(root, seen.lstrip("/"))
    for which in ("first run", "warm run"):
        r = subprocess_run(["unshare", "-m", "--propagation", "private", "--", "sh", "-c",
                            f"mount -t proc proc '{root}/proc' && mount --bind /dev/null '{root}/dev/null' && "
                            f"exec chroot --userspec={NOBODY}:{NOBODY} '{root}' /launcher"],
                           {"HOME": "/home", "STANDIN_RECORD": "/home/record"}, os.path.join(root, "home/record"))
        group.case(f"no /tmp at all (a scratch image), {which}", expect_exit(r, 0, launched=True),
                   support.compare_own_loader(install, launcher, seen_as=seen))


def subprocess_run(argv, env, record):
    if os.path.exists(record):
        os.unlink(record)
    p = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                       preexec_fn=lambda: os.umask(0o022))
    return support.Result(p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"),
                          os.path.exists(record))


def read_only_root_cases(group, paths, launcher):
    """Kubernetes' readOnlyRootFilesystem: everything read-only but one volume."""
    home = support.fresh_home(paths, "containers-rofs", NOBODY)
    volume = os.path.join(paths.work, "containers-volume")
    support.remove(volume)
    os.makedirs(volume)
    os.chown(volume, NOBODY, NOBODY)
    # /tmp first: a work directory below it is bound back into place there, and the volume's own
    # mount has to be made on top of that.
    setup = " && ".join([over_tmp(paths.work, "ro,mode=1777"), f"mount --bind '{volume}' '{volume}'",
                         "mount -o remount,bind,ro /", read_only_dir(home)])
    notices = (f"[i] Install path is being overridden using `QUARN_CLI_INSTALL_DIR`\n"
               f"[i] New install path is: {volume}\n")
    install = os.path.join(volume, ".mendro", launcher.dir_name)
    record = os.path.join(volume, "record")
    run = lambda: support.run(launcher, home, unprivileged=True, namespace_setup=setup, record=record,
                              extra_env={"QUARN_CLI_INSTALL_DIR": volume})
    twice(group, "read-only root, writable volume named by the override",
          run, lambda r: (expect_exit(r, 0, launched=True, err=notices),
                          support.compare_own_loader(install, launcher)))

    # Without the override, and /tmp read-only too: nowhere to go. Stops before unpacking, saying
    # where and why, at the home and at the fallback base under /tmp.
    base = support.base_dir(home)
    r = support.run(launcher, home, unprivileged=True, namespace_setup=setup)
    problems = expect_exit(r, 1, launched=False, err=None)
    lines = r.err.splitlines()
    if not r.err.startswith(support.GUIDANCE_FIRST) or len(lines) != 5 or \
            lines[1] != (f"[!] {base}: the file system is read-only; /tmp/mendro-{NOBODY}/.mendro: the file system "
                         f"is read-only"):
        problems.append(f"standard error {r.err!r}")
    group.case("read-only root without the override", problems)


def nothing_runs_case(group, paths, launcher):
    """The runtime cannot run from a noexec home, whatever the loader: said before unpacking."""
    cause = "the file system is mounted noexec, so no program may run from it"
    remedy = ("set `QUARN_CLI_INSTALL_DIR` to a directory this user may write, on a file system that allows "
              "running programs")
    for label, tmp in [("the home noexec", []), ("/tmp and the home both noexec", [over_tmp(paths.work, "noexec,mode=1777")])]:
        home = support.fresh_home(paths, "containers-noexec", NOBODY)
        install = support.install_dir(home, launcher)
        setup = " && ".join(tmp + [no_exec_dir(home)])
        r = support.run(launcher, home, unprivileged=True, namespace_setup=setup)
        problems = expect_exit(r, 1, launched=False,
                               err=f"error: AccessDenied\n[!] {support.base_dir(home)}: {cause}; {remedy}\n")
        if os.path.lexists(install):
            problems.append("an installation directory was left")
        group.case(f"{label}: stops before unpacking", problems)


def shared_machine_cases(group, paths, launchers):
    launcher = launchers["main"]
    support.remove(launcher.loader_path)
    first = support.fresh_home(paths, "containers-first-user", NOBODY)
    second = support.fresh_home(paths, "containers-second-user", OTHER_USER)
    first_install, second_install = support.install_dir(first, launcher), support.install_dir(second, launcher)

    r = support.run(launcher, first, unprivileged=True)
    problems = expect_exit(r, 0, launched=True)
    st = os.lstat(launcher.loader_path) if os.path.lexists(launcher.loader_path) else None
    if st is None or st.st_uid != NOBODY:
        problems.append("the first user's run did not deploy the shared loader")
    group.case("two users: the first deploys the shared loader", problems,
               support.compare_tree(first_install, launcher.golden))
    before = (st.st_ino, st.st_mtime_ns) if st else None

    def shared_untouched():
        now = os.lstat(launcher.loader_path)
        return [] if (now.st_ino, now.st_mtime_ns) == before else ["the first user's loader was changed"]

    for which in ("first run", "warm run"):
        r = support.run(launcher, second, unprivileged=True, uid=OTHER_USER)
        group.case(f"two users: the second gets a loader of its own, {which}",
                   expect_exit(r, 0, launched=True) + shared_untouched(),
                   support.compare_own_loader(second_install, launcher))
    r = support.run(launcher, first, unprivileged=True)
    group.case("two users: the first one's warm run", expect_exit(r, 0, launched=True) + shared_untouched(),
               support.compare_tree(first_install, launcher.golden))

    r = uninstall(launcher, second, unprivileged=True, uid=OTHER_USER)
    problems = expect_exit(r, 0, launched=False, out=None, err=None) + shared_untouched()
    if os.path.lexists(second_install):
        problems.append("the second user's installation and loader are still there")
    group.case("two users: the second one's uninstall", problems)

    # The cleanup of a newer version removes the older installation with its own loader.
    r = support.run(launcher, second, unprivileged=True, uid=OTHER_USER)
    newer = launchers.get("containers-newer") or support.pack(paths, "containers-newer", "0.2.0", files=10, seed=2)
    launchers["containers-newer"] = newer
    support.remove(newer.loader_path)
    r = support.run(newer, second, unprivileged=True, uid=OTHER_USER)
    problems = expect_exit(r, 0, launched=True, err="[l] Uninstalled older version (v0.1.0)\n")
    if os.path.lexists(second_install):
        problems.append("the older installation and its loader are still there")
    group.case("two users: a newer version's cleanup removes the older one with its loader", problems,
               support.compare_tree(support.install_dir(second, newer), newer.golden))
    support.remove(newer.loader_path)


def damaged_copy(paths, launcher, name, change):
    """A copy of the launcher with change(bytes) applied."""
    path = os.path.join(paths.work, name)
    data = bytearray(support.read(launcher.exe))
    change(data)
    support.write(path, bytes(data), 0o755)
    return path


def fault_cases(group, paths, launcher):
    data = support.read(launcher.exe)
    places = support.item_places(paths, launcher.exe)
    image_at = places["loader_xz"][0]
    payload_at = places["payload_xz"][0] + places["payload_xz"][1] // 2

    # A damaged carried loader, run as root: the superuser's good shared file stays.
    exe = damaged_copy(paths, launcher, "containers-bad-loader", lambda b: b.__setitem__(image_at + 5000, b[image_at + 5000] ^ 1))
    support.remove(launcher.loader_path)
    support.write(launcher.loader_path, launcher.loader_image, 0o755)
    before = os.lstat(launcher.loader_path)
    home = support.fresh_home(paths, "containers-faults")
    r = support.run(launcher, home, exe=exe)
    problems = expect_exit(r, 1, launched=False, err=(
        f"error: CorruptedData\n[!] {exe}: the executable is damaged: the loader it carries does not match its "
        f"digest; replace it with a complete, undamaged copy\n"))
    after = os.lstat(launcher.loader_path)
    if (after.st_ino, after.st_mtime_ns) != (before.st_ino, before.st_mtime_ns) or \
            support.read(launcher.loader_path) != launcher.loader_image:
        problems.append("the shared loader was replaced")
    group.case("a damaged carried loader, run as root", problems, support.loader_damage(launcher))

    # Cut short: stops with a line, never by a signal.
    exe = os.path.join(paths.work, "containers-cut")
    support.write(exe, data[:image_at + 1000], 0o755)
    r = support.run(launcher, home, exe=exe)
    group.case("an executable cut short", expect_exit(r, 1, launched=False, err=(
        f"error: InvalidExe\n[!] {exe}: the executable is incomplete: the file ends before the items it carries; "
        f"replace it with a complete, undamaged copy\n")))

    # A damaged payload: the decode lines, the line that says so, and no directory left.
    exe = damaged_copy(paths, launcher, "containers-bad-payload", lambda b: b.__setitem__(payload_at, b[payload_at] ^ 0x20))
    home = support.fresh_home(paths, "containers-faults")
    r = support.run(launcher, home, exe=exe)
    problems = expect_exit(r, 1, launched=False, err=None)
    lines = r.err.splitlines()
    if len(lines) != 3 or not lines[0].startswith("error: XZ/LZMA Decode Failed: ") or lines[1] != "error: ParseError" or \
            lines[2] != (f"[!] {exe}: the executable is damaged: the release it carries does not unpack; replace it "
                         f"with a complete, undamaged copy"):
        problems.append(f"standard error {r.err!r}")
    if os.path.lexists(support.install_dir(home, launcher)):
        problems.append("the installation directory was left")
    group.case("a damaged payload", problems)

    # Temporary loader files of a killed run: the user's own go, another user's stay.
    support.remove(launcher.loader_path)
    mine, theirs = launcher.loader_path + ".tmp-00000000deadbeef", launcher.loader_path + ".tmp-000000000badf00d"
    for path, uid in ((mine, NOBODY), (theirs, 1234)):
        support.write(path, launcher.loader_image[:4096], 0o600)
        os.chown(path, uid, uid)
    home = support.fresh_home(paths, "containers-faults", NOBODY)
    r = support.run(launcher, home, unprivileged=True)
    problems = expect_exit(r, 0, launched=True)
    if os.path.lexists(mine):
        problems.append("the user's stale temporary file is still there")
    if not os.path.lexists(theirs):
        problems.append("another user's temporary file was removed")
    support.remove(theirs)
    group.case("stale temporary loader files", problems, support.loader_damage(launcher))

    # A relative (here: empty) override, from a working directory: installed there, absolutely.
    home = support.fresh_home(paths, "containers-faults", NOBODY)
    record = os.path.join(home, "record")
    r = support.run(launcher, home, unprivileged=True, cwd=home, extra_env={"QUARN_CLI_INSTALL_DIR": ""})
    problems = expect_exit(r, 0, launched=True, err=("[i] Install path is being overridden using "
                                                     "`QUARN_CLI_INSTALL_DIR`\n[i] New install path is: \n"))
    rootdir = f"ROOTDIR={home}/.mendro/{launcher.dir_name}".encode()
    if r.launched and b":" + rootdir + b"\n" not in support.read(record):
        problems.append("the runtime was not given the absolute installation directory")
    group.case("an empty override, from the working directory", problems,
               support.compare_tree(os.path.join(home, ".mendro", launcher.dir_name), launcher.golden))


def run_group(paths, launchers, short):
    group = Group("containers & sharing")
    launcher = launchers["main"]
    tmp_cases(group, paths, launcher)
    scratch_image_case(group, paths, launcher)
    read_only_root_cases(group, paths, launcher)
    nothing_runs_case(group, paths, launcher)
    shared_machine_cases(group, paths, launchers)
    fault_cases(group, paths, launcher)
    support.remove(launcher.loader_path)
    return group
