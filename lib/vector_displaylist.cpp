// vector_displaylist.cpp - sampling a grid mesh into a display list.

#include "vector.h"

int GridVec3f::GetDisplayList(float &, float &, float &, const BoundingBox &,
                              List<DisplayListItem> &list) {
    list.Clear();
    return 0;
}
