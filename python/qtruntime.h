#pragma once

#include <QObject>

// The Qt side of the module. A script has no Qt application of its own, so the module makes one
// and runs its event loop on a private thread; inside a program that already has one (PyQt,
// PySide) that one is used. Device objects never live on that thread: each device has its own.
namespace qtruntime {

// Makes sure a QCoreApplication exists; cheap after the first call.
void ensure();

// Stops the private application, when it is ours, before the interpreter goes away.
void shutdown();

// The folder for files the module must write (the logger's roll-over): never the script's
// working folder.
QString dataFolder();

} // namespace qtruntime
