// display_show.cpp
