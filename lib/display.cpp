// display.cpp - frame geometry, coordinate systems and the colour map.
