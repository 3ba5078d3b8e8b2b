#include "startup.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    startup::setDefaultLocale();
    QApplication app(argc, argv);
    startup::configureApplication();

    QQmlApplicationEngine engine;
    startup::loadRoot(engine);

    return app.exec();
}
