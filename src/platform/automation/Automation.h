// Everything of the in-process automation layer in one include: status codes,
// GUIDs, VARIANT / BSTR / SAFEARRAY, the interfaces, CCmdTarget with dispatch maps
// and connection points, enumerators, the class registry and the dispatch driver.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/CEnumVariant.h"
#include "platform/automation/COleDispatchDriver.h"
#include "platform/automation/COleException.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/COleSafeArray.h"
#include "platform/automation/COleVariant.h"
#include "platform/automation/DispArgs.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/Guid.h"
#include "platform/automation/HResult.h"
#include "platform/automation/OleAuto.h"
#include "platform/automation/OleInterfaces.h"
