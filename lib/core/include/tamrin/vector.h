// vector.h - vectors, boxes and meshes.
//
// Vec3f and BoundingBox are small value types.  Mesh is the abstract
// interface through which readers hand over a field and the display frame
// looks at it; GridVec3f is the one mesh that holds data (node (i, j, k)
// at the point (i, j, k)), and EmptyMesh stands in when there is no field.
// A mesh is created on the heap and deleted by its owner through the
// virtual destructor; what it gives out (range, boundary, display lists)
// are copies.  A mesh also says how long its longest vector is.

#ifndef TAMRIN_VECTOR_H
#define TAMRIN_VECTOR_H

#include <cmath>

#include <tamrin/misc.h>
#include <tamrin/template.h>

namespace tamrin {

class Vec3f {
  public:
    Vec3f() = default;
    Vec3f(float xval, float yval, float zval) : x(xval), y(yval), z(zval) {}

    void Set(float xval, float yval, float zval) {
        x = xval;
        y = yval;
        z = zval;
    }
    Vec3f &operator+=(const Vec3f &v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vec3f &operator-=(const Vec3f &v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vec3f &operator*=(float a) {
        x *= a;
        y *= a;
        z *= a;
        return *this;
    }
    // Squared magnitude, (y^2 + z^2) + x^2 in double precision.
    double MagSq() const {
        double dx = x, dy = y, dz = z;
        return (dy * dy + dz * dz) + dx * dx;
    }
    double Mag() const;

    float x = 0.0f, y = 0.0f, z = 0.0f;

    static const ClassDoc class_doc;
};

inline Vec3f operator-(const Vec3f &a, const Vec3f &b) {
    return Vec3f(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline Vec3f operator*(float a, const Vec3f &v) {
    return Vec3f(a * v.x, a * v.y, a * v.z);
}

// A zero vector is all-zero bytes: meshes take their node blocks from zeroed
// memory.
template <>
struct ZeroBytesAreDefault<Vec3f> : std::true_type {};

// An axis-aligned box; the minimum corner first.  Set stores the corners as
// given, without ordering them.
class BoundingBox {
  public:
    BoundingBox() = default;
    BoundingBox(const Vec3f &minpt, const Vec3f &maxpt) : min(minpt), max(maxpt) {}

    void Set(const Vec3f &minpt, const Vec3f &maxpt) {
        min = minpt;
        max = maxpt;
    }
    void GetExtremes(Vec3f &minpt, Vec3f &maxpt) const {
        minpt = min;
        maxpt = max;
    }
    void GetMinPt(Vec3f &minpt) const { minpt = min; }
    Vec3f GetDiagonal() const { return max - min; }
    float GetWidth() const { return max.x - min.x; }
    float GetHeight() const { return max.y - min.y; }
    float GetDepth() const { return max.z - min.z; }

    Vec3f min, max;

    static const ClassDoc class_doc;
};

// One arrow of a display list: a node's position and its vector value.
struct DisplayListItem {
    DisplayListItem() = default;
    DisplayListItem(const Vec3f &pos, const Vec3f &val) : position(pos), value(val) {}
    Vec3f position;
    Vec3f value;
};

// Half away from zero into a signed 32-bit integer (x >= 0: trunc(x + 0.5),
// x < 0: trunc(x - 0.5)), saturating at the integer's limits and giving 0
// for a NaN, so that no out-of-range conversion can happen.
int RoundToInt(double x);

// The abstract mesh interface.
class Mesh {
  public:
    virtual const char *GetName() const { return ""; }
    virtual int GetRange(BoundingBox &range) const = 0;
    virtual int GetBoundaryList(List<Vec3f> &boundary) const = 0;
    virtual double GetNodeSpacing() const = 0;
    // A proposed sample step made whole: rounded half away from zero.
    virtual double RoundSampleStep(float step) const;
    virtual double GetIncrement() const { return 1.0; }
    // Fills list with a subsample of the nodes inside range; the steps are
    // in-out (the steps used come back).  Returns the number of items.
    virtual int GetDisplayList(float &xstep, float &ystep, float &zstep, const BoundingBox &range,
                               List<DisplayListItem> &list) = 0;
    // Stores the node counts along x, y and z (0, 0, 0 for a mesh without
    // a grid, the default); returns their product.
    virtual int GetDimensions(int &nx, int &ny, int &nz) const;
    // The stored value at node (i, j, k): true and value set when the node
    // exists, false (value untouched) otherwise, and always for the default.
    virtual bool GetNodeValue(int i, int j, int k, Vec3f &value) const;
    // The file's own numbers at node (i, j, k), as a single-precision read
    // of them gives them (the stored value before the reader's scale): true
    // and value set when the node exists, false otherwise and always for
    // the default.
    virtual bool GetFileNodeValue(int i, int j, int k, Vec3f &value) const;
    // The value of node (i, j, k) in the file's value unit, for showing it
    // with that unit: the file's numbers times the file's valuemultiplier,
    // in double precision (the numbers themselves where the multiplier is
    // 1).  true and value set when the node exists, false otherwise and
    // always for the default.
    virtual bool GetNodeValueInUnit(int i, int j, int k, double value[3]) const;
    // The magnitude of the longest stored vector of finite length (0
    // without nodes).
    virtual double GetMaxMagnitude() const { return 0.0; }
    virtual ~Mesh() = default;
};

// What a file says about its field besides the node values.  Each part is
// present only when the file gives it (a KVX header gives all of them, a
// VIO file none); an absent text is empty, an absent base is 0 and an
// absent step 1.  Base and step place node (i, j, k) at base + step * (i, j,
// k) in the file's mesh unit; the mesh itself keeps the nodes at their
// indices.
//
// Values come in three kinds.  The file's numbers are what the file
// writes, read to single precision; a grid keeps them (GetFileNodeValue),
// and every path that hands values on (the writers, the Python module)
// gives them.  The stored values are the file's numbers times value_scale,
// each product rounded to single precision; the frame draws these (a KVX
// reader scales so that the longest vector has length 1 or less).  The
// value in valueunit is the file's number times valuemultiplier, for
// showing a value to a person with its unit.
struct FieldInfo {
    String title, desc, meshunit, valueunit;
    bool has_title = false, has_desc = false, has_meshunit = false, has_valueunit = false;
    double base[3] = {0.0, 0.0, 0.0};
    double step[3] = {1.0, 1.0, 1.0};
    bool has_base = false, has_step = false;
    // True when the file's values belong to its cells (VTK cell data): the
    // nodes then stand at the cells' centres, where base and step put them.
    bool cell_data = false;
    // The file's valuemultiplier, as written (any number, 0 and NaN
    // included); see ValueMultiplier for the one to apply.
    double valuemultiplier = 1.0;
    bool has_valuemultiplier = false;
    // The file's ValueRangeMaxMag and ValueRangeMinMag, as written (both
    // present, or has_valuerange false).
    double valuerangemaxmag = 1.0, valuerangeminmag = 0.0;
    bool has_valuerange = false;
    // The factor the reader multiplied the file's numbers by (in single
    // precision) to give the stored values: a KVX file's 1 /
    // ValueRangeMaxMag rounded to single precision when ValueRangeMaxMag
    // is above 1.49012e-8, else 1.
    double value_scale = 1.0;
    // A stored vector times value_factor is the vector in valueunit
    // (ValueMultiplier() / value_scale), within the rounding of the
    // scale: for showing a measure of the stored values, such as the
    // longest vector, with its unit.
    double value_factor = 1.0;

    // The multiplier that turns the file's numbers into values in
    // valueunit: the file's valuemultiplier when it is finite and not 0,
    // else 1.
    double ValueMultiplier() const {
        return has_valuemultiplier && std::isfinite(valuemultiplier) && valuemultiplier != 0.0
                   ? valuemultiplier
                   : 1.0;
    }
};

// A caller's block of `count` nodes, offered to a read (ReadRequest::into)
// and given by it to a grid sized to exactly that many nodes
// (SetDimensionsUnset with the loan): the reader fills the caller's memory
// instead of a block of its own, with no allocation and no copy, and the
// grid's file's numbers (GetFileValueBlock) are that block (a grid that
// scales its node values keeps the scaled ones in a block of its own).  A
// loan is taken once.  The grid never frees a lent block; the caller must
// not use the grid after the block is gone.
class NodeBlockLoan {
  public:
    NodeBlockLoan(Vec3f *block, long long count) : block_(block), count_(count) {}
    NodeBlockLoan(const NodeBlockLoan &) = delete;
    NodeBlockLoan &operator=(const NodeBlockLoan &) = delete;

    // True once a grid has taken the block.
    bool Taken() const { return block_ == nullptr; }

  private:
    friend class GridVec3f;
    Vec3f *block_;
    long long count_;
};

// A rectangular grid of Vec3f nodes.
class GridVec3f : public Mesh {
  public:
    // The name must not be null; range and boundary are copied.  All node
    // values are (0, 0, 0) afterwards.
    GridVec3f(const char *name, int nx, int ny, int nz, const BoundingBox &range,
              const List<Vec3f> &boundary);
    ~GridVec3f() override;

    // Sizes the node array (z first, x last).  Used by the constructor.
    // The file's numbers are the node values afterwards.
    void SetDimensions(int nx, int ny, int nz);
    // As SetDimensions, but the node values are left unset: for a reader
    // that writes every node before the grid is used.
    void SetDimensionsUnset(int nx, int ny, int nz);
    // As SetDimensionsUnset, into the loan's block when it is one of
    // exactly that many nodes and not yet taken (loan may be null).
    void SetDimensionsUnset(int nx, int ny, int nz, NodeBlockLoan *loan);
    // Stores the node counts; returns nx * ny * nz.
    int GetDimensions(int &nx, int &ny, int &nz) const override;
    // The value at node (i, j, k) with the index checked against the counts.
    bool GetNodeValue(int i, int j, int k, Vec3f &value) const override;
    bool GetFileNodeValue(int i, int j, int k, Vec3f &value) const override;
    bool GetNodeValueInUnit(int i, int j, int k, double value[3]) const override;

    // The value at node (i, j, k), without index check.
    Vec3f &operator()(int i, int j, int k) { return nodes(k, j, i); }
    const Vec3f &operator()(int i, int j, int k) const { return nodes(k, j, i); }
    // All node values in one block, x fastest, then y, then z.
    Vec3f *GetNodeBlock() { return nodes.GetBlock(); }
    const Vec3f *GetNodeBlock() const { return nodes.GetBlock(); }
    // The file's numbers of all nodes in one block, in the same order: the
    // node block itself unless a reader scaled the node values.
    Vec3f *GetFileValueBlock() { return scaled ? file_values.GetBlock() : nodes.GetBlock(); }
    const Vec3f *GetFileValueBlock() const {
        return scaled ? file_values.GetBlock() : nodes.GetBlock();
    }
    // For a reader whose node values hold the file's numbers and that
    // scales them: takes a second block, of the node array's size, for the
    // numbers (the file's numbers are unset until ScaleNodeValues has
    // been called on every node).  Called once, after the nodes are
    // filled.  A lent node block (NodeBlockLoan) becomes the block of the
    // numbers as it is, and the node values get the new block.
    void KeepFileValues();
    // After KeepFileValues: copies the values of nodes first to last - 1
    // (in block order) into the file's numbers and makes each node value
    // the product of its components and scale in single precision.
    void ScaleNodeValues(float scale, long long first, long long last);

    // What the file said about the field (nothing until a reader sets it).
    const FieldInfo &GetInfo() const { return info; }
    void SetInfo(const FieldInfo &i) { info = i; }

    const char *GetName() const override { return name.GetStr(); }
    int GetRange(BoundingBox &r) const override;
    int GetBoundaryList(List<Vec3f> &b) const override;
    double GetNodeSpacing() const override { return 1.0; }
    int GetDisplayList(float &xstep, float &ystep, float &zstep, const BoundingBox &range,
                       List<DisplayListItem> &list) override;
    // Walks every node.
    double GetMaxMagnitude() const override;

    static const ClassDoc class_doc;

  private:
    // Sizes the node array, to the loan's block when it is one of that
    // many nodes; clear: all nodes (0, 0, 0).
    void SizeNodes(int nx, int ny, int nz, bool clear, NodeBlockLoan *loan);

    String name;
    Array3D<Vec3f> nodes;
    // The file's numbers, when they differ from the node values (scaled).
    Array3D<Vec3f> file_values;
    bool scaled = false;
    // True when file_values took the node block, which held the file's
    // numbers, and the scaled values went into a new block (a lent block
    // keeps the numbers).
    bool numbers_in_place = false;
    BoundingBox range;
    List<Vec3f> boundary;
    FieldInfo info;
};

// A mesh with no data: the zero box, no boundary, name "<empty>".
class EmptyMesh : public Mesh {
  public:
    EmptyMesh() = default;
    const char *GetName() const override { return "<empty>"; }
    int GetRange(BoundingBox &r) const override;
    int GetBoundaryList(List<Vec3f> &b) const override;
    double GetNodeSpacing() const override { return 1.0; }
    int GetDisplayList(float &xstep, float &ystep, float &zstep, const BoundingBox &range,
                       List<DisplayListItem> &list) override;

  private:
    BoundingBox range;
    List<Vec3f> boundary;
};

}  // namespace tamrin

#endif  // TAMRIN_VECTOR_H
