#pragma once

#include <QString>

// One line on standard output, whole even when several threads write.
void say(const QString &line);
// One line on standard error.
void warn(const QString &line);
