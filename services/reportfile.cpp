// The report file: created afresh with the last report kept as .bak, never
// written through a link, and written through a buffer of our own.  The
// buffer goes to disk before every wait for input, at every exit, and when
// it is full; a signal handler writes the whole lines it holds, so that no
// finished report line is lost.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "services/services.h"

namespace {

// The reason (errno) of the first failed write or close since it was last
// taken (reporterror).
int reporterr = 0;

int reportfd = -1;

// The lock files this run holds (see reportlock): the report's and those of
// the other output files.
struct Held {
    int fd = -1;
    std::string path;
};
Held locks[4];

// Bytes 0..held-1 of the buffer are report text; 0..sent-1 of them have been
// written, 0..whole-1 are whole lines.  A signal handler may write
// sent..whole-1 at any moment, so each length changes only when the bytes it
// covers are in place, and whole never runs ahead of what may be written.
const int cap = 65536;
char buf[cap];
volatile sig_atomic_t held = 0, sent = 0, whole = 0;

// Writes sent..upto-1.  The first failure is kept in reporterr, and the
// text it concerns is dropped (a later write may succeed).
void writeout(int upto)
{
    while (sent < upto) {
        ssize_t k = ::write(reportfd, buf + sent, static_cast<size_t>(upto - sent));
        if (k < 0 && (errno == EINTR || (errno == EAGAIN && waitwritable(reportfd))))
            continue;
        if (k <= 0) {
            if (!reporterr)
                reporterr = k < 0 ? errno : EIO;
            sent = upto;
            break;
        }
        sent = sent + static_cast<sig_atomic_t>(k);
    }
}

// Writes the whole lines held (all that is held when all is set) and moves
// the rest, a part of a line, to the front.
void drain(bool all)
{
    writeout(all ? held : whole);
    int rest = held - sent;
    int from = sent;
    // No whole line is held while the rest moves: a signal writes nothing.
    whole = 0;
    sent = 0;
    if (rest > 0)
        std::memmove(buf, buf + from, static_cast<size_t>(rest));
    held = rest;
}

ssize_t reportwrite(void *, const char *s, size_t n)
{
    size_t left = n;
    while (left > 0) {
        if (held == cap)
            drain(whole == 0);   // a line longer than the buffer goes in parts
        size_t k = std::min(left, static_cast<size_t>(cap - held));
        std::memcpy(buf + held, s, k);
        const void *nl = memrchr(s, '\n', k);
        int at = held;
        held = at + static_cast<sig_atomic_t>(k);
        if (nl)
            whole = at + static_cast<sig_atomic_t>(static_cast<const char *>(nl) - s + 1);
        s += k;
        left -= k;
    }
    return static_cast<ssize_t>(n);
}

int reportclose(void *)
{
    drain(true);
    int r = ::close(reportfd);
    if (r != 0 && !reporterr)
        reporterr = errno;
    reportfd = -1;
    return r == 0 && !reporterr ? 0 : -1;
}

// The last line of a report whose run a signal stopped, so that nobody
// takes what is there for all of it.  Ready made: a signal handler writes it.
void cutshort()
{
    static const char line[] = "Run stopped by a signal: the rest of this report was lost.\n";
    for (size_t at = 0; at < sizeof line - 1;) {
        ssize_t k = ::write(reportfd, line + at, sizeof line - 1 - at);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        at += static_cast<size_t>(k);
    }
}

void reporthook(bool insignal)
{
    if (reportfd < 0)
        return;
    if (!insignal) {
        drain(true);
        return;
    }
    // A stop by a signal lets the locks go with their files (unlink is
    // safe here; the descriptors close with the process).
    for (const Held &l : locks)
        if (l.fd >= 0)
            unlink(l.path.c_str());
    // Only whole lines, only write(2): the program may stop anywhere.
    while (sent < whole) {
        ssize_t k = ::write(reportfd, buf + sent, static_cast<size_t>(whole - sent));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        sent = sent + static_cast<sig_atomic_t>(k);
    }
    cutshort();
}

} // namespace

namespace {

bool device(mode_t m) { return S_ISCHR(m) || S_ISFIFO(m); }

// Opened with O_NONBLOCK, so that a FIFO without a reader does not hold the
// start for ever; writes block again once it is open.
int blocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

bool waitwritable(int fd)
{
    struct pollfd p = {fd, POLLOUT, 0};
    int r;
    while ((r = poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    return r == 1 && !(p.revents & (POLLERR | POLLNVAL));
}

// The standard streams and descriptors by the names the kernel gives them.
static int descriptorname(const std::string &name)
{
    if (name == "/dev/stdin")
        return 0;
    if (name == "/dev/stdout")
        return 1;
    if (name == "/dev/stderr")
        return 2;
    std::string n;
    std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string &dir : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own})
        if (name.compare(0, dir.size(), dir) == 0)
            n = name.substr(dir.size());
    // Digits without a leading zero, as the kernel names descriptors.
    if (n.empty() || n.size() > 9 || (n[0] == '0' && n.size() > 1) ||
        n.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(n);
}

int callerfd(const std::string &name)
{
    if (int n = descriptorname(name); n >= 0)
        return n;
    // Any other spelling of those names (/dev/./stdout, //dev/stdout, stdout
    // in /dev): the folder resolved, the last name kept, since resolving that
    // too would follow the link to a file of the caller's.
    size_t slash = name.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    char *real = realpath(dir.c_str(), nullptr);
    if (!real || last.empty() || last == "." || last == "..") {
        std::free(real);
        return -1;
    }
    std::string full = real;
    std::free(real);
    return descriptorname((full == "/" ? "" : full) + "/" + last);
}

int freshfile(const std::string &name, bool named, std::string *why)
{
    auto fail = [&](const std::string &w) {
        if (why)
            *why = w;
        return -1;
    };
    // The caller's own descriptor is written as it is, at its offset and in
    // its mode (a shell's >> append): nothing is made, moved or cut.
    if (int n = named ? callerfd(name) : -1; n >= 0) {
        int fl = fcntl(n, F_GETFL);
        if (fl == -1 || (fl & O_ACCMODE) == O_RDONLY)
            return fail(std::strerror(EBADF));
        int fd = fcntl(n, F_DUPFD_CLOEXEC, 3);
        return fd >= 0 ? fd : fail(std::strerror(errno));
    }
    struct stat st;
    if (named && stat(name.c_str(), &st) == 0 && device(st.st_mode)) {
        // Checked again on what was opened: a file put there meanwhile is
        // left as it is.
        int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return fail(std::strerror(errno));
        if (fstat(fd, &st) == 0 && device(st.st_mode))
            return blocking(fd);
        ::close(fd);
        return fail("not a regular file");
    }
    // The last session's file (a non-empty one) is kept as NAME.bak, and a
    // link of that name is moved there too, so that nothing is written
    // through it.  Anything else of that name (a FIFO, a device) is not
    // ours to replace.
    std::string bak = name + ".bak";
    if (lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(std::strerror(EISDIR));
        if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode))
            return fail("not a regular file");
        if ((S_ISLNK(st.st_mode) || st.st_size > 0) && std::rename(name.c_str(), bak.c_str()) != 0)
            return fail(std::strerror(errno));
    }
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return fail(std::strerror(errno));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    return blocking(fd);
}

namespace {

// Takes the lock of path: 0, the process that holds it, or -1 with the
// reason.  The file is left usable by every user of a shared folder.
long takelock(const std::string &path, Held &slot, std::string *why)
{
    auto fail = [&](const std::string &w) {
        if (why)
            *why = w;
        return -1L;
    };
    for (int tries = 0; tries < 5; tries++) {
        struct stat st;
        bool there = lstat(path.c_str(), &st) == 0;
        if (there && S_ISDIR(st.st_mode))
            return fail(std::strerror(EISDIR));
        if (there && !S_ISREG(st.st_mode))
            return fail("not a regular file");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) {
            int e = errno;
            // A folder that cannot be written takes no lock file; opening
            // the report there says why.
            if (e == EROFS || (!there && (e == EACCES || e == EPERM || e == ENOENT || e == ENOTDIR)))
                return 0;
            if (e == ENOENT)
                continue;   // removed meanwhile
            // Another user's lock that this one may not write: its holder,
            // when there is one, can still be named.
            int ro = e == EACCES ? open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
            if (ro >= 0) {
                struct flock q = {};
                q.l_type = F_WRLCK;
                q.l_whence = SEEK_SET;
                bool held = fcntl(ro, F_GETLK, &q) == 0 && q.l_type != F_UNLCK;
                ::close(ro);
                if (held)
                    return q.l_pid > 0 ? q.l_pid : fail("locked by another process");
            }
            return fail(std::strerror(e));
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail("not a regular file");
        }
        // The umask would keep the other users of the folder out of it.
        if (st.st_uid == geteuid() && (st.st_mode & 0666) != 0666)
            fchmod(fd, (st.st_mode & 07777) | 0666);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) != 0) {
            int e = errno;
            bool busy = e == EACCES || e == EAGAIN;
            bool known = busy && fcntl(fd, F_GETLK, &fl) == 0;
            ::close(fd);
            if (known && fl.l_type == F_UNLCK)
                continue;   // let go meanwhile
            if (known && fl.l_pid > 0)
                return fl.l_pid;
            return fail(busy ? "locked by another process" : std::strerror(e));
        }
        // A run that ended meanwhile removed the file this one locked.
        struct stat here;
        if (fstat(fd, &st) == 0 && lstat(path.c_str(), &here) == 0 && st.st_dev == here.st_dev &&
            st.st_ino == here.st_ino) {
            // The path first: a signal handler reads it once fd is set.
            slot.path = path;
            slot.fd = fd;
            return 0;
        }
        ::close(fd);
    }
    return fail("taken and let go by other runs again and again");
}

} // namespace

long reportlock(const std::string &name, bool named, std::string *why)
{
    struct stat st;
    if (named && (callerfd(name) >= 0 || (stat(name.c_str(), &st) == 0 && device(st.st_mode))))
        return 0;
    Held *slot = nullptr;
    for (Held &l : locks)
        if (l.fd < 0) {
            slot = &l;
            break;
        }
    if (!slot) {
        if (why)
            *why = std::strerror(ENOLCK);
        return -1;
    }
    long r = takelock(name + ".lock", *slot, why);
    // A fatal stop ends through exit: the locks go with it.
    static bool registered = false;
    if (r == 0 && !registered) {
        std::atexit(reportunlock);
        registered = true;
    }
    return r;
}

void reportunlock()
{
    for (Held &l : locks) {
        if (l.fd < 0)
            continue;
        // Removed while still held, so that no other run locks it meanwhile.
        unlink(l.path.c_str());
        int fd = l.fd;
        l.fd = -1;
        ::close(fd);
    }
}

FILE *reportopen(const char *name, bool named, std::string *why)
{
    int fd = freshfile(name, named, why);
    if (fd < 0)
        return nullptr;
    reportfd = fd;
    reporterr = 0;
    held = sent = whole = 0;
    cookie_io_functions_t io = {nullptr, reportwrite, nullptr, reportclose};
    FILE *s = fopencookie(nullptr, "w", io);
    if (!s) {
        ::close(fd);
        reportfd = -1;
        return nullptr;
    }
    // Every fprintf comes to reportwrite at once, so the buffer here is
    // the only one and knows where the lines end.
    std::setvbuf(s, nullptr, _IONBF, 0);
    setfilehook(reporthook);
    return s;
}

int reportflush()
{
    if (reportfd >= 0)
        drain(true);
    return reporterr ? EOF : 0;
}

int reporterror()
{
    int e = reporterr;
    reporterr = 0;
    return e;
}
