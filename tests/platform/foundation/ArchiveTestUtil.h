// Helpers of the archive tests: hex fixtures and archives over memory.
#pragma once
#include "platform/foundation/afx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<BYTE>;

// "FF fe 01" -> {0xFF, 0xFE, 0x01}; spaces are ignored.
inline Bytes Hex(std::string_view s) {
    Bytes out;
    int hi = -1;
    for (char c : s) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) { hi = v; } else { out.push_back(BYTE(hi * 16 + v)); hi = -1; }
    }
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ASCII text as its bytes, for class names inside fixtures.
inline Bytes Ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::string ToHex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (BYTE x : b) { s += d[x >> 4]; s += d[x & 15]; s += ' '; }
    return s;
}

// The bytes an archive stores through f.
template <class F> Bytes Store(F&& f) {
    CMemFile mf;
    {
        CArchive ar(&mf, CArchive::store);
        f(ar);
        ar.Close();
    }
    Bytes out(size_t(mf.GetLength()));
    mf.SeekToBegin();
    mf.Read(out.data(), UINT(out.size()));
    return out;
}

// Loads bytes through f.
template <class F> void Load(const Bytes& b, F&& f) {
    Bytes copy = b;
    CMemFile mf(copy.data(), UINT(copy.size()));
    CArchive ar(&mf, CArchive::load);
    f(ar);
}

// The cause of the CArchiveException f throws, or -1 when it throws none.
template <class F> int ArchiveCause(F&& f) {
    try {
        f();
    } catch (CArchiveException& e) {
        return e.m_cause;
    }
    return -1;
}
