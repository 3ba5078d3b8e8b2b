#include "startup.h"

#include <QCoreApplication>
#include <QTest>

// The program's own option beside whatever else its command line holds, which is Qt's.
class tst_Arguments : public QObject {
    Q_OBJECT

private slots:
    void port_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("port");
        QTest::newRow("none") << QStringList {} << "";
        QTest::newRow("separate value") << QStringList { "--port", "tty.pyxsim-2" } << "tty.pyxsim-2";
        QTest::newRow("joined value") << QStringList { "--port=COM7" } << "COM7";
        // Qt's options that the application object left (or that a later Qt adds) are no error.
        QTest::newRow("beside Qt's options") << QStringList { "-qmljsdebugger=port:3768,block", "--port",
            "COM3", "-reverse", "--unknown" } << "COM3";
        QTest::newRow("without its value") << QStringList { "--port" } << "";
        QTest::newRow("blank value") << QStringList { "--port", "  " } << "";
    }

    void port()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, port);
        arguments.prepend("PyxolaQuick");
        QCOMPARE(startup::parseArguments(arguments).port, port);
    }
};

QTEST_GUILESS_MAIN(tst_Arguments)
#include "tst_arguments.moc"
