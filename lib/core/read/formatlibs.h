// formatlibs.h - zlib and expat, opened at run time.  Internal to the
// readers.
//
// The readers of other programs' files need zlib (VTK XML's compressed
// arrays, NumPy archives) and expat (VTK XML and its collections).  Neither
// is linked, so that a program built on the core needs nothing but the C++
// library and threads: Zlib() and Expat() open libz.so.1 and libexpat.so.1
// the first time a file needs them, from any thread, and every later call
// gives that load's table (the libraries stay loaded until the process
// ends).  When a library or one of its functions is missing, each call
// gives nullptr and the cause, "needs zlib (libz.so.1), which cannot be
// loaded: <the loader's reason>", for the reader to put after what the file
// is.

#ifndef TAMRIN_READ_FORMATLIBS_H
#define TAMRIN_READ_FORMATLIBS_H

#include <expat.h>
#include <zlib.h>

#include <string>

namespace tamrin {

// The functions of zlib the readers call.  inflate_init2 is what zlib's
// macro inflateInit2 calls, with the version and size of the header
// compiled against.
struct ZlibFunctions {
    decltype(&::inflateInit2_) inflate_init2 = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateEnd) inflate_end = nullptr;
    decltype(&::crc32) crc32 = nullptr;
};

// The functions of expat the VTK XML reader calls, named without "XML_".
struct ExpatFunctions {
    decltype(&::XML_ParserCreate) ParserCreate = nullptr;
    decltype(&::XML_ParserFree) ParserFree = nullptr;
    decltype(&::XML_SetUserData) SetUserData = nullptr;
    decltype(&::XML_SetElementHandler) SetElementHandler = nullptr;
    decltype(&::XML_SetCharacterDataHandler) SetCharacterDataHandler = nullptr;
    decltype(&::XML_Parse) Parse = nullptr;
    decltype(&::XML_StopParser) StopParser = nullptr;
    decltype(&::XML_GetCurrentLineNumber) GetCurrentLineNumber = nullptr;
    decltype(&::XML_GetErrorCode) GetErrorCode = nullptr;
    decltype(&::XML_ErrorString) ErrorString = nullptr;
};

// zlib's functions, or nullptr with the cause in why.
const ZlibFunctions *Zlib(std::string &why);
// expat's functions, or nullptr with the cause in why.
const ExpatFunctions *Expat(std::string &why);

}  // namespace tamrin

#endif  // TAMRIN_READ_FORMATLIBS_H
