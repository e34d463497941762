// Precompiled header of the fuzzing build's engine library: the common one, and the standard, Qt
// and engine headers that most engine sources include (the build compiles every source once more,
// and parsing these is much of its time).
#pragma once
#include "pch.h"
#ifdef __cplusplus
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/KernelClients.h"
#include "core/ResString.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObList.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "platform/system/SysErrors.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"
#endif
