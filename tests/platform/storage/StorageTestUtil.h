// Helpers shared by the storage tests: building trees of elements, reading them back, peers.
#pragma once
#include "platform/storage/Storage.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <map>
#include <string>

namespace stgtest {

// Path -> contents; storages end in "/" and have no contents ("a/", "a/b" is stream b in storage a).
using Tree = std::map<std::string, QByteArray>;

inline std::u16string u16(const std::string& s)
{
    QString q = QString::fromUtf8(s.c_str());
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size()));
}

inline QByteArray pattern(size_t n, unsigned seed)
{
    QByteArray b(qsizetype(n), '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[qsizetype(i)] = char(x);
    }
    return b;
}

constexpr DWORD kRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

inline void writeStream(IStorage* stg, const std::string& name, const QByteArray& data)
{
    StgPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(u16(name).c_str(), kRW | STGM_CREATE, 0, 0, &s), S_OK) << name;
    ULONG n = 0;
    ASSERT_EQ(s->Write(data.constData(), ULONG(data.size()), &n), S_OK);
    ASSERT_EQ(n, ULONG(data.size()));
}

inline QByteArray readStream(IStorage* stg, const std::string& name, HRESULT* hrOut = nullptr)
{
    StgPtr<IStream> s;
    HRESULT hr = stg->OpenStream(u16(name).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
    if (hrOut)
        *hrOut = hr;
    if (FAILED(hr))
        return {};
    STATSTG st;
    s->Stat(&st, STATFLAG_NONAME);
    QByteArray b(qsizetype(st.cbSize), '\0');
    ULONG n = 0;
    s->Read(b.data(), ULONG(b.size()), &n);
    b.resize(n);
    return b;
}

// Writes every element of the tree into stg.
inline void build(IStorage* root, const Tree& tree)
{
    for (const auto& [path, data] : tree) {
        IStorage* cur = root;
        std::vector<StgPtr<IStorage>> held;
        size_t start = 0;
        for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            std::string part = path.substr(start, slash - start);
            StgPtr<IStorage> sub;
            if (cur->OpenStorage(u16(part).c_str(), nullptr, kRW, nullptr, 0, &sub) != S_OK) {
                ASSERT_EQ(cur->CreateStorage(u16(part).c_str(), kRW, 0, 0, &sub), S_OK) << path;
            }
            held.push_back(sub);
            cur = sub.get();
        }
        if (start < path.size())
            writeStream(cur, path.substr(start), data);
    }
}

// Reads every element below stg into a tree (same form as above).
inline void collect(IStorage* stg, const std::string& prefix, Tree& out)
{
    StgPtr<IEnumSTATSTG> e;
    ASSERT_EQ(stg->EnumElements(0, nullptr, 0, &e), S_OK);
    STATSTG st;
    while (e->Next(1, &st, nullptr) == S_OK) {
        std::string name = st.pwcsName.qstr().toUtf8().toStdString();
        if (st.type == STGTY_STORAGE) {
            out[prefix + name + "/"] = QByteArray();
            StgPtr<IStorage> sub;
            ASSERT_EQ(stg->OpenStorage(st.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
            collect(sub.get(), prefix + name + "/", out);
        } else {
            out[prefix + name] = readStream(stg, name);
        }
    }
}

inline Tree readTree(IStorage* stg)
{
    Tree t;
    collect(stg, "", t);
    return t;
}

// Compares two trees, naming the paths that differ instead of printing whole streams.
inline ::testing::AssertionResult sameTree(const Tree& got, const Tree& want)
{
    std::string diff;
    for (const auto& [path, data] : want) {
        auto it = got.find(path);
        if (it == got.end())
            diff += " missing:" + path;
        else if (it->second != data)
            diff += " differs:" + path + "(" + std::to_string(it->second.size()) + " bytes, want " +
                    std::to_string(data.size()) + ")";
    }
    for (const auto& [path, data] : got)
        if (!want.count(path))
            diff += " extra:" + path;
    if (diff.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

// Runs a program; answers its standard output, and fails the test on a non-zero exit.
inline QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    if (exitCode)
        *exitCode = p.exitCode();
    else
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

inline std::u16string pathU16(const QString& p)
{
    return std::u16string(reinterpret_cast<const char16_t*>(p.utf16()), size_t(p.size()));
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// How a label document is opened for editing.
constexpr DWORD kDocOpen = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE; // 0x10022

// A document file's name in a temporary folder of its own.
struct TempFile {
    QTemporaryDir dir;
    QString path = dir.filePath("doc.lab");
    std::u16string name = pathU16(path);
    const char16_t* c() const { return name.c_str(); }
};

// The document file made with the tree's elements.
inline void makeFile(const TempFile& f, const Tree& tree)
{
    StgPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(f.c(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
    build(root.get(), tree);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

}  // namespace stgtest
