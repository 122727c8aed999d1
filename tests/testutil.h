// testutil.h - helpers shared by the C++ tests.

#ifndef TAMRIN_TESTUTIL_H
#define TAMRIN_TESTUTIL_H

#endif
