// Tests of the base library: reports, String, List and Array3D.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include <tamrin/misc.h>
#include <tamrin/template.h>
#include "testutil.h"
#include <tamrin/vector.h>

using namespace tamrin;

namespace {

// Checks the observable contract of the reporting functions and of String, List and Array3D. Calls
// that end the process run inside EXPECT_EXIT, in a child whose exit status and stderr are
// matched, while reports that return are gathered by a ReportCapture and compared field by field.
// The container tests compare addresses and capacities as well as contents, so they fix when
// storage is reused, grown or dropped. The tests share only constants, such as this class record
// whose name, revision and date reappear in the expected reports, so they can run in any order.
const ClassDoc test_doc("Widget", TAMRIN_MAINTAINER, "2.3.4", "01-Jan-1999");

TEST(Reports, FatalErrorComposesFourLinesAndExitsWithStatusOne) {
    // The first argument is -1, yet the process must exit with status 1. The pattern is anchored
    // at both ends, so any extra output on stderr fails the test.
    EXPECT_EXIT(
        FatalError(-1, "Resize", test_doc, "template", 262, "%s", ErrMessage[ERR_PROGRAMMING]),
        ::testing::ExitedWithCode(1),
        "^Fatal error occurred in Widget::Resize \\(File template, line 262\\)\n"
        "Class revision/date: 2.3.4/01-Jan-1999\n"
        "Class maintainer: tamrin maintainers\n"
        "ERROR: Programming error\n$");
}

TEST(Reports, ListAndArray3DClassRecords) {
    // The records the template reports print ("Class revision/date: ...").
    // List::Append's report for a list still full after growing cannot be
    // reached from outside: growing always makes room.
    EXPECT_STREQ(LIST_REVISION, "1.0.0");
    EXPECT_STREQ(LIST_DATE, "13-Dec-1996");
    EXPECT_STREQ(ARRAY3D_REVISION, "1.0.0");
    EXPECT_STREQ(ARRAY3D_DATE, "12-Dec-1996");
}

TEST(Reports, KindsTypesAndCodesReachTheSink) {
    // Must exist before the reports are made, since it is what collects them; they are then read
    // back in the order of the calls.
    ReportCapture capture;
    NonFatalError("Open", test_doc, "fileio", 26, "%s %s", ErrMessage[ERR_OPEN_FILE], "x.vio");
    PlainNonFatalError("plain %d", 7);
    // Braces, brackets and the dollar sign must come through as plain text; only %s is replaced.
    InfoMessage("info {%s} [x] $y", "a");
    ASSERT_EQ(capture.reports().size(), 3u);
    EXPECT_EQ(capture.reports()[0].type, MSG_WARNING);
    EXPECT_EQ(capture.reports()[0].code, 0);
    // The stored message has no line end after its last line, unlike the text a fatal error
    // prints.
    EXPECT_EQ(capture.reports()[0].message,
              "Nonfatal error occurred in Widget::Open (File fileio, line 26)\n"
              "Class revision/date: 2.3.4/01-Jan-1999\n"
              "Class maintainer: tamrin maintainers\n"
              "WARNING: Unable to open file x.vio");
    EXPECT_EQ(capture.reports()[1].message, "plain 7");
    EXPECT_EQ(capture.reports()[1].type, MSG_WARNING);
    EXPECT_EQ(capture.reports()[2].message, "info {a} [x] $y");
    EXPECT_EQ(capture.reports()[2].type, MSG_INFO);
}

TEST(Reports, PlainFatalErrorPassesItsCodeAndExits) {
    EXPECT_EXIT(PlainFatalError(1, "Unrecognized (%d)\n", 9), ::testing::ExitedWithCode(1),
                "^Unrecognized \\(9\\)\n$");
}

TEST(Reports, LongMessageIsCutToTheBuffer) {
    ReportCapture capture;
    // The text has to be longer than the report buffer for the cut to show; the expected size is
    // one less than the buffer because the terminating NUL takes a place.
    std::string huge(10000, 'q');
    PlainNonFatalError("%s", huge.c_str());
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].message.size(), std::size_t(REPORT_BUFFER_SIZE - 1));
}

TEST(ErrorTexts, TableHasTheTwelveTexts) {
    EXPECT_STREQ(ErrMessage[ERR_BAD_FILE_HEADER], "Bad file header");
    EXPECT_STREQ(ErrMessage[ERR_NO_MEMORY], "Insufficent working memory");
    EXPECT_STREQ(ErrMessage[ERR_PROGRAMMING], "Programming error");
    EXPECT_EQ(VerbosityLevel, 10);
}

// ---------------------------------------------------------------------------
// String

TEST(StringTest, ConstructionCopiesAndNullIsEmpty) {
    String empty;
    String from_null(static_cast<const char *>(nullptr));
    EXPECT_STREQ(empty.GetStr(), "");
    EXPECT_STREQ(from_null.GetStr(), "");
    char text[] = "abc";
    String s(text);
    // Changing the source after construction shows whether the String kept the pointer or made its
    // own copy.
    text[0] = 'z';
    EXPECT_STREQ(s.GetStr(), "abc");
    String copy(s);
    EXPECT_NE(copy.GetStr(), s.GetStr());
    EXPECT_EQ(copy.Length(), 3);
}

TEST(StringTest, AssignmentFromOwnTextAndSelf) {
    String s("hello world");
    s = s;
    EXPECT_STREQ(s.GetStr(), "hello world");
    // The argument points into the String's own array, so the assignment must not free or
    // overwrite that array before the text has been taken from it.
    s = s.GetStr();
    EXPECT_STREQ(s.GetStr(), "hello world");
    // Skips the six characters of "hello ", so source and destination overlap without starting at
    // the same address.
    s = s.GetStr() + 6;  // a text inside the String's own characters
    EXPECT_STREQ(s.GetStr(), "world");
}

TEST(StringTest, AssigningNullIsFatal) {
    // Assigning null ends the process, whereas constructing from null gives an empty String. The
    // String lives inside the statement, so only the child process is affected.
    EXPECT_EXIT(
        {
            String s("x");
            s = static_cast<const char *>(nullptr);
        },
        ::testing::ExitedWithCode(1),
        "String::operator=\\(const char \\*\\) \\(File misc, line 226\\)"
        "(.|\n)*ERROR: Null pointer passed \\(cptr\\)");
}

TEST(StringTest, Append) {
    // The limit counts the characters added, not the final length: "x" with "abc" and limit 2
    // gives "xab". Zero or a negative limit adds nothing, and one beyond the text's length adds
    // the whole text.
    struct Case {
        const char *start, *text;
        int limit;
        const char *expect;
    } cases[] = {
        {"x", "abc", 2, "xab"}, {"x", "a", 5, "xa"},     {"x", "abc", 0, "x"},
        {"x", "abc", -3, "x"},  {"", "abc", 100, "abc"},
    };
    for (const auto &c : cases) {
        String s(c.start);
        s.Append(c.text, c.limit);
        EXPECT_STREQ(s.GetStr(), c.expect) << c.start << "+" << c.text << "/" << c.limit;
    }
    String s("ab");
    s.Append(String());
    EXPECT_STREQ(s.GetStr(), "ab");
    s.Append(String("cd"));
    EXPECT_STREQ(s.GetStr(), "abcd");
}

TEST(StringTest, Trim) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  ab c \t\n", "ab c"}, {"   ", ""},   {"", ""},    {"abc", "abc"},
        {"\r\v\fz", "z"},        {"z \f", "z"}, {" a", "a"}, {" ab ", "ab"},
    };
    for (const auto &c : cases) {
        String s(c.in);
        // Trim has to keep this address even when it removes leading blanks, so the remaining text
        // must move to the front of the same array. A pointer from GetStr therefore stays usable
        // after Trim, but sees the changed text.
        const char *before = s.GetStr();
        s.Trim();
        EXPECT_STREQ(s.GetStr(), c.out) << '"' << c.in << '"';
        EXPECT_EQ(s.GetStr(), before) << "Trim reuses the array";
    }
}

TEST(StringTest, CompareAsUnsignedBytes) {
    EXPECT_EQ(Compare(String("a"), String("a")), 0);
    EXPECT_EQ(Compare(String("a"), String("b")), -1);
    EXPECT_EQ(Compare(String("b"), String("a")), 1);
    // Byte 0xE9 is 233 and 'z' is 122, so it sorts after; compared as signed char it would be -23
    // and sort before.
    EXPECT_EQ(Compare(String("\xe9"), String("z")), 1);
    EXPECT_EQ(Compare(String("VIO"), String("vio")), -1);
}

// ---------------------------------------------------------------------------
// List

TEST(ListTest, GrowsLinearlyByTheFixedIncrements) {
    List<Vec3f> vecs;
    EXPECT_EQ(vecs.GetCapacity(), 0);
    vecs.Append(Vec3f(1, 2, 3));
    EXPECT_EQ(vecs.GetCapacity(), 341);
    // Fills the list to exactly 341 elements, so that the next Append is the first that needs more
    // room.
    for (int i = 1; i < 341; ++i) vecs.Append(Vec3f(float(i), 0, 0));
    EXPECT_EQ(vecs.GetCapacity(), 341);
    vecs.Append(Vec3f());
    EXPECT_EQ(vecs.GetCapacity(), 682);
    EXPECT_EQ(vecs.GetSize(), 342);
    for (int i = 342; i < 5000; ++i) vecs.Append(Vec3f(float(i), 0, 0));
    // 5000 elements need 15 increments of 341, since 14 give only 4774. Growth adds a fixed amount
    // and never doubles.
    EXPECT_EQ(vecs.GetCapacity(), 341 * 15);
    EXPECT_FLOAT_EQ(vecs[4999].x, 4999.0f);
    EXPECT_FLOAT_EQ(vecs[0].z, 3.0f);

    List<DisplayListItem> items;
    items.Append(DisplayListItem());
    EXPECT_EQ(items.GetCapacity(), 170);
    // With the one already there this makes 171 items, one more than the first increment of 170
    // holds.
    for (int i = 0; i < 170; ++i) items.Append(DisplayListItem());
    EXPECT_EQ(items.GetCapacity(), 340);
}

TEST(ListTest, CursorClearAndRelease) {
    List<Vec3f> l;
    EXPECT_EQ(l.GetFirst(), nullptr);
    for (int i = 0; i < 3; ++i) l.Append(Vec3f(float(i), 0, 0));
    // GetFirst puts the cursor back at the start and GetNext moves it on; both return null when
    // there is no element to give, which is how a loop over the list ends.
    Vec3f *p = l.GetFirst();
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->x, 0);
    EXPECT_FLOAT_EQ(l.GetNext()->x, 1);
    EXPECT_FLOAT_EQ(l.GetNext()->x, 2);
    EXPECT_EQ(l.GetNext(), nullptr);
    // Clear drops the elements but keeps the capacity for refilling; Release, further down, gives
    // up the storage too.
    l.Clear();
    EXPECT_EQ(l.GetSize(), 0);
    EXPECT_EQ(l.GetCapacity(), 341);
    EXPECT_EQ(l.GetFirst(), nullptr);
    l.ClearAndAppend(Vec3f(9, 9, 9));
    EXPECT_EQ(l.GetSize(), 1);
    l.Release();
    EXPECT_EQ(l.GetCapacity(), 0);
    EXPECT_EQ(l.GetSize(), 0);
}

TEST(ListTest, CopyReusesOrTakesCapacity) {
    List<Vec3f> a, b;
    for (int i = 0; i < 5; ++i) a.Append(Vec3f(float(i), 1, 2));
    b.Append(Vec3f(7, 7, 7));
    const Vec3f *before = &b[0];
    b.Copy(a);  // equal capacities (341): the array is reused
    EXPECT_EQ(&b[0], before);
    EXPECT_EQ(b.GetSize(), 5);
    EXPECT_FLOAT_EQ(b[4].x, 4);

    List<Vec3f> big;
    for (int i = 0; i < 400; ++i) big.Append(Vec3f(float(i), 0, 0));
    // The 400 elements of the source took two increments, and the target ends with the same
    // capacity of 682 in place of its own 341.
    b = big;
    EXPECT_EQ(b.GetCapacity(), 682);
    EXPECT_EQ(b.GetSize(), 400);
    EXPECT_FLOAT_EQ(b[399].x, 399);
    // Copying a list onto itself must not lose its elements.
    b.Copy(b);
    EXPECT_EQ(b.GetSize(), 400);

    List<Vec3f> empty;
    // The capacity follows the source downwards as well: a list that never held anything leaves
    // the target with none.
    b = empty;
    EXPECT_EQ(b.GetCapacity(), 0);
    EXPECT_EQ(b.GetSize(), 0);
}

// ---------------------------------------------------------------------------
// Array3D

TEST(Array3DTest, AllocateLayoutAndReuse) {
    Array3D<Vec3f> arr;
    // One zero dimension makes the whole array empty, and all three dimensions then read back as
    // zero.
    EXPECT_EQ(arr.Allocate(0, 5, 5), 0);
    int d1, d2, d3;
    EXPECT_EQ(arr.GetDimensions(d1, d2, d3), 0);
    EXPECT_EQ(d1 + d2 + d3, 0);

    EXPECT_EQ(arr.Allocate(2, 3, 4), 24);
    // The last index runs fastest: in a 2 x 3 x 4 array, element (1, 2, 3) is at (1 * 3 + 2) * 4 +
    // 3 = 23, and (1, 0, 0) at 12.
    EXPECT_EQ(&arr(1, 2, 3), arr.GetBlock() + 23);
    EXPECT_EQ(&arr(1, 0, 0), arr.GetBlock() + 12);
    EXPECT_FLOAT_EQ(arr(1, 2, 3).x, 0.0f);
    arr(1, 2, 3).Set(5, 6, 7);
    // Asking again for the same dimensions keeps the contents, so a caller cannot count on
    // Allocate to clear an array it is reusing.
    EXPECT_EQ(arr.Allocate(2, 3, 4), 24);
    EXPECT_FLOAT_EQ(arr(1, 2, 3).y, 6.0f);
    EXPECT_EQ(arr.Allocate(4, 3, 2), 24);
    EXPECT_FLOAT_EQ(arr(1, 2, 1).y, 0.0f);
    arr.Free();
    EXPECT_EQ(arr.GetDimensions(d1, d2, d3), 0);
}

TEST(Array3DTest, UnwrittenNodesCostNoMemory) {
    // A reader fills a mesh as its data arrives; a header that promises
    // 10000 x 10000 nodes on a stream that ends early must not cost the
    // 1.2 GB the nodes would take.  Nor may many short rows (a thin field,
    // or a lying header of 2^27 rows of one node) cost memory per row.
    // (Address sanitizer writes shadow memory for every allocated byte, so
    // the figure means nothing there.)
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident memory is not meaningful under address sanitizer";
#endif
    // The shapes are one large plane, 2^27 rows of one node, and 2^27 planes of one row. The last
    // two would expose a table with an entry per row or per plane.
    for (auto dims : {std::array<int, 3>{1, 10000, 10000}, std::array<int, 3>{1, 1 << 27, 1},
                      std::array<int, 3>{1 << 27, 1, 1}}) {
        const long before = ResidentBytes();
        ASSERT_GT(before, 0);
        Array3D<Vec3f> arr;
        ASSERT_EQ(arr.Allocate(dims[0], dims[1], dims[2]), dims[0] * dims[1] * dims[2]);
        // Only the first node is written and the last one read, so few memory pages are touched
        // however large the array is.
        arr(0, 0, 0).Set(1, 2, 3);
        EXPECT_FLOAT_EQ(arr(dims[0] - 1, dims[1] - 1, dims[2] - 1).z, 0.0f);
        EXPECT_EQ(&arr(dims[0] - 1, dims[1] - 1, dims[2] - 1) - arr.GetBlock(),
                  static_cast<std::ptrdiff_t>(dims[0]) * dims[1] * dims[2] - 1);
        // The bound is 64 MiB, far below the 1.2 GB or more that the nodes would fill, which
        // leaves room for unrelated growth of the process.
        EXPECT_LT(ResidentBytes() - before, 64L << 20)
            << dims[0] << "x" << dims[1] << "x" << dims[2];
    }
}

// Both ways of sizing an array: clearing the elements, and leaving them
// unset; they refuse the same counts with the same reports.
using SizeArray = int (Array3D<Vec3f>::*)(int, int, int);
constexpr SizeArray SIZINGS[] = {&Array3D<Vec3f>::Allocate, &Array3D<Vec3f>::AllocateUnset};

TEST(Array3DTest, NegativeDimensionIsBadParameter) {
    for (SizeArray size : SIZINGS) {
        // Both sizing methods must report under the name Array3D::Allocate with the same line, so
        // the pattern is shared.
        EXPECT_EXIT(
            {
                Array3D<Vec3f> arr;
                (arr.*size)(-1, 1, 1);
            },
            ::testing::ExitedWithCode(1),
            "Array3D::Allocate \\(File template, line 91\\)"
            "(.|\n)*Class revision/date: 1.0.0/12-Dec-1996(.|\n)*"
            "ERROR: Bad parameter");
    }
}

TEST(Array3DTest, CountsBeyondThirtyTwoBitsOverflowEvenWhenTheWrapIsPositive) {
    // 65537 * 65537 wraps in 32 bits to the positive 131073; 2^90 nodes
    // would overflow 64 bits (the sanitizer build catches a product made
    // before the check).
    for (SizeArray size : SIZINGS) {
        // The second shape has 2^31 nodes, just one more than an int holds. The third has 2^48,
        // which wraps to 0 in 32 bits and could pass for an empty array.
        for (auto dims : {std::array<int, 3>{65537, 65537, 1}, std::array<int, 3>{2, 1 << 30, 1},
                          std::array<int, 3>{1 << 16, 1 << 16, 1 << 16},
                          std::array<int, 3>{1 << 30, 1 << 30, 1 << 30}}) {
            EXPECT_EXIT(
                {
                    Array3D<Vec3f> arr;
                    (arr.*size)(dims[0], dims[1], dims[2]);
                },
                ::testing::ExitedWithCode(1), "line 98\\)(.|\n)*ERROR: Arithmetic overflow")
                << dims[0] << "x" << dims[1] << "x" << dims[2];
        }
    }
}

TEST(Array3DTest, UnsetElementsTakeWritesAndAllocateClearsAgain) {
    Array3D<float> arr;
    ASSERT_EQ(arr.AllocateUnset(3, 4, 5), 60);
    // Writes every element before any is read, because AllocateUnset leaves their values
    // undefined.
    for (int i = 0; i < 60; ++i) arr.GetBlock()[i] = static_cast<float>(i);
    EXPECT_EQ(arr(2, 3, 4), 59.0f);
    // The same dimensions keep the storage and its contents either way.
    ASSERT_EQ(arr.AllocateUnset(3, 4, 5), 60);
    // (1 * 4 + 2) * 5 + 3 = 33, the value written at that offset before the second call.
    EXPECT_EQ(arr(1, 2, 3), 33.0f);
    // Other dimensions: Allocate clears.
    ASSERT_EQ(arr.Allocate(5, 4, 3), 60);
    // Both shapes hold 60 elements, so comparing the counts alone would wrongly keep the old
    // values; the dimensions themselves must decide.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(arr.GetBlock()[i], 0.0f) << i;
    // An empty size also gives up the earlier block, so pointers taken from GetBlock before this
    // call must not be used.
    EXPECT_EQ(arr.AllocateUnset(0, 4, 3), 0);
    EXPECT_EQ(arr.GetBlock(), nullptr);
}

}  // namespace
