/*
 * Lengthens an audio file to a given duration by repeating short runs of frames at regular
 * intervals, without resampling. stretchAudioFile() opens and checks the source, and stretch()
 * works out how many frames to add and copies the audio chunk by chunk through a FrameCopier. The
 * output goes to a TemporaryOutput beside the target, is closed, reopened as a check and then
 * renamed into place. Failures are thrown, and the temporary file is removed on the way out, so
 * the target path is not given a partly written file.
 */
#include <Tarnwell/AudioStretch.h>

#include <Tarnwell/Logger.h>
#include <Tarnwell/TWError.h>

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarnwell {

using platform::media::MediaTime;

namespace {

// Bounds on the frames copied between two insertion points. The chosen stride is also the capacity
// of the copy buffer, so the upper bound limits memory as well.
constexpr int64_t kMaxFramesPerChunk = 4096;
constexpr int64_t kMinFramesPerChunk = 512;
// A read that yields nothing before the stated end is tried again this many times in a row
// before the stretch gives up.
constexpr int kMaxEmptyReads = 3;

const Logger& fileLogger() {
  static const Logger logger = Logger::fromFileID("Tarnwell/AudioStretch.cpp");
  return logger;
}

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

SndFilePtr openForReading(const std::filesystem::path& path, SF_INFO& info) {
  // libsndfile expects a zeroed format field when opening for reading, so values left from earlier
  // use must be cleared.
  info = SF_INFO{};
  SndFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // No handle exists after a failed open; sf_strerror(nullptr) gives the error of that last
    // attempt.
    throw TWError::internalError("Could not open audio file for reading: " + path.string() + ": " +
                                 sf_strerror(nullptr));
  }
  return file;
}

// The temporary file beside the target: created here (O_EXCL), removed unless committed.
class TemporaryOutput {
 public:
  explicit TemporaryOutput(const std::filesystem::path& target) : target_(target) {
    static std::atomic<unsigned> counter{0};
    // O_EXCL fails if the name is already taken, and the counter then supplies another. Other
    // errors, such as a missing directory, would not go away with a new name and end the loop at
    // once.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = target;
      candidate +=
          ".stretch-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
      fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        path_ = candidate;
        return;
      }
      if (errno != EEXIST) break;
    }
    throw TWError::internalError("Could not create the stretched audio file: " + target.string() +
                                 ": " + std::strerror(errno));
  }
  ~TemporaryOutput() {
    if (fd_ >= 0) ::close(fd_);
    // Covers exceptions at any point after creation, including a failed rename, since committed_
    // is set last.
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // Hands the descriptor over (to libsndfile, which closes it).
  int releaseDescriptor() { return std::exchange(fd_, -1); }
  const std::filesystem::path& path() const { return path_; }

  // The temporary file sits in the target's directory, so the rename stays within one directory
  // and replaces an existing target in one step. Call it after the file has been closed.
  void commit() {
    std::error_code error;
    std::filesystem::rename(path_, target_, error);
    if (error) {
      throw TWError::internalError("Could not move the stretched audio file into place: " +
                                   target_.string() + ": " + error.message());
    }
    committed_ = true;
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Copies frames as integers for PCM (exact for every PCM width) and as doubles otherwise.
class FrameCopier {
 public:
  // Allocates just the buffer that the format needs. capacity is in frames, and read() must not be
  // asked for more than that.
  FrameCopier(SNDFILE* in, SNDFILE* out, int format, int channels, int64_t capacity)
      : in_(in), out_(out) {
    int sub = format & SF_FORMAT_SUBMASK;
    useDouble_ = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS ||
                 sub == SF_FORMAT_OPUS;
    size_t samples = static_cast<size_t>(capacity) * static_cast<size_t>(channels);
    if (useDouble_) {
      doubles_.resize(samples);
    } else {
      ints_.resize(samples);
    }
  }

  // May return fewer frames than requested. They stay in the buffer until the next read, which
  // lets write() repeat the start of a chunk before writing the chunk itself.
  int64_t read(int64_t frames) {
    return useDouble_ ? sf_readf_double(in_, doubles_.data(), frames)
                      : sf_readf_int(in_, ints_.data(), frames);
  }

  // Writes the first `frames` frames of the buffer.
  void write(int64_t frames) {
    if (frames <= 0) return;
    sf_count_t written = useDouble_ ? sf_writef_double(out_, doubles_.data(), frames)
                                    : sf_writef_int(out_, ints_.data(), frames);
    if (written != frames) {
      throw TWError::internalError(std::string("Could not write the stretched audio file: ") +
                                   sf_strerror(out_));
    }
  }

 private:
  SNDFILE* in_;
  SNDFILE* out_;
  bool useDouble_ = false;
  std::vector<int> ints_;
  std::vector<double> doubles_;
};

// trunc(duration * sampleRate), exactly; nullopt when it is not a finite, representable count.
std::optional<int64_t> framesIn(const MediaTime& duration, int sampleRate) {
  if (!duration.isNumeric()) return std::nullopt;
  // The 128-bit product cannot overflow for a 64-bit value times an int rate. For 1001/30000 s at
  // 44100 Hz it is 44144100, and dividing by 30000 gives 1471 frames, with the fraction dropped.
  __int128 product = static_cast<__int128>(duration.value()) * sampleRate;
  __int128 frames = product / duration.timescale();
  if (frames > std::numeric_limits<int64_t>::max() ||
      frames < std::numeric_limits<int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(frames);
}

void stretch(SNDFILE* source, const SF_INFO& info, const MediaTime& duration,
             const std::filesystem::path& outputPath) {
  const int64_t inputLength = info.frames;
  const Logger& logger = fileLogger();
  std::optional<int64_t> target = framesIn(duration, info.samplerate);
  // Equal lengths are refused too, which guarantees that the divisor neededExtraFrames below is at
  // least 1.
  if (!target || inputLength >= *target) {
    std::string outputText = target ? std::to_string(*target) : std::string("nan");
    logger.error(
        "Output file length is less than or equal to input file length, cannot stretch",
        {{"inputFileLength", std::to_string(inputLength)}, {"outputFileLength", outputText}});
    throw TWError::badOperation("Can only stretch to longer duration.");
  }
  const int64_t outputLength = *target;
  const int64_t neededExtraFrames = outputLength - inputLength;
  // The spacing at which single extra frames would be spread evenly. Going from 65536 to 81920
  // frames needs 16384 more, so the ideal is 4 and the clamp raises it to 512; several frames are
  // then inserted at each point.
  const int64_t idealStride = inputLength / neededExtraFrames;
  const int64_t insertStride =
      std::max(kMinFramesPerChunk, std::min(kMaxFramesPerChunk, idealStride));
  logger.debug("Stretching audio file", {{"inputFileLength", std::to_string(inputLength)},
                                         {"outputFileLength", std::to_string(outputLength)},
                                         {"sampleRate", std::to_string(info.samplerate) + ".0"},
                                         {"idealStride", std::to_string(idealStride)},
                                         {"insertStride", std::to_string(insertStride)},
                                         {"neededExtraFrames", std::to_string(neededExtraFrames)}});

  TemporaryOutput temporary(outputPath);
  SF_INFO outInfo{};
  outInfo.samplerate = info.samplerate;
  outInfo.channels = info.channels;
  outInfo.format = info.format;
  {
    // SF_TRUE makes libsndfile close the descriptor together with the file. The enclosing block
    // ends that file's life before the result is reopened below.
    SndFilePtr output(sf_open_fd(temporary.releaseDescriptor(), SFM_WRITE, &outInfo, SF_TRUE));
    if (!output) {
      throw TWError::internalError("Could not create the stretched audio file: " +
                                   outputPath.string() + ": " + sf_strerror(nullptr));
    }
    FrameCopier copier(source, output.get(), info.format, info.channels, insertStride);
    int64_t position = 0;
    int64_t inserted = 0;
    int emptyReads = 0;
    while (position < inputLength) {
      int64_t got = copier.read(std::min(insertStride, inputLength - position));
      if (got <= 0) {
        // Three empty reads in a row are retried and the fourth throws. Any successful read resets
        // the count.
        if (++emptyReads > kMaxEmptyReads) {
          logger.debug("Audio file ended before its stated length",
                       {{"inputPosition", std::to_string(position)},
                        {"inputFileLength", std::to_string(inputLength)}});
          throw TWError::internalError(
              "Audio file ended before its stated length, cannot stretch.");
        }
        logger.warning("Audio file read returned no frames, retrying.",
                       {{"inputPosition", std::to_string(position)},
                        {"inputFileLength", std::to_string(inputLength)}});
        continue;
      }
      emptyReads = 0;
      position += got;
      // Where the output should stand once this chunk is written. Working from the running
      // position instead of adding a fixed amount per chunk keeps rounding from building up, and
      // at the last chunk the ratio is 1, so the target is outputLength itself.
      auto targetPosition =
          static_cast<int64_t>(static_cast<double>(position) / static_cast<double>(inputLength) *
                               static_cast<double>(outputLength));
      // With 65536 frames going to 81920, the first 512 frames should end at 640, so 128 are
      // inserted.
      int64_t insertNow = std::max<int64_t>(0, targetPosition - position - inserted);
      // Past double length the copies of the chunk's start follow one another.
      for (int64_t left = insertNow; left > 0; left -= got) copier.write(std::min(left, got));
      inserted += insertNow;
      copier.write(got);
    }
    sf_write_sync(output.get());
    // Flushing first brings out write errors that were still pending, so they are noticed before
    // the file can replace the target.
    if (sf_error(output.get()) != SF_ERR_NO_ERROR) {
      throw TWError::internalError(std::string("Could not write the stretched audio file: ") +
                                   sf_strerror(output.get()));
    }
  }  // closed: header final

  SF_INFO check{};
  // Reopening shows that the header can be read back. If it cannot, the exception leaves the
  // temporary file uncommitted and the target untouched.
  SndFilePtr written = openForReading(temporary.path(), check);
  logger.debug("Stretched audio file",
               {{"outputFileLength", std::to_string(check.frames)},
                {"actualDifference", std::to_string(check.frames - inputLength)}});
  written.reset();
  temporary.commit();
}

}  // namespace

void stretchAudioFile(const std::filesystem::path& inputPath, const MediaTime& duration,
                      const std::filesystem::path& outputPath) {
  SF_INFO info{};
  SndFilePtr source = openForReading(inputPath, info);
  if (info.samplerate <= 0 || info.channels <= 0) {
    throw TWError::internalError("Audio file has no valid sample rate or channel count: " +
                                 inputPath.string());
  }
  stretch(source.get(), info, duration, outputPath);
}

}  // namespace tarnwell
