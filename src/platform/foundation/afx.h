// The whole foundation in one include: types, strings, run-time classes,
// exceptions, files, archives, collections, time and geometry.
#pragma once
#include "platform/foundation/WinTypes.h"
#include "platform/foundation/CString.h"
#include "platform/foundation/CodePage.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CException.h"
#include "platform/foundation/CFile.h"
#include "platform/foundation/CMemFile.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/SerializeElements.h"
#include "platform/foundation/CArray.h"
#include "platform/foundation/CList.h"
#include "platform/foundation/CMap.h"
#include "platform/foundation/Collections.h"
#include "platform/foundation/CTime.h"
#include "platform/foundation/CRect.h"
