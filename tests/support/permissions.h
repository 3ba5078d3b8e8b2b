#pragma once

// Lets a test meet file permissions as an ordinary account does, also when the suite runs as
// root, whose capabilities otherwise pass every permission check.

#include <QStringList>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// For as long as it lives, the calling thread (capabilities are per thread) is refused what
// the permission bits refuse.
class PermissionsApply {
public:
    PermissionsApply()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        active = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~PermissionsApply()
    {
        if (active)
            syscall(SYS_capset, &header, saved);
    }
    PermissionsApply(const PermissionsApply &) = delete;
    PermissionsApply &operator=(const PermissionsApply &) = delete;

    bool isActive() const { return active; }

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool active = false;
};

// The program and arguments that start a program under the same rule: through setpriv without
// those capabilities when we are root, as it is otherwise.
inline QStringList withPermissionsApplied(const QString &program, const QStringList &arguments)
{
    if (geteuid() != 0)
        return QStringList { program } + arguments;
    return QStringList { "setpriv", "--inh-caps=-dac_override,-dac_read_search",
        "--bounding-set=-dac_override,-dac_read_search", "--", program }
    + arguments;
}
