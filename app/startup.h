#pragma once

#include <QString>
#include <QStringList>

class QQmlApplicationEngine;

// The program's start-up steps, shared with the tests that run the whole interface in-process.
namespace startup {

// What the command line asks of the program itself.
struct Options {
    // The port to open at once, instead of waiting in the detection window; empty for none.
    QString port;
};

// Must run before the application object exists.
void setDefaultLocale();

// Window icon, identity and Quick Controls style; needs the application object.
void configureApplication();

// The program's own options ("--port NAME"); every other argument is left to Qt, which has
// taken its own options out of the application's arguments already. A malformed option is one
// warning, and the program starts as if it were not there.
Options parseArguments(const QStringList &arguments);

// Publishes the version and loads the root document.
void loadRoot(QQmlApplicationEngine &engine, const Options &options = {});

} // namespace startup
