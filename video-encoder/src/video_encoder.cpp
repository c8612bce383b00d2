// The C entry points of the encoder library.
#include "video_encoder.h"

extern "C" const char* video_encoder_version(void) { return "0.1.0"; }
