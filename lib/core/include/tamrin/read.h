// read.h - reading vector-field files, in one include:
//
// vecfile (the reader interface, the registry that chooses a reader by the
// file's content, the VIO and KVX readers, ReadVectorField, which never ends
// the program for a bad file) and fileio (the low-level VIO reader and the
// byte-order functions).

#ifndef TAMRIN_READ_H
#define TAMRIN_READ_H

#include <tamrin/vecfile.h>
#include <tamrin/fileio.h>

#endif  // TAMRIN_READ_H
