// Keyed and numbered collections of shared values, and the shared pick lists built on them.
//
// A shared pick list keeps its default value and its values in one file of the shared folder:
//   [name]
//   defaultvalue="text"
//   1="text"
//   2="text"
// with single line feeds. Texts are escaped so that no value can end its line or its quotes
// and forge entries: "{" "{lb}", "}" "{rb}", CR "{cr}", LF "{lf}", the double quote "{qs}";
// texts of older files hold none of these sequences and read back as they stand.
#pragma once
#include "variables/CSharedCounter.h"

#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CPickList;
class IBaseInterface;
struct IDispatch;

class CSharedCollection {
public:
    CSharedCollection(const CString& name, const CString& extension);
    virtual ~CSharedCollection();
    CSharedCollection(const CSharedCollection&) = delete;
    CSharedCollection& operator=(const CSharedCollection&) = delete;

    virtual CShared* Create(const CString& name, const CString& value) = 0;
    virtual BOOL Rename(CShared*, const CString&) { return FALSE; }
    virtual BOOL SetName(const CString& name);
    virtual CString GetName() const { return m_strName; }
    virtual const CString& GetNameText() const { return m_strName; }
    virtual BOOL Read() = 0;
    virtual BOOL RemoveAll();
    virtual BOOL RemoveByName(const CString& name);
    virtual BOOL RemoveAt(LONG index);
    virtual BOOL Remove(CShared* member);
    virtual void Renumber(LONG index);

    CShared* Find(const CString& name) const;
    CShared* FindOrAdd(const CString& name, const CString& value);
    CShared* GetAtIndex(LONG index) const;
    LONG GetCount() const { return LONG(m_members.size()); }
    const CString& GetOldName() const { return m_strOldName; }
    const CString& GetExtension() const { return m_strExtension; }
    // Writes every member, stopping at the first that fails.
    virtual BOOL WriteAll();

    // The automation face with a reference for the caller, made on first use and kept; the
    // face is detached when the collection goes.
    IDispatch* GetIDispatch();

protected:
    virtual IBaseInterface* CreateFace();
    // Detaches and drops the face (the destructors of the derived classes call it first).
    void ReleaseFace();
    IBaseInterface* m_pFace = nullptr;

    // Inserts a new member under its lower-cased name and numbers it last.
    CShared* Insert(std::unique_ptr<CShared> member);
    void DeleteAll();
    // Takes a renamed member's key along with it.
    void Rekey();

    CString m_strName;
    CString m_strOldName;
    CString m_strExtension;
    CString m_strSearchPattern;
    std::map<QString, std::unique_ptr<CShared>> m_members;
};

// One shared pick list: entry "defaultvalue" (index 0) and the values "1", "2", ...
class CSharedLists : public CSharedCollection {
public:
    // With a source pick list the entries are its default value and values (the file is not
    // read); without one the file is read.
    CSharedLists(const CString& name, const CString& extension, const CPickList* source);
    ~CSharedLists() override;

    CShared* Create(const CString& key, const CString& text) override;
    BOOL SetName(const CString& name) override;
    BOOL Read() override;
    // Replaces the list's file by the entries; the old name's file goes after a rename. A list
    // whose name cannot be read back from its file (IsWritableName) is not written: FALSE.
    BOOL Write();
    // FALSE for an empty name and for one holding a line break or spaces at either end.
    static BOOL IsWritableName(const CString& name);

    CShared* AddNumbered(const CString& text, LONG number);
    LONG GetValueCount() const { return GetCount() > 0 ? GetCount() - 1 : 0; }
    CShared* GetValueAt(LONG i) const { return i >= 0 ? GetAtIndex(i + 1) : nullptr; }
    CString GetDefaultValue() const;
    CShared* FindValue(const CString& text) const;
    CShared* AddValue(const CString& text);
    BOOL DeleteValue(const CString& text);

    // Holds the file (mode 2 or 3) against other stations; opens nest and are counted.
    BOOL Open(int mode);
    BOOL Close();
    BOOL IsOpen() const { return m_nOpenCount > 0; }
    LONG GetOpenCount() const { return m_nOpenCount; }
    BOOL IsFileMissing() const;
    // Reads the file, applies the edit and writes the list back, all under one exclusive hold
    // of the file, so that edits of several stations never overwrite each other.
    BOOL Edit(const std::function<void(CSharedLists&)>& edit);
    // Writes the entries as this station holds them, unless another station changed the file
    // since this one last read or wrote it: then nothing is written and the answer is FALSE (the
    // other station's edit is kept; Read and edit again to merge).
    BOOL WriteChecked();
    BOOL WriteAll() override { return WriteChecked(); }

    const CString& GetPath() const { return m_strPath; }
    LONG GetIndex() const { return m_nIndex; }
    void SetIndex(LONG n) { m_nIndex = n; }

    static CString EscapeValue(const CString& text);
    static CString UnescapeValue(const CString& text);
    // The list's file text from its entries, and the entries from a file text.
    CString BuildText() const;
    void ParseText(const CString& text);

protected:
    IBaseInterface* CreateFace() override;

private:
    void BuildPath();

    // The file's text as this station last read or wrote it (empty for a missing file).
    CString m_strBaseline;
    CString m_strPath;
    CShared m_file;
    LONG m_nIndex = -1;
    LONG m_nOpenMode = 0;
    LONG m_nOpenCount = 0;
    std::recursive_mutex m_lock;
};

// Every shared pick list of the shared folder. Its write touches only what this station did:
// the lists it holds are written (each checked against edits of other stations) and the lists
// removed through it are deleted; lists other stations added meanwhile stay.
class CSharedListsCollection {
public:
    explicit CSharedListsCollection(const CString& extension = CString(u".lst"));
    ~CSharedListsCollection();

    BOOL Refresh();
    CSharedLists* Find(const CString& name) const;
    CSharedLists* GetAtIndex(LONG index) const;
    LONG GetCount() const { return LONG(m_lists.size()); }
    CSharedLists* Add(const CString& name);
    BOOL Remove(CSharedLists* list);
    BOOL RemoveByName(const CString& name);
    BOOL RemoveAt(LONG index);
    // Writes every list held and deletes the files of the lists removed through the collection;
    // FALSE when a list could not be written (another station changed it) or a file could not be
    // deleted. The others are done all the same.
    BOOL Write();

    IDispatch* GetIDispatch();

private:
    std::map<QString, std::unique_ptr<CSharedLists>> m_lists;
    // The names of the lists removed through the collection since its last write.
    std::vector<CString> m_removed;
    IBaseInterface* m_pFace = nullptr;
    CString m_strExtension;
};
