// bootscript.cpp
