/*
 * Tests the registry that keeps object names unique, against a small in-memory document. Add puts
 * an object into the list and registers it, which may rewrite the name it came with, and the tests
 * read that name back. The registry reaches objects through the document's callbacks. Counters and
 * taken names carry over from one Add to the next, so each test builds its own document.
 */
#include "document/CObjectsManager.h"

#include <gtest/gtest.h>
#include <list>

namespace {

// Stand-in for drawing objects and the document's object list until they exist.
struct FakeObject {
    int type;
    CString name;
};

class FakeDocument : public CObjectsManager::IDocumentAccess {
public:
    // A list keeps an element's address while others come and go. The handles are those addresses,
    // so a vector would leave them dangling when it grows.
    std::list<FakeObject> objects;
    int modified = 0;
    CObjectsManager names{this};

    // No CDrawObject exists behind a handle: it is a FakeObject address that Obj casts back before
    // a field is read.
    static CDrawObject* Handle(FakeObject* o) { return reinterpret_cast<CDrawObject*>(o); }
    static FakeObject* Obj(const CDrawObject* p) { return reinterpret_cast<FakeObject*>(const_cast<CDrawObject*>(p)); }

    CString GetObjectName(const CDrawObject* p) const override { return Obj(p)->name; }
    void SetObjectName(CDrawObject* p, const CString& n) override { Obj(p)->name = n; }
    int GetObjectType(const CDrawObject* p) const override { return Obj(p)->type; }
    void ForEachObject(const std::function<bool(CDrawObject*)>& fn) const override
    {
        for (auto& o : const_cast<std::list<FakeObject>&>(objects))
            if (fn(Handle(&o)))
                return;
    }
    int IsValidName(const CString& n) override { return n.Find(_T('{')) < 0 ? 1 : 0; }
    void SetModifiedFlag() override { ++modified; }

    // The object joins the list before it is registered, so the handle is already its final
    // address. Read the name from the result, as it may differ from the one passed in.
    FakeObject* Add(int type, const char* name = "")
    {
        objects.push_back({type, CString(name)});
        EXPECT_TRUE(names.RegisterObject(Handle(&objects.back())));
        return &objects.back();
    }
    void Remove(FakeObject* o)
    {
        // Must come before the erase, which ends the object's life and leaves the handle dangling.
        names.UnregisterObject(Handle(o));
        objects.remove_if([&](const FakeObject& x) { return &x == o; });
    }
};

} // namespace

TEST(CObjectsManager, DefaultNamesPerKind)
{
    struct Case {
        int type;
        const char* expected;
    } cases[] = {{0, "Text1"}, {0, "Text2"}, {1, "Barcode1"}, {2, "Image1"}, {3, "Line1"}, {9, "Line free1"},
                 {9, "Line free2"}, {5, "Ellipse1"}, {6, "Polygon1"}, {7, "Control1"}, {11, "Plugin1"},
                 {4, "Rectangle1"}, {10, "Roundrect1"}, {42, "Unknow1"}};
    FakeDocument doc;
    // The cases share one document, so their order counts: the second type 0 gets Text2, while
    // type 1 starts at 1 on its own counter.
    for (const Case& c : cases)
        EXPECT_EQ(doc.Add(c.type)->name, CString(c.expected)) << c.type;

    CString kind;
    EXPECT_EQ(doc.names.GetKindCounter(9, &kind, FALSE), 2);
    EXPECT_EQ(kind, CString("Line free"));
    // With TRUE the answer is the next number, 3 after two Line free objects, where FALSE gave 2.
    EXPECT_EQ(doc.names.GetKindCounter(9, nullptr, TRUE), 3);
    CString none("unchanged");
    EXPECT_EQ(doc.names.GetKindCounter(42, &none, TRUE), 0);
    EXPECT_EQ(none, CString("unchanged"));
}

TEST(CObjectsManager, CountersNeverGoBackAndSkipTakenNames)
{
    FakeDocument doc;
    doc.Add(0);
    FakeObject* second = doc.Add(0);
    doc.Add(0);
    doc.Remove(second);
    // Three numbers were given out, and removing Text2 does not free its own.
    EXPECT_EQ(doc.Add(0)->name, CString("Text4"));
    doc.Add(0, "TEXT6"); // taken by a named object: the default skips it
    EXPECT_EQ(doc.Add(0)->name, CString("Text5"));
    EXPECT_EQ(doc.Add(0)->name, CString("Text7"));
}

TEST(CObjectsManager, TakenNamesAreNumbered)
{
    struct Case {
        const char* existing;
        const char* added;
        const char* expected;
    } cases[] = {
        {"LOGO", "Logo", "Logo(1)"},
        {"Box (7)", "Box (7)", "Box(8)"}, // the blank before the parenthesis goes
        {"A(2)", "a(2)", "a(3)"},
        {"A(2)", " A(2) ", " A(2) "}, // differs by its blanks: not taken
        {"P()", "P()", "P()(1)"},         // the character before ")" is not a digit run
        {"Q(x)", "Q(x)", "Q(1)"},         // not a number: 0
        {"50%", "50%", "50%(1)"},          // user text is never a format
        {"N(99999999999)", "N(99999999999)", "N(99999999999)(1)"},
        {"Free", "Other", "Other"},
    };
    for (const Case& c : cases) {
        FakeDocument doc;
        doc.Add(0, c.existing);
        EXPECT_EQ(doc.Add(0, c.added)->name, CString(c.expected)) << c.added;
    }
    FakeDocument doc;
    doc.Add(0, "Logo");
    doc.Add(0, "LOGO");
    // LOGO became LOGO(1) above, so 1 is taken whatever the case. The new object keeps its own
    // spelling and gets 2.
    EXPECT_EQ(doc.Add(0, "logo")->name, CString("logo(2)"));
    // Registering an object already registered under its name changes nothing.
    FakeObject* first = &doc.objects.front();
    EXPECT_TRUE(doc.names.RegisterObject(FakeDocument::Handle(first)));
    EXPECT_EQ(first->name, CString("Logo"));
    EXPECT_EQ(doc.names.GetNames().size(), 3u);
    EXPECT_EQ(doc.names.IsNameUsed(CString("LOGO(1)")), FakeDocument::Handle(&*std::next(doc.objects.begin())));
    EXPECT_EQ(doc.names.IsNameUsed(CString("nothing")), nullptr);
}

TEST(CObjectsManager, RenameRules)
{
    FakeDocument doc;
    FakeObject* t1 = doc.Add(0);
    FakeObject* other = doc.Add(1, "Other");
    struct Case {
        const char* newName;
        BOOL result;
        const char* nameAfter;
        int modified;
    } cases[] = {
        {"", FALSE, "Text1", 0},
        {"TEXT1", TRUE, "Text1", 0}, // same name in another case: nothing to do
        {"oTHER", FALSE, "Text1", 0},
        {"Bad{name}", FALSE, "Text1", 0},
        {"Title", TRUE, "Title", 1},
    };
    // The rows run on one object and build on each other; modified is a running total, so it must
    // stay 0 until Title is accepted.
    for (const Case& c : cases) {
        EXPECT_EQ(doc.names.RenameObject(FakeDocument::Handle(t1), CString(c.newName)), c.result) << c.newName;
        EXPECT_EQ(t1->name, CString(c.nameAfter)) << c.newName;
        EXPECT_EQ(doc.modified, c.modified) << c.newName;
    }
    EXPECT_TRUE(doc.names.IsNameRegistered(CString("TITLE")));
    EXPECT_FALSE(doc.names.IsNameRegistered(CString("Text1")));
    EXPECT_EQ(doc.names.GetNames()[0], CString("Title")); // kept at the old position
    FakeObject stray{0, CString("Stray")};                 // never registered
    EXPECT_FALSE(doc.names.RenameObject(FakeDocument::Handle(&stray), CString("New")));
    EXPECT_FALSE(doc.names.RenameObject(nullptr, CString("New")));
    EXPECT_FALSE(doc.names.RegisterObject(nullptr));
    (void)other;
}
