// Reading and rewriting INI files on disk: the parse cache and the locked, atomic update
// that the profile functions and the registry share.
#pragma once
#include "platform/system/IniDocument.h"

#include <functional>
#include <memory>

namespace marlo {

// The parsed content of a file (file-system path), from the cache when the file has not
// changed. nullptr when the file does not exist or cannot be read (*err says why).
std::shared_ptr<const IniDocument> LoadIniFile(const QString& nativePath, DWORD* err = nullptr);

enum class IniChange { Unchanged, Changed, Failed };

// Applies a change to a file: locks it (fcntl, open-file-description lock), reads its
// current content, lets change edit it, and when something changed writes the result to a
// temporary file in the same folder and renames it over the file (a folder that refuses new
// files: rewrites it in place, readers waiting on a shared lock meanwhile). Temporary files
// a killed writer left beside the file are removed. A missing file is
// created (as newEncoding) when create is true; otherwise the change sees nothing and the
// call succeeds without writing. The last error is set on failure.
BOOL UpdateIniFile(const QString& nativePath, bool create, IniDocument::Encoding newEncoding,
                   const std::function<IniChange(IniDocument&)>& change);

// For tests: every write takes the in-place path of a folder that refuses new files.
void ForceIniInPlaceWrites(bool on);

// The text of a string argument of the profile and registry functions; empty for none.
inline QString ArgText(LPCTSTR s) { return s ? QString::fromUtf16(s) : QString(); }

// Drops every cached file; the number of parses since start (both for tests and benches).
void FlushIniCache();
uint64_t IniParseCount();

} // namespace marlo
