// The whole system layer: the Windows functions the engine's code calls, by their Windows
// names, with marlo:: helpers beside them where a CString is handier than a buffer.
#pragma once
#include "platform/system/Files.h"
#include "platform/system/Handles.h"
#include "platform/system/Locale.h"
#include "platform/system/Module.h"
#include "platform/system/Paths.h"
#include "platform/system/Process.h"
#include "platform/system/Profile.h"
#include "platform/system/Registry.h"
#include "platform/system/SECFileSystem.h"
#include "platform/system/Sync.h"
#include "platform/system/SysErrors.h"
#include "platform/system/SystemInfo.h"
#include "platform/system/TextConversion.h"
