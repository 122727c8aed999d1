// statsobj.cpp - a field's statistics as a Tcl dictionary.

#include "statsobj.h"

namespace tamrin {

namespace {

// The dictionary takes its own references to key and value, so a fresh value needs no release
// here; dict itself must be unshared, or Tcl panics.
void Put(Tcl_Obj *dict, const char *key, Tcl_Obj *value) {
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
}

// n may be at most 3, the size of words; the mean passes 3 and the core 2.
Tcl_Obj *DoublesObj(const double *values, int n) {
    Tcl_Obj *words[3];
    for (int a = 0; a < n; ++a) words[a] = Tcl_NewDoubleObj(values[a]);
    return Tcl_NewListObj(n, words);
}

}  // namespace

// The result is still unshared, which lets GetMeshStats add its layer and core_pixel keys before
// handing it to Tcl.
Tcl_Obj *FieldStatsObj(const FieldStats &s) {
    Tcl_Obj *dict = Tcl_NewDictObj();
    Put(dict, "cells", Tcl_NewWideIntObj(s.cells));
    Put(dict, "nonzero", Tcl_NewWideIntObj(s.nonzero));
    Put(dict, "mean", DoublesObj(s.mean, 3));
    Put(dict, "min_magnitude", Tcl_NewDoubleObj(s.min_magnitude));
    Put(dict, "max_magnitude", Tcl_NewDoubleObj(s.max_magnitude));
    Tcl_Obj *at[3] = {Tcl_NewIntObj(s.max_at[0]), Tcl_NewIntObj(s.max_at[1]),
                      Tcl_NewIntObj(s.max_at[2])};
    Put(dict, "max_at", s.max_at[0] < 0 ? Tcl_NewObj() : Tcl_NewListObj(3, at));
    Put(dict, "charge", Tcl_NewDoubleObj(s.charge));
    // Without a core the key is absent, not empty as max_at can be, so scripts must test for it
    // first.
    if (s.has_core) Put(dict, "core", DoublesObj(s.core, 2));
    return dict;
}

}  // namespace tamrin
