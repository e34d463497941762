// Precompiled header of the test programs: the common one, the test framework and the Qt
// headers most test files include.
#pragma once
#include "pch.h"
#ifdef __cplusplus
#include <gtest/gtest.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#endif
