// statsobj.h - a field's statistics (analysis.h) as a Tcl dictionary.
//
// Internal to the Tcl/Tk library and the Tcl package; not installed.  The
// keys: cells, nonzero, mean {x y z}, min_magnitude, max_magnitude, max_at
// {i j k} (empty without a non-zero cell), charge, and core {x y} (in the
// mesh unit) only when there is one.

#ifndef TAMRIN_STATSOBJ_H
#define TAMRIN_STATSOBJ_H

#include <tcl.h>

#include <tamrin/analysis.h>

namespace tamrin {

// A new dictionary object (reference count 0).
Tcl_Obj *FieldStatsObj(const FieldStats &stats);

}  // namespace tamrin

#endif  // TAMRIN_STATSOBJ_H
