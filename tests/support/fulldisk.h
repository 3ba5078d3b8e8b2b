#pragma once

// Makes the disk "full" for this process while it lives: a file-size limit fails every write
// past a few hundred bytes, for root too. Linux only.

#include <csignal>
#include <sys/resource.h>

class FullDisk {
public:
    FullDisk()
    {
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        struct rlimit small = saved;
        small.rlim_cur = 512;
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FullDisk() { lift(); }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool isActive() const { return active; }
    void lift()
    {
        if (!active)
            return;
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        active = false;
    }

private:
    struct rlimit saved { };
    void (*oldHandler)(int) = SIG_DFL;
    bool active = false;
};
