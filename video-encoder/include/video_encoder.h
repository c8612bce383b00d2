/* video_encoder.h: the C interface of the H.264 encoder library. */
#ifndef VIDEO_ENCODER_H
#define VIDEO_ENCODER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as "major.minor.patch"; a static string. */
const char* video_encoder_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VIDEO_ENCODER_H */
