#!/usr/bin/env python3
"""The benchmark suite: builds a Release binary, generates synthetic archives in a temporary
directory and runs each scenario several times, alternating the program with the floor of the
same work, then prints the table of medians, ratios and peak memory.

    python3 bench/run.py                 # scenarios 1-6 and the growth of scenario 1
    python3 bench/run.py --big           # and scenario 7: 10,000,000 games (2.48 GB)
    python3 bench/run.py --only 1,4 -r 9 # some scenarios, nine times each

Times are wall-clock medians; peak memory is the child's ru_maxrss from wait4, compared with the
total size of the archive files the run ends with. The program runs with a stack limit of 1 MiB,
so a walk that grew the stack with the list would fail the suite. The archives are in the page cache when a
run starts (they were just written or copied), for the program and the floor alike; the disk
work that both wait for is the writing and syncing of the new files.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAME, PREV = 248, 186
MISSING = "Titolo #inesistente"  # no generated title holds a '#', so this misses everything


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVEKARCHIVE_TESTS=OFF", "-DVEKARCHIVE_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "vekarchive", "vekarchive-gen"], check=True,
                   stdout=subprocess.DEVNULL)


# The program runs with a stack of 1 MiB: no walk may grow the stack with the length of a list.
STACK_LIMIT = 1 << 20


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK_LIMIT, STACK_LIMIT))


def timed(argv, cwd=None, stdin=None, stdout=subprocess.DEVNULL, limit_stack=False):
    """Runs one command; returns (seconds, peak RSS in bytes, exit status)."""
    inp = open(stdin, "rb") if stdin else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdin=inp, stdout=stdout, stderr=subprocess.PIPE,
                             preexec_fn=small_stack if limit_stack else None)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    err = child.stderr.read()
    if inp is not subprocess.DEVNULL:
        inp.close()
    if child.returncode != 0:
        sys.exit(f"{' '.join(argv)} in {cwd} failed with status {child.returncode}: {err.decode(errors='replace')}")
    return seconds, usage.ru_maxrss * 1024, child.returncode


def dd(source, target):
    return ["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fsync", "status=none"]


def dd_nosync(source, target):
    return ["dd", f"if={source}", f"of={target}", "bs=1M", "status=none"]


def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


def size_of(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in ("games.dat", "prev.dat")
               if os.path.exists(os.path.join(directory, n)))


def copy_archive(source, target):
    os.makedirs(target, exist_ok=True)
    for name in ("games.dat", "prev.dat"):
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))


class Runner:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.program = os.path.abspath(args.program or os.path.join(args.build_dir, "vekarchive"))
        self.gen = os.path.join(args.build_dir, "bench", "vekarchive-gen")
        self.rows = []

    def generate(self, name, games, previews, *extra):
        directory = os.path.join(self.work, name)
        os.makedirs(directory, exist_ok=True)
        subprocess.run([self.gen, "archive", directory, str(games), str(previews), *extra], check=True)
        return directory

    def run_program(self, directory, input_path, restore=None):
        if restore:
            copy_archive(restore, directory)
        os.sync()  # no dirty pages of the set-up left for the timed run to wait behind
        return timed([self.program], cwd=directory, stdin=input_path, limit_stack=True)

    def run_floor(self, commands):
        os.sync()
        return sum(timed(c)[0] for c in commands)

    def check(self, directory, input_path, expect_text=None, restore=None):
        """An untimed run whose screen is kept and looked at; it also warms the caches."""
        if restore:
            copy_archive(restore, directory)
        screen = os.path.join(self.work, "screen.txt")
        with open(screen, "wb") as out:
            timed([self.program], cwd=directory, stdin=input_path, stdout=out, limit_stack=True)
        if expect_text is not None:
            with open(screen, "rb") as f:
                if expect_text.encode("latin-1") not in f.read():
                    sys.exit(f"the run in {directory} did not show {expect_text!r}")

    def record(self, number, name, program, floor, floor_name, goal, rss, archive):
        p, f = statistics.median(program), statistics.median(floor)
        self.rows.append((number, name, p, f, floor_name, p / f, goal, rss, archive))
        print(f"  {number} {name}: program {p:.3f} s, {floor_name} {f:.3f} s, ratio {p / f:.2f} "
              f"(goal {goal}), peak {rss / 2**20:.0f} MiB for {archive / 2**20:.0f} MiB of archive",
              flush=True)

    # Scenario 1 (and 7): start and "0"; floor: dd of both files, conv=fsync.
    def load_and_save(self, number, name, source, repeat):
        directory = os.path.join(self.work, f"s{number}")
        copy_archive(source, directory)
        floor_dir = os.path.join(self.work, "floor")
        os.makedirs(floor_dir, exist_ok=True)
        input_path = os.path.join(self.work, "leave.txt")
        write(input_path, "0\n")
        self.check(directory, input_path)
        floor_cmds = [dd(os.path.join(directory, n), os.path.join(floor_dir, n)) for n in ("games.dat", "prev.dat")]
        program, floor, rss = [], [], 0
        for _ in range(repeat):
            t, m, _ = self.run_program(directory, input_path)
            program.append(t)
            rss = max(rss, m)
            floor.append(self.run_floor(floor_cmds))
        for n in ("games.dat", "prev.dat"):
            os.remove(os.path.join(floor_dir, n))
        self.record(number, name, program, floor, "dd both", "1.25", rss, size_of(directory))
        return program

    # Scenarios 2, 3 and 6: the same load and save plus one walk; compared with scenario 1.
    def against_scenario_1(self, number, name, source, text, expect, mutates, repeat):
        directory = os.path.join(self.work, f"s{number}")
        copy_archive(source, directory)
        base = os.path.join(self.work, "s1")
        input_path = os.path.join(self.work, f"input{number}.txt")
        write(input_path, text)
        leave = os.path.join(self.work, "leave.txt")
        restore = source if mutates else None
        self.check(directory, input_path, expect, restore)
        program, reference, rss = [], [], 0
        for _ in range(repeat):
            t, m, _ = self.run_program(directory, input_path, restore)
            program.append(t)
            rss = max(rss, m)
            reference.append(self.run_program(base, leave)[0])
        self.record(number, name, program, reference, "scenario 1", "1.10", rss, size_of(directory))

    # Scenario 4: an export that every game matches; compared with scenario 1 plus dd of the listing.
    def export(self, source, repeat):
        directory = os.path.join(self.work, "s4")
        copy_archive(source, directory)
        base = os.path.join(self.work, "s4base")
        copy_archive(source, base)
        input_path = os.path.join(self.work, "input4.txt")
        write(input_path, "3\n1\nLISTING.TXT\nMarzo\n0\n0\n")
        leave = os.path.join(self.work, "leave.txt")
        self.check(directory, input_path)
        listing = os.path.join(directory, "LISTING.TXT")
        lines = 0
        with open(listing, "rb") as f:
            lines = f.read().count(b"\r\n")
        games = os.path.getsize(os.path.join(source, "games.dat")) // GAME
        if lines != 6 * games:
            sys.exit(f"the listing holds {lines} lines, not {6 * games}")
        copy = os.path.join(self.work, "LISTING.copy")
        shutil.copyfile(listing, copy)
        floor_target = os.path.join(self.work, "LISTING.floor")
        program, reference, rss = [], [], 0
        for _ in range(repeat):
            t, m, _ = self.run_program(directory, input_path)
            program.append(t)
            rss = max(rss, m)
            s1 = self.run_program(base, leave)[0]
            reference.append(s1 + self.run_floor([dd_nosync(copy, floor_target)]))
        self.record(4, f"export of a month, {lines:,} lines", program, reference, "s1 + dd listing", "1.50", rss,
                    size_of(directory))

    # Scenario 5: a batch typed on standard input; floor: cat of the input plus dd of the saved files.
    def batch(self, source, count, repeat):
        directory = os.path.join(self.work, "s5")
        input_path = os.path.join(self.work, "input5.txt")
        subprocess.run([self.gen, "batch", input_path, str(count)], check=True)
        self.check(directory, input_path, None, source)
        expected = os.path.getsize(os.path.join(source, "games.dat")) + count * GAME
        if os.path.getsize(os.path.join(directory, "games.dat")) != expected:
            sys.exit("the batch did not add every game")
        saved = os.path.join(self.work, "s5saved")
        copy_archive(directory, saved)
        floor_dir = os.path.join(self.work, "floor5")
        os.makedirs(floor_dir, exist_ok=True)
        floor_cmds = [["sh", "-c", f"cat '{input_path}' > /dev/null"]] + [
            dd(os.path.join(saved, n), os.path.join(floor_dir, n)) for n in ("games.dat", "prev.dat")]
        program, floor, rss = [], [], 0
        for _ in range(repeat):
            t, m, _ = self.run_program(directory, input_path, source)
            program.append(t)
            rss = max(rss, m)
            floor.append(self.run_floor(floor_cmds))
        shutil.rmtree(floor_dir)
        self.record(5, f"batch of {count:,} typed games", program, floor, "cat + dd saved", "1.50", rss,
                    size_of(directory))


def check_room(work, need_bytes, what):
    free = shutil.disk_usage(work).free
    if free < need_bytes:
        sys.exit(f"{what} needs {need_bytes / 2**30:.1f} GiB free in {work}; there are {free / 2**30:.1f} GiB")
    with open("/proc/meminfo") as f:
        info = dict(line.split(":", 1) for line in f)
    available = int(info["MemAvailable"].split()[0]) * 1024
    return available


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) * 1024
    return f"{os.cpu_count()} CPUs ({model}), {mem / 2**30:.1f} GiB of memory"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-r", "--repeat", type=int, default=7, help="runs of each scenario (default 7)")
    parser.add_argument("--big", action="store_true", help="also scenario 7: 10,000,000 games")
    parser.add_argument("--big-repeat", type=int, default=3, help="runs of scenario 7 (default 3)")
    parser.add_argument("--only", help="comma-separated scenarios to run, e.g. 1,4 (1 runs whenever 2-4 or 6 do)")
    parser.add_argument("--games", type=int, default=1_000_000, help="games and previews of scenarios 1-6")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the binaries already built")
    parser.add_argument("--program", help="measure this executable instead of the one built")
    parser.add_argument("--tmp", default=tempfile.gettempdir(), help="where the archives are generated")
    parser.add_argument("--keep", action="store_true", help="keep the generated files")
    args = parser.parse_args()

    only = set(int(s) for s in args.only.split(",")) if args.only else {1, 2, 3, 4, 5, 6, 8}
    if args.big:
        only.add(7)
    n = args.games
    if not args.no_build:
        print(f"building {args.build_dir} (Release)", flush=True)
        build(args.build_dir)
    work = tempfile.mkdtemp(prefix="vekbench-", dir=args.tmp)
    # The 1M set, its copies per scenario, the grown archive of scenario 5 and the floor's copies.
    need = 12 * n * (GAME + PREV) + (10_000_000 * GAME * 3 if 7 in only else 0)
    available = check_room(work, need, "the suite")
    if 7 in only and available < 1.3 * 10_000_000 * GAME:
        sys.exit(f"scenario 7 needs {1.3 * 10_000_000 * GAME / 2**30:.1f} GiB of free memory")
    runner = Runner(args, work)
    try:
        print(f"generating archives in {work}", flush=True)
        base = runner.generate("base", n, n)
        r = args.repeat
        if only & {1, 2, 3, 4, 6}:
            runner.load_and_save(1, f"load and save, {n:,} + {n:,}", base, r)
        if 2 in only:
            runner.against_scenario_1(2, "search that misses", base, f"2\n1\n{MISSING}\n0\n0\n",
                                      "Il gioco non \x8a in archivio!!!", False, r)
        if 3 in only:
            runner.against_scenario_1(3, f"modification that misses, {2 * (n + 1):,} blank lines", base,
                                      f"4\n1\n{MISSING}\n0\n0\n", "Gioco non in archivio.", False, r)
        if 4 in only:
            month = runner.generate("month", n, n, "--month", "Marzo")
            runner.export(month, r)
        if 5 in only:
            runner.batch(base, n, r)
        if 6 in only:
            runner.against_scenario_1(6, "deletion of the last game", base,
                                      f"5\n1\nUltimo gioco #{n}\ns\n0\n0\n", "Il gioco \x8a stato trovato!", True, r)
        growth = []
        if 8 in only:
            for k in (n // 4, n // 2):
                source = runner.generate(f"n{k}", k, k)
                number = f"1@{k // 1000}k"
                times = runner.load_and_save(number, f"load and save, {k:,} + {k:,}", source, r)
                growth.append((k, statistics.median(times)))
                shutil.rmtree(source)
                shutil.rmtree(os.path.join(work, f"s{number}"))
        if 7 in only:
            shutil.rmtree(os.path.join(work, "month"), ignore_errors=True)
            print("generating 10,000,000 games", flush=True)
            big = runner.generate("big", 10_000_000, 0)
            runner.load_and_save(7, "load and save, 10,000,000 games", big, args.big_repeat)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"Machine: {machine()}")
    print()
    print("| # | scenario | program (median) | floor (median) | floor is | ratio | goal | peak RSS | archive | RSS / archive |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for row in runner.rows:
        if row is None:
            continue
        number, name, p, f, floor_name, ratio, goal, rss, archive = row
        print(f"| {number} | {name} | {p:.3f} s | {f:.3f} s | {floor_name} | {ratio:.2f} | <= {goal} | "
              f"{rss / 2**20:.0f} MiB | {archive / 2**20:.0f} MiB | {rss / archive:.3f} |")
    s1 = next((row for row in runner.rows if row and row[0] == 1), None)
    if growth and s1:
        print()
        print("Growth of scenario 1 (time per million records of each list, relative to N = 1,000,000):")
        for k, t in growth + [(n, s1[2])]:
            print(f"  N = {k:>9,}: {t:.3f} s, {t / k * 1e6:.3f} s per million, {t / k / (s1[2] / n):.2f}")


if __name__ == "__main__":
    main()
