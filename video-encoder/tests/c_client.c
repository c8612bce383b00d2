/* A C program built against video_encoder.h alone: encodes a moving square into the MP4 file
 * named by its argument. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "video_encoder.h"

/* Encodes 12 pictures of a bright 24x24 square that moves 4 pixels right each time and prints the
   hardware frame count, which is 0 because hybrid is off. Null preset and tune select the
   defaults. Each failing call prints its text, frees it and exits with 1; a wrong argument count
   exits with 2. */
int main(int argc, char** argv) {
  enum { W = 160, H = 96, N = 12 };
  static uint8_t y[W * H], u[W * H / 4], v[W * H / 4];
  char* error = NULL;
  VideoEncoderHandle* h;
  int n;
  if (argc != 2) return 2;
  h = video_encoder_open(argv[1], W, H, 25, 0, NULL, 23.0, NULL, 0, 0, NULL, 0, &error);
  if (h == NULL) {
    fprintf(stderr, "open: %s\n", error);
    video_encoder_string_free(error);
    return 1;
  }
  memset(u, 100, sizeof u);
  memset(v, 150, sizeof v);
  for (n = 0; n < N; ++n) {
    int r;
    memset(y, 60, sizeof y);
    /* The last picture puts the square at columns 44 to 67 and rows 20 to 43, inside 160x96. */
    for (r = 0; r < 24; ++r) memset(y + (20 + r) * W + 4 * n, 220, 24);
    if (video_encoder_push_i420(h, y, W, u, W / 2, v, W / 2, &error) != 0) {
      fprintf(stderr, "push: %s\n", error);
      video_encoder_string_free(error);
      video_encoder_close(h);
      return 1;
    }
  }
  if (video_encoder_finish(h, &error) != 0) {
    fprintf(stderr, "finish: %s\n", error);
    video_encoder_string_free(error);
    video_encoder_close(h);
    return 1;
  }
  printf("%llu\n", (unsigned long long)video_encoder_hardware_frame_count(h));
  video_encoder_close(h);
  return 0;
}
