#include "qovfunction.h"
