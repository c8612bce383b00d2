// halvard: the media service. Its whole entry is the ordered list of exposed groups; the order
// is the order of the groups in the registry and in the schema.
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/NativeBridgeService.h>

#include <halvard/audio_composition/AudioComposition.h>
#include <halvard/audio_enhancement/AudioEnhancement.h>
#include <halvard/audio_playback/AudioPlayback.h>
#include <halvard/camera_sync/CameraSync.h>
#include <halvard/cursor_analysis/CursorAnalysis.h>
#include <halvard/cursors/Cursors.h>
#include <halvard/file_icons/FileIcons.h>
#include <halvard/gif_encoding/GifEncoding.h>
#include <halvard/images/Images.h>
#include <halvard/mask_tracking/MaskTracking.h>
#include <halvard/media_conversion/MediaConversion.h>
#include <halvard/media_files/MediaFiles.h>
#include <halvard/native_scrubbing/NativeScrubbing.h>
#include <halvard/person_matte/PersonMatte.h>
#include <halvard/pro_res_encoding/ProResEncoding.h>
#include <halvard/sensitive_data/SensitiveData.h>
#include <halvard/silence/Silence.h>
#include <halvard/sounds/Sounds.h>
#include <halvard/spotlight/Spotlight.h>
#include <halvard/transcription/Transcription.h>
#include <halvard/video_encoding/VideoEncoding.h>
#include <halvard/windows/Windows.h>

// There is no return statement, so the process exits with status 0 whenever the service's main
// returns normally. Nothing is caught here either: an exception that escaped the service would end
// the process through std::terminate.
int main(int argc, char** argv) {
  // The groups are template arguments, so the set is fixed when the program is built, and exposing
  // another one takes both its header above and an entry in this list. The includes are
  // alphabetical but this list is not: CursorAnalysis comes first and VideoEncoding last. Sorting
  // it to match the includes would reorder the registry and the schema, and an entry put in the
  // middle moves each group after it by one place.
  native_bridge::NativeBridgeService::main(
      argc, argv,
      native_bridge::exposedGroups<
          halvard::cursor_analysis::CursorAnalysis, halvard::person_matte::PersonMatte,
          halvard::native_scrubbing::NativeScrubbing, halvard::file_icons::FileIcons,
          halvard::images::Images, halvard::windows::Windows, halvard::sounds::Sounds,
          halvard::spotlight::Spotlight, halvard::cursors::Cursors,
          halvard::media_files::MediaFiles, halvard::silence::Silence,
          halvard::mask_tracking::MaskTracking, halvard::audio_composition::AudioComposition,
          halvard::audio_enhancement::AudioEnhancement, halvard::audio_playback::AudioPlayback,
          halvard::camera_sync::CameraSync, halvard::media_conversion::MediaConversion,
          halvard::transcription::Transcription, halvard::sensitive_data::SensitiveData,
          halvard::gif_encoding::GifEncoding, halvard::pro_res_encoding::ProResEncoding,
          halvard::video_encoding::VideoEncoding>());
}
