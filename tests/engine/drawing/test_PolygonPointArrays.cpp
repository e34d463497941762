// Hostile automation input to figures: point arrays whose shape would keep the reader looping.
#include "DrawingFixture.h"

#include "drawing/CDrawPolygon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace drawing_test;

// A two-dimensional array with an empty second dimension and a first one that ends at the
// largest index: no element is ever read, so only the bounds can end the loop.
TEST(PolygonPointArrays, SetPointsWithEmptySecondDimensionEnds)
{
    SAFEARRAYBOUND bounds[2] = {{0x40000000u, 0x40000000}, {0u, 0}};
    SAFEARRAY* sa = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(sa, nullptr);
    auto doc = std::make_shared<CLabelDoc>();
    auto* polygon = new CDrawPolygon(doc.get(), POINT{0, 0});
    doc->AddObject(polygon);
    LPDISPATCH disp = polygon->GetIDispatch(FALSE);
    LPOLESTR name = const_cast<LPOLESTR>(u"SetPoints");
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([=] {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_ARRAY | VT_I2;
        arg.parray = sa;
        DISPPARAMS dp{&arg, nullptr, 1, 0};
        VARIANT r;
        VariantInit(&r);
        disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
        VariantClear(&r);
        VariantClear(&arg);
        done->store(true);
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); // a hang guard
    while (!done->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done->load()) << "SetPoints did not return";
    EXPECT_EQ(polygon->GetPointCount(), 2); // nothing usable: the points stay
}
