// Reads one mouse file of a recording the way the media service does and prints its events,
// one a line: "<kind> <x> <y> <cursorId>". Exit code 1 when the reader refuses the file.
//   input_recording_reader FOLDER FILE SESSION_START_MS
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <halvard/recordings/MouseEventReader.h>

int main(int argc, char** argv) {
  using halvard::recordings::MouseEvent;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER FILE SESSION_START_MS\n", argv[0]);
    return 2;
  }
  try {
    auto file = halvard::recordings::FolderFile::resolve(argv[1], argv[2]);
    auto events = halvard::recordings::readMouseEvents(file, std::atof(argv[3]));
    for (const auto& event : events) {
      const char* kind = "other";
      switch (event.kind.kind()) {
        case MouseEvent::Kind::Case::kMoved:
          kind = "moved";
          break;
        case MouseEvent::Kind::Case::kDragged:
          kind = "dragged";
          break;
        case MouseEvent::Kind::Case::kDown:
          kind = "down";
          break;
        case MouseEvent::Kind::Case::kUp:
          kind = "up";
          break;
        case MouseEvent::Kind::Case::kOther:
          break;
      }
      std::printf("%s %g %g %s\n", kind, event.position.x, event.position.y,
                  event.cursorId.value_or("-").c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
