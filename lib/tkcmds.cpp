// tkcmds.cpp
