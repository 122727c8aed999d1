// bigblock.h - advice to the kernel about large blocks of node data.
//
// Internal to the core.  A mesh of millions of nodes is taken from zeroed
// memory and written once by a reader; taking its pages 2 MiB at a time
// instead of 4 KiB at a time saves most of the cost of the first write.

#ifndef TAMRIN_BIGBLOCK_H
#define TAMRIN_BIGBLOCK_H

#include <cstddef>

// Asks for huge pages on the whole 2 MiB pages inside [p, p + bytes) of a
// block that has not been written yet.  Does nothing for blocks smaller
// than a few huge pages, or where the system does not offer them.  Pages
// that are never written still cost nothing.
void AdviseHugePages(void *p, std::size_t bytes);

#endif  // TAMRIN_BIGBLOCK_H
