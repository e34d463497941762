// The file-system helper the engine's code uses in place of the toolkit class of the same
// name: existence of files and folders, path splitting, recursive listing and deletion.
// Paths in either form; results are built on the caller's path with its own separator
// ("\" unless the caller's path uses only "/").
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <vector>

class SECFileSystem {
public:
    // A regular file (not a folder) of that name exists.
    static BOOL FileExists(const CString& path);
    // A folder of that name exists (a trailing separator is allowed).
    static BOOL DirExists(const CString& path);
    // Some entry matches: a file or folder of that name, or with wildcards in the last
    // component a matching entry of the folder ("folder\*" matches any existing folder,
    // as a directory search finds its "." entry).
    static BOOL Exists(const CString& pattern);

    // "a\b\c.txt": GetPath "a\b\", GetFileName "c.txt", GetBaseFileName "c", GetExtension
    // "txt" (empty when the name has no "."). Both separators count.
    static CString GetPath(const CString& path);
    static CString GetFileName(const CString& path);
    static CString GetBaseFileName(const CString& path);
    static CString GetExtension(const CString& path);
    // Joins a folder and a name with one separator between them.
    static CString AppendPaths(const CString& folder, const CString& name);

    static BOOL DeleteFile(const CString& path);
    // Deletes the files matching a pattern ("folder\*.tmp"), in sub-folders too when
    // recursive. TRUE when every matching file was deleted.
    static BOOL DeleteFiles(const CString& pattern, BOOL recursive = FALSE);
    // Removes a folder; with deleteContents everything in it first (links are removed,
    // never followed).
    static BOOL DeleteDirectory(const CString& folder, BOOL deleteContents = FALSE);
    // Creates a folder, with its missing parents when withParents.
    static BOOL MakeDirectory(const CString& folder, BOOL withParents = TRUE);

    // Files matching a pattern ("folder\*.lab"; a bare folder means all its files), sorted
    // by name without regard to case; recursive descends into sub-folders (not through links).
    static std::vector<CString> GetFileList(const CString& pattern, BOOL recursive = FALSE, BOOL fullPaths = TRUE);
    // Sub-folders of a folder, the same way.
    static std::vector<CString> GetDirectoryList(const CString& folder, BOOL recursive = FALSE, BOOL fullPaths = TRUE);
    // Size in bytes, -1 when the file does not exist.
    static LONGLONG GetFileSize(const CString& path);
};
