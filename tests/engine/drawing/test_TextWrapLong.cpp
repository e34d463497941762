// Word wrap of long runs: the line breaks of long texts stay where they have always been, and
// the cost of wrapping grows about linearly with the length of the run.
#include "Growth.h"
#include "TextFixture.h"

#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/LayoutSteps.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

using namespace drawing_test;

namespace {

// A deterministic text of words (lengths 1 to 12, some joined by hyphens) separated by spaces.
std::u16string Words(size_t length, unsigned seed, bool hyphens)
{
    std::u16string s;
    unsigned x = seed;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return (x >> 16) & 0x7FFF;
    };
    while (s.size() < length) {
        const unsigned n = 1 + next() % 12;
        for (unsigned i = 0; i < n; ++i)
            s.push_back(char16_t(u'a' + next() % 26));
        s.push_back(hyphens && next() % 4 == 0 ? u'-' : u' ');
    }
    s.resize(length);
    return s;
}

} // namespace

class TextWrapLong : public TextDocTest {
protected:
    CDrawText* Wrapped(const std::u16string& text, LONG width) { return Wrapped({text}, width, -1); }

    // A wrapped text of one run per text, all in the same font; hyphenation 0 or 1, or as a
    // new text has it (-1).
    CDrawText* Wrapped(std::initializer_list<std::u16string> texts, LONG width, int hyphenation)
    {
        const POINT origin{100, 100};
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        QnFont font = MakeFont(300);
        for (const std::u16string& text : texts)
            t->AppendRun(new CDrawString(&doc, t, &font, CString(text.c_str()), nullptr));
        t->SetAnchorCode(0x11);
        t->SetWordWrap(TRUE);
        if (hyphenation >= 0)
            t->SetWordHyphenation(hyphenation ? TRUE : FALSE);
        RECT r{origin.x, origin.y, origin.x + width, origin.y + 1000};
        t->SetRect(&r);
        t->Recalc();
        return t;
    }

    // Every line of every run as "start:width", in order; runs after the first begin with '|'.
    static std::string Lines(CDrawText* t)
    {
        std::string out;
        for (int i = 0; i < t->GetRunCount(); ++i) {
            CDrawString* run = t->GetRunAt(i);
            if (i > 0)
                out += "| ";
            for (LONG n = 0; n < run->GetLineCount(); ++n) {
                LONG start, end;
                run->GetLineBounds(n, start, end);
                out += std::to_string(start) + ':' + std::to_string(run->GetLineSize(n).cx) + ' ';
            }
        }
        return out;
    }
};

TEST_F(TextWrapLong, LongRunsBreakWhereTheyAlwaysHave)
{
    struct Case {
        size_t length;
        unsigned seed;
        bool hyphens;
        LONG width;
        const char* lines;
    };
    const Case cases[] = {
        {1200, 1, false, 3000,
         "0:2024 15:2032 28:1643 40:1414 50:2938 70:2294 85:2523 103:2007 114:2836 133:1676 143:2591 "
         "161:2438 178:2574 197:2362 212:2836 230:1643 240:2032 256:1871 268:2117 283:1837 295:2608 "
         "313:1287 322:1668 333:1600 344:2769 362:2532 378:2760 396:1676 407:1558 416:2540 432:1524 "
         "445:2633 462:1736 474:1854 486:1795 498:1143 507:2887 526:2100 539:2472 554:2997 577:1499 "
         "588:2201 601:2938 621:1372 631:2506 647:1253 655:1854 667:1812 680:1964 693:2032 706:2151 "
         "719:2650 737:1566 748:1854 760:2159 773:2125 788:2413 804:2980 824:2083 837:1473 847:2057 "
         "860:2523 879:2777 898:1854 911:2794 928:2913 946:1033 952:2853 970:2388 987:2675 1002:1168 "
         "1010:2049 1024:1499 1034:1990 1046:1812 1059:1634 1071:1676 1081:2557 1098:2506 1114:2887 "
         "1133:1600 1145:2633 1161:2413 1177:1084 1184:2405 "},
        {1200, 2, true, 2200,
         "0:2066 15:1837 27:2159 40:2015 53:1422 62:2167 77:288 79:1897 92:2244 107:1973 121:2159 "
         "135:1651 148:1710 160:1211 169:1118 177:1380 187:1846 199:1837 211:1346 220:2100 231:1795 "
         "241:1507 253:1295 263:1913 276:1422 285:991 292:1278 301:1516 312:1837 324:1913 338:1676 "
         "348:1786 360:1549 369:2091 380:1888 392:1702 403:2024 416:1659 426:1397 437:1871 449:1897 "
         "463:457 467:1778 479:711 485:1888 497:1719 509:1888 521:1727 532:1930 544:1431 555:1778 "
         "569:1981 582:1033 590:1786 601:1160 609:1710 620:1770 632:491 636:1770 648:872 655:2218 670:339 "
         "673:2074 686:1465 695:1702 707:2100 720:1143 728:1905 739:1575 748:2142 763:1490 771:1499 "
         "782:1871 795:1922 810:2151 825:1634 836:2176 851:1888 863:610 867:1947 880:1888 893:1135 "
         "902:1761 914:1820 926:1414 935:1786 947:2074 959:2032 971:2269 984:2015 996:1168 1003:1253 "
         "1012:2134 1023:398 1025:1905 1038:1431 1047:1304 1055:1634 1065:1295 1074:2083 1088:2032 "
         "1101:1482 1111:1194 1119:2015 1134:1016 1141:1820 1152:2201 1163:2125 1177:2176 1193:1185 "},
        {900, 3, false, 700,
         "0:542 4:542 7:618 11:178 13:660 17:694 21:643 26:85 28:635 32:635 35:483 39:660 43:643 47:102 "
         "49:559 53:178 55:610 59:533 62:550 65:474 68:550 71:525 74:550 77:186 79:432 82:610 86:669 "
         "90:271 93:660 96:500 101:694 105:423 108:627 113:559 116:474 119:652 122:635 126:542 130:669 "
         "135:525 139:542 142:525 145:449 149:669 153:618 157:542 160:186 162:652 167:669 171:262 174:669 "
         "178:669 182:516 186:161 188:474 192:516 195:601 198:584 202:169 204:567 207:593 211:186 213:559 "
         "216:559 219:186 221:550 226:610 229:567 233:567 236:364 239:677 243:178 245:643 250:550 253:178 "
         "255:686 260:516 263:550 267:694 271:466 275:542 278:627 282:550 285:347 288:373 291:533 294:567 "
         "297:466 301:567 305:669 309:550 312:449 316:618 320:610 323:466 327:364 330:635 334:373 337:398 "
         "340:601 344:373 347:686 351:643 355:500 359:567 362:567 366:618 370:635 374:119 376:686 380:601 "
         "384:533 388:542 391:576 394:373 397:550 400:660 405:389 409:593 412:610 416:102 418:516 421:593 "
         "425:525 428:178 430:508 434:330 437:610 442:601 446:550 451:627 455:660 458:313 461:593 465:533 "
         "468:373 471:643 475:542 479:542 483:593 486:677 490:373 493:584 497:584 501:660 506:610 510:347 "
         "513:262 516:550 520:356 523:466 527:186 529:423 532:567 535:542 538:339 541:660 545:550 549:550 "
         "552:559 555:246 557:542 560:550 563:686 567:449 571:635 574:635 578:533 581:466 584:559 588:643 "
         "592:508 596:618 600:169 602:449 606:627 609:567 612:677 616:364 619:643 624:550 627:550 630:567 "
         "634:559 638:186 640:610 643:559 648:618 651:686 655:474 658:660 663:618 666:525 671:593 675:677 "
         "679:440 683:550 686:305 689:593 694:643 699:288 701:449 705:440 709:601 713:440 717:660 721:186 "
         "723:550 726:516 729:373 732:669 736:119 738:525 742:576 746:119 748:542 751:550 755:161 757:669 "
         "761:686 766:356 769:627 773:449 777:550 780:652 784:559 788:652 791:373 794:491 798:627 802:271 "
         "805:686 809:559 812:584 817:186 819:440 822:627 825:339 828:542 831:533 834:364 837:567 841:542 "
         "844:669 847:186 849:643 853:567 856:364 859:627 864:669 867:186 869:627 873:203 876:610 880:669 "
         "884:119 886:652 891:525 895:339 898:347 "},
    };
    for (const Case& c : cases) {
        CDrawText* t = Wrapped(Words(c.length, c.seed, c.hyphens), c.width);
        const std::string lines = Lines(t);
        if (qEnvironmentVariableIsSet("PRINT_LINES"))
            printf("{%zu, %u, %s, %ld, \"%s\"},\n", c.length, c.seed, c.hyphens ? "true" : "false", long(c.width), lines.c_str());
        EXPECT_EQ(lines, c.lines) << c.seed;
    }
}

TEST_F(TextWrapLong, LongRunsWithoutSpacesBreakWhereTheyAlwaysHave)
{
    // Runs of long words (no spaces) after a run of words, hyphenation on: breaks taken back
    // to the earlier run's space and cuts inside the long runs.
    const std::u16string words = Words(300, 11, false), solid(700, u'm'), dashed = Words(700, 12, true);
    std::u16string noSpaces = dashed;
    std::replace(noSpaces.begin(), noSpaces.end(), u' ', u'x');
    struct Case {
        bool hyphenation;
        LONG width;
        const char* lines;
    };
    const Case cases[] = {
        {true, 2500,
         "0:1397 11:1389 20:1609 31:2430 47:2328 61:2405 79:1863 91:1778 102:1837 114:1651 125:1897 "
         "137:2057 151:1549 162:1422 172:2540 187:1897 199:2244 215:1981 227:1905 241:2481 258:1151 "
         "266:2235 282:1744 293:1194 | 0:1151 4:2599 13:2599 22:2599 31:2599 40:2599 49:2599 58:2599 "
         "67:2599 76:2599 85:2599 94:2599 103:2599 112:2599 121:2599 130:2599 139:2599 148:2599 157:2599 "
         "166:2599 175:2599 184:2599 193:2599 202:2599 211:2599 220:2599 229:2599 238:2599 247:2599 "
         "256:2599 265:2599 274:2599 283:2599 292:2599 301:2599 310:2599 319:2599 328:2599 337:2599 "
         "346:2599 355:2599 364:2599 373:2599 382:2599 391:2599 400:2599 409:2599 418:2599 427:2599 "
         "436:2599 445:2599 454:2599 463:2599 472:2599 481:2599 490:2599 499:2599 508:2599 517:2599 "
         "526:2599 535:2599 544:2599 553:2599 562:2599 571:2599 580:2599 589:2599 598:2599 607:2599 "
         "616:2599 625:2599 634:2599 643:2599 652:2599 661:2599 670:2599 679:2599 688:2599 697:864 | "
         "0:1693 11:1626 21:2481 35:1338 42:2421 58:999 65:2464 79:737 84:2523 99:2489 114:2515 130:2582 "
         "144:2523 157:2481 171:2582 185:2540 199:2523 213:2464 228:2438 242:1727 253:2548 269:2574 "
         "285:2608 301:2421 317:2040 330:2523 346:2413 361:2515 377:1846 390:1507 400:2557 414:457 "
         "417:2438 433:2472 449:2599 465:948 471:2557 486:2506 502:2506 516:2430 530:2591 544:186 "
         "546:2438 559:2066 574:2599 590:669 594:2523 609:2599 625:2328 637:1659 647:2489 662:2548 "
         "676:2557 691:1626 "},
    };
    for (const Case& c : cases) {
        CDrawText* t = Wrapped({words, solid, noSpaces}, c.width, c.hyphenation ? 1 : 0);
        const std::string lines = Lines(t);
        if (qEnvironmentVariableIsSet("PRINT_LINES"))
            printf("{%s, %ld, \"%s\"},\n", c.hyphenation ? "true" : "false", long(c.width), lines.c_str());
        EXPECT_EQ(lines, c.lines) << c.hyphenation;
    }
}

TEST_F(TextWrapLong, LayingOutALongRunGrowsLinearly)
{
    // A text of one run of words in a 40 mm frame, 8,000 characters against 64,000 (about
    // 3,000 lines): the layout of eight times the text takes about eight times as long, and as
    // many steps (bench_text LongRunWrap measures the time itself).
    std::map<int, CDrawText*> texts;
    for (int n : {8000, 64000})
        texts[n] = Wrapped(Words(size_t(n), 7, false), 4000);
    std::map<int, uint64_t> steps;
    const double ratio = marlo::test::GrowthRatio([&](int n) {
        const uint64_t before = marlo::drawing::LayoutSteps();
        texts[n]->Recalc();
        steps[n] = marlo::drawing::LayoutSteps() - before;
    }, 8000, 64000);
    EXPECT_GT(texts[64000]->GetRunAt(0)->GetLineCount(), 64000 / 40);
    RecordProperty("ratio", std::to_string(ratio));
    EXPECT_LT(ratio, marlo::test::kLinearAt8x);
    EXPECT_LT(steps[64000], 16 * steps[8000]) << steps[8000] << " " << steps[64000];
}

TEST_F(TextWrapLong, AValueWithoutSpacesInANarrowFrameTakesStepsInProportionToItsLength)
{
    // A Value put of a text without spaces into a wrapped frame 1 mm wide: a break after
    // every character. The work of the layout (records walked, characters scanned and
    // measured) for eight times the text stays far below the 64 times a walk of the rest of
    // the text, or of the records, for every line would take.
    auto steps = [this](size_t n) {
        const POINT origin{100, 100};
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        t->SetWordWrap(TRUE);
        t->SetWidth(100);
        const std::u16string solid(n, u'W');
        VARIANT v = Str(solid.c_str());
        const uint64_t before = marlo::drawing::LayoutSteps();
        EXPECT_EQ(Put(t->GetIDispatch(FALSE), 258, v), S_OK);
        const uint64_t used = marlo::drawing::LayoutSteps() - before;
        VariantClear(&v);
        EXPECT_GE(t->GetLineCount(), ULONG(n / 2)) << n;
        delete t;
        return used;
    };
    const uint64_t small = steps(2000), large = steps(16000);
    RecordProperty("steps", std::to_string(small) + " " + std::to_string(large));
    EXPECT_LT(large, 16 * small) << small << " " << large;
}

TEST_F(TextWrapLong, ALayoutMeasuresAndWrapsTheTextOnce)
{
    // The work of laying a long wrapped text out again stays that of measuring its runs and
    // wrapping them once; a second measure and wrap of the whole text would double it.
    CDrawText* t = Wrapped(Words(16000, 5, false), 4000);
    uint64_t before = marlo::drawing::LayoutSteps();
    t->MeasureRuns();
    t->WrapLines();
    const uint64_t once = marlo::drawing::LayoutSteps() - before;
    before = marlo::drawing::LayoutSteps();
    t->Recalc();
    const uint64_t layout = marlo::drawing::LayoutSteps() - before;
    EXPECT_LT(double(layout), 1.5 * double(once)) << once << " " << layout;
}

TEST_F(TextWrapLong, ALongTextIsLaidOutOnceAsItIsMade)
{
    // Turning word wrap on, giving the frame and asking for the layout lay a new text out once,
    // at the frame's width: the work of making it stays that of one layout of it.
    const std::u16string words = Words(16000, 9, false);
    const uint64_t before = marlo::drawing::LayoutSteps();
    CDrawText* t = Wrapped(words, 4000);
    const uint64_t made = marlo::drawing::LayoutSteps() - before;
    const ULONG lines = t->GetLineCount();
    const uint64_t again = marlo::drawing::LayoutSteps();
    t->Recalc();
    const uint64_t layout = marlo::drawing::LayoutSteps() - again;
    EXPECT_EQ(t->GetLineCount(), lines);
    EXPECT_GT(lines, ULONG(16000 / 40));
    EXPECT_LT(double(made), 1.5 * double(layout)) << layout << " " << made;
}
