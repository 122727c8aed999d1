// dynload_test.cpp - shared libraries opened at run time: the first name
// that loads, a table of functions filled from it, and every failure a
// reason that names the library, not a crash.

#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "support/dynload.h"

using namespace tamrin;

namespace {

// Two functions of zlib, as its header declares them.
struct Checksums {
    unsigned long (*crc32)(unsigned long, const unsigned char *, unsigned) = nullptr;
    unsigned long (*adler32)(unsigned long, const unsigned char *, unsigned) = nullptr;
};

constexpr const char *MISSING = "libtamrin-no-such-library.so.1";

TEST(SharedLibraryTest, OpensTheFirstNameThatLoads) {
    const struct {
        std::initializer_list<const char *> names;
        bool opens;
        const char *name, *reason;
    } cases[] = {
        {{MISSING}, false, MISSING, "cannot open shared object file"},
        {{MISSING, "libz.so.1"}, true, "libz.so.1", ""},
        {{"libz.so.1", MISSING}, true, "libz.so.1", ""},
        {{"", MISSING}, true, "", ""},  // the program itself
        {{}, false, "", "no library named"},
    };
    for (const auto &c : cases) {
        SharedLibrary library(c.names);
        SCOPED_TRACE(library.error());
        EXPECT_EQ(static_cast<bool>(library), c.opens);
        EXPECT_EQ(library.name(), c.name);
        if (c.opens) {
            EXPECT_EQ(library.reason(), "");
        } else {
            EXPECT_NE(library.reason().find(c.reason), std::string::npos);
            EXPECT_EQ(library.error(), "cannot load " + library.name() + ": " + library.reason());
        }
    }
}

TEST(SharedLibraryTest, FillsEverySlotOrNone) {
    Checksums z;
    const LibrarySymbol symbols[] = {{"crc32", &z.crc32}, {"adler32", &z.adler32}};
    static_assert(std::extent_v<decltype(symbols)> == FunctionSlots<Checksums>());
    {
        SharedLibrary library({"libz.so.1"});
        ASSERT_TRUE(library.Resolve(symbols)) << library.error();
        library.Keep();
    }
    // Kept loaded: the functions work after the object is gone.
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(z.crc32(0, abc, 3), 0x352441c2ul);
    EXPECT_EQ(z.adler32(1, abc, 3), 0x024d0127ul);

    // A function missing: the slots filled before it are null again.
    Checksums partial;
    void (*none)() = nullptr;
    const LibrarySymbol more[] = {{"crc32", &partial.crc32},
                                  {"tamrin_no_such_function", &none},
                                  {"adler32", &partial.adler32}};
    SharedLibrary library({"libz.so.1"});
    EXPECT_FALSE(library.Resolve(more));
    EXPECT_FALSE(library);
    EXPECT_EQ(library.error(), "cannot load libz.so.1: it has no function tamrin_no_such_function");
    EXPECT_EQ(partial.crc32, nullptr);
    EXPECT_EQ(partial.adler32, nullptr);
    EXPECT_EQ(library.Address("crc32"), nullptr);

    // A library that did not open fills nothing and keeps its reason.
    SharedLibrary missing({MISSING});
    EXPECT_FALSE(missing.Resolve(symbols));
    EXPECT_NE(missing.reason().find("cannot open shared object file"), std::string::npos);
    EXPECT_EQ(missing.Address("crc32"), nullptr);
}

}  // namespace
