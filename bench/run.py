#!/usr/bin/env python3
"""The benchmark suite: the sessions people have with the archive, each timed beside the floor
of the same work done by the plainest tools (cat, dd), in one run.

    python3 bench/run.py                  # sessions 1-6 and 9 on 1,000,000 games + 1,000,000
                                          # previews, 10 on 5,000 + 5,000, the growth of
                                          # session 2 (250k, 500k, 1M); on all cores, then on 2
    python3 bench/run.py --big --only 7   # session 2 on 10,000,000 games (2.48 GB)
    python3 bench/run.py --big            # all of them, in one table
    python3 bench/run.py --only 1,4 -r 9  # some sessions, nine runs each

It builds a Release binary, generates synthetic archives in a temporary directory and runs each
session several times, alternating the program with its floor, then prints the table of
medians, ratios and peak memory (Markdown, as bench/README.md shows it).

Every run of the program must end with status 0 and nothing on standard error, and leave the
archive files (and the listing) holding exactly the bytes that the session must leave, which
the suite works out by itself from the records; a run that does not stops the suite, so a broken
program cannot give a fast figure. The program runs with a stack of 1 MiB, so a walk that grew
the stack with the list would fail.

Before every timed run, of the program and of the floor alike, the files the run reads are put
back as they were, synced, dropped from the page cache and read again: each run starts with
them in the cache, read from the disk, whatever the run before left there (session 9 then
gives the program a fresh copy of them, dirty in the cache). Peak memory is the
child's ru_maxrss from wait4, against the larger of the archive sizes at start and at end.
"""

import argparse
import hashlib
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, Iterator, Optional

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARCHIVE = ("games.dat", "prev.dat")
SLOT, CAPACITY = 62, 60
GAME, PREV = 4 * SLOT, 3 * SLOT
MISSING = "Titolo #inesistente"  # no generated title holds a '#', so this misses everything
MEMORY_GOAL = 1.15  # peak RSS against the archive's size, in every session
CHUNK = 8 << 20
BIG_GAMES = 10_000_000
SMALL = 5_000  # the records of each file in the session on an archive of the usual size
SMALL_REPEAT = 41  # its runs take milliseconds, so more of them


class BenchError(Exception):
    pass


# --- records, laid out as the program lays them, so that the suite checks its files itself ---

def slot(text: bytes) -> bytes:
    text = text[:CAPACITY]
    return bytes([len(text)]) + text + bytes(SLOT - 1 - len(text))


def game_record(month: bytes, year: bytes, score: bytes, title: bytes) -> bytes:
    return slot(month) + slot(year) + slot(score) + slot(title)


def prev_record(month: bytes, year: bytes, title: bytes) -> bytes:
    return slot(month) + slot(year) + slot(title)


def slot_text(record: bytes, index: int) -> bytes:
    at = index * SLOT
    return record[at + 1:at + 1 + min(record[at], CAPACITY)]


def batch_records(path: str) -> Iterator[bytes]:
    """The records that the typed batch in `path` appends, in blocks; never all in memory,
    since the suite's own memory would show in the peak of the children it forks."""
    with open(path, "rb") as f:
        head = [f.readline().rstrip(b"\n") for _ in range(5)]
        month, year, count = head[2], head[3], int(head[4])
        block = []
        for _ in range(count):
            title = f.readline().rstrip(b"\n")
            score = f.readline().rstrip(b"\n")
            block.append(game_record(month, year, score, title))
            if len(block) == 4096:
                yield b"".join(block)
                block = []
        yield b"".join(block)


def listing_lines(games_path: str, month: bytes) -> Iterator[bytes]:
    """The monthly listing of the games of `month` in the file, in blocks of CR LF lines."""
    with open(games_path, "rb") as f:
        while data := f.read(GAME * 4096):
            out = []
            for at in range(0, len(data) - GAME + 1, GAME):
                record = data[at:at + GAME]
                if slot_text(record, 0) != month:
                    continue
                out += [b"", slot_text(record, 0), slot_text(record, 1), slot_text(record, 3),
                        slot_text(record, 2), b""]
            if out:
                yield b"\r\n".join(out) + b"\r\n"


# --- files ---

def digest_of(path: str, limit: Optional[int] = None) -> "hashlib._Hash":
    h = hashlib.sha1()
    left = os.path.getsize(path) if limit is None else limit
    with open(path, "rb") as f:
        while left > 0:
            data = f.read(min(CHUNK, left))
            if not data:
                raise BenchError(f"{path} ended early")
            h.update(data)
            left -= len(data)
    return h


def file_digest(path: str) -> str:
    return digest_of(path).hexdigest()


def identity(path: str):
    info = os.stat(path)
    return info.st_ino, info.st_mtime_ns


def recache(paths) -> None:
    """Drops the files' pages from the cache and reads them back, so that every run finds them
    cached the same way (read from the disk) whatever the run before did to them."""
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            while os.read(fd, CHUNK):
                pass
        finally:
            os.close(fd)


def count_in_file(path: str, needle: bytes) -> int:
    count, carry = 0, b""
    with open(path, "rb") as f:
        while data := f.read(CHUNK):
            data = carry + data
            count += data.count(needle)
            # a needle cut by the chunk's end is found with the next chunk; the carry is too
            # short to hold a whole one, so none is counted twice
            carry = data[-(len(needle) - 1):] if len(needle) > 1 else b""
    return count


def write_text(path: str, text: str) -> None:
    with open(path, "wb") as f:
        f.write(text.encode("latin-1"))


# --- running ---

STACK_LIMIT = 1 << 20


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (STACK_LIMIT, STACK_LIMIT))


def run_command(argv, cwd=None, stdin=None, stdout=None, limit_stack=False):
    """Runs one command to its end; returns (seconds, peak RSS in bytes). A status other than 0,
    or anything on standard error, stops the suite: a failed run has no time worth showing."""
    with open(stdin or os.devnull, "rb") as inp, open(stdout or os.devnull, "wb") as out, \
            tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=cwd, stdin=inp, stdout=out, stderr=err,
                                 preexec_fn=small_stack if limit_stack else None)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        message = err.read().decode("latin-1")
    where = f" in {cwd}" if cwd else ""
    if child.returncode != 0:
        raise BenchError(f"{' '.join(argv)}{where} ended with status {child.returncode}: {message}")
    if message:
        raise BenchError(f"{' '.join(argv)}{where} wrote on standard error: {message}")
    return seconds, usage.ru_maxrss * 1024


def cat(*paths):
    return ["cat", *paths]


def dd(source, target, sync=True):
    return ["dd", f"if={source}", f"of={target}", "bs=1M", *(["conv=fsync"] if sync else []),
            "status=none"]


@dataclass
class Change:
    """What a session does to one archive file: it keeps the first `keep` bytes (None: all) and
    appends the bytes that `tail()` yields."""
    keep: Optional[int] = None
    tail: Callable[[], Iterator[bytes]] = lambda: iter(())


@dataclass
class Session:
    number: str
    name: str
    directory: str  # the archive the session starts from; the program runs there
    input_path: str
    screen: list  # (text, least count) that the screen must show
    goal: float
    floor_name: str
    changes: dict = field(default_factory=dict)  # archive name -> Change
    writes: bool = False  # the floor writes the files the session ends with (dd, conv=fsync)
    reads_input: bool = False  # the floor reads the input too (cat)
    listing: Optional[str] = None  # the name of the listing the session writes
    listing_month: bytes = b""
    # The program finds the archive files just copied and not yet written back (dirty in the
    # cache), as after a copy was restored; the floor is the same run with the files clean.
    dirty: bool = False


@dataclass
class FileState:
    start_size: int
    keep: int
    removed: bytes  # what the session takes from the end, to put back after a run
    end_size: int
    end_digest: str
    changed: bool


@dataclass
class Row:
    cores: str
    number: str
    name: str
    program: float
    floor: float
    floor_name: str
    goal: float
    ratios: list
    rss: int
    archive: int
    rewritten: str
    memory: str = "warm"
    probe: float = 0.0
    probe_ratios: list = field(default_factory=list)
    cached: float = 1.0  # the least share of the archive files' pages cached after a run

    @property
    def ratio(self):
        return self.program / self.floor


class Runner:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.program = os.path.abspath(args.program or os.path.join(args.build_dir, "vekarchive"))
        self.gen = os.path.join(args.build_dir, "bench", "vekarchive-gen")
        self.probe = os.path.join(args.build_dir, "bench", "vekarchive-probe")
        self.rows = []
        self.cores = "all"
        self.prefix = []  # taskset, for the runs on two cores
        self.memory = "warm"
        self.cold_wait = 0.0  # seconds of rest before each timed run, in the cold setting
        for tool in (self.program, self.gen, self.probe):
            if not os.access(tool, os.X_OK):
                raise BenchError(f"{tool} is not there to run; build it, or leave out --no-build")

    def generate(self, name, games, previews, *extra):
        directory = os.path.join(self.work, name)
        os.makedirs(directory, exist_ok=True)
        run_command([self.gen, "archive", directory, str(games), str(previews), *extra])
        return directory

    def copy(self, source, name):
        directory = os.path.join(self.work, name)
        os.makedirs(directory, exist_ok=True)
        for n in ARCHIVE:
            shutil.copyfile(os.path.join(source, n), os.path.join(directory, n))
        return directory

    def states(self, session):
        states = {}
        for name in ARCHIVE:
            path = os.path.join(session.directory, name)
            size = os.path.getsize(path)
            change = session.changes.get(name, Change())
            keep = size if change.keep is None else change.keep
            h = digest_of(path, keep)
            added = 0
            for block in change.tail():
                h.update(block)
                added += len(block)
            with open(path, "rb") as f:
                f.seek(keep)
                removed = f.read()
            states[name] = FileState(size, keep, removed, keep + added, h.hexdigest(),
                                     name in session.changes)
        return states

    def check_files(self, session, states, listing_digest, when):
        for name, state in states.items():
            path = os.path.join(session.directory, name)
            size = os.path.getsize(path)
            if size != state.end_size:
                raise BenchError(f"{when}: {name} holds {size:,} bytes, not {state.end_size:,}")
            if file_digest(path) != state.end_digest:
                raise BenchError(f"{when}: {name} does not hold the records the session leaves")
        if session.listing:
            if file_digest(os.path.join(session.directory, session.listing)) != listing_digest:
                raise BenchError(f"{when}: the listing {session.listing} is not what it should be")

    def cached_share(self, paths):
        """The least share of the files' pages that the page cache holds (mincore)."""
        least = 1.0
        for path in paths:
            done = subprocess.run([self.probe, "cached", path], stdout=subprocess.PIPE, check=True)
            least = min(least, float(done.stdout))
        return least

    def put_back(self, session, states):
        for name, state in states.items():
            if not state.changed:
                continue
            path = os.path.join(session.directory, name)
            with open(path, "r+b") as f:
                f.truncate(state.keep)
                f.seek(state.keep)
                f.write(state.removed)
            if os.path.getsize(path) != state.start_size:
                raise BenchError(f"{name} could not be put back as it was")

    def measure(self, session, repeat):
        d = session.directory
        start_files = [os.path.join(d, n) for n in ARCHIVE]
        states = self.states(session)
        listing_digest = None
        floor_dir = os.path.join(d, "floor")
        os.makedirs(floor_dir)
        floor_listing = None
        if session.listing:
            floor_listing = os.path.join(floor_dir, "listing.expected")
            h = hashlib.sha1()
            with open(floor_listing, "wb") as f:
                for block in listing_lines(os.path.join(d, "games.dat"), session.listing_month):
                    h.update(block)
                    f.write(block)
            listing_digest = h.hexdigest()

        # An untimed run whose screen is looked at; it also shows what the timed runs must leave.
        screen = os.path.join(self.work, "screen.txt")
        run_command([self.program], cwd=d, stdin=session.input_path, stdout=screen, limit_stack=True)
        for text, least in [("WELCOME TO VEK ARCHIVE", 1)] + session.screen:
            found = count_in_file(screen, text.encode("latin-1"))
            if found < least:
                raise BenchError(f"session {session.number}: the screen shows {text!r} {found:,} "
                                 f"times, not at least {least:,}")
        os.remove(screen)
        self.check_files(session, states, listing_digest, f"session {session.number}")

        floor = []
        if session.reads_input:
            floor.append(cat(session.input_path))
        floor.append(cat(*start_files))
        written = []
        if session.writes:
            # the floor writes what the session leaves, copied from the run just checked
            for n in ARCHIVE:
                source = os.path.join(floor_dir, "end." + n)
                shutil.copyfile(os.path.join(d, n), source)
                written.append(source)
                floor.append(dd(source, os.path.join(floor_dir, n)))
        if floor_listing:
            # the export does not sync its listing, so neither does the floor
            floor.append(dd(floor_listing, os.path.join(floor_dir, "listing"), sync=False))
        self.put_back(session, states)
        cached = start_files + written + ([session.input_path] if session.reads_input else []) + \
            ([floor_listing] if floor_listing else [])

        def prepare():
            os.sync()
            recache(cached)

        clean_copies = {}
        if session.dirty:
            for n in ARCHIVE:
                clean_copies[n] = os.path.join(floor_dir, "clean." + n)
                shutil.copyfile(os.path.join(d, n), clean_copies[n])
            floor = [[self.program]]

        def prepare_program():
            prepare()
            for n, source in clean_copies.items():
                # a new copy put in place by rename, with its pages not yet written back
                fresh = os.path.join(d, n + ".copy")
                shutil.copyfile(source, fresh)
                os.replace(fresh, os.path.join(d, n))

        # The floor's commands start as the program does (a fork that limits the stack, then the
        # exec), so that a session of a few milliseconds compares the work and not the start.
        def run_floor(command):
            if session.dirty:
                return run_command(self.prefix + command, cwd=d, stdin=session.input_path, limit_stack=True)
            return run_command(self.prefix + command, limit_stack=True)

        prepare()
        for command in floor:  # untimed, so that the floor too finds its targets in place
            run_floor(command)

        # The probe reads the files the session starts from into fresh memory, on the run's cores.
        probe_command = self.prefix + [self.probe, "read", *start_files]

        def rest():
            # In the cold setting the memory that the runs before freed lies unused long enough
            # for the machine to hand it back to the host, as at a start after a pause.
            if self.cold_wait:
                time.sleep(self.cold_wait)

        program, floor_times, probe_times, rss, rewritten, resident = [], [], [], 0, {}, 1.0
        for i in range(repeat):
            prepare_program()
            rest()
            before = {n: identity(os.path.join(d, n)) for n in ARCHIVE}
            seconds, peak = run_command(self.prefix + [self.program], cwd=d, stdin=session.input_path,
                                        limit_stack=True)
            program.append(seconds)
            rss = max(rss, peak)
            resident = min(resident, self.cached_share(start_files))
            for n in ARCHIVE:
                if identity(os.path.join(d, n)) != before[n]:
                    rewritten[n] = rewritten.get(n, 0) + 1
            self.check_files(session, states, listing_digest, f"session {session.number}, run {i + 1}")
            self.put_back(session, states)
            prepare()
            rest()
            floor_times.append(sum(run_floor(command)[0] for command in floor))
            prepare()
            rest()
            probe_times.append(run_command(probe_command, limit_stack=True)[0])

        archive = max(sum(s.start_size for s in states.values()), sum(s.end_size for s in states.values()))
        names = [n if count == repeat else f"{n} ({count} of {repeat} runs)" for n, count in rewritten.items()]
        row = Row(self.cores, session.number, session.name, statistics.median(program), statistics.median(floor_times),
                  session.floor_name, session.goal, [p / f for p, f in zip(program, floor_times)], rss, archive,
                  ", ".join(names) or "none", self.memory, statistics.median(probe_times),
                  [p / q for p, q in zip(program, probe_times)], resident)
        self.rows.append(row)
        print(f"  {row.number} ({self.cores} cores, {self.memory}): program {row.program:.3f} s, floor {row.floor:.3f} s, "
              f"ratio {row.ratio:.2f} (goal {row.goal:g}), probe {row.probe:.3f} s ({row.program / row.probe:.2f}), "
              f"peak {rss / 1e6:.0f} MB for {archive / 1e6:.0f} MB of archive, rewritten: {row.rewritten}, "
              f"cached after: {resident:.2f}", flush=True)
        return row


# --- the sessions ---

NEW_GAME = (b"Marzo", b"1990", b"85%", b"Nuovo gioco")
NEW_PREVIEW = (b"Marzo", b"1990", b"Nuova preview")
ADD_ONE = "1\n1\nMarzo\n1990\n1\nNuovo gioco\n85%\n2\nMarzo\n1990\n1\nNuova preview\n0\n0\n"


def add_one_session(runner, number, name, directory, goal=1.25):
    input_path = os.path.join(runner.work, "add-one.txt")
    write_text(input_path, ADD_ONE)
    return Session(number, name, directory, input_path, [("Inserire il nome della preview n\xF8 1: ", 1)],
                   goal, "`cat` of both files + `dd bs=1M conv=fsync` of both",
                   changes={"games.dat": Change(tail=lambda: iter([game_record(*NEW_GAME)])),
                            "prev.dat": Change(tail=lambda: iter([prev_record(*NEW_PREVIEW)]))},
                   writes=True)


def done_with(args, *paths):
    if not args.keep:
        for path in paths:
            shutil.rmtree(path, ignore_errors=True)


def run_sessions(runner, only, n, r):
    args, work = runner.args, runner.work
    base = None
    if only & {1, 2, 3, 5, 6, 9}:
        print(f"generating {n:,} games and {n:,} previews", flush=True)
        base = runner.generate("base", n, n)

    if 1 in only:
        d = runner.copy(base, "s1")
        input_path = os.path.join(work, "s1.txt")
        write_text(input_path, f"2\n1\n{MISSING}\n0\n0\n")
        runner.measure(Session("1", "start, a search that misses, `0`", d, input_path,
                               [("Il gioco non \x8A in archivio!!!", 1)], 2.0, "`cat` of both files"), r)
        done_with(args, d)

    if 9 in only:
        d = runner.copy(base, "s9")
        input_path = os.path.join(work, "s9.txt")
        write_text(input_path, f"2\n1\n{MISSING}\n0\n0\n")
        runner.measure(Session("9", "session 1 right after a copy of the archive was restored (its pages dirty)",
                               d, input_path, [("Il gioco non \x8A in archivio!!!", 1)], 2.0,
                               "the program's session 1 with the same files clean in the cache", dirty=True), r)
        done_with(args, d)

    if 10 in only:
        print(f"generating {SMALL:,} games and {SMALL:,} previews", flush=True)
        d = runner.generate("s10", SMALL, SMALL)
        input_path = os.path.join(work, "s10.txt")
        write_text(input_path, f"2\n1\n{MISSING}\n0\n0\n")
        runner.measure(Session("10", f"session 1 on {SMALL:,} games and {SMALL:,} previews", d, input_path,
                               [("Il gioco non \x8A in archivio!!!", 1)], 1.2, "`cat` of both files"),
                       max(r, SMALL_REPEAT))
        done_with(args, d)

    if 2 in only:
        d = runner.copy(base, "s2")
        runner.measure(add_one_session(runner, "2", "start, add one game and one preview, `0`", d), r)
        done_with(args, d)

    if 3 in only:
        d = runner.copy(base, "s3")
        input_path = os.path.join(work, "s3.txt")
        write_text(input_path, f"4\n1\n{MISSING}\n0\n0\n")
        blank = 2 * (n + 1)
        runner.measure(Session("3", f"start, a game modification that misses ({blank:,} blank lines), `0`", d,
                               input_path, [("Gioco non in archivio.", 1), ("\r\n", blank)], 2.0,
                               "as 1: `cat` of both files"), r)
        done_with(args, d)

    if 4 in only:
        print(f"generating {n:,} games and {n:,} previews of one month", flush=True)
        d = runner.generate("s4", n, n, "--month", "Marzo")
        input_path = os.path.join(work, "s4.txt")
        write_text(input_path, "3\n1\nMARZO.TXT\nMarzo\n0\n0\n")
        runner.measure(Session("4", f"export of a month that every game has ({6 * n:,} lines)", d, input_path,
                               [("#  MENU PER LA STAMPA  #", 1)], 1.5,
                               "`cat` of both files + `dd bs=1M` of the listing",
                               listing="MARZO.TXT", listing_month=b"Marzo"), r)
        done_with(args, d)

    if 5 in only:
        d = runner.copy(base, "s5")
        input_path = os.path.join(work, "s5.txt")
        run_command([runner.gen, "batch", input_path, str(n)])
        runner.measure(Session("5", f"a batch of {n:,} typed games", d, input_path,
                               [("Inserire il nome del gioco: ", n)], 1.25,
                               "`cat` of the input + the floor of 2 (on the files it ends with)",
                               changes={"games.dat": Change(tail=lambda: batch_records(input_path))},
                               writes=True, reads_input=True), r)
        done_with(args, d)

    if 6 in only:
        d = runner.copy(base, "s6")
        input_path = os.path.join(work, "s6.txt")
        write_text(input_path, f"5\n1\nUltimo gioco #{n}\ns\n0\n0\n")
        runner.measure(Session("6", "deletion of the last game", d, input_path,
                               [("Il gioco \x8A stato trovato!", 1)], 1.25, "as 2",
                               changes={"games.dat": Change(keep=(n - 1) * GAME)}, writes=True), r)
        done_with(args, d)

    if base:
        done_with(args, base)

    growth = []
    if 8 in only:
        for k in (n // 4, n // 2):
            print(f"generating {k:,} games and {k:,} previews", flush=True)
            d = runner.generate(f"n{k}", k, k)
            growth.append((k, runner.measure(add_one_session(runner, f"2@{k // 1000}k", f"2 on {k:,} + {k:,}", d),
                                             r)))
            done_with(args, d)
        whole = next((row for row in runner.rows
                      if row.number == "2" and row.cores == runner.cores and row.memory == runner.memory), None)
        if whole:
            growth.append((n, whole))

    if 7 in only:
        print(f"generating {BIG_GAMES:,} games", flush=True)
        d = runner.generate("s7", BIG_GAMES, 0)
        runner.measure(add_one_session(runner, "7", f"session 2 on {BIG_GAMES:,} games "
                                       f"({BIG_GAMES * GAME / 1e9:.2f} GB)", d), args.big_repeat)
        done_with(args, d)
    return growth


# --- the report ---

def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) * 1024
    return f"{os.cpu_count()} CPUs ({model}), {mem / 2**30:.1f} GiB of memory, Linux {os.uname().release}"


def file_system(path):
    best, found = "", "unknown"
    with open("/proc/mounts") as f:
        for line in f:
            device, point, kind, options = line.split()[:4]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, found = point, f"{kind} on {device} ({options})"
    return found


def load():
    return "{:.1f} {:.1f} {:.1f}".format(*os.getloadavg())


def report(rows, growth, repeat, big_repeat, work, load_at_start):
    print()
    print(f"- Machine: {machine()}")
    print(f"- Files: {file_system(work)}")
    print(f"- Load average (1, 5, 15 min): {load_at_start} at the start, {load()} at the end")
    counts = [f"{repeat} runs"] if any(r.number != "7" for r in rows) else []
    if any(r.number == "7" for r in rows):
        counts.append(f"{big_repeat} for session 7" if counts else f"{big_repeat} runs")
    print(f"- Medians of {', '.join(counts)}; session 10 of at least {SMALL_REPEAT}")
    for cores, memory in dict.fromkeys((row.cores, row.memory) for row in rows):
        table(cores, memory, [row for row in rows if row.cores == cores and row.memory == memory])
    for cores, memory, rows_of_growth in growth:
        growth_table(cores, memory, rows_of_growth)


def setting(cores, memory):
    where = "all the machine's cores" if cores == "all" else f"{cores} cores (taskset)"
    return f"{where}, {memory} memory" + (" (left unused before each run)" if memory == "cold" else "")


def table(cores, memory, rows):
    print()
    print(f"On {setting(cores, memory)}:")
    print()
    print("| # | session | program | floor | floor is | ratio | goal | met | ratios of the runs "
          "| probe | to probe | peak RSS / archive | within 1.15 | files rewritten | cached after |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        if "@" in row.number:
            continue
        memory = row.rss / row.archive
        print(f"| {row.number} | {row.name} | {row.program:.3f} s | {row.floor:.3f} s | {row.floor_name} | "
              f"{row.ratio:.2f} | {row.goal:g} | {'yes' if row.ratio <= row.goal else 'no'} | "
              f"{min(row.ratios):.2f}-{max(row.ratios):.2f} | {row.probe:.3f} s | {row.program / row.probe:.2f} | "
              f"{memory:.3f} | {'yes' if memory <= MEMORY_GOAL else 'no'} | {row.rewritten} | "
              f"{row.cached:.2f} |")


def growth_table(cores, memory, growth):
    if growth:
        print()
        where = ("" if cores == "all" else f", on {cores} cores") + ("" if memory == "warm" else f", {memory} memory")
        print(f"Growth of session 2 (N games + N previews{where}):")
        print()
        print("| N | program | floor | ratio | program per million of N | against N = "
              f"{growth[-1][0]:,} |")
        print("|---|---|---|---|---|---|")
        last_k, last = growth[-1]
        per_last = last.program / last_k
        for k, row in growth:
            print(f"| {k:,} | {row.program:.3f} s | {row.floor:.3f} s | {row.ratio:.2f} | "
                  f"{row.program / k * 1e6:.3f} s | {row.program / k / per_last:.2f} |")


def build(build_dir):
    for command in (["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DVEKARCHIVE_TESTS=OFF", "-DVEKARCHIVE_BENCH=ON"],
                    ["cmake", "--build", build_dir, "--target", "vekarchive", "vekarchive-gen",
                     "vekarchive-probe"]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise BenchError(f"{' '.join(command)} failed:\n{done.stdout.decode(errors='replace')}")


def check_room(work, only, n):
    # The largest session holds its start, the save's new file, the floor's copy of the end and
    # the floor's targets at once, beside the 1M base set.
    need = 0
    if only & {1, 2, 3, 4, 5, 6, 8, 9, 10}:
        need = 8 * n * (GAME + PREV)
    if 7 in only:
        need = max(need, 4 * BIG_GAMES * GAME + 2**30)
    free = shutil.disk_usage(work).free
    if free < need:
        raise BenchError(f"the suite needs {need / 2**30:.1f} GiB free in {work}; there are {free / 2**30:.1f} GiB")
    if 7 in only:
        with open("/proc/meminfo") as f:
            info = dict(line.split(":", 1) for line in f)
        available = int(info["MemAvailable"].split()[0]) * 1024
        # the nodes, and the start and the floor's copy of the end in the cache
        wanted = 3.2 * BIG_GAMES * GAME
        if available < wanted:
            raise BenchError(f"session 7 needs {wanted / 2**30:.1f} GiB of free memory; "
                             f"there are {available / 2**30:.1f} GiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-r", "--repeat", type=int, default=7, help="runs of each session (default 7)")
    parser.add_argument("--big", action="store_true", help=f"also session 7: {BIG_GAMES:,} games")
    parser.add_argument("--big-repeat", type=int, default=3, help="runs of session 7 (default 3)")
    parser.add_argument("--only", help="comma-separated sessions to run, e.g. 1,4; 8 is the growth of 2 "
                        "(default: all but 7, and 7 with --big)")
    parser.add_argument("--games", type=int, default=1_000_000, help="games and previews of sessions 1-6")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the binaries already built")
    parser.add_argument("--program", help="measure this executable instead of the one built")
    parser.add_argument("--tmp", default=tempfile.gettempdir(), help="where the archives are generated")
    parser.add_argument("--keep", action="store_true", help="keep the generated files")
    parser.add_argument("--cores", choices=["all", "2", "both"], default="both",
                        help="run the sessions on all cores, on two (taskset -c 0,1) or both (default)")
    parser.add_argument("--memory", choices=["warm", "cold", "both"], default="warm",
                        help="warm: each run right after the one before (default); cold: the memory left "
                        "unused for --cold-wait seconds before each run, past the machine's delay before "
                        "it hands free memory back to the host; both")
    parser.add_argument("--cold-wait", type=float, default=6.0,
                        help="seconds of rest before each run in the cold setting (default 6)")
    args = parser.parse_args()

    try:
        only = set(int(s) for s in args.only.split(",")) if args.only else {1, 2, 3, 4, 5, 6, 8, 9, 10}
    except ValueError:
        parser.error(f"--only takes numbers from 1 to 10, not {args.only!r}")
    if not only <= set(range(1, 11)):
        parser.error(f"--only takes numbers from 1 to 10, not {args.only!r}")
    if args.big:
        only.add(7)
    if args.repeat < 1 or args.big_repeat < 1 or args.games < 4:
        parser.error("-r and --big-repeat take at least 1 run, --games at least 4")
    if args.repeat < 5:
        print("note: medians of fewer than 5 runs are too unsteady for the table", file=sys.stderr)

    load_at_start = load()
    work = None
    try:
        if not args.no_build:
            print(f"building {args.build_dir} (Release)", flush=True)
            build(args.build_dir)
        work = tempfile.mkdtemp(prefix="vekbench-", dir=args.tmp)
        check_room(work, only, args.games)
        runner = Runner(args, work)
        print(f"working in {work}", flush=True)
        growth = []
        for memory in (["warm"] if args.memory != "cold" else []) + (["cold"] if args.memory != "warm" else []):
            runner.memory = memory
            runner.cold_wait = args.cold_wait if memory == "cold" else 0.0
            for cores in (["all"] if args.cores != "2" else []) + (["2"] if args.cores != "all" else []):
                runner.cores = cores
                runner.prefix = [] if cores == "all" else ["taskset", "-c", "0,1"]
                growth.append((cores, memory, run_sessions(runner, only, args.games, args.repeat)))
    except BenchError as error:
        sys.exit(f"bench: {error}")
    except KeyboardInterrupt:
        sys.exit("bench: interrupted")
    finally:
        if work and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        elif work:
            print(f"the generated files are kept in {work}", file=sys.stderr)
    report(runner.rows, growth, args.repeat, args.big_repeat, work, load_at_start)


if __name__ == "__main__":
    main()
