// template.cpp - the class-record texts shared by every List and Array3D.

#include <tamrin/template.h>

namespace tamrin {

const char *const LIST_REVISION = "1.0.0";
const char *const LIST_DATE = "13-Dec-1996";
const char *const ARRAY3D_REVISION = "1.0.0";
const char *const ARRAY3D_DATE = "12-Dec-1996";

}  // namespace tamrin
