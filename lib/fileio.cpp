// Declares a single function that takes no arguments and returns nothing.
void fileio_stub();
