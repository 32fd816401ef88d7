"""Hostile surroundings, as the unprivileged user: odd things at the loader path, /tmp not
writable, a base directory holding links, deep trees, read-only parts, stray and oversized
metadata, and closed or broken standard streams. Where the loader path cannot serve, the installation gets a
loader of its own."""
import os
import signal
import stat
import subprocess
import time

import support
from outcome import Group, expect_exit
from support import NOBODY

WARNING = "[w] This will uninstall the application runtime for this Mendro binary!\n"
QUESTION = "[?] Please confirm this action [y/n]: "


def state(path):
    """What is at a path, never following a link: enough to tell whether it was touched."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    content = support.read(path) if stat.S_ISREG(st.st_mode) else (os.readlink(path) if stat.S_ISLNK(st.st_mode) else "")
    return (st.st_ino, st.st_mode, st.st_uid, st.st_mtime_ns, content)


def loader_cases(group, paths, launcher):
    image = launcher.loader_image
    target = os.path.join(paths.work, "loader-link-target")

    def put(data, mode, uid):
        support.write(launcher.loader_path, data, mode)
        os.chown(launcher.loader_path, uid, uid)

    cases = [
        # (label, set-up, refused: left untouched, the installation gets a loader of its own)
        ("a symbolic link", lambda: (support.write(target, image, 0o755),
                                     os.symlink(target, launcher.loader_path)), True),
        ("a directory", lambda: os.mkdir(launcher.loader_path), True),
        ("another user's file", lambda: put(image, 0o755, 1234), True),
        ("the superuser's group-writable file", lambda: put(image, 0o775, 0), True),
        ("the superuser's file writable by others", lambda: put(image, 0o757, 0), True),
        ("the user's own group-writable file", lambda: put(image, 0o775, NOBODY), False),
        ("the user's own short file", lambda: put(image[:1000], 0o755, NOBODY), False),
        ("the user's own file, one byte changed", lambda: put(image[:-1] + b"!", 0o755, NOBODY), False),
        ("the superuser's correct file, mode 0755", lambda: put(image, 0o755, 0), False),
    ]
    for label, setup, refused in cases:
        support.remove(launcher.loader_path)
        support.remove(target)
        setup()
        before, target_before = state(launcher.loader_path), state(target)
        home = support.fresh_home(paths, "hostile-loader", NOBODY)
        r = support.run(launcher, home, unprivileged=True)
        damage = support.Damage()
        if refused:
            problems = expect_exit(r, 0, launched=True)
            if state(launcher.loader_path) != before or state(target) != target_before:
                problems.append("the thing at the loader path was changed")
            damage = support.compare_own_loader(support.install_dir(home, launcher), launcher)
        else:
            problems = expect_exit(r, 0, launched=True)
            damage = support.compare_tree(support.install_dir(home, launcher), launcher.golden)
            damage.add(support.loader_damage(launcher))
            if "superuser" in label and state(launcher.loader_path) != before:
                problems.append("an acceptable file was rewritten")
        group.case(f"loader path holds {label}", problems, damage)
    support.remove(launcher.loader_path)
    support.remove(target)

    changed_in_place(group, paths, launcher)

    # /tmp not writable: nothing can be put at the loader path, so the installation gets its own.
    for label, options in [("a read-only file system", "ro"), ("a directory the user cannot write", "rw")]:
        home = support.fresh_home(paths, "hostile-tmp", NOBODY)
        r = support.run(launcher, home, unprivileged=True, namespace_setup=hide_tmp(paths.work, options))
        group.case(f"/tmp on {label}", expect_exit(r, 0, launched=True),
                   support.compare_own_loader(support.install_dir(home, launcher), launcher))


def changed_in_place(group, paths, launcher):
    """A warm run compares the loader's bytes only when the file is not the one the installation's
    record names. The user's own loader changed in place, its size and modification time kept
    (touch -r), has another change time: the next run compares, finds it wrong and rewrites it."""
    loader = launcher.loader_path
    support.remove(loader)
    home = installed_home(paths, launcher, "hostile-in-place")
    record = os.path.join(support.install_dir(home, launcher), support.LOADER_IDENTITY)
    # A record is written only for a file that has not changed for more than two seconds.
    time.sleep(max(0.0, os.lstat(loader).st_ctime + 3.2 - time.time()))
    problems = [f"recording run: {p}" for p in expect_exit(support.run(launcher, home, unprivileged=True), 0,
                                                           launched=True)]
    if not os.path.isfile(record):
        problems.append("no loader identity record after a warm run")
    # With the record, a warm run does not map the loader to compare it.
    traced = support.run(launcher, home, strace=["-u", "nobody", "-e", "trace=mmap"])
    problems += [f"recorded run: {p}" for p in expect_exit(traced, 0, launched=True)]
    if any(loader in line for line in traced.strace_log.splitlines()):
        problems.append("a run with the record compared the loader's bytes")

    before = os.lstat(loader)
    reference = os.path.join(home, "times")
    subprocess.run(["touch", "-r", loader, reference], check=True)
    with open(loader, "r+b") as f:
        f.seek(len(launcher.loader_image) // 2)
        f.write(b"\0changed")
    subprocess.run(["touch", "-r", reference, loader], check=True)
    after = os.lstat(loader)
    if (after.st_ino, after.st_size, after.st_mtime_ns) != (before.st_ino, before.st_size, before.st_mtime_ns):
        problems.append("the change did not keep the inode, size and modification time")
    r = support.run(launcher, home, unprivileged=True)
    problems += expect_exit(r, 0, launched=True)
    damage = support.compare_tree(support.install_dir(home, launcher), launcher.golden)
    damage.add(support.loader_damage(launcher))
    group.case("the user's own loader changed in place, size and modification time kept", problems, damage)
    support.remove(loader)


def hide_tmp(work, options):
    """A fresh tmpfs (mode 0755, so only root may write) over /tmp, read-only ("ro") or not."""
    return support.tmpfs_over_tmp(work, ("ro," if options == "ro" else "") + "size=1m,mode=755")


def installed_home(paths, launcher, name):
    home = support.fresh_home(paths, name, NOBODY)
    r = support.run(launcher, home, unprivileged=True)
    if r.status != 0 or not r.launched:
        raise support.SetupError("first run failed: " + r.describe())
    return home


def older_installation(base, version, extra=None):
    """An installation of quarn_cli at an older version, as a launcher of it would leave it."""
    path = os.path.join(base, f"{support.APP}_erts-{support.ERTS}_{version}")
    meta = ('{"app_name":"quarn_cli","kel_version":"0.15.2","kel_build_arguments":[],"app_version":"%s",'
            '"options":"[]","erts_version":"%s"}' % (version, support.ERTS))
    support.write(os.path.join(path, "lib/a.beam"), b"beam")
    support.write(os.path.join(path, "_metadata.json"), meta.encode())
    if extra:
        extra(path)
    support.chown_tree(path, NOBODY)
    return path


def base_cases(group, paths, launcher):
    own = lambda home: support.install_dir(home, launcher)

    # Symbolic links to other directories, one of them an older installation: passed over.
    home = installed_home(paths, launcher, "hostile-links")
    base = support.base_dir(home)
    outside = os.path.join(home, "elsewhere")
    older = older_installation(outside, "0.0.1")
    os.symlink(older, os.path.join(base, os.path.basename(older)))
    os.symlink("/", os.path.join(base, "root-link"))
    os.symlink(os.path.join(base, "loop"), os.path.join(base, "loop"))
    before = support.snapshot(outside)
    r = support.run(launcher, home, unprivileged=True)
    problems = expect_exit(r, 0, launched=True)
    if support.snapshot(outside) != before:
        problems.append("a linked directory was changed")
    group.case("base holds links to other directories", problems, support.compare_tree(own(home), launcher.golden))

    # An older installation 20 directories deep, with a link out of it: removed whole, the
    # link's target stays.
    home = installed_home(paths, launcher, "hostile-deep")
    keep = os.path.join(home, "keep.txt")
    support.write(keep, b"keep")
    os.chown(keep, NOBODY, NOBODY)

    def deep(path):
        d = path
        for i in range(20):
            d = os.path.join(d, f"level{i}")
            support.write(os.path.join(d, "f"), b"x" * i)
        os.symlink(keep, os.path.join(d, "link-out"))
    older = older_installation(support.base_dir(home), "0.0.9", deep)
    r = support.run(launcher, home, unprivileged=True)
    problems = expect_exit(r, 0, launched=True, err="[l] Uninstalled older version (v0.0.9)\n")
    if os.path.lexists(older):
        problems.append("the deep older installation is still there")
    if not os.path.exists(keep):
        problems.append("the link's target was removed")
    group.case("older installation 20 directories deep", problems, support.compare_tree(own(home), launcher.golden))

    # An older installation with a read-only subdirectory: the run stops; once it is writable
    # again the next run removes it.
    home = installed_home(paths, launcher, "hostile-readonly")

    def read_only(path):
        support.write(os.path.join(path, "lib/ro/inner.beam"), b"x")
    older = older_installation(support.base_dir(home), "0.0.8", read_only)
    os.chmod(os.path.join(older, "lib/ro"), 0o555)
    r = support.run(launcher, home, unprivileged=True)
    problems = expect_exit(r, 1, launched=False, err="error: AccessDenied\n")
    os.chmod(os.path.join(older, "lib/ro"), 0o755)
    again = support.run(launcher, home, unprivileged=True)
    if os.path.exists(os.path.join(older, "_metadata.json")):
        problems += [f"after: {p}" for p in expect_exit(again, 0, launched=True,
                                                      err="[l] Uninstalled older version (v0.0.8)\n")]
    else:  # the metadata file went first: the remains are a directory without one
        problems += [f"after: {p}" for p in expect_exit(again, 0, launched=True, err=None)]
    group.case("older installation with a read-only subdirectory", problems,
               support.compare_tree(own(home), launcher.golden))

    # A directory without a metadata file, one whose metadata file is over the limit (sparse) and
    # one whose metadata file is a directory.
    for label, make, status, err in [
        ("a directory without metadata", lambda p: os.makedirs(p), 0,
         "error: Failed to load the metadata file: {p}/_metadata.json\n"),
        ("a 1,000,000,001-byte metadata file", lambda p: (os.makedirs(p), os.truncate(
            open(os.path.join(p, "_metadata.json"), "wb").name, 1_000_000_001)), 1, "error: FileTooBig\n"),
        ("a metadata file that is a directory", lambda p: os.makedirs(os.path.join(p, "_metadata.json")), 1,
         "error: IsDir\n"),
    ]:
        home = installed_home(paths, launcher, "hostile-meta")
        stray = os.path.join(support.base_dir(home), "stray")
        make(stray)
        support.chown_tree(stray, NOBODY)
        r = support.run(launcher, home, unprivileged=True)
        problems = expect_exit(r, status, launched=status == 0, err=err.format(p=stray))
        group.case(f"base holds {label}", problems, support.compare_tree(own(home), launcher.golden))


NO_ANSWER = ("[!] Where nobody can answer, as in a script, `maintenance uninstall --yes` uninstalls without the "
             "question\n")


def stream_cases(group, paths, launcher):
    override = {"QUARN_CLI_INSTALL_DIR": None}
    for label, stdout in [("closed", "closed"), ("a broken pipe", "broken-pipe")]:
        home = support.fresh_home(paths, "hostile-streams", NOBODY)
        env = {"QUARN_CLI_INSTALL_DIR": home}
        r = support.run(launcher, home, unprivileged=True, stdout=stdout, extra_env=env)
        damage = support.compare_tree(os.path.join(home, ".mendro", launcher.dir_name), launcher.golden)
        # The override's notices go to standard error, whole, whatever standard output is.
        notices = (f"[i] Install path is being overridden using `QUARN_CLI_INSTALL_DIR`\n"
                   f"[i] New install path is: {home}\n")
        group.case(f"first run with the override, standard output {label}",
                   expect_exit(r, 0, launched=True, out=None, err=notices), damage)
        for command in ["directory", "meta"]:
            # A closed standard output is /dev/null from the start, which takes the result.
            status, err = (0, "") if stdout == "closed" else (1, "error: WriteFailed\n")
            r = support.run(launcher, home, ["maintenance", command], unprivileged=True, stdout=stdout)
            group.case(f"maintenance {command}, standard output {label}",
                       expect_exit(r, status, launched=False, out=None, err=err))
    del override

    for label, stdin, status, err in [
        ("closed", None, 1, "[!] Failed to confirm: EndOfStream\n" + NO_ANSWER + "error: EndOfStream\n"),  # /dev/null
        ("at its end", b"", 1, "[!] Failed to confirm: EndOfStream\n" + NO_ANSWER + "error: EndOfStream\n"),
        ("Yes please", b"Yes please\n", 1, "[!] Failed to confirm: StreamTooLong\nerror: StreamTooLong\n"),
    ]:
        home = installed_home(paths, launcher, "hostile-stdin")
        r = support.run(launcher, home, ["maintenance", "uninstall"], unprivileged=True, stdin=stdin)
        problems = expect_exit(r, status, launched=False, out=QUESTION, err=WARNING + err)
        group.case(f"uninstall question, standard input {label}", problems,
                   support.compare_tree(support.install_dir(home, launcher), launcher.golden))


def memory_cases(group, paths, launcher):
    """The address space limited at every size from the launcher's own up to what a warm run
    needs: each run either launches or ends with "error: OutOfMemory" and status 1, never by a
    signal (a bad_alloc has to be thrown when nothing can be allocated any more). Below some size
    the kernel cannot map the program at all and ends the exec with SIGSEGV: those come first and
    are not the launcher's."""
    import resource
    home = installed_home(paths, launcher, "hostile-memory")
    size = os.path.getsize(launcher.exe)
    problems, outcomes = [], set()
    # Steps well below the launcher's 64 KiB allocation region: the sizes at which the program maps
    # but the region does not are only that wide, and a coarser step can miss them.
    for limit in range(size, size + (4 << 20), 16 << 10):
        def limited(limit=limit):
            os.umask(0o022)
            support.drop_privileges()
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        env = support.env_for(home, os.path.join(home, "record"))
        r = subprocess.run([launcher.exe], env=env, stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=limited)
        err = r.stderr.decode(errors="replace")
        if r.returncode == -signal.SIGSEGV and not outcomes:
            continue
        if r.returncode == 0:
            outcomes.add("launched")
        elif r.returncode == 1 and err == "error: OutOfMemory\n":
            outcomes.add("OutOfMemory")
        else:
            problems.append(f"limit {limit}: status {r.returncode}, standard error {err!r}")
    if "OutOfMemory" not in outcomes or "launched" not in outcomes:
        problems.append(f"the limits tried gave only {sorted(outcomes)}")
    group.case("address space limited at every size up to a warm run's", problems,
               support.compare_tree(support.install_dir(home, launcher), launcher.golden))


def run_group(paths, launchers, short):
    group = Group("hostile surroundings")
    for cases in (loader_cases, base_cases, stream_cases, memory_cases):
        cases(group, paths, launchers["main"])
    return group
