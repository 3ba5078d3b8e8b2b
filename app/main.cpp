/*
 * Runs the start-up steps, then the event loop until the program quits.
 */
#include "startup.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();

    const startup::Options options = startup::parseArguments(QCoreApplication::arguments());
    // Destroyed before app, being declared after it.
    QQmlApplicationEngine engine;
    startup::loadRoot(engine, options);

    return app.exec();
}
