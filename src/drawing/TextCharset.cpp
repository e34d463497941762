/*
 * Encodes a run's text in the system's active ANSI code page.
 */
#include "drawing/TextCharset.h"

#include "platform/foundation/CodePage.h"

QByteArray TextForDriver(const CString& text) { return marlo::EncodeCodePage(text.qstr(), CP_ACP); }
