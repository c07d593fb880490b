#include "pdms/pdms.h"
