"""Cases and their verdicts, gathered per group into the campaign's table."""
from dataclasses import dataclass, field

from support import Damage


@dataclass
class Group:
    name: str
    cases: int = 0
    passed: int = 0
    damage: Damage = field(default_factory=Damage)
    failures: list = field(default_factory=list)

    def case(self, label, problems, damage=None):
        """Records one case: problems is a list of what went wrong (empty: passed)."""
        self.cases += 1
        damage = damage or Damage()
        self.damage.add(damage)
        problems = list(problems) + ([f"damage: {damage.notes}"] if not damage.none else [])
        if problems:
            self.failures.append((label, problems))
        else:
            self.passed += 1


def expect_exit(result, status, *, launched=None, out="", err=""):
    """Problems of a run against what it should have done; None for a stream means any text."""
    problems = []
    if result.status != status:
        problems.append(f"exit status {result.status}, wanted {status}")
    if launched is not None and result.launched != launched:
        problems.append("the runtime was started" if result.launched else "the runtime was not started")
    if out is not None and result.out != out:
        problems.append(f"standard output {result.out!r}, wanted {out!r}")
    if err is not None and result.err != err:
        problems.append(f"standard error {result.err!r}, wanted {err!r}")
    return problems
