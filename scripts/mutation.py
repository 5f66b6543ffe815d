#!/usr/bin/python3
"""Mutation testing of src/: how many deliberate faults the suites catch.

  mutation.py --build build/coverage [--mutants 80] [--seed N] [--workers W] [--files REGEX]

1. Which suites run which lines: each suite (every native test binary run
   whole, every JVM suite of one JDK) is run once on the coverage build, its
   counts kept apart (GCOV_PREFIX), and read with gcovr.  Kept in
   BUILD/mutation/lines.json for the commit, and made again for another.
2. Mutants: every place in src/ where one of these applies, on a line some
   suite runs: a comparison flipped (== and !=, < and >=, > and <=), a `!`
   dropped, a constant 0 made 1 or 1 made 0, a statement deleted, && and ||
   swapped, an early return put before a statement.  `--mutants` of them are
   drawn at random with the seed, which is printed, so that a run can be
   made again.
3. Each mutant is applied in a worker's own clone of the commit, built
   (the release's flags), and skipped where it does not compile or where
   its object code is the same as without it (equivalent); else the suites
   that run its line are run, with a time limit of their own time's
   multiple.  A mutant is killed when one fails or runs past its limit.
4. The score per file and in all, every survivor with its line and the
   suites that let it live, and the time taken.  A survivor whose object
   code differs is one no test catches, unless a reader shows it is
   equivalent all the same.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, cwd=TOP, env=None, timeout=None, quiet=True):
    return subprocess.run(command, cwd=cwd, env=env, timeout=timeout, text=True,
                          stdout=subprocess.PIPE if quiet else None, stderr=subprocess.STDOUT if quiet else None)


def commit():
    return run(["git", "rev-parse", "HEAD"]).stdout.strip()


def suites(build):
    """The suites: each native binary run whole, and the JVM suites of the first JDK."""
    listed = run(["ctest", "--test-dir", build, "-N", "-L", "native-whole|jvm"]).stdout
    names = re.findall(r"Test +#\d+: (\S+)", listed)
    jdks = [n.split(".")[1] for n in names if n.startswith("jvm.")]
    first = jdks[0] if jdks else None
    return [n for n in names if not n.startswith("jvm.") or n.split(".")[1] == first]


def lines_by_suite(build, names):
    """{suite: {file: [lines run]}}, each suite run on the coverage build with its counts apart."""
    cache = os.path.join(build, "mutation", "lines.json")
    if os.path.exists(cache):
        with open(cache) as f:
            kept = json.load(f)
        if kept.get("commit") == commit() and sorted(kept["suites"]) == sorted(names):
            return kept["suites"], kept["seconds"]
    data = tempfile.mkdtemp(prefix="xdgdirectory-mutation-")
    seconds = {}

    def one(name):
        env = dict(os.environ, GCOV_PREFIX=os.path.join(data, name))
        start = time.time()
        result = run(["ctest", "--test-dir", build, "-R", "^" + re.escape(name) + "$"], env=env)
        seconds[name] = time.time() - start
        return name, result.returncode

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        for name, status in pool.map(one, names):
            if status != 0:
                sys.exit("mutation.py: the suite %s fails without a mutant" % name)
    found = {}
    for name in names:
        for gcda in run(["find", build, "-name", "*.gcda"]).stdout.split():
            os.remove(gcda)
        copied = os.path.join(data, name) + os.path.abspath(build)
        if os.path.isdir(copied):
            shutil.copytree(copied, build, dirs_exist_ok=True)
        out = os.path.join(data, name + ".json")
        result = run(["gcovr", "--root", TOP, "--filter", TOP + "/src/", "--object-directory", build, "--json", out])
        if result.returncode != 0:
            sys.exit("mutation.py: gcovr failed for %s:\n%s" % (name, result.stdout[-2000:]))
        with open(out) as f:
            entries = json.load(f)["files"]
        files = {}
        for entry in entries:
            run_lines = sorted({line["line_number"] for line in entry["lines"] if line["count"] > 0})
            if run_lines:
                files[entry["file"]] = run_lines
        found[name] = files
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache, "w") as f:
        json.dump({"commit": commit(), "suites": found, "seconds": seconds}, f)
    return found, seconds


# The kinds of mutant: a pattern and what it becomes.
SWAPS = {"==": "!=", "!=": "==", "<": ">=", ">=": "<", ">": "<=", "<=": ">", "&&": "||", "||": "&&"}
OPERATOR = re.compile(r"(?<![<>=!&|+\-*/%^])(==|!=|<=|>=|&&|\|\||<|>)(?![<>=&|])")
NOT = re.compile(r"!(?!=)")
CONSTANT = re.compile(r"(?<![\w.])([01])(?![\w.'])")
STATEMENT = re.compile(r"^(\s*)(?!return\b|case\b|default\b|break\b|continue\b|else\b|for\b|if\b|while\b|do\b|switch\b)"
                       r"[A-Za-z_][\w:.\->\[\]()*&, ]*(\(.*\)|=.*|\+\+|--)\s*;\s*(//.*)?$")


def code_part(line):
    """The line without a trailing comment or a string, so that mutants fall on code."""
    stripped = re.sub(r'"(\\.|[^"\\])*"', lambda m: " " * len(m.group(0)), line)
    stripped = re.sub(r"'(\\.|[^'\\])'", lambda m: " " * len(m.group(0)), stripped)
    at = stripped.find("//")
    return stripped if at < 0 else stripped[:at]


def sites(path, run_lines):
    """(line number, kind, new line) for each mutant of the lines some suite runs."""
    with open(path) as f:
        text = f.read().split("\n")
    found = []
    for number in run_lines:
        line = text[number - 1]
        code = code_part(line)
        stripped = code.strip()
        if not stripped or stripped.startswith(("#", "static_assert", "template", "//")) or "operator" in code:
            continue
        if "<" in code and re.search(r"\b(template|static_cast|reinterpret_cast|const_cast|std::\w+)\s*<", code):
            angle_ok = False
        else:
            angle_ok = True
        for m in OPERATOR.finditer(code):
            if m.group(1) in ("<", ">", "<=", ">=") and not angle_ok:
                continue
            new = line[:m.start()] + SWAPS[m.group(1)] + line[m.end():]
            found.append((number, "comparison" if m.group(1) not in ("&&", "||") else "and-or", new))
        for m in NOT.finditer(code):
            found.append((number, "not dropped", line[:m.start()] + line[m.end():]))
        for m in CONSTANT.finditer(code):
            found.append((number, "constant", line[:m.start()] + ("1" if m.group(1) == "0" else "0") + line[m.end():]))
        statement = STATEMENT.match(code)
        if statement:
            found.append((number, "statement deleted", statement.group(1) + ";"))
            indent = statement.group(1)
            found.append((number, "early return", indent + "return {}; " + line.lstrip()))
    return found


class Worker:
    """A clone of the commit with a build of its own, for one mutant at a time."""

    def __init__(self, root, index):
        self.source = os.path.join(root, "w%d" % index)
        run(["git", "clone", "-q", "--no-hardlinks", TOP, self.source])
        run(["git", "-C", self.source, "checkout", "-q", commit()])
        self.build = os.path.join(self.source, "build", "mutant")
        run(["cmake", "-S", self.source, "-B", self.build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        result = run(["cmake", "--build", self.build, "-j", "4"])
        if result.returncode != 0:
            sys.exit("mutation.py: a worker's build failed:\n" + result.stdout[-3000:])

    def objects(self, path):
        """The objects built from `path` (a header: every object)."""
        relative = os.path.relpath(path, TOP)
        found = []
        for folder, _, files in os.walk(self.build):
            for name in files:
                if name.endswith(".o") and (path.endswith(".h") or name == os.path.basename(relative) + ".o"):
                    found.append(os.path.join(folder, name))
        return sorted(found)

    @staticmethod
    def code_of(objects):
        return "\n".join(run(["objdump", "-d", "--no-show-raw-insn", o]).stdout.split("\n", 3)[-1] for o in objects)

    def try_mutant(self, mutant, suites_for, limits):
        path, number, kind, new = mutant
        target = os.path.join(self.source, os.path.relpath(path, TOP))
        with open(target) as f:
            original = f.read()
        lines = original.split("\n")
        lines[number - 1] = new
        before = self.code_of(self.objects(target))
        try:
            with open(target, "w") as f:
                f.write("\n".join(lines))
            built = run(["cmake", "--build", self.build, "-j", "4"])
            if built.returncode != 0:
                return "not compiled", []
            if self.code_of(self.objects(target)) == before:
                return "equivalent", []
            for suite in suites_for:
                try:
                    result = run(["ctest", "--test-dir", self.build, "-R", "^" + re.escape(suite) + "$"],
                                 timeout=limits[suite])
                except subprocess.TimeoutExpired:
                    return "killed", [suite + " (past its limit)"]
                if result.returncode != 0:
                    return "killed", [suite]
            return "survived", suites_for
        finally:
            with open(target, "w") as f:
                f.write(original)
            run(["cmake", "--build", self.build, "-j", "4"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--mutants", type=int, default=80)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) // 3))
    parser.add_argument("--files", default="")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    print("mutation.py: seed %d (make mutation SEED=%d draws the same mutants)" % (seed, seed), flush=True)
    started = time.time()
    build = os.path.abspath(args.build)
    names = suites(build)
    by_suite, seconds = lines_by_suite(build, names)
    print("mutation.py: %d suites, their lines read in %d s" % (len(names), time.time() - started), flush=True)
    runners = {}
    for suite, files in by_suite.items():
        for path, lines in files.items():
            for line in lines:
                runners.setdefault((path, line), []).append(suite)
    candidates = []
    for path in sorted({p for p, _ in runners}):
        if not re.search(args.files, path):
            continue
        lines = sorted(line for p, line in runners if p == path)
        candidates.extend((os.path.join(TOP, path), *site) for site in sites(os.path.join(TOP, path), lines))
    chosen = random.Random(seed).sample(candidates, min(args.mutants, len(candidates)))
    print("mutation.py: %d mutants drawn of %d places" % (len(chosen), len(candidates)), flush=True)
    # A suite may take its own time three times over, and a minute more, with a mutant.
    limits = {name: 3 * seconds.get(name, 60) + 60 for name in names}
    root = tempfile.mkdtemp(prefix="xdgdirectory-mutants-")
    workers = [Worker(root, i) for i in range(args.workers)]
    free = list(workers)
    outcomes = []

    def attempt(mutant):
        worker = free.pop()
        try:
            relative = os.path.relpath(mutant[0], TOP)
            # The suites that run the line, the quickest first.
            suites_for = sorted(runners[(relative, mutant[1])], key=lambda s: seconds.get(s, 60))
            return mutant, worker.try_mutant(mutant, suites_for, limits)
        finally:
            free.append(worker)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for mutant, (outcome, suites_seen) in pool.map(attempt, chosen):
            outcomes.append((mutant, outcome, suites_seen))
            print("  %-13s %s:%d (%s): %s" % (outcome, os.path.relpath(mutant[0], TOP), mutant[1], mutant[2],
                                               mutant[3].strip()), flush=True)
    shutil.rmtree(root, ignore_errors=True)
    report(outcomes, seed, time.time() - started)


def report(outcomes, seed, elapsed):
    per_file = {}
    for (path, _, _, _), outcome, _ in outcomes:
        counts = per_file.setdefault(os.path.relpath(path, TOP), {"killed": 0, "survived": 0, "other": 0})
        counts[outcome if outcome in ("killed", "survived") else "other"] += 1
    print("\nmutation.py: seed %d, %d mutants, %.0f min" % (seed, len(outcomes), elapsed / 60))
    print("%-40s %7s %9s %8s %s" % ("file", "killed", "survived", "skipped", "score"))
    killed = survived = 0
    for path in sorted(per_file):
        c = per_file[path]
        killed += c["killed"]
        survived += c["survived"]
        tried = c["killed"] + c["survived"]
        score = "%5.1f%%" % (100.0 * c["killed"] / tried) if tried else "    -"
        print("%-40s %7d %9d %8d %s" % (path, c["killed"], c["survived"], c["other"], score))
    tried = killed + survived
    print("%-40s %7d %9d %8d %s" % ("all", killed, survived, len(outcomes) - tried,
                                     "%5.1f%%" % (100.0 * killed / tried) if tried else "-"))
    print("(skipped: not compiled, or the same object code as without the mutant: equivalent)")
    survivors = [(m, s) for m, outcome, s in outcomes if outcome == "survived"]
    if survivors:
        print("\nSurvivors (their object code differs: equivalent only where a reader shows it):")
        for (path, number, kind, new), suites_seen in survivors:
            print("  %s:%d (%s): %s\n      run by %s" % (os.path.relpath(path, TOP), number, kind, new.strip(),
                                                        ", ".join(suites_seen)))


if __name__ == "__main__":
    main()
