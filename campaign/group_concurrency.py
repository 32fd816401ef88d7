"""Concurrency: sixteen launchers of one release started together on an empty base directory, and
launchers of two versions of one application started together. Every one must launch without an
error line, and the installations must be complete (an older version may be gone, removed whole
by a newer one's cleanup, but never left in part)."""
import os
import subprocess

import support
from outcome import Group


def start_together(launchers, home):
    """Starts every launcher before waiting for any; returns (launcher, status, out, err, launched)."""
    procs = []
    for i, launcher in enumerate(launchers):
        record = os.path.join(home, f"record-{i}")
        env = support.env_for(home, record)
        procs.append((launcher, record, subprocess.Popen(
            [launcher.exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: os.umask(0o022))))
    results = []
    for launcher, record, proc in procs:
        out, err = proc.communicate(timeout=600)
        results.append((launcher, proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"),
                        os.path.exists(record)))
    return results


def problems_of(results, allowed_err=()):
    """ALLOWED_ERR: lines (or, ending in "...", line beginnings) that may appear on standard error."""
    problems = []
    for i, (launcher, status, out, err, launched) in enumerate(results):
        lines = [l for l in err.splitlines(keepends=True)
                 if not any(l == a or (a.endswith("...") and l.startswith(a[:-3])) for a in allowed_err)]
        if status != 0 or not launched or out or lines:
            problems.append(f"launcher {i} (v{launcher.version}): status {status}, launched {launched}, "
                            f"out {out!r}, err {''.join(lines)!r}")
    return problems


def run_group(paths, launchers, short):
    group = Group("concurrency")
    main = launchers["main"]
    v2 = support.packed_once(paths, launchers, "v2", "0.2.0", seed=2)
    rounds = 3 if short else 10

    for r in range(rounds):
        home = support.fresh_home(paths, "concurrent")
        if r % 2 == 0:
            support.remove(main.loader_path)  # the loader too is deployed by all of them at once
        results = start_together([main] * 16, home)
        damage = support.compare_tree(support.install_dir(home, main), main.golden)
        damage.add(support.loader_damage(main))
        group.case(f"16 launchers of one release, round {r + 1}", problems_of(results), damage)

    removed_line = f"[l] Uninstalled older version (v{main.version})\n"
    # An older launcher that is starting its runtime holds its installation's lock: a newer one's
    # cleanup keeps it and says so.
    kept_line = f"[l] Kept older version (v{main.version}): in use by ..."
    for r in range(rounds):
        home = support.fresh_home(paths, "two-versions")
        mix = [main, v2] * 8 if r % 2 == 0 else [v2] * 8 + [main] * 8
        results = start_together(mix, home)
        damage = support.compare_tree(support.install_dir(home, v2), v2.golden)
        old = support.install_dir(home, main)
        if os.path.exists(old):
            damage.add(support.compare_tree(old, main.golden))
        group.case(f"8 launchers each of v{main.version} and v{v2.version}, round {r + 1}",
                   problems_of(results, allowed_err=(removed_line, kept_line)), damage)
    return group
