#pragma once

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Mesa's software rasteriser is unloaded when the last GL context goes, and what its globals
// still point to then looks leaked, from a module the leak checker can no longer name. Keeping it
// mapped leaves those blocks reachable, so a sanitized run reports only real leaks.
inline void keepRasteriserLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    for (const char *dir : { "/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri",
             "/usr/lib64/dri", "/usr/lib/dri" }) {
        const QByteArray path = QByteArray(dir) + "/swrast_dri.so";
        if (dlopen(path.constData(), RTLD_NOW | RTLD_NODELETE))
            return;
    }
#endif
}

// A private X server for tests that need a screen of a real size (the offscreen platform's is
// 800 x 600, too small for the windows' layout) and a window system that handles size hints.
class XServer {
public:
    // Starts Xvfb on a free display and points DISPLAY and the Qt platform at it. The screen
    // may be given in PYX_XVFB_SCREEN (scripts/screenshot.sh takes its pictures on its own size).
    bool start(const char *defaultScreen = "1920x1080x24")
    {
        const QByteArray chosen = qgetenv("PYX_XVFB_SCREEN");
        const char *screen = chosen.isEmpty() ? defaultScreen : chosen.constData();
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            // The server goes with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return false;
        }
        // Xvfb writes the display number once it accepts clients.
        QByteArray number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.isEmpty()) {
            stop();
            return false;
        }
        qputenv("DISPLAY", ":" + number);
        qputenv("QT_QPA_PLATFORM", "xcb");
        keepRasteriserLoaded();
        return true;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    ~XServer() { stop(); }

private:
    pid_t pid = -1;
};
