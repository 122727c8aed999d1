// dynload.h - shared libraries opened at run time.  Internal.
//
// The libraries whose use is rare or optional are not linked but opened
// when first needed: zlib and expat by the readers, libhdf5 by the HDF5
// reader, Cairo by the renderer, FFmpeg's libraries by the movie writer.
// A program that links the core then needs nothing but the C++ library and
// threads, and does not load at its start what most of its runs never use.
// A SharedLibrary opens one of a list of names and fills a table of the
// library's functions, each slot typed as the library's header declares
// it; a library or a function that is missing is a one-line reason, never
// a crash.  Each table has a static check (FunctionSlots) that its list
// of names has one entry per slot.

#ifndef TAMRIN_SUPPORT_DYNLOAD_H
#define TAMRIN_SUPPORT_DYNLOAD_H

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>

namespace tamrin {

// A function of a shared library and the slot its address goes into: a
// function-pointer member of a table.
struct LibrarySymbol {
    const char *name;
    void *slot;
};

// The number of function-pointer slots of Table, a struct of function
// pointers and other_bytes of other members: what the lists of symbols
// that fill it are checked against (static_assert(std::extent_v<decltype(
// symbols)> == FunctionSlots<Table>())).
template <class Table, std::size_t other_bytes = 0>
consteval std::size_t FunctionSlots() {
    static_assert((sizeof(Table) - other_bytes) % sizeof(void (*)()) == 0);
    return (sizeof(Table) - other_bytes) / sizeof(void (*)());
}

// A table of a library's functions, filled once and kept: the result of
// a load.
template <class Functions>
struct FunctionTable {
    Functions call;     // every pointer set when error is empty
    std::string error;  // why the library or one of its functions is missing
};

// One shared library opened by the system's loader, or why it could not
// be.  The object holds one reference to the library, dropped when it is
// destroyed, unless Keep was called.
class SharedLibrary {
  public:
    // Opens the first of names that the loader finds, its symbols bound at
    // once and not made global (RTLD_NOW | RTLD_LOCAL); never_unload adds
    // RTLD_NODELETE, for a library that registers its own clean-up at exit.
    // When none opens, the object tests false and reason() is what the
    // loader said of the first name.
    SharedLibrary(std::span<const char *const> names, bool never_unload = false);
    SharedLibrary(std::initializer_list<const char *> names, bool never_unload = false)
        : SharedLibrary(std::span(names.begin(), names.size()), never_unload) {}
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;
    ~SharedLibrary();

    explicit operator bool() const { return handle_ != nullptr; }
    // The name it was opened by; the first name tried when none opened.
    const std::string &name() const { return name_; }
    // Why opening or Resolve failed: the loader's text, or "it has no
    // function NAME".
    const std::string &reason() const { return reason_; }
    // "cannot load NAME: REASON".
    std::string error() const { return "cannot load " + name_ + ": " + reason_; }

    // Fills every slot with the address of its function.  false when one is
    // missing: every slot of the list is then null again, the library
    // closed and reason() names the function.
    bool Resolve(std::span<const LibrarySymbol> symbols);
    // The address of a symbol (a variable), or nullptr.
    void *Address(const char *symbol) const;
    // Leaves the library loaded until the process ends: for a table of its
    // functions that is kept for the rest of the run.
    void Keep() { handle_ = nullptr; }

  private:
    void Close();

    void *handle_ = nullptr;
    std::string name_, reason_;
};

}  // namespace tamrin

#endif  // TAMRIN_SUPPORT_DYNLOAD_H
