// bigblock.h - memory for large reads and large blocks of node data.
//
// Internal to the core.  A mesh of millions of nodes is taken from zeroed
// memory and written once by a reader; taking its pages 2 MiB at a time
// instead of 4 KiB at a time saves most of the cost of the first write.
// The kernel copies a read into memory that starts in the first 32 bytes
// of a page several times slower than anywhere else on some processors,
// and an ordinary allocation starts there; read buffers start elsewhere.

#ifndef TAMRIN_BIGBLOCK_H
#define TAMRIN_BIGBLOCK_H

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tamrin {

// Asks for huge pages on the whole 2 MiB pages inside [p, p + bytes) of a
// block that has not been written yet.  Does nothing for blocks smaller
// than a few huge pages, or where the system does not offer them.  Pages
// that are never written still cost nothing.
void AdviseHugePages(void *p, std::size_t bytes);

// A buffer of at least `bytes` bytes for reads, starting 64 bytes into a
// page: a read into it at any place up to 4031 bytes from its start lands
// outside the slow first bytes of a page.  Null when memory runs out.
class ReadBuffer {
  public:
    ReadBuffer() = default;
    explicit ReadBuffer(std::size_t bytes);
    char *get() const { return block_ ? block_.get() + START : nullptr; }
    explicit operator bool() const { return static_cast<bool>(block_); }

  private:
    static constexpr std::size_t START = 64;
    struct Free {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> block_;
};

}  // namespace tamrin

#endif  // TAMRIN_BIGBLOCK_H
