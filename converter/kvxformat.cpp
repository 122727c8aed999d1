#include "kvxformat.h"
