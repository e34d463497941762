// Conversion between UTF-16 text and Windows code pages (through iconv).
// "ANSI" is the configured code page of the process, Windows-1252 unless set.
#pragma once
#include "platform/foundation/WinTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#define CP_ACP 0
#define CP_UTF8 65001
#define CP_UTF16LE 1200
#define CP_UTF16BE 1201

namespace marlo {

UINT GetAnsiCodePage();
void SetAnsiCodePage(UINT cp);
// The iconv name of a Windows code page ("CP1252", "UTF-8", "SHIFT_JIS" ...); empty when unknown.
QByteArray CodePageName(UINT cp);

// Decodes bytes of a code page; invalid sequences become U+FFFD and set *invalid.
QString DecodeCodePage(const char* data, size_t len, UINT cp = CP_ACP, bool* invalid = nullptr);
inline QString DecodeCodePage(const QByteArray& b, UINT cp = CP_ACP) { return DecodeCodePage(b.constData(), size_t(b.size()), cp); }
// Encodes text in a code page; characters it cannot hold become the replacement byte
// ('?' unless told) and set *lossy.
QByteArray EncodeCodePage(const QString& text, UINT cp = CP_ACP, bool* lossy = nullptr, char replacement = '?');
// Encodes as much of text as fits in maxBytes, never cutting a character (a surrogate pair
// or a multi-byte sequence) in two; *used receives the UTF-16 units taken.
QByteArray EncodeCodePageTruncated(const QString& text, size_t maxBytes, UINT cp = CP_ACP, bool* lossy = nullptr,
                                   qsizetype* used = nullptr);

} // namespace marlo
