// formatlibs.cpp - zlib and expat looked up in their shared libraries at
// run time.

#include "read/formatlibs.h"

#include <span>
#include <type_traits>

#include "support/dynload.h"

namespace tamrin {

namespace {

// Opens the library of that name and fills a table from symbols; empty,
// or the cause.
std::string Load(const char *what, const char *name, std::span<const LibrarySymbol> symbols) {
    SharedLibrary library({name});
    // A library that cannot be opened and one that lacks a symbol both end here, so the caller
    // gets a single text for either.
    if (!library.Resolve(symbols))
        return std::string("needs ") + what + " (" + name +
               "), which cannot be loaded: " + library.reason();
    // The handle is a local, but the addresses just resolved are called long after this returns,
    // so the library must stay loaded.
    library.Keep();
    return "";
}

FunctionTable<ZlibFunctions> LoadZlib() {
    FunctionTable<ZlibFunctions> z;
    // The symbol rows point into z.call, so Load fills the table in place, before z is returned.
    ZlibFunctions &f = z.call;
    const LibrarySymbol symbols[] = {
        {"inflateInit2_", &f.inflate_init2},
        {"inflate", &f.inflate},
        {"inflateEnd", &f.inflate_end},
        {"crc32", &f.crc32},
    };
    // Compares counts only, here four rows with four members; pairing each name with the right
    // member is up to the editor.
    static_assert(std::extent_v<decltype(symbols)> == FunctionSlots<ZlibFunctions>(),
                  "every member of ZlibFunctions has its slot");
    z.error = Load("zlib", "libz.so.1", symbols);
    return z;
}

FunctionTable<ExpatFunctions> LoadExpat() {
    FunctionTable<ExpatFunctions> x;
    ExpatFunctions &f = x.call;
    const LibrarySymbol symbols[] = {
        {"XML_ParserCreate", &f.ParserCreate},
        {"XML_ParserFree", &f.ParserFree},
        {"XML_SetUserData", &f.SetUserData},
        {"XML_SetElementHandler", &f.SetElementHandler},
        {"XML_SetCharacterDataHandler", &f.SetCharacterDataHandler},
        {"XML_Parse", &f.Parse},
        {"XML_StopParser", &f.StopParser},
        {"XML_GetCurrentLineNumber", &f.GetCurrentLineNumber},
        {"XML_GetErrorCode", &f.GetErrorCode},
        {"XML_ErrorString", &f.ErrorString},
    };
    static_assert(std::extent_v<decltype(symbols)> == FunctionSlots<ExpatFunctions>(),
                  "every member of ExpatFunctions has its slot");
    x.error = Load("expat", "libexpat.so.1", symbols);
    return x;
}

// Returns a pointer into loaded, which must therefore outlive every use of it; why is left
// untouched on success.
template <class Functions>
const Functions *Table(const FunctionTable<Functions> &loaded, std::string &why) {
    if (loaded.error.empty()) return &loaded.call;
    why = loaded.error;
    return nullptr;
}

}  // namespace

const ZlibFunctions *Zlib(std::string &why) {
    // Initialised once, even with threads racing; a failure is kept too, so later calls repeat its
    // cause without trying again.
    static const FunctionTable<ZlibFunctions> loaded = LoadZlib();
    return Table(loaded, why);
}

const ExpatFunctions *Expat(std::string &why) {
    // Separate from zlib's table, so either library can be missing without affecting the other.
    static const FunctionTable<ExpatFunctions> loaded = LoadExpat();
    return Table(loaded, why);
}

}  // namespace tamrin
