#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

// Working mode reported by the device. Negative values and 0 are connection statuses of the
// connection sequence, not device modes.
enum WorkingMode : qint16 {
    OEM = 1,
    PremiumOEM = 2,
    Lab = 3,
    RAndD = 4,
};

enum DeviceType : quint16 {
    Pyxola = 0,
    TARQE = 1,
    TARXU = 2,
    Unknown = 3,
};

enum PlungerForces : qint16 {
    High = 0,
    Normal = 1,
    Medium = 2,
    Low = 3,
};

QString deviceTypeName(int type);

// Live state of the device, as the data refresh reports it.
struct PumpData {
    quint32 valvePosition = 0;
    qint32 plungerPosition = 0;
    quint8 resolution = 0;
    quint32 speed = 0;
    QChar rscomm_address = QLatin1Char('0');
    qint16 plunger_force = Low;
    quint8 portCount = 0;
};

// Identity of the device, as the information refresh reports it.
struct PumpInfo {
    QString pump_ID;
    QString pump_config;
    QString firmware_version;
    QString firmware_checksum;
    quint16 pump_reduction_ratio = 0;
    quint16 syringe_volume_eeprom = 0;
};
