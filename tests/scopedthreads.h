// scopedthreads.h - the thread count of the library's parallel paths, set
// for a scope: shared by the tests and the benchmarks.

#ifndef TAMRIN_SCOPEDTHREADS_H
#define TAMRIN_SCOPEDTHREADS_H

#include <cstdlib>
#include <string>

#include <tamrin/cpus.h>

// Sets the environment variable TAMRIN_THREADS for its lifetime (unsets it
// for nullptr) and puts back what was there before.
class ScopedThreadCount {
  public:
    explicit ScopedThreadCount(const char *value) {
        if (const char *old = std::getenv(tamrin::TAMRIN_THREADS_VARIABLE)) {
            saved_ = old;
            had_ = true;
        }
        if (value != nullptr)
            setenv(tamrin::TAMRIN_THREADS_VARIABLE, value, 1);
        else
            unsetenv(tamrin::TAMRIN_THREADS_VARIABLE);
    }
    ~ScopedThreadCount() {
        if (had_)
            setenv(tamrin::TAMRIN_THREADS_VARIABLE, saved_.c_str(), 1);
        else
            unsetenv(tamrin::TAMRIN_THREADS_VARIABLE);
    }
    ScopedThreadCount(const ScopedThreadCount &) = delete;
    ScopedThreadCount &operator=(const ScopedThreadCount &) = delete;

  private:
    std::string saved_;
    bool had_ = false;
};

#endif  // TAMRIN_SCOPEDTHREADS_H
