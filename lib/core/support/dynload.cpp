// dynload.cpp - shared libraries opened with dlopen, their functions found
// with dlsym.

#include "support/dynload.h"

#include <dlfcn.h>

#include <cstring>

namespace tamrin {

// dlsym gives a function as a data pointer, which the slots take as their
// function pointer's bytes (POSIX makes the two the same size).
static_assert(sizeof(void *) == sizeof(void (*)()));

SharedLibrary::SharedLibrary(std::span<const char *const> names, bool never_unload) {
    const int flags = RTLD_NOW | RTLD_LOCAL | (never_unload ? RTLD_NODELETE : 0);
    for (const char *name : names) {
        handle_ = dlopen(name, flags);
        if (handle_ != nullptr) {
            name_ = name;
            reason_.clear();
            return;
        }
        if (name_.empty()) {
            name_ = name;
            const char *why = dlerror();
            reason_ = why != nullptr ? why : "the loader gave no reason";
        }
    }
    if (name_.empty()) reason_ = "no library named";
}

SharedLibrary::~SharedLibrary() {
    Close();
}

void SharedLibrary::Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

bool SharedLibrary::Resolve(std::span<const LibrarySymbol> symbols) {
    if (handle_ == nullptr) return false;
    for (const LibrarySymbol &s : symbols) {
        void *address = dlsym(handle_, s.name);
        if (address == nullptr) {
            for (const LibrarySymbol &t : symbols) std::memset(t.slot, 0, sizeof(void *));
            reason_ = std::string("it has no function ") + s.name;
            Close();
            return false;
        }
        std::memcpy(s.slot, &address, sizeof address);
    }
    return true;
}

void *SharedLibrary::Address(const char *symbol) const {
    return handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
}

}  // namespace tamrin
