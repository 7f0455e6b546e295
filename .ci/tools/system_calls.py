#!/usr/bin/env python3
"""Fails on a call to the system made outside src/platform, and on a POSIX header or type there.

Every folder of src/ but src/platform/ reaches the system through the platform layer, where
each call has its failure as a Result and, where a test needs it, a fault switch. This reads
every C++ file of those folders, without its comments and its string and character literals,
and reports each call of a POSIX or Linux system interface: a name of the list below called as
`::name(` or as a bare `name(` (not a member, not qualified by a namespace of ours), the
C library's own file calls as `std::name(`, and any use of std::filesystem.

The list holds the interfaces that reach the kernel: files, descriptors, directories,
processes, signals, terminals, memory, sockets, users and time. The C library's computations
(iconv, strerror, snprintf, backtrace) are not calls to the system and are not listed.

Nor does any file above src/platform include a POSIX header (sys/*.h, unistd.h, fcntl.h,
termios.h...) or name a POSIX type, flag or field (struct stat, uid_t, off_t, O_RDONLY, S_ISREG,
st_mode, pollfd, SIGCHLD...): the platform layer's headers speak in types of their own, so that
the code above them compiles wherever the layer has a half for the system.

src/platform/ itself has a half for each system: src/platform/posix/ includes no Windows header
(windows.h, the CRT's io.h, ...) and src/platform/windows/ no POSIX one, while the units directly
in src/platform/ are the same for both and include neither, nor call the system at all. Above
src/platform no Windows header is included and no Windows type, handle or call (HANDLE, DWORD,
CreateFileW...) is named either.

tests/, fuzz/ and bench/ are not read: they are the rig around the program, which makes real
files, pipes and processes on its own, so that a fault of the platform layer cannot hide from
the tests by setting up their fixtures.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKED = "src"
EXEMPT = os.path.join("src", "platform")
POSIX_HALF = os.path.join(EXEMPT, "posix")
WINDOWS_HALF = os.path.join(EXEMPT, "windows")

CALLS = """
    open openat open64 creat close close_range read pread pread64 readv preadv write pwrite
    pwrite64 writev pwritev lseek lseek64 dup dup2 dup3 fcntl ioctl pipe pipe2 mkfifo mknod
    fsync fdatasync sync syncfs sync_file_range ftruncate truncate fallocate posix_fallocate
    posix_fadvise readahead sendfile splice tee copy_file_range memfd_create
    stat lstat fstat fstatat statx statfs fstatvfs statvfs access faccessat chmod fchmod
    fchmodat chown fchown lchown fchownat umask utime utimes futimens utimensat
    rename renameat renameat2 link linkat symlink symlinkat readlink readlinkat unlink unlinkat
    mkdir mkdirat rmdir chdir fchdir getcwd realpath chroot mkstemp mkostemp mkstemps mkdtemp
    tmpfile opendir fdopendir readdir readdir_r closedir rewinddir scandir nftw
    flock lockf fopen fdopen freopen fclose popen pclose remove
    fork vfork clone execv execve execvp execvpe execl execlp execle fexecve posix_spawn
    posix_spawnp wait waitpid waitid wait3 wait4 _exit _Exit exit system daemon
    kill killpg raise sigaction signal sigprocmask pthread_sigmask sigsuspend sigwait
    sigwaitinfo sigtimedwait signalfd sigemptyset sigfillset sigaddset sigdelset sigismember
    alarm pause setitimer
    setsid setpgid getpgid getpgrp getsid tcgetpgrp tcsetpgrp getpid getppid
    getuid geteuid getgid getegid setuid seteuid setgid setegid getgroups setgroups
    getrlimit setrlimit prlimit getrusage nice setpriority
    tcgetattr tcsetattr cfmakeraw cfsetispeed cfsetospeed tcdrain tcflush tcflow isatty
    ttyname ttyname_r ctermid posix_openpt grantpt unlockpt ptsname ptsname_r openpty forkpty
    poll ppoll select pselect epoll_create epoll_create1 epoll_ctl epoll_wait eventfd
    timerfd_create inotify_init inotify_init1 inotify_add_watch
    mmap munmap mprotect madvise mlock munlock msync mremap brk sbrk
    socket socketpair bind listen accept accept4 connect send recv sendto recvfrom sendmsg
    recvmsg shutdown getsockopt setsockopt
    clock_gettime gettimeofday nanosleep usleep sleep time localtime_r gmtime_r
    getenv setenv unsetenv putenv secure_getenv syscall prctl
""".split()

# The C library's file and process calls under std::, and the standard file system library.
STD_CALLS = ["fopen", "freopen", "remove", "rename", "tmpfile", "system", "getenv", "exit",
             "quick_exit", "_Exit", "raise", "signal", "time"]

CALL = re.compile(r"(?:(?<![\w:])::|(?<![\w.>:~]))\b(" + "|".join(map(re.escape, CALLS)) +
                  r")\s*\(")
STD_CALL = re.compile(r"\bstd\s*::\s*(" + "|".join(map(re.escape, STD_CALLS)) + r")\s*\(")
FILESYSTEM = re.compile(r"\bstd\s*::\s*filesystem\b|#\s*include\s*<filesystem>")
# Just before a name that is being declared rather than called: its type.
DECLARED = re.compile(r"(?:\b(?:Result|void|int|bool|auto|char|long)|[&*>])\s*$")
# A function that the program declares itself (archive/archive_file's `bind`): a bare call of
# one of these names is the program's own, and only `::name(` is the system's.
OWN_FUNCTION = re.compile(r"^[ \t]*(?:[\w:<>]+[ \t&*]+)+(\w+)\(", re.M)

# The headers of POSIX and of Linux that the C++ standard library does not have.
POSIX_HEADER = re.compile(
    r"#\s*include\s*<((?:sys|linux|asm|netinet|arpa|net)/[\w/.]+|"
    r"(?:unistd|fcntl|poll|signal|termios|dirent|pwd|grp|dlfcn|pthread|sched|spawn|langinfo|"
    r"libgen|fnmatch|glob|ftw|syslog|utime|utmpx|aio|mqueue|semaphore|strings|getopt|err|"
    r"mntent|pty|wordexp|nl_types|ulimit)\.h)>")
POSIX_TYPES = """
    uid_t gid_t pid_t id_t mode_t off_t off64_t dev_t ino_t ino64_t nlink_t ssize_t blksize_t
    blkcnt_t useconds_t suseconds_t clockid_t timer_t key_t sigset_t siginfo_t pthread_t
    termios tcflag_t cc_t speed_t winsize pollfd nfds_t dirent DIR passwd rlimit rusage statx
    statfs statvfs stat64 Dl_info iovec utsname
""".split()
POSIX_NAME = re.compile(
    r"\bstruct\s+stat\b|\b(?:" + "|".join(POSIX_TYPES) + r")\b|"
    r"\bO_(?:RDONLY|WRONLY|RDWR|CREAT|EXCL|TRUNC|APPEND|NOFOLLOW|NONBLOCK|NOCTTY|DIRECTORY|"
    r"CLOEXEC|PATH|TMPFILE|SYNC|DSYNC|NOATIME)\b|"
    r"\bS_I(?:S(?:REG|DIR|LNK|FIFO|CHR|BLK|SOCK|UID|GID|VTX)|F[A-Z]+|RWX[UGO]|[RWX](?:USR|GRP|OTH))\b|"
    r"[.>]\s*st_\w+\b|"
    r"\bW(?:IFEXITED|EXITSTATUS|IFSIGNALED|TERMSIG|IFSTOPPED|STOPSIG|NOHANG|UNTRACED)\b|"
    r"\bPOLL(?:IN|OUT|ERR|HUP|NVAL|PRI|RDHUP)\b|"
    r"\bF_(?:GETFL|SETFL|GETFD|SETFD|GETLK|SETLKW?|OFD_\w+|RDLCK|WRLCK|UNLCK|DUPFD\w*)\b|"
    r"\bFD_CLOEXEC\b|\bLOCK_(?:EX|SH|NB|UN)\b|\bAT_(?:FDCWD|EACCESS|SYMLINK_NOFOLLOW|"
    r"EMPTY_PATH|REMOVEDIR)\b|\b[RWXF]_OK\b|\bSTD(?:IN|OUT|ERR)_FILENO\b|"
    r"\bSIG(?:HUP|QUIT|KILL|PIPE|ALRM|CHLD|CONT|STOP|TSTP|TTIN|TTOU|USR1|USR2|WINCH|XFSZ|BUS|"
    r"TRAP|SYS)\b|\bTIOC\w+|\bTCSA\w+|\b(?:MAP|PROT|MADV|POSIX_FADV)_\w+|\b_POSIX_\w+")

# The headers of Windows and of its C library that POSIX does not have, and the names of the
# Windows interface that code above the platform layer would reach the system by.
WINDOWS_HEADER = re.compile(
    r"#\s*include\s*<((?:windows|winbase|winnt|winternl|winerror|winioctl|wincon|winuser|"
    r"winsock2?|ws2tcpip|bcrypt|ntsecapi|restartmanager|shlwapi|shlobj|shellapi|aclapi|"
    r"accctrl|sddl|securitybaseapi|processthreadsapi|fileapi|handleapi|synchapi|sysinfoapi|"
    r"memoryapi|consoleapi\w*|errhandlingapi|libloaderapi|tlhelp32|psapi|dbghelp|ntstatus|io|"
    r"direct|conio|process|share|crtdbg|wchar)\.h)>", re.I)
WINDOWS_NAME = re.compile(
    r"\b(?:HANDLE|HMODULE|DWORD|DWORD_PTR|BOOL|WCHAR|LPCWSTR|LPWSTR|LPVOID|OVERLAPPED|"
    r"FILETIME|SYSTEMTIME|LARGE_INTEGER|INVALID_HANDLE_VALUE|WINAPI|"
    r"(?:BY_HANDLE_|WIN32_FIND_|FILE_\w+_)INFO\w*|"
    r"(?:Create|Read|Write|Lock|Unlock|Move|Replace|Delete|Find|Get|Set|Flush|Close|Duplicate|"
    r"Virtual|Multi|Wide|Rm|BCrypt|Terminate|Exit)[A-Z]\w*(?=\s*\())\b")

# Comments, string literals (raw ones too) and character literals, blanked out on the lines
# they stand on, so that line numbers stay right; preprocessor lines are kept whole.
TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                    r"'(?:\\.|[^'\\\n])*'", re.S)


def blanked(text):
    pieces, last = [], 0
    for match in TOKENS.finditer(text):
        begin = match.start()
        line_head = text.rfind("\n", 0, begin) + 1
        pieces.append(text[last:begin])
        if text[line_head:begin].lstrip().startswith("#"):
            pieces.append(match.group(0))
        else:
            pieces.append(re.sub(r"[^\n]", " ", match.group(0)))
        last = match.end()
    pieces.append(text[last:])
    return "".join(pieces)


def sources(within_platform=False):
    """The files above src/platform, or with `within_platform` those of src/platform."""
    for base, folders, names in os.walk(os.path.join(ROOT, CHECKED)):
        folders.sort()
        inside = os.path.relpath(base, ROOT).startswith(EXEMPT)
        if inside != within_platform:
            continue
        for name in sorted(names):
            if name.endswith((".cc", ".h")):
                yield os.path.relpath(os.path.join(base, name), ROOT)


def windows_findings(path, code):
    for number, line in enumerate(code.split("\n"), 1):
        if line.lstrip().startswith("#"):
            header = WINDOWS_HEADER.search(line)
            if header:
                yield f"{path}:{number}: <{header.group(1)}> included above src/platform"
            continue
        for match in WINDOWS_NAME.finditer(line):
            yield f"{path}:{number}: {match.group(0)} named above src/platform"


def half_findings(path, code):
    """A header of the other system in one half, or of either in the units both share."""
    half = os.path.dirname(path)
    for number, line in enumerate(code.split("\n"), 1):
        if not line.lstrip().startswith("#"):
            continue
        posix, windows = POSIX_HEADER.search(line), WINDOWS_HEADER.search(line)
        if posix and half != POSIX_HALF:
            yield f"{path}:{number}: <{posix.group(1)}> included outside src/platform/posix"
        if windows and half != WINDOWS_HALF:
            yield f"{path}:{number}: <{windows.group(1)}> included outside src/platform/windows"


def posix_findings(path, code):
    for number, line in enumerate(code.split("\n"), 1):
        if line.lstrip().startswith("#"):
            header = POSIX_HEADER.search(line)
            if header:
                yield f"{path}:{number}: <{header.group(1)}> included above src/platform"
            continue
        for match in POSIX_NAME.finditer(line):
            yield f"{path}:{number}: {match.group(0).strip('.> ')} named above src/platform"


def findings(path, code, own):
    for number, line in enumerate(code.split("\n"), 1):
        if line.lstrip().startswith("#"):
            if FILESYSTEM.search(line):
                yield f"{path}:{number}: <filesystem> included outside src/platform"
            continue
        for match in CALL.finditer(line):
            name, qualified = match.group(1), match.group(0).startswith("::")
            if not qualified and (name in own or DECLARED.search(line[:match.start()])):
                continue
            yield f"{path}:{number}: {name}() called outside src/platform"
        for match in STD_CALL.finditer(line):
            yield f"{path}:{number}: std::{match.group(1)}() called outside src/platform"
        if FILESYSTEM.search(line):
            yield f"{path}:{number}: std::filesystem used outside src/platform"


def main():
    code = {}
    for path in sources():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
            code[path] = blanked(source.read())
    own = {name for path, text in code.items() if path.endswith(".h")
           for name in OWN_FUNCTION.findall(text)}
    found = [finding for path, text in code.items() for finding in findings(path, text, own)]
    for finding in found:
        print(finding, file=sys.stderr)
    posix = [finding for path, text in code.items() for finding in posix_findings(path, text)]
    posix += [finding for path, text in code.items() for finding in windows_findings(path, text)]
    for finding in posix:
        print(finding, file=sys.stderr)
    platform = {}
    for path in sources(within_platform=True):
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
            platform[path] = blanked(source.read())
    # The units that both halves share call no system either.
    shared = {path: text for path, text in platform.items() if os.path.dirname(path) == EXEMPT}
    own_shared = {name for path, text in platform.items() if path.endswith(".h")
                  for name in OWN_FUNCTION.findall(text)}
    halves = [finding for path, text in platform.items() for finding in half_findings(path, text)]
    halves += [finding.replace("outside src/platform", "in a unit that both halves share")
               for path, text in shared.items() for finding in findings(path, text, own_shared)]
    for finding in halves:
        print(finding, file=sys.stderr)
    if found:
        print(f"system calls: {len(found)} outside src/platform; add them to the platform layer",
              file=sys.stderr)
    if posix:
        print(f"POSIX headers and types: {len(posix)} above src/platform; take the platform "
              "layer's own (platform/file_info.h, signals.h, io.h, process.h, terminal.h)",
              file=sys.stderr)
    if halves:
        print(f"platform halves: {len(halves)} findings; a system's header belongs in its half "
              "(src/platform/posix, src/platform/windows), none in the shared units",
              file=sys.stderr)
    if found or posix or halves:
        return 1
    print(f"system calls: none outside src/platform in {len(code)} files; POSIX and Windows "
          f"headers and types: none above it; the {len(platform)} files of src/platform keep "
          "each system's headers in its half")
    return 0


if __name__ == "__main__":
    sys.exit(main())
