"""The campaign against the launcher: packs synthetic releases into real launchers and tries to
break them (kills, concurrent starts, injected system-call failures, hostile surroundings, a full
disk), then prints one table: cases tried per group, passed, and bytes lost or files left wrong.

Usage: campaign.py REPO BUILD [--short] [--only GROUP]...
"""
import os
import sys
import time

import support

GROUPS = ["crash", "concurrency", "in_use", "faults", "hostile", "space", "containers", "trust", "updates", "shared"]


def main(argv):
    repo, build = argv[1], argv[2]
    short = "--short" in argv
    only = [argv[i + 1] for i, a in enumerate(argv) if a == "--only"]
    if os.geteuid() != 0:
        print("campaign: must run as root (it drops to uid 65534 and mounts in private namespaces)", file=sys.stderr)
        return 2
    paths = support.Paths(repo=repo, build=build, work=os.path.join(build, "campaign-work"))
    support.remove(paths.work)
    os.makedirs(paths.work)
    os.chmod(paths.work, 0o755)
    os.makedirs(os.path.join(paths.work, "homes"))

    started = time.monotonic()
    launchers = {}
    groups = []
    try:
        launchers["main"] = support.pack(paths, "main", "0.1.0", files=120, seed=1)
        for name in GROUPS:
            if only and name not in only:
                continue
            module = __import__("group_" + name)
            t0 = time.monotonic()
            group = module.run_group(paths, launchers, short)
            group.seconds = time.monotonic() - t0
            groups.append(group)
    finally:
        for launcher in launchers.values():
            support.remove(launcher.loader_path)

    print()
    print(f"{'group':<24} {'cases':>6} {'passed':>7} {'bytes lost':>11} {'files wrong':>12} {'seconds':>8}")
    total = support.Damage()
    cases = passed = 0
    for g in groups:
        print(f"{g.name:<24} {g.cases:>6} {g.passed:>7} {g.damage.bytes_lost:>11} {g.damage.files_wrong:>12} "
              f"{g.seconds:>8.1f}")
        total.add(g.damage)
        cases += g.cases
        passed += g.passed
    print(f"{'all':<24} {cases:>6} {passed:>7} {total.bytes_lost:>11} {total.files_wrong:>12} "
          f"{time.monotonic() - started:>8.1f}")
    failed = [(g.name, label, problems) for g in groups for label, problems in g.failures]
    for name, label, problems in failed[:40]:
        print(f"FAILED [{name}] {label}: " + "; ".join(problems))
    if len(failed) > 40:
        print(f"... and {len(failed) - 40} more failed cases")
    print()
    print(f"campaign: {passed} passed, {cases - passed} failed")
    return 0 if passed == cases and total.none else 1


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main(sys.argv))
