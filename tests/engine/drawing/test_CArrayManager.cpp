#include "drawing/CArrayManager.h"

#include <gtest/gtest.h>

namespace {

// A description with a live-object counter, so a test sees every delete.
struct FakeDesc : CPooledDescription {
    static inline int live = 0;
    int size = 0;
    int measured = 0; // not part of equality, like a measured metric
    explicit FakeDesc(int s = 0) : size(s) { ++live; }
    FakeDesc(const FakeDesc& o) : CPooledDescription(o), size(o.size), measured(o.measured) { ++live; }
    ~FakeDesc() { --live; }
    bool operator==(const FakeDesc& o) const { return size == o.size; }
};

} // namespace

TEST(CArrayManager, SharesEqualDescriptionsAndCopiesOnWrite)
{
    FakeDesc::live = 0;
    {
        CArrayManager<FakeDesc> pool(nullptr);
        FakeDesc ten(10);
        FakeDesc* a = pool.Share(ten);
        EXPECT_NE(a, &ten);
        EXPECT_EQ(a->GetRefCount(), 1);
        FakeDesc other(10);
        other.measured = 5;
        FakeDesc* b = pool.Share(other);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a->GetRefCount(), 2);
        EXPECT_EQ(pool.GetShared().size(), 1u);
        EXPECT_EQ(pool.Find(FakeDesc(10)), a);
        EXPECT_EQ(pool.Find(FakeDesc(11)), nullptr);

        // Copy-on-write: one holder changes its copy; the other keeps the old description.
        FakeDesc work(*b);
        work.size = 12;
        EXPECT_EQ(pool.Release(b), 1);
        b = pool.Share(work);
        EXPECT_NE(a, b);
        EXPECT_EQ(a->size, 10);
        EXPECT_EQ(pool.GetShared().size(), 2u);

        FakeDesc* c = pool.Share(FakeDesc(20));
        EXPECT_EQ(pool.Release(a), 0); // deleted; the others keep their order
        ASSERT_EQ(pool.GetShared().size(), 2u);
        EXPECT_EQ(pool.GetShared()[0], b);
        EXPECT_EQ(pool.GetShared()[1], c);
        // Neither a working copy nor a stranger's description is released by the pool.
        EXPECT_EQ(pool.Release(&work), -1);
        CArrayManager<FakeDesc> otherPool(nullptr);
        EXPECT_EQ(otherPool.Release(c), -1);
        EXPECT_EQ(c->GetRefCount(), 1);

        pool.AddLoaded(new FakeDesc(30));
        EXPECT_EQ(pool.GetLoaded().size(), 1u);
    }
    EXPECT_EQ(FakeDesc::live, 0);
}
