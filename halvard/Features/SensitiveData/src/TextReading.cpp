/*
 * Reads one region of the screen for sensitive text and faces in two passes. readRegion runs the
 * fast recognizer over the whole contrast-enhanced image, and isSensitiveCandidate picks the lines
 * worth a closer look. Just the band of rows around those lines goes to the slower accurate
 * recognizer. findSensitiveData turns matches in a line into rectangles on the frame, and the fast
 * pass's own findings then fill what the accurate pass missed or cut short.
 */
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/TextReading.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace halvard::sensitive_data {

using geometry::Rectangle;
using platform::text::CharacterRange;
using platform::text::Regex;
using platform::text::Text;

namespace {

const Regex& longTokenRegex() {
  static const Regex regex("[A-Za-z0-9_\\-]{14,}");
  return regex;
}

const Regex& zipCodeRegex() {
  // Five digits standing alone: "94110" matches, but "$94110", "1,94110" and "941105" do not, as
  // the lookarounds refuse a price sign, a separator or a further digit next to them.
  static const Regex regex("(?<![\\d$\xE2\x82\xAC\xC2\xA3.,])\\d{5}(?![\\d.,])");
  return regex;
}

std::vector<std::string> wordsOf(const std::string& phrase) {
  const Text t(phrase);
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < t.characterCount(); ++i) {
    if (t.isWhitespace(i)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // built.
      word.clear();
    } else {
      word += t.character(i);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

Rectangle rectangleOf(const platform::vision::NormalizedBox& box) {
  return Rectangle(box.x, box.y, box.width, box.height);
}

}  // namespace

Rectangle FrameMapping::operator()(const Rectangle& n) const {
  // Normalized boxes count y upwards from the bottom, the frame counts it downwards. With a height
  // of 200 and an origin y of 50, a box from 0.1 to 0.3 gets its top at (1 - 0.3) * 200 + 50 = 190
  // and a height of 40.
  return Rectangle(n.minX() * widthPx + originPx.x, (1 - n.maxY()) * heightPx + originPx.y,
                   n.width() * widthPx, n.height() * heightPx);
}

AccurateTierStats& accurateTierStats() {
  static AccurateTierStats stats;
  return stats;
}

std::vector<TextLine> recognizeText(const GrayImage& image, RecognitionLevel level) {
  const auto observations = platform::vision::recognizeText(
      platform::vision::GrayPixels{image.data(), image.widthPx, image.heightPx}, level);
  // Stored with each line, because boxes of parts of the line are asked for later and must be
  // mapped by the image they were read from, which may be a band with its own origin.
  const FrameMapping toFrame{image.originPx, double(image.widthPx), double(image.heightPx)};
  std::vector<TextLine> lines;
  lines.reserve(observations.size());
  for (const auto& observation : observations) {
    lines.push_back({observation.text, toFrame(rectangleOf(observation.boundingBox)), toFrame});
  }
  return lines;
}

bool isSensitiveCandidate(const std::string& string) {
  const Text text(string);
  for (size_t i = 0; i < text.characterCount(); ++i) {
    const std::string c = text.character(i);
    if (c == "@" || c == "\xC2\xA9" || c == "\xC2\xAE") return true;
  }
  const std::vector<std::string>& keys = customPhraseKeys();
  if (!keys.empty()) {
    const std::string key = foldedKey(string);
    for (const std::string& k : keys) {
      if (key.find(k) != std::string::npos) return true;
    }
  }
  size_t numbers = 0;
  for (size_t i = 0; i < text.characterCount(); ++i) numbers += text.isNumber(i) ? 1 : 0;
  if (numbers > 6) return true;
  if (zipCodeRegex().search(text)) return true;
  for (const CharacterRange& run : longTokenRegex().matches(text)) {
    for (size_t i = run.begin; i < run.end; ++i) {
      // A capital at the start of the run does not count, so a long ordinary word such as
      // "Congratulations" is passed over, while a digit, an underscore or a later capital makes
      // the line a candidate.
      if (text.isNumber(i) || text.character(i) == "_" || (i > run.begin && text.isUppercase(i))) {
        return true;
      }
    }
  }
  return false;
}

PatternRule customPhraseRule(const std::string& phrase) {
  const std::string folded = platform::text::fold(phrase, {false, true, true});
  std::string joined;
  for (const std::string& word : wordsOf(folded)) {
    // Recognizers may drop or add spaces, so "anna smith" also matches "annasmith". The
    // lookarounds below keep "ann" from matching inside "anna".
    if (!joined.empty()) joined += "\\s*";
    joined += platform::text::literalPattern(word);
  }
  const std::string pattern = "(?<![\\p{L}\\p{N}])" + joined + "(?![\\p{L}\\p{N}])";
  return PatternRule{"custom", 0, std::make_shared<const Regex>(pattern, true), {}};
}

std::vector<std::string> customPhraseCandidateKeys(const std::vector<std::string>& phrases) {
  std::vector<std::string> keys;
  for (const std::string& phrase : phrases) {
    bool any = false;
    for (const std::string& word : wordsOf(phrase)) {
      std::string key = foldedKey(word);
      // Short words would turn up in too many lines. A phrase made up of such words alone falls
      // back to the key of the whole phrase.
      if (Text(key).characterCount() > 2) {
        keys.push_back(std::move(key));
        any = true;
      }
    }
    if (!any) {
      std::string whole = foldedKey(phrase);
      if (!whole.empty()) keys.push_back(std::move(whole));
    }
  }
  return keys;
}

CharacterRange wordRange(CharacterRange range, const Text& text) {
  while (range.begin > 0 && !text.isWhitespace(range.begin - 1)) --range.begin;
  while (range.end < text.characterCount() && !text.isWhitespace(range.end)) ++range.end;
  return range;
}

std::vector<Finding> findSensitiveData(const TextLine& line, const GrayImage& image) {
  const Text s(line.text.string());
  std::vector<Finding> findings;
  for (const PatternMatch& match : findSensitiveRanges(s)) {
    Finding finding;
    finding.kind = match.kind;
    finding.text = s.substring(match.range);
    finding.key = foldedKey(finding.text);
    std::optional<Rectangle> rect;
    const CharacterRange word = wordRange(match.range, s);
    if (!(word == match.range)) {
      if (auto box = line.text.boundingBox(word)) {
        const Rectangle b = line.toFrame(rectangleOf(*box));
        const double n = double(word.length());
        const double a = double(match.range.begin - word.begin) / n;
        const double e = double(match.range.end - word.begin) / n;
        const double pad = 0.15 * b.height();
        // The match's share of the word's box, estimated by character count. For characters 5 to
        // 15 of a 20-character word whose box starts at x 100, 200 wide and 20 high, the pad is 3
        // and the part runs from 147 for a width of 106.
        const Rectangle part(b.minX() + b.width() * a - pad, b.minY(),
                             2 * pad + (e - a) * b.width(), b.height());
        rect = snapToInk(part, line.rect, image, false);
      }
    }
    if (!rect) {
      // Reached when the match is a whole word or the word gave no rectangle. Without a box for
      // the match the whole line is covered.
      const auto box = line.text.boundingBox(match.range);
      const Rectangle b = box ? line.toFrame(rectangleOf(*box)) : line.rect;
      rect = snapToInk(b, line.rect, image, true);
    }
    finding.rect = *rect;
    findings.push_back(std::move(finding));
  }
  return findings;
}

namespace {

RecognizedLine recognizedLine(const TextLine& line) {
  return RecognizedLine{line.text.string(), foldedKey(line.text.string()), line.rect};
}

}  // namespace

RegionReading readRegion(const GrayImage& image, const std::optional<GrayImage>& faceImage) {
  const GrayImage contrast = image.withLocalContrast(true);
  std::vector<Finding> faces;
  if (faceImage && faceCascade()) faces = findFaces(*faceImage, *faceCascade());
  const std::vector<TextLine> fast = recognizeText(contrast, RecognitionLevel::fast);
  RegionReading result;
  for (const TextLine& line : fast) result.lines.push_back(recognizedLine(line));
  std::vector<const TextLine*> candidates;
  for (const TextLine& line : fast) {
    if (isSensitiveCandidate(line.text.string())) candidates.push_back(&line);
  }
  // Moves the result out, so it may run once, at a return. The faces are added here, last, so that
  // the overlap search among the text findings below never meets a face.
  auto finish = [&] {
    result.findings.insert(result.findings.end(), faces.begin(), faces.end());
    return std::move(result);
  };
  if (candidates.empty()) return finish();
  double top = std::numeric_limits<double>::infinity();
  double bottom = -std::numeric_limits<double>::infinity();
  for (const TextLine* line : candidates) {
    top = std::min(top, line->rect.minY() - 0.6 * line->rect.height());
    bottom = std::max(bottom, line->rect.maxY() + 0.6 * line->rect.height());
  }
  // Line rectangles are in frame coordinates and rows counts from the image's top, hence the
  // origin is subtracted. With an origin y of 100 and a single candidate from 150 to 170, the
  // margin of 0.6 heights gives 138 to 182, which is rows 38 to 82.
  const auto band = contrast.rows(int64_t(std::floor(top - contrast.originPx.y)),
                                  int64_t(std::ceil(bottom - contrast.originPx.y)));
  if (!band) return finish();
  const auto started = std::chrono::steady_clock::now();
  const std::vector<TextLine> accurate = recognizeText(*band, RecognitionLevel::accurate);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  {
    AccurateTierStats& stats = accurateTierStats();
    std::lock_guard<std::mutex> hold(stats.lock);
    stats.seconds += seconds;
    stats.pixels += band->widthPx * band->heightPx;
  }
  for (const TextLine& line : accurate) {
    result.lines.push_back(recognizedLine(line));
    for (Finding& f : findSensitiveData(line, contrast)) result.findings.push_back(std::move(f));
  }
  for (const TextLine* line : candidates) {
    for (Finding& f : findSensitiveData(*line, contrast)) {
      auto g = std::find_if(result.findings.begin(), result.findings.end(),
                            [&](const Finding& g) { return g.rect.intersects(f.rect); });
      if (g == result.findings.end()) {
        result.findings.push_back(std::move(f));
      } else if (Text(g->key).characterCount() < Text(f.key).characterCount() &&
                 f.key.find(g->key) != std::string::npos) {
        *g = Finding{f.kind, f.text, f.key, g->rect.united(f.rect)};
      }
    }
  }
  return finish();
}

}  // namespace halvard::sensitive_data
