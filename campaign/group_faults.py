"""Faults: strace makes the N-th call of write, openat, mkdir, rename, fdatasync, syncfs or
getdents64 fail with ENOSPC, EIO, EACCES or EDQUOT, for N across the whole first run. The run must
end as the launcher's error tables say for that call (or go on, where a failure is tolerated), and
the next run without faults must complete the installation and launch."""
import os
import re

import support
from outcome import Group, expect_exit
from group_crash import count_calls, points

SYSCALLS = ["openat", "write", "mkdir", "mkdirat", "rename", "fdatasync", "syncfs", "getdents64", "flock"]
ERRNOS = ["ENOSPC", "EIO", "EACCES", "EDQUOT"]

# The error tables, for the four codes injected.
OPEN = {"ENOSPC": "NoSpaceLeft", "EIO": "Unexpected", "EACCES": "AccessDenied", "EDQUOT": "DiskQuota"}
WRITE = {"ENOSPC": "NoSpaceLeft", "EIO": "InputOutput", "EACCES": "AccessDenied", "EDQUOT": "DiskQuota"}
MKDIR = {"ENOSPC": "NoSpaceLeft", "EIO": "Unexpected", "EACCES": "AccessDenied", "EDQUOT": "DiskQuota"}
RENAME = {"ENOSPC": "NoSpaceLeft", "EIO": "InputOutput", "EACCES": "AccessDenied", "EDQUOT": "DiskQuota"}
SYNC = {"ENOSPC": "NoSpaceLeft", "EIO": "InputOutput", "EACCES": "Unexpected", "EDQUOT": "DiskQuota"}
LISTING = {"ENOSPC": "Unexpected", "EIO": "Unexpected", "EACCES": "AccessDenied", "EDQUOT": "Unexpected"}


def injected_calls(log):
    """Every call strace made to fail, each on one line: strace counts the calls thread by thread,
    so the N-th call of each thread that makes N of them fails. A call that another thread's line
    interrupted is joined with its resumption."""
    pending, calls = {}, []
    for line in log.splitlines():
        unfinished = re.match(r"(\d+)\s+(.*) <unfinished \.\.\.>$", line)
        if unfinished:
            pending[unfinished.group(1)] = unfinished.group(1) + " " + unfinished.group(2)
            continue
        resumed = re.match(r"(\d+)\s+<\.\.\. \w+ resumed>(.*)", line)
        if resumed:
            line = pending.pop(resumed.group(1), resumed.group(1) + " ?(") + resumed.group(2)
        if "(INJECTED)" in line:
            calls.append(line)
    return calls


def combined_outcome(expectations):
    """The outcome of a run in which several calls failed: the first failure that ends the run
    decides (in the order of the log), or else a launch, with a loader of its own if any failure
    asked for one. None when a call has no expectation."""
    if any(e is None for e in expectations):
        return None
    expectations = [e for e in expectations if e[0] != "message"]
    if not expectations:
        return None
    fatal = [e for e in expectations if e[0] in ("error", "guidance")]
    if fatal:
        names = {e[1] for e in fatal if e[0] == "error"}
        return ("error", names) if all(e[0] == "error" for e in fatal) else fatal[0]
    if any(e[0] == "own" for e in expectations):
        return ("own",)
    if any(e[0] == "fallback" for e in expectations):
        return ("fallback",)
    return ("launch", "".join(dict.fromkeys(e[1] for e in expectations)))


def walk_failure(errno):
    """A base that cannot be had: one this user may not write gives way to a base of the user's own;
    a full or failing disk is said in the guidance."""
    return ("fallback",) if errno == "EACCES" else ("guidance",)


def fallback_base(paths):
    """Where a fallback base of the campaign's runs lies: a temporary directory of its own, named by
    TMPDIR, rather than the machine's /tmp."""
    return os.path.join(paths.work, "faults-tmp")


def expected_outcome(launcher, home, line, errno, makes_installation=False):
    """What the run must do when the call on this strace line failed with errno:
    ("error", name), ("launch", extra standard error), ("own",) (launched with a loader of the
    installation's own, the shared one having failed), ("guidance",), ("fallback",) (launched from
    a base of the user's own under TMPDIR, the base having refused this user). makes_installation:
    the call is the run's first making of the installation directory."""
    m = re.match(r"\d+\s+(\w+)\((.*)", line)
    syscall, args = m.group(1), m.group(2)
    path = re.search(r'"([^"]*)"', args)
    path = path.group(1) if path else ""
    fd_path = re.match(r"\d+<([^>]*)>", args)
    fd_path = fd_path.group(1) if fd_path else ""
    install = support.install_dir(home, launcher)
    base = support.base_dir(home)
    # The release is unpacked into the staging directory beside the installation, which then
    # takes the installation's name.
    staging = os.path.join(base, ".stage-" + os.path.basename(install))
    loader = launcher.loader_path

    record = os.path.join(install, support.LOADER_IDENTITY)
    if path == record or path.startswith(record + ".tmp-") or fd_path.startswith(record + ".tmp-"):
        return ("launch", "")  # no record of the loader file: its bytes are compared
    at = os.path.join(fd_path, path) if fd_path else path  # what a call relative to a directory names
    if syscall == "openat":
        if path.startswith(("/proc/", "/sys/fs/cgroup/")) and "O_RDONLY" in args:
            return ("launch", "")  # the memory the unpacking may take, from each source that tells
        if "O_PATH" in args and (path == "/" or (fd_path == "/" and base.startswith(at))):
            return walk_failure(errno)  # the walk to the base directory, one directory at a time
        if "O_PATH" in args and path == base:
            return ("error", OPEN[errno])  # the sweep of a staging directory opens its parent by path
        if fd_path == base and path == "." and "O_DIRECTORY" in args:
            return ("error", OPEN[errno])  # the cleanup's listing
        if path == loader:
            return ("launch", "")  # nothing looked at: the file is made as for nothing there
        if path.startswith(loader + ".tmp-"):
            return ("own",)
        if path == os.path.dirname(loader) + "/" and "O_DIRECTORY" in args:
            return ("launch", "")  # the scan for stale temporary files is best effort
        if path == install + ".lock":
            return ("launch", "")  # no lock: the run goes on unprotected
        if path == install + "/_metadata.json" and "O_RDONLY" in args:
            return ("launch", f"error: Failed to load the metadata file: {install}/_metadata.json\n")
        if path == base and "O_DIRECTORY" in args:
            return ("error", OPEN[errno])  # the cleanup's listing
        if path in (install + "/", staging + "/") and "O_DIRECTORY" in args:
            return ("launch", "")  # the scan for a killed run's leftovers is best effort
        if path in (install, staging) and "O_DIRECTORY" in args:
            return ("error", OPEN[errno])  # the unpacking's directory, or the leftover scan
        if path.startswith((install + "/", staging + "/")):
            return ("error", OPEN[errno])
    if syscall == "write":
        if fd_path.startswith("pipe:") or fd_path == "/dev/null":
            # A message on the standard streams, after a writer's failure has ended the run: the
            # counts are per thread, so the main thread's N-th call can be one of its error lines.
            return ("message",)
        if fd_path.startswith(loader + ".tmp-"):
            return ("own",)
        if fd_path.startswith((install + "/", staging + "/")):
            return ("error", WRITE[errno])
    if syscall == "mkdirat":
        if at == install:
            # A base that refuses this user a new installation is one that cannot be written; once
            # the directory was made, a later refusal is the unpacking's error.
            return ("fallback",) if errno == "EACCES" and makes_installation else ("error", MKDIR[errno])
        if base.startswith(at):
            return walk_failure(errno)
    if syscall == "mkdir":
        if path in (install, staging) or path.startswith((install + "/", staging + "/")):
            return ("error", MKDIR[errno])
        if base.startswith(path):
            return walk_failure(errno)
    if syscall == "rename":
        if path.startswith(loader + ".tmp-"):
            return ("own",)
        return ("error", RENAME[errno])
    if syscall in ("fdatasync", "syncfs"):
        return ("error", SYNC[errno])
    if syscall == "getdents64":
        if re.fullmatch(r"/proc/\d+/fd", fd_path):
            # The runtime's own listing: the launcher made a call fewer than the counting run,
            # whose listing of /tmp took one more batch as /tmp filled.
            return ("launch", "")
        if fd_path == base:
            return ("error", LISTING[errno])
        if fd_path in (install, staging):
            return ("launch", "")  # the leftover scan before the metadata file is best effort
        if fd_path == os.path.dirname(loader):
            return ("launch", "")  # the scan for stale temporary loader files is best effort
    if syscall == "flock":
        return ("launch", "")  # no lock: the run goes on unprotected
    return None


def error_lines(err, names):
    """The error line with one of the names, then at most one line that says where, why and what
    to do."""
    names = {names} if isinstance(names, str) else names
    lines = err.splitlines()
    if not lines or lines[0] not in {f"error: {n}" for n in names} or len(lines) > 2 or \
            any(not l.startswith("[!] ") for l in lines[1:]):
        wanted = " or ".join(f"'error: {n}'" for n in sorted(names))
        return [f"standard error {err!r}, wanted {wanted} and at most one '[!] ' line"]
    return []


def installation_mkdirat(paths, launcher):
    """Which mkdirat of a clean first run first makes the installation directory (the unpacking
    makes it again once it has emptied it)."""
    home = support.fresh_home(paths, "faults-count")
    support.remove(launcher.loader_path)
    r = support.run(launcher, home, strace=["-e", "trace=mkdirat"])
    for n, line in enumerate((l for l in r.strace_log.splitlines() if "mkdirat(" in l), start=1):
        if f'"{launcher.dir_name}"' in line:
            return n
    raise support.SetupError("the counting run made no installation directory: " + r.strace_log[:300])


def run_group(paths, launchers, short):
    group = Group("faults")
    launcher = launchers["main"]
    counts = count_calls(paths, launcher, SYSCALLS)
    makes_installation = installation_mkdirat(paths, launcher)
    k = 0
    for syscall in SYSCALLS:
        for n in points(counts[syscall], short):
            errnos = [ERRNOS[k % 4], ERRNOS[(k + 1) % 4]] if short else ERRNOS
            k += 1
            for errno in errnos:
                label = f"{syscall} #{n} fails with {errno}"
                home = support.fresh_home(paths, "faults")
                support.remove(launcher.loader_path)
                tmp = fallback_base(paths)
                support.remove(tmp)
                os.makedirs(tmp)
                faulty = support.run(launcher, home, extra_env={"TMPDIR": tmp}, strace=[
                    "-e", f"trace={syscall}", "-e", f"inject={syscall}:error={errno}:when={n}"])
                lines = injected_calls(faulty.strace_log)
                line = lines[0] if lines else None
                problems = []
                if line is None:
                    problems.append("no call was made to fail")
                    expected = None
                else:
                    first_made = syscall == "mkdirat" and n == makes_installation
                    expected = combined_outcome([expected_outcome(launcher, home, l, errno, first_made)
                                                 for l in lines])
                    if expected is None:
                        problems.append(f"no expectation for {' / '.join(l[:160] for l in lines)}")
                own = expected and expected[0] == "own"
                if expected and expected[0] == "error":
                    problems += expect_exit(faulty, 1, launched=False, err=None)
                    messages_lost = any(l.split("<", 1)[-1].startswith(("pipe:", "/dev/null")) for l in lines)
                    if not messages_lost:
                        problems += error_lines(faulty.err, expected[1])
                    if problems and len(lines) > 1:
                        problems.append(f"calls failed: {' / '.join(l[:160] for l in lines)}")
                elif own:
                    problems += expect_exit(faulty, 0, launched=True, err="")
                elif expected and expected[0] == "launch":
                    problems += expect_exit(faulty, 0, launched=True, err=expected[1])
                elif expected and expected[0] == "guidance":
                    problems += expect_exit(faulty, 1, launched=False, err=None)
                    # The five lines, the second naming the base directory and the cause.
                    lines = faulty.err.splitlines()
                    if not faulty.err.startswith(support.GUIDANCE_FIRST) or len(lines) != 5 or \
                            not lines[1].startswith("[!] " + support.base_dir(home) + ": "):
                        problems.append(f"not the guidance: {faulty.err!r}")
                elif expected and expected[0] == "fallback":
                    problems += expect_exit(faulty, 0, launched=True, err=None)
                    elsewhere = os.path.join(tmp, "mendro-0", ".mendro")
                    if len(faulty.err.splitlines()) != 1 or not faulty.err.startswith("[l] ") or \
                            f"so this release is installed in {elsewhere}," not in faulty.err:
                        problems.append(f"not the one line of a fallback base: {faulty.err!r}")
                    fallback_damage = support.compare_tree(os.path.join(elsewhere, launcher.dir_name), launcher.golden)
                    problems += [f"in the fallback base: {note}" for note in fallback_damage.notes]
                if problems and line:
                    problems.append(f"at {line[:200]}")
                again = support.run(launcher, home)
                problems += [f"next run: {p}" for p in expect_exit(again, 0, launched=True)]
                install = support.install_dir(home, launcher)
                if own:
                    damage = support.compare_own_loader(install, launcher)
                else:
                    damage = support.compare_tree(install, launcher.golden)
                    damage.add(support.loader_damage(launcher))
                group.case(label, problems, damage)
    return group
