/*
 * Creates a pseudo-terminal pair and moves bytes through its master end without blocking. open()
 * has to succeed before bytes can flow; on a closed object the calls return empty, 0 or -1 instead
 * of touching a descriptor. Beside the master it holds a descriptor on the slave, which keeps the
 * line up between clients and lets unread() look into the client's input queue.
 */
#include "pyxsim/pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace pyxsim {

Pty::~Pty()
{
    close();
}

bool Pty::open(QString *error)
{
    // Reopening drops the old pair first, so no descriptor leaks and the slave path may change.
    close();
    auto fail = [&](const char *what) {
        // The message is built before close(), whose system calls could overwrite errno.
        if (error)
            *error = QStringLiteral("%1: %2").arg(
                QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        close();
        return false;
    };
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return fail("posix_openpt");
    if (::grantpt(master) != 0)
        return fail("grantpt");
    if (::unlockpt(master) != 0)
        return fail("unlockpt");
    const char *name = ::ptsname(master);
    if (!name)
        return fail("ptsname");
    path = QString::fromLocal8Bit(name);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeeper < 0)
        return fail("open slave");
    // Raw and at the device's speed until a client sets its own, so nothing is echoed back.
    termios t {};
    if (::tcgetattr(slaveKeeper, &t) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    if (::tcsetattr(slaveKeeper, TCSANOW, &t) != 0)
        return fail("tcsetattr");
    return true;
}

// Works on a half-opened pair too, and the -1 values make a second call harmless. The path stays,
// so slavePath() still names the last slave.
void Pty::close()
{
    if (slaveKeeper >= 0)
        ::close(slaveKeeper);
    if (master >= 0)
        ::close(master);
    slaveKeeper = -1;
    master = -1;
}

int Pty::baudRate() const
{
    if (master < 0)
        return 0;
    termios t {};
    if (::tcgetattr(master, &t) != 0)
        return 0;
    // The B constants are codes that need not equal the rate, hence the table; a speed not listed
    // gives 0.
    switch (::cfgetospeed(&t)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

QByteArray Pty::readAll()
{
    QByteArray result;
    if (master < 0)
        return result;
    char buffer[512];
    // Drains the queue: 1200 waiting bytes may come as 512, 512 and 176, and the next read fails
    // with EAGAIN and ends the loop. A signal merely repeats the read.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return result;
}

qint64 Pty::write(const QByteArray &bytes)
{
    if (master < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::write(master, bytes.constData(), size_t(bytes.size()));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // A full buffer counts as 0 bytes written, so the caller can try again later; -1 is left
        // for real failures.
        return errno == EAGAIN ? 0 : -1;
    }
}

int Pty::unread() const
{
    int count = 0;
    // Asked on the slave, since the master's own count would be of bytes travelling the other way.
    if (slaveKeeper < 0 || ::ioctl(slaveKeeper, FIONREAD, &count) != 0)
        return 0;
    return count;
}

} // namespace pyxsim
