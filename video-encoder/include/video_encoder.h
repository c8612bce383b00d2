/* video_encoder.h: the C interface of the H.264 encoder library. One handle encodes planar 4:2:0
 * pictures into one MP4 file. Text arguments are NUL-terminated UTF-8; null and "" mean the
 * default. Calls on one handle come one at a time (from any thread); handles are independent. */
#ifndef VIDEO_ENCODER_H
#define VIDEO_ENCODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open encoder; owned by the caller from video_encoder_open until video_encoder_close. */
typedef struct VideoEncoderHandle VideoEncoderHandle;

/* The library's version as "major.minor.patch"; a static string. */
const char* video_encoder_version(void);

/* Where a function takes out_error (which may be null), it first stores null there and, on
 * failure, a new error string that the caller owns and frees with video_encoder_string_free. */

/* Opens an encoder writing to `path` (created or truncated). fps 0 counts as 1. rate_mode 0:
 * `rate` is the constant rate factor; 1: `rate` is bits per second. preset defaults to
 * "veryfast", tune to "screen". hybrid non-zero shares the pictures with the hardware encoder
 * where it can be had; `motion` (frame_count bytes, read during the call only) and `split` (0 or
 * 1) steer that sharing. Returns null on failure. */
VideoEncoderHandle* video_encoder_open(const char* path, uint32_t width, uint32_t height,
                                       uint32_t fps, int32_t rate_mode, const char* preset,
                                       double rate, const char* tune, int32_t hybrid,
                                       uint64_t frame_count, const uint8_t* motion, int32_t split,
                                       char** out_error);

/* Encodes one picture (display order). The planes are read during the call and not kept:
 * y holds height rows at y_stride, u and v height / 2 rows at u_stride (= v_stride). May block
 * while earlier pictures are coded. Returns 0, or -1 on failure. */
int32_t video_encoder_push_i420(VideoEncoderHandle* handle, const uint8_t* y, int32_t y_stride,
                                const uint8_t* u, int32_t u_stride, const uint8_t* v,
                                int32_t v_stride, char** out_error);

/* Codes what is still queued, completes the MP4 file, flushes it to stable storage and closes
 * it. The handle is finished afterwards, whether this succeeds or not. Returns 0 or -1. */
int32_t video_encoder_finish(VideoEncoderHandle* handle, char** out_error);

/* Pictures that went to the hardware encoder (known after finish); 0 for null. */
uint64_t video_encoder_hardware_frame_count(const VideoEncoderHandle* handle);

/* Why a hybrid request runs on the software encoder alone, or null. Owned by the handle: valid
 * until video_encoder_close, never freed by the caller. */
const char* video_encoder_hardware_unavailable_reason(const VideoEncoderHandle* handle);

/* Frees the handle and whatever it still holds; an unfinished file is left without its index
 * (the caller removes it). The encoder's threads have ended when this returns. Null is
 * ignored. */
void video_encoder_close(VideoEncoderHandle* handle);

/* Frees an error string received through out_error. Null is ignored. */
void video_encoder_string_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* VIDEO_ENCODER_H */
