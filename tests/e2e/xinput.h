/*
 * Finds another process's window on the X server and plays mouse and key events into it. The
 * constructor loads the libraries, looks up each function and, if none is missing, opens the
 * display; usable() tells whether that worked. It must be asked before click, type or press, which
 * use the display without a check, while windowOf gives an empty rectangle without one. The
 * rectangle is in screen coordinates, as are the points click takes, so a caller can derive one
 * from the other. Each step of input ends in settle, which gives the other program time to react.
 */
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>

#include <dlfcn.h>

// Mouse and keyboard input for a window of another process, sent through the X server's XTest
// extension as a real device's would be. Xlib's headers clash with Qt's names, so the few calls
// are looked up at run time.
class XInput {
public:
    XInput()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst)
            return;
        resolve(x11, "XOpenDisplay", openDisplay);
        resolve(x11, "XCloseDisplay", closeDisplay);
        resolve(x11, "XDefaultRootWindow", defaultRoot);
        resolve(x11, "XQueryTree", queryTree);
        resolve(x11, "XInternAtom", internAtom);
        resolve(x11, "XGetWindowProperty", getProperty);
        resolve(x11, "XGetGeometry", getGeometry);
        resolve(x11, "XTranslateCoordinates", translate);
        resolve(x11, "XFree", xfree);
        resolve(x11, "XFlush", flush);
        resolve(x11, "XSync", sync);
        resolve(x11, "XStringToKeysym", stringToKeysym);
        resolve(x11, "XKeysymToKeycode", keysymToKeycode);
        resolve(xtst, "XTestFakeMotionEvent", fakeMotion);
        resolve(xtst, "XTestFakeButtonEvent", fakeButton);
        resolve(xtst, "XTestFakeKeyEvent", fakeKey);
        // One missing function is enough to leave the display null. A null name makes Xlib take
        // the display from the DISPLAY variable.
        if (resolved)
            display = openDisplay(nullptr);
    }
    ~XInput()
    {
        if (display)
            closeDisplay(display);
    }
    // A copy would close the same display connection a second time.
    XInput(const XInput &) = delete;
    XInput &operator=(const XInput &) = delete;

    bool usable() const { return display != nullptr; }

    // The largest top-level window of the process, on the screen; empty when it has none yet.
    QRect windowOf(qint64 pid)
    {
        QRect best;
        if (!display)
            return best;
        const unsigned long root = defaultRoot(display);
        // The 1 asks for the atom only if it already exists. A result of 0 means that no client
        // has named it yet, so no window can carry a process id.
        const unsigned long pidAtom = internAtom(display, "_NET_WM_PID", 1);
        unsigned long rootReturn = 0, parent = 0;
        unsigned long *children = nullptr;
        unsigned int count = 0;
        if (!pidAtom || !queryTree(display, root, &rootReturn, &parent, &children, &count))
            return best;
        // These are the direct children of the root window, where a top-level window sits as long
        // as no window manager has put it into a frame.
        for (unsigned int i = 0; i < count; ++i) {
            if (windowPid(children[i], pidAtom) != pid)
                continue;
            unsigned long geometryRoot = 0;
            int x = 0, y = 0;
            unsigned int width = 0, height = 0, border = 0, depth = 0;
            if (!getGeometry(display, children[i], &geometryRoot, &x, &y, &width, &height, &border, &depth))
                continue;
            int screenX = 0, screenY = 0;
            unsigned long child = 0;
            // Geometry gives a position relative to the parent, so the window's own corner 0,0 is
            // translated to the root's coordinates instead.
            translate(display, children[i], root, 0, 0, &screenX, &screenY, &child);
            const QRect box(screenX, screenY, int(width), int(height));
            // A process may own small helper windows too: 200 x 100 is 20000 pixels and loses to
            // 1366 x 728 with 994448. On equal areas the first one found stays.
            if (box.width() * box.height() > best.width() * best.height())
                best = box;
        }
        if (children)
            xfree(children);
        return best;
    }

    void click(QPoint screenPoint)
    {
        // XTest presses a button wherever the pointer is, so the pointer has to arrive first. The
        // -1 keeps it on its current screen.
        fakeMotion(display, -1, screenPoint.x(), screenPoint.y(), 0);
        settle();
        fakeButton(display, 1, 1, 0);
        settle();
        // Same button with 0 for release; without it the server would go on holding the button
        // down.
        fakeButton(display, 1, 0, 0);
        settle();
    }

    // Characters that are key names of their own (digits, letters).
    void type(const QString &text)
    {
        QStringList keys;
        for (const QChar c : text)
            keys << QString(c);
        press(keys);
    }

    // Keys by their X names ("Down", "Return", "5").
    void press(const QStringList &keys)
    {
        for (const QString &key : keys) {
            const QByteArray name = key.toLatin1();
            // The name becomes a key symbol and then the key that carries it in the server's
            // current keyboard map.
            const unsigned char code = keysymToKeycode(display, stringToKeysym(name.constData()));
            fakeKey(display, code, 1, 0);
            fakeKey(display, code, 0, 0);
            settle();
        }
    }

private:
    // The member's declared type is trusted for the call, so it must match the C function exactly.
    // Once one lookup fails, resolved stays false whatever the later ones give.
    template<class F> void resolve(void *library, const char *name, F &function)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
        resolved = resolved && function;
    }

    // Gives -1, which no process has as its id, when the window carries no usable property.
    qint64 windowPid(unsigned long window, unsigned long pidAtom)
    {
        unsigned long type = 0, items = 0, after = 0;
        int format = 0;
        unsigned char *data = nullptr;
        qint64 pid = -1;
        // Reads one 32-bit item of any type; 0 is Xlib's success. Xlib hands out format 32 data as
        // an array of longs, 8 bytes each on 64-bit Linux, hence the cast to unsigned long.
        if (getProperty(display, window, pidAtom, 0, 1, 0, 0, &type, &format, &items, &after, &data) == 0
            && data && items == 1 && format == 32)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        // Freed outside the check above, since data may also be returned in a format that was
        // refused.
        if (data)
            xfree(data);
        return pid;
    }

    // The server has the events and the program a moment to take them, as between a user's
    // presses.
    void settle()
    {
        // XSync sends what is queued and waits until the server has handled it; the 0 keeps
        // incoming events in the queue. The pause after it is for the other program, which the
        // server doesn't wait for.
        sync(display, 0);
        QThread::msleep(50);
    }

    void *x11 = nullptr;
    void *xtst = nullptr;
    // Xlib's Display pointer is kept as a plain void pointer, and its windows and atoms as
    // unsigned long, so that none of its headers is needed.
    void *display = nullptr;
    bool resolved = true;
    void *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(void *) = nullptr;
    unsigned long (*defaultRoot)(void *) = nullptr;
    int (*queryTree)(
        void *, unsigned long, unsigned long *, unsigned long *, unsigned long **, unsigned int *)
        = nullptr;
    unsigned long (*internAtom)(void *, const char *, int) = nullptr;
    int (*getProperty)(void *, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long *,
        int *, unsigned long *, unsigned long *, unsigned char **)
        = nullptr;
    int (*getGeometry)(void *, unsigned long, unsigned long *, int *, int *, unsigned int *, unsigned int *,
        unsigned int *, unsigned int *)
        = nullptr;
    int (*translate)(void *, unsigned long, unsigned long, int, int, int *, int *, unsigned long *) = nullptr;
    int (*xfree)(void *) = nullptr;
    int (*flush)(void *) = nullptr;
    int (*sync)(void *, int) = nullptr;
    unsigned long (*stringToKeysym)(const char *) = nullptr;
    unsigned char (*keysymToKeycode)(void *, unsigned long) = nullptr;
    int (*fakeMotion)(void *, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(void *, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey)(void *, unsigned int, int, unsigned long) = nullptr;
};
