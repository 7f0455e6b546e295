#!/usr/bin/env python3
"""vekarchive-csv on 1,000,000 games against dd of the same bytes: builds a Release binary in
build-bench/, generates the archive in a temporary directory, and times, alternating each run
with its floor, the export to a CSV file and the import of that CSV with --replace; prints the
medians and the ratios.

    python3 bench/csv_bench.py            # 1,000,000 games, seven runs of each
    python3 bench/csv_bench.py -n 250000 -r 3

The floor of the export is dd reading games.dat plus dd copying the CSV it writes: the bytes in
and the bytes out. The floor of the import is dd reading the CSV plus dd writing the new
games.dat with conv=fsync, since the import syncs the file it saves as the program's save does.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVEKARCHIVE_TESTS=OFF", "-DVEKARCHIVE_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "vekarchive-csv", "vekarchive-gen"], check=True,
                   stdout=subprocess.DEVNULL)


def timed(commands, cwd):
    """Runs the commands one after the other; returns the seconds they took together."""
    start = time.perf_counter()
    for argv in commands:
        result = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            sys.exit(f"{' '.join(argv)} failed with status {result.returncode}: {result.stderr.decode(errors='replace')}")
    return time.perf_counter() - start


def dd(source, target, sync=False):
    return ["dd", f"if={source}", f"of={target}", "bs=1M", "status=none"] + (["conv=fsync"] if sync else [])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", "--games", type=int, default=1_000_000)
    parser.add_argument("-r", "--runs", type=int, default=7)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    args = parser.parse_args()

    build(args.build_dir)
    csv = os.path.join(args.build_dir, "vekarchive-csv")
    gen = os.path.join(args.build_dir, "bench", "vekarchive-gen")
    work = tempfile.mkdtemp(prefix="vekarchive-csv-bench.", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        source = os.path.join(work, "source")
        target = os.path.join(work, "target")
        os.mkdir(source)
        os.mkdir(target)
        subprocess.run([gen, "archive", source, str(args.games), "0"], check=True, stdout=subprocess.DEVNULL)
        games = os.path.join(source, "games.dat")
        exported = os.path.join(source, "games.csv")
        export, export_floor, imports, import_floor = [], [], [], []
        # The exports first, then the imports: the writes that an import syncs would still slow
        # down the machine for an export run just after it.
        for _ in range(args.runs):
            export.append(timed([[csv, "export", "games", exported]], source))
            export_floor.append(timed([dd(games, "/dev/null"), dd(exported, os.path.join(work, "copy.csv"))], work))
        shutil.copyfile(exported, os.path.join(target, "games.csv"))
        for _ in range(args.runs):
            imports.append(timed([[csv, "import", "games", "games.csv", "--replace"]], target))
            import_floor.append(timed([dd("games.csv", "/dev/null"), dd(games, os.path.join(work, "copy.dat"), True)],
                                      target))
        with open(games, "rb") as a, open(os.path.join(target, "games.dat"), "rb") as b:
            if a.read() != b.read():
                sys.exit("the import did not give back the exported archive byte for byte")
        size_dat = os.path.getsize(games)
        size_csv = os.path.getsize(exported)
        print(f"{args.games:,} games: games.dat {size_dat / 1e6:.1f} MB, games.csv {size_csv / 1e6:.1f} MB; "
              f"medians of {args.runs} runs")
        print("| command | vekarchive-csv | floor | floor is | ratio (goal) |")
        print("|---|---|---|---|---|")
        for name, program, floor, what in (
                ("export games games.csv", export, export_floor, "`dd` of games.dat + `dd` of the CSV"),
                ("import games games.csv --replace", imports, import_floor,
                 "`dd` of the CSV + `dd conv=fsync` of games.dat")):
            p, f = statistics.median(program), statistics.median(floor)
            print(f"| `{name}` | {p:.3f} s | {f:.3f} s | {what} | {p / f:.2f} (1.50) |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
