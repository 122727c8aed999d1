// template.h - growable lists and run-time sized three-dimensional arrays.
//
// List<T> is a sequence with one built-in cursor.  Its capacity grows by a
// fixed increment per element type (about one 4096-byte block of elements),
// never by doubling, and it only shrinks through Release.  To keep the
// growth of long lists linear in time, the storage behind the capacity is
// reserved in larger blocks: the capacity seen through GetCapacity is
// exactly what growing one increment at a time gives, while the elements
// move only when the reserved storage is exhausted.
//
// Array3D<T> holds dim1 x dim2 x dim3 elements in one contiguous block, the
// third index fastest.  An element's place in the block is computed from
// its indices, so the array costs its block and nothing per row: a field of
// many short rows (1 x 4,000,000 nodes) takes no more than a square one,
// and rows that are never written cost nothing.
//
// Both carry their class record inside every object, so a report names the
// class "List" or "Array3D" whatever the element type.

#ifndef TAMRIN_TEMPLATE_H
#define TAMRIN_TEMPLATE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <tamrin/misc.h>

namespace tamrin {

// Class-record texts of the two templates.
extern const char *const LIST_REVISION;
extern const char *const LIST_DATE;
extern const char *const ARRAY3D_REVISION;
extern const char *const ARRAY3D_DATE;

// Number of elements a List<T> grows by.  It is the number of elements that
// fit in 4096 bytes; types whose size in memory differs from the size the
// increment was fixed for specialise this.
template <class T>
struct ListIncrement {
    static constexpr int value = sizeof(T) >= 4096 ? 1 : static_cast<int>(4096 / sizeof(T));
};

template <class T>
class List {
  public:
    List()
        : class_doc("List", TAMRIN_MAINTAINER, LIST_REVISION, LIST_DATE),
          increment(ListIncrement<T>::value) {}
    List(const List &other) : List() { Copy(other); }
    ~List() { Release(); }

    List &operator=(const List &other) {
        Copy(other);
        return *this;
    }

    // Adds a copy of value at the end, growing first when full.  Returns 0.
    int Append(const T &value) {
        if (count >= capacity) {
            Extend();
            if (count >= capacity)
                FatalError(-1, "Append", class_doc, "template", 262, "%s",
                           ErrMessage[ERR_PROGRAMMING]);
        }
        data[count++] = value;
        return 0;
    }

    // Grows the capacity by the increment.
    void Extend() {
        const int64_t wanted = static_cast<int64_t>(capacity) + increment;
        if (wanted > reserved) {
            // Reserve ahead geometrically so that a long run of appends
            // copies each element only a bounded number of times.
            int64_t grow = reserved + reserved / 2;
            if (grow < wanted) grow = wanted;
            if (grow > std::numeric_limits<int>::max()) grow = wanted;
            Reserve(grow);
        }
        capacity = static_cast<int>(wanted);
    }

    // Grows the capacity by whole increments until it holds at least
    // wanted elements: the same capacity as that many appends give, but
    // with at most one allocation, of exactly that capacity.
    void ExtendTo(int64_t wanted) {
        if (wanted <= capacity) return;
        const int64_t steps = (wanted - capacity + increment - 1) / increment;
        const int64_t grown = capacity + steps * increment;
        if (grown > reserved) Reserve(grown);
        capacity = static_cast<int>(grown);
    }

    // Makes this list an element-by-element copy of other.  Returns 0.
    int Copy(const List &other) {
        if (this == &other) return 0;
        if (capacity != other.capacity) {
            Release();
            if (other.capacity > 0) {
                data = new (std::nothrow) T[other.capacity];
                if (data == nullptr)
                    FatalError(-1, "Copy(List<T> &)", class_doc, "template", 208, "%s",
                               ErrMessage[ERR_NO_MEMORY]);
            }
            capacity = other.capacity;
            reserved = other.capacity;
        }
        cursor = 0;
        count = 0;
        while (count < other.count) {
            data[count] = other.data[count];
            ++count;
        }
        return 0;
    }

    // Cursor to the first element; returns it, or nullptr when empty.
    T *GetFirst() {
        cursor = 0;
        return GetNext();
    }
    // The element at the cursor, advancing the cursor; nullptr at the end.
    T *GetNext() {
        if (cursor >= count) return nullptr;
        return &data[cursor++];
    }

    // Count and cursor to 0; storage and capacity kept.
    void Clear() { count = cursor = 0; }
    void ClearAndAppend(const T &value) {
        Clear();
        Append(value);
    }
    int GetSize() const { return count; }
    int GetCapacity() const { return capacity; }

    // Direct read access for walks that must not disturb the cursor.
    const T &operator[](int i) const { return data[i]; }
    T &operator[](int i) { return data[i]; }

    // Gives the storage back; everything to its constructed state.
    void Release() {
        delete[] data;
        data = nullptr;
        count = capacity = cursor = reserved = 0;
        increment = ListIncrement<T>::value;
    }

  private:
    // Moves the elements in use into new storage of size elements.
    void Reserve(int64_t size) {
        if (size > std::numeric_limits<int>::max())
            FatalError(-1, "Extend", class_doc, "template", 226, "%s", ErrMessage[ERR_NO_MEMORY]);
        T *grown = new (std::nothrow) T[size];
        if (grown == nullptr)
            FatalError(-1, "Extend", class_doc, "template", 226, "%s", ErrMessage[ERR_NO_MEMORY]);
        for (int i = 0; i < count; ++i) grown[i] = data[i];
        delete[] data;
        data = grown;
        reserved = static_cast<int>(size);
    }

    ClassDoc class_doc;
    int increment;
    T *data = nullptr;
    int count = 0;
    int capacity = 0;
    int cursor = 0;
    int reserved = 0;  // elements allocated behind data; at least capacity
};

// True for element types whose all-zero bytes are their default value.
// Array3D takes the blocks of such elements from zeroed memory (Allocate;
// AllocateUnset leaves them unset) instead of constructing each element,
// so pages that are never written cost nothing:
// a reader that fills a mesh as data arrives uses memory only for the data
// that did arrive, even when a header promised far more.
template <class T>
struct ZeroBytesAreDefault : std::is_arithmetic<T> {};

template <class T>
class Array3D {
  public:
    Array3D() : class_doc("Array3D", TAMRIN_MAINTAINER, ARRAY3D_REVISION, ARRAY3D_DATE) {}
    Array3D(const Array3D &) = delete;
    Array3D &operator=(const Array3D &) = delete;
    ~Array3D() { Free(); }

    // Sizes the array to dim1 x dim2 x dim3 default-constructed elements.
    // Returns the element count (0 when any dimension is 0).  Unchanged
    // dimensions keep the storage and its contents.
    int Allocate(int d1, int d2, int d3) { return Size(d1, d2, d3, true); }

    // As Allocate, but elements whose zero bytes are their default value
    // are left unset: for a caller that writes every element before any is
    // read.  Fresh memory from the system is clear anyway; memory that the
    // allocator gives out again would otherwise be cleared in one pass.
    int AllocateUnset(int d1, int d2, int d3) { return Size(d1, d2, d3, false); }

    void Free() {
        if (owned) DeleteBlock(block);
        block = nullptr;
        owned = true;
        dim1 = dim2 = dim3 = 0;
    }

    // Makes the array dim1 x dim2 x dim3 elements of the caller's block
    // (of that many elements), which the array uses as it is and never
    // frees: the block must outlive the array's use of it.
    void Lend(T *lent, int d1, int d2, int d3) {
        Free();
        block = lent;
        owned = false;
        dim1 = d1;
        dim2 = d2;
        dim3 = d3;
    }

    // True unless the block is a caller's (Lend).
    bool OwnsBlock() const { return owned; }

    // Exchanges the blocks and dimensions of the two arrays.
    void Swap(Array3D &other) {
        std::swap(dim1, other.dim1);
        std::swap(dim2, other.dim2);
        std::swap(dim3, other.dim3);
        std::swap(block, other.block);
        std::swap(owned, other.owned);
    }

    int GetDimensions(int &d1, int &d2, int &d3) const {
        d1 = dim1;
        d2 = dim2;
        d3 = dim3;
        return dim1 * dim2 * dim3;
    }

    // Element (i1, i2, i3), without index check: element number
    // i3 + dim3 * (i2 + dim2 * i1) of the block.
    T &operator()(int i1, int i2, int i3) { return block[Offset(i1, i2, i3)]; }
    const T &operator()(int i1, int i2, int i3) const { return block[Offset(i1, i2, i3)]; }

    // The contiguous element block (third index fastest), or nullptr.
    T *GetBlock() { return block; }
    const T *GetBlock() const { return block; }

  private:
    int Size(int d1, int d2, int d3, bool clear) {
        if (d1 < 0 || d2 < 0 || d3 < 0)
            FatalError(-1, "Allocate", class_doc, "template", 91, "%s",
                       ErrMessage[ERR_BAD_PARAMETER]);
        if (d1 == dim1 && d2 == dim2 && d3 == dim3) return dim1 * dim2 * dim3;
        Free();
        if (d1 == 0 || d2 == 0 || d3 == 0) return 0;
        // The count is checked exactly, in 64 bits: a product that wraps in
        // 32 bits to a positive number must not pass.  The second product
        // is made only once the first fits in an int, so it stays below 2^62.
        constexpr int64_t MAX_COUNT = std::numeric_limits<int>::max();
        const int64_t rows = static_cast<int64_t>(d1) * d2;
        const int64_t total = rows > MAX_COUNT ? MAX_COUNT + 1 : rows * d3;
        if (total > MAX_COUNT)
            FatalError(-1, "Allocate", class_doc, "template", 98, "%s", ErrMessage[ERR_OVERFLOW]);
        block = NewBlock(total, clear);
        if (block == nullptr) NoMemory(108);
        dim1 = d1;
        dim2 = d2;
        dim3 = d3;
        return static_cast<int>(total);
    }

    std::ptrdiff_t Offset(int i1, int i2, int i3) const {
        return (static_cast<std::ptrdiff_t>(i1) * dim2 + i2) * dim3 + i3;
    }
    static T *NewBlock(int64_t count, bool clear) {
        if constexpr (ZeroBytesAreDefault<T>::value) {
            static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
            const auto n = static_cast<size_t>(count);
            if (clear) return static_cast<T *>(std::calloc(n, sizeof(T)));
            return n > SIZE_MAX / sizeof(T) ? nullptr
                                            : static_cast<T *>(std::malloc(n * sizeof(T)));
        } else {
            return new (std::nothrow) T[count];
        }
    }
    static void DeleteBlock(T *elements) {
        if constexpr (ZeroBytesAreDefault<T>::value) {
            std::free(elements);
        } else {
            delete[] elements;
        }
    }

    [[noreturn]] void NoMemory(int line) {
        FatalError(-1, "Allocate", class_doc, "template", line, "%s", ErrMessage[ERR_NO_MEMORY]);
    }

    ClassDoc class_doc;
    int dim1 = 0, dim2 = 0, dim3 = 0;
    T *block = nullptr;
    bool owned = true;  // false for a caller's block (Lend)
};

}  // namespace tamrin

#endif  // TAMRIN_TEMPLATE_H
