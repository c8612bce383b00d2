#include "halvard/imaging/ImagingError.h"
