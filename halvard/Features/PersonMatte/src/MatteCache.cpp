/*
 * Keeps the mattes of a video as chunk files in one folder per identity, beside a manifest that
 * tells which video and frame counts they belong to. open shares a live cache between callers with
 * the same folder, video key and frame count; otherwise the constructor clears a folder whose
 * manifest differs and lists the chunks found there. Workers then take chunks with claimMissing
 * and hand them to write, which stores the file, wakes waiters and calls the listeners. The sets
 * of stored and claimed chunks and the listeners are guarded by lock_.
 */
#include <dirent.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <halvard/person_matte/MatteCache.h>
#include <halvard/person_matte/MatteChunkReader.h>
#include <halvard/person_matte/MatteChunkWriter.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>
#include <platform/files/OwnFolder.h>
#include <platform/files/ReadFile.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "CacheFiles.h"

namespace halvard::person_matte {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;

// "manifest.json" of a cache folder.
struct Manifest {
  static constexpr std::string_view kTypeName = "Manifest";
  std::int64_t formatVersion = 0;
  std::string videoKey;
  std::int64_t frameCount = 0;
  std::int64_t chunkFrameCount = 0;
  // The constructor empties a folder when any one of the four fields differs, so a new format
  // version or chunk length starts the cache afresh.
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

void encode(platform::json::Encoder& encoder, const Manifest& manifest) {
  auto c = encoder.container();
  c.encode("formatVersion", manifest.formatVersion);
  c.encode("videoKey", manifest.videoKey);
  c.encode("frameCount", manifest.frameCount);
  c.encode("chunkFrameCount", manifest.chunkFrameCount);
}

void decode(const platform::json::Decoder& decoder, Manifest& manifest) {
  auto c = decoder.container();
  manifest.formatVersion = c.decode<std::int64_t>("formatVersion");
  manifest.videoKey = c.decode<std::string>("videoKey");
  manifest.frameCount = c.decode<std::int64_t>("frameCount");
  manifest.chunkFrameCount = c.decode<std::int64_t>("chunkFrameCount");
}

// The constructor deletes a folder only for undecodable, or for decoded with other values; missing
// and unreadable leave its chunks alone.
enum class ManifestRead { missing, unreadable, undecodable, decoded };

// Reads a manifest file: missing, unreadable (there but not a readable regular file), or the
// text and whether it decodes.
ManifestRead readManifest(const fs::path& file, Manifest& manifest) {
  std::string text;
  try {
    text = platform::files::readAll(platform::files::openRegularFile(file), kMaxManifestBytes);
  } catch (const platform::files::FileError& error) {
    // ENOTDIR comes up when a name on the path is a plain file, as when deleteOtherIdentities
    // looks for a manifest below a stray file in the root.
    const bool absent = error.kind() == platform::files::FileError::Kind::system &&
                        (error.code() == ENOENT || error.code() == ENOTDIR);
    return absent ? ManifestRead::missing : ManifestRead::unreadable;
  }
  try {
    manifest = platform::json::fromJSON<Manifest>(text);
  } catch (const std::exception&) {
    return ManifestRead::undecodable;
  }
  return ManifestRead::decoded;
}

// The names in a folder; a folder that cannot be listed gives none.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The chunk index of "chunk-<integer>.mp4" (an optional sign, then decimal digits).
std::optional<std::int64_t> chunkIndexOfName(const std::string& name) {
  static constexpr std::string_view kPrefix = "chunk-", kSuffix = ".mp4";
  // The <= leaves at least one character between prefix and suffix, which digits.front() below
  // relies on: "chunk-.mp4" is refused here.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return std::nullopt;
  }
  std::string_view digits(name.data() + kPrefix.size(),
                          name.size() - kPrefix.size() - kSuffix.size());
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Empty again when the name held a sign and nothing else, as in "chunk--.mp4".
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars reports an error for a number beyond 64 bits instead of wrapping.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  // The negative side reaches one further: 9223372036854775808 is accepted only after a minus, and
  // is returned as INT64_MIN because negating it as a signed value would overflow.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// The video path of a video key: the key without its last two fields (size and time), so that
// a "|" inside a path cannot make two videos' keys look alike.
std::string videoPathOfKey(const std::string& key) {
  // "/a|b.mov|100|5" is cut at the bar before 100 and gives "/a|b.mov". A key with fewer than two
  // bars comes back whole; the test for 0 keeps last - 1 from wrapping round to npos.
  const auto last = key.rfind('|');
  if (last == std::string::npos || last == 0) return key;
  const auto before = key.rfind('|', last - 1);
  return before == std::string::npos ? key : key.substr(0, before);
}

// "camera-matte" in the user's cache folder under the temporary folder, or in a private folder
// of this process when that one could have been changed by someone else (said once a process).
fs::path userCacheRoot() {
  const platform::files::UserCacheFolder folder = platform::files::userCacheFolder("camera-matte");
  if (!folder.whyNotShared.empty()) {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::cerr << ("[PersonMatte] " + folder.whyNotShared + "; caching in " +
                    folder.path.parent_path().string() + "\n")
                << std::flush;
    });
  }
  return folder.path;
}

// Guards the registry in opened(); open holds it for its whole run.
std::mutex& openedLock() {
  static std::mutex lock;
  return lock;
}

// Live caches by standardized folder path. The pointers are weak, so the registry does not keep a
// cache alive after its last user drops it.
std::unordered_map<std::string, std::weak_ptr<MatteCache>>& opened() {
  static std::unordered_map<std::string, std::weak_ptr<MatteCache>> registry;
  return registry;
}

}  // namespace

// Works on the text of the path and resolves no links: "/a/./b/../c/" becomes "/a/c". The size
// test in the loop keeps "/" itself, and a path that cannot be made absolute is normalized as
// given.
fs::path MatteCache::standardized(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path normal = absolute.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Walks the path from the top, so the outermost folder ending in ".tesserine" decides:
// "/p/Film.tesserine/media/a.mov" gives "/p/Film.tesserine/cache/camera-matte". A call for such a
// path also deletes the project's "cache/video-processing" folder, ignoring failures. Other videos
// use the user's cache folder.
fs::path MatteCache::root(const std::string& videoPath) {
  const fs::path path = standardized(videoPath);
  fs::path project;
  for (const auto& component : path) {
    project /= component;
    const std::string name = component.string();
    constexpr std::string_view kProjectSuffix = ".tesserine";
    if (name.size() >= kProjectSuffix.size() &&
        name.compare(name.size() - kProjectSuffix.size(), kProjectSuffix.size(), kProjectSuffix) ==
            0) {
      std::error_code ignored;
      fs::remove_all(project / "cache" / "video-processing", ignored);
      return project / "cache" / "camera-matte";
    }
  }
  return userCacheRoot();
}

// Path, size and modification time joined by bars, so a file changed in size or time gets a new
// key. A file that stat cannot reach still gets one, with size -1 and time 0.
std::string MatteCache::videoKey(const std::string& videoPath) {
  std::int64_t size = -1;
  std::int64_t time = 0;
  struct stat info {};
  if (::stat(videoPath.c_str(), &info) == 0) {
    size = static_cast<std::int64_t>(info.st_size);
    // Seconds since 1970 truncated toward zero (tv_sec is the floor for times before 1970).
    time = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    // 1.5 seconds before 1970 is stored as -2 s plus 500,000,000 ns, and becomes -1.
    if (time < 0 && info.st_mtim.tv_nsec > 0) time += 1;
  }
  return standardized(videoPath).string() + "|" + std::to_string(size) + "|" + std::to_string(time);
}

// The first 10 of the 32 digest bytes as 20 lower-case hex digits.
std::string MatteCache::shortHash(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  char pair[3];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The folder name for one combination of video, model and window; a change in any of them, or in
// kIdentityVersion, leads to another folder. Windows are compared as text with four decimals, so
// smaller differences share a folder.
std::string MatteCache::identity(const std::string& videoKey, const std::string& model,
                                 const MatteWindow& window) {
  // A window given from its far edge names the same folder as its plain form: x 0.75 with width
  // -0.5 becomes x 0.25 with width 0.5.
  const double x = window.width < 0 ? window.x + window.width : window.x;
  const double y = window.height < 0 ? window.y + window.height : window.y;
  char text[160];
  std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", x, y, std::fabs(window.width),
                std::fabs(window.height));
  return "matte-" +
         shortHash(std::to_string(kIdentityVersion) + "|" + videoKey + "|" + model + "|" + text);
}

// Chunk 7 is "chunk-000007.mp4". Numbers above 999999 simply get longer, and chunkIndexOfName
// reads both forms back.
std::string MatteCache::chunkFileName(std::int64_t chunk) {
  char name[48];
  std::snprintf(name, sizeof name, "chunk-%06lld.mp4", static_cast<long long>(chunk));
  return name;
}

std::shared_ptr<MatteCache> MatteCache::open(const fs::path& root, const std::string& videoKey,
                                             const std::string& identity, std::int64_t frameCount) {
  if (frameCount < 0) throw std::invalid_argument("a matte cache needs a frame count of 0 or more");
  // Held through the constructor too, so two threads opening one folder cannot both clear it or
  // write its manifest.
  std::lock_guard guard(openedLock());
  const std::string key = (standardized(root) / identity).string();
  auto& registry = opened();
  if (const auto found = registry.find(key); found != registry.end()) {
    // A live cache with another key or frame count is not handed out; a new one takes its place in
    // the registry.
    if (auto cache = found->second.lock();
        cache && cache->videoKey_ == videoKey && cache->frameCount_ == frameCount) {
      return cache;
    }
  }
  std::shared_ptr<MatteCache> cache(new MatteCache(root, videoKey, identity, frameCount));
  // Drops the entries of caches that are gone, so the registry does not grow with every video
  // opened.
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  registry[key] = cache;
  return cache;
}

// Members are initialized in the order the class declares them, so directory_ has to be declared
// before root_, which moves from the same parameter. The body uses videoKey_ for the same reason:
// the parameter has been moved from.
MatteCache::MatteCache(fs::path root, std::string videoKey, const std::string& identity,
                       std::int64_t frameCount)
    : directory_(root / identity),
      frameCount_(frameCount),
      root_(std::move(root)),
      videoKey_(std::move(videoKey)) {
  const Manifest expected{kManifestFormatVersion, videoKey_, frameCount_, chunkFrameCount};
  const fs::path manifestFile = directory_ / "manifest.json";
  Manifest found;
  const ManifestRead read = readManifest(manifestFile, found);
  if (read == ManifestRead::undecodable || (read == ManifestRead::decoded && found != expected)) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  fs::create_directories(directory_);  // throws the file system's error
  std::error_code error;
  // symlink_status does not follow a link, so even a dangling link counts as present and is left
  // as it is, like a manifest that was there but unreadable.
  if (!fs::exists(fs::symlink_status(manifestFile, error))) {
    detail::writeFileAtomically(manifestFile, platform::json::toJSON(expected));
  }
  // A name is enough to count as stored, because the writer gives a chunk its final name only once
  // it is complete. The contents are checked in read.
  for (const std::string& name : namesIn(directory_)) {
    if (const auto chunk = chunkIndexOfName(name)) stored_.insert(*chunk);
  }
}

void MatteCache::requireChunk(std::int64_t chunk) const {
  if (chunk < 0 || chunk >= chunkCount()) {
    throw std::out_of_range("chunk " + std::to_string(chunk) + " is not one of the " +
                            std::to_string(chunkCount()) + " chunks");
  }
}

// The end is exclusive, and the last chunk may be short: with chunks of 30 frames and 70 frames in
// all, chunk 2 is 60 up to 70. An index outside the cache throws before the multiplication.
FrameRange MatteCache::frames(std::int64_t chunk) const {
  requireChunk(chunk);
  return {chunk * chunkFrameCount,
          std::min(chunk * chunkFrameCount + chunkFrameCount, frameCount_)};
}

bool MatteCache::isStored(std::int64_t chunk) const {
  std::lock_guard guard(lock_);
  return stored_.count(chunk) != 0;
}

std::size_t MatteCache::storedChunkCount() const {
  std::lock_guard guard(lock_);
  return stored_.size();
}

bool MatteCache::isComplete() const {
  return static_cast<std::int64_t>(storedChunkCount()) >= chunkCount();
}

std::vector<std::vector<std::uint8_t>> MatteCache::read(std::int64_t chunk) const {
  const FrameRange range = frames(chunk);
  auto mattes =
      MatteChunkReader::read(directory_ / chunkFileName(chunk), kMatteWidth, kMatteHeight);
  // Refuses a file with too few or too many pictures, so that callers can take the position in the
  // result as the offset from the chunk's first frame.
  if (static_cast<std::int64_t>(mattes.size()) != range.count()) {
    throw PersonMatteError::chunkWriteFailed("chunk " + std::to_string(chunk) + " holds " +
                                             std::to_string(mattes.size()) + " mattes");
  }
  return mattes;
}

// Encodes without holding lock_, so other calls go on meanwhile, and marks the chunk stored only
// once its file is in place. If the writer throws, the chunk stays claimed until release.
void MatteCache::write(std::int64_t chunk, const std::vector<std::vector<std::uint8_t>>& mattes) {
  requireChunk(chunk);
  // chunkFrameCount doubles as the frame rate, so a full chunk plays for one second.
  MatteChunkWriter::write(mattes, kMatteWidth, kMatteHeight, chunkFrameCount,
                          directory_ / chunkFileName(chunk));
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard guard(lock_);
    stored_.insert(chunk);
    claimed_.erase(chunk);
    // Copied so they can run after the lock is dropped: a listener that calls isStored, or its own
    // removal function, would otherwise wait for a lock this thread holds. A listener removed
    // after the copy may therefore still be called once.
    for (const auto& [id, listener] : storedListeners_) listeners.push_back(listener);
    condition_.notify_all();
  }
  for (const auto& listener : listeners) listener();
}

// Looks at the stored set before shouldStop, so a chunk that is already there gives true even when
// stopping. shouldStop runs with lock_ held and must not call back into this cache.
bool MatteCache::waitUntilStored(std::int64_t chunk,
                                 const std::function<bool()>& shouldStop) const {
  std::unique_lock guard(lock_);
  for (;;) {
    if (stored_.count(chunk) != 0) return true;
    if (shouldStop && shouldStop()) return false;
    // Bounded, because nothing notifies condition_ when shouldStop changes its answer.
    condition_.wait_for(guard, std::chrono::milliseconds(100));
  }
}

// Selection and claim happen under one lock, so two workers never get the same chunk. The result
// is empty when no unclaimed chunk is missing. The caller must write or release what it gets, or
// later claims keep passing over it.
std::vector<std::int64_t> MatteCache::claimMissing(std::int64_t near, std::int64_t count) {
  if (count < 0) throw std::invalid_argument("a claim needs a count of 0 or more");
  std::lock_guard guard(lock_);
  std::vector<std::int64_t> missing;
  for (std::int64_t chunk = 0; chunk < chunkCount(); ++chunk) {
    if (!stored_.count(chunk) && !claimed_.count(chunk)) missing.push_back(chunk);
  }
  // Chunks behind the one in demand cost twice their distance.
  auto cost = [near](std::int64_t chunk) {
    // With near at 5, chunk 7 and chunk 4 both cost 2 and chunk 3 costs 4. The stable sort leaves
    // equal costs in ascending order, so with chunks 0 to 9 missing a claim of 3 returns 5, 6 and
    // 4.
    return chunk >= near ? chunk - near : 2 * (near - chunk);
  };
  std::stable_sort(missing.begin(), missing.end(),
                   [&](std::int64_t a, std::int64_t b) { return cost(a) < cost(b); });
  if (static_cast<std::int64_t>(missing.size()) > count)
    missing.resize(static_cast<std::size_t>(count));
  for (std::int64_t chunk : missing) claimed_.insert(chunk);
  return missing;
}

// write has already dropped the claims of the chunks it stored, and erasing an absent one does
// nothing, so a worker can pass its whole claim here.
void MatteCache::release(const std::vector<std::int64_t>& chunks) {
  std::lock_guard guard(lock_);
  for (std::int64_t chunk : chunks) claimed_.erase(chunk);
}

// Returns the function that removes the listener again. It holds the cache weakly, so keeping it
// does not keep the cache alive, and calling it twice or after the cache is gone does nothing.
std::function<void()> MatteCache::addStoredListener(std::function<void()> listener) {
  std::int64_t id;
  {
    std::lock_guard guard(lock_);
    id = nextListenerId_++;
    storedListeners_.emplace(id, std::move(listener));
  }
  return [cache = weak_from_this(), id] {
    if (auto self = cache.lock()) {
      std::lock_guard guard(self->lock_);
      self->storedListeners_.erase(id);
    }
  };
}

// Removes the folders under the root that belong to the same video path, whatever size, time,
// model or window they were made for. Folders of other videos stay, as does anything without a
// manifest that decodes.
void MatteCache::deleteOtherIdentities() const {
  const fs::path own = standardized(directory_);
  const std::string ownVideo = videoPathOfKey(videoKey_);
  // The names are collected before the loop starts, so deleting folders does not disturb the
  // listing.
  for (const std::string& name : namesIn(root_)) {
    const fs::path entry = root_ / name;
    if (standardized(entry) == own) continue;
    Manifest manifest;
    if (readManifest(entry / "manifest.json", manifest) != ManifestRead::decoded) continue;
    if (videoPathOfKey(manifest.videoKey) == ownVideo) {
      std::error_code ignored;
      fs::remove_all(entry, ignored);
    }
  }
}

}  // namespace halvard::person_matte
