// base.h - the base of the core, in one include:
//
// misc (class records, the reports and their sink, the standard error texts,
// String), template (List, Array3D), vector (vectors, boxes, meshes, the
// grid mesh and what its file says about it), cpus (the thread count) and
// outcome (how an operation says that it failed).

#ifndef TAMRIN_BASE_H
#define TAMRIN_BASE_H

#include <tamrin/misc.h>
#include <tamrin/template.h>
#include <tamrin/vector.h>
#include <tamrin/cpus.h>
#include <tamrin/outcome.h>

#endif  // TAMRIN_BASE_H
