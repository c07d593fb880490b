#include "wave/wave.h"
