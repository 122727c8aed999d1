// write.h - writing fields, in one include:
//
// fieldwrite (what every writer is told, layer selection), kvxformat and
// kvxwrite (the KVX writer), vtiwrite, npywrite and viowrite (VTK image data,
// NumPy and VIO), outputfile (files that appear whole or not at all) and
// convert (the output formats and the conversion of one file).

#ifndef TAMRIN_WRITE_H
#define TAMRIN_WRITE_H

#include <tamrin/fieldwrite.h>
#include <tamrin/kvxformat.h>
#include <tamrin/kvxwrite.h>
#include <tamrin/vtiwrite.h>
#include <tamrin/npywrite.h>
#include <tamrin/viowrite.h>
#include <tamrin/outputfile.h>
#include <tamrin/convert.h>

#endif  // TAMRIN_WRITE_H
