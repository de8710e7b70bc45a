// How well detection finds the drawings and the shots of the labelled clips (the four fixtures
// and the four training clips in their train/ folder), for Smart, Main Subject Only and their
// Fine Detail choices at default settings: precision, recall and F1 of the new drawings, held
// frames called new under each camera effect, cuts found, missed and false, in-between pairs
// that span a transition, and the time detection takes. Reports; asserts nothing.
// Clips made by tools/make_detect_clips.py (or any folder of clips in the same format) are
// scored too, each folder apart with its own totals, with --clips=DIR (repeatable).
//   detect_accuracy [--fixtures=DIR] [--clips=DIR]...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "detect/detection.h"
#include "fixture_loader.h"

using namespace speed;

namespace {

const char* const kClips[] = {"f01_static_cuts",       "f02_camera",          "f03_secondary",
                              "f04_hd_mix",            "train/t01_eye_closeup", "train/t02_eye_tails",
                              "train/t03_sprite_mix",  "train/t04_sprite_camera"};

struct Mode {
  const char* name;
  bool mainSubjectOnly;
  bool fineDetail;
};
const Mode kModes[] = {{"Smart", false, false},
                       {"MainSubjectOnly", true, false},
                       {"FineDetail", false, true},
                       {"MainSubjectFine", true, true}};

// The held-frame groups: the camera effects as the truth names them, fades (by their tags) and
// secondary elements (any effect named secondary_*).
const char* const kHeldGroups[] = {"pan", "fast_pan", "shake", "bg_pan", "zoom", "flicker", "fade", "secondary"};

double Ratio(int64_t a, int64_t b) { return b > 0 ? double(a) / double(b) : 0.0; }

struct Count {
  int64_t hits = 0, total = 0;
  void Add(bool hit) {
    hits += hit;
    ++total;
  }
  void Add(const Count& o) {
    hits += o.hits;
    total += o.total;
  }
};

struct Score {
  int64_t truePositives = 0, falsePositives = 0, falseNegatives = 0;
  std::map<std::string, Count> heldCalledNew;  // by group
  Count transitionFramesNotDrawn;              // frames inside a transition that are no drawing
  Count cutsFound;                             // truth cuts with a detected cut
  int64_t falseCuts = 0;
  int64_t pairsSpanningTransition = 0;
  Count onesFound;                             // drawings found in shots where every frame is new
  int64_t frames = 0;
  double detectMs = 0.0;
  std::string missed, extra, missedCuts, extraCuts;

  double Precision() const { return Ratio(truePositives, truePositives + falsePositives); }
  double Recall() const { return Ratio(truePositives, truePositives + falseNegatives); }
  double F1() const {
    const double p = Precision(), r = Recall();
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
  // The largest share of held frames called new in any one group, in percent.
  double WorstHeldPercent() const {
    double worst = 0.0;
    for (const auto& [group, count] : heldCalledNew) worst = std::max(worst, 100.0 * Ratio(count.hits, count.total));
    return worst;
  }
  void Add(const Score& o) {
    truePositives += o.truePositives;
    falsePositives += o.falsePositives;
    falseNegatives += o.falseNegatives;
    for (const auto& [group, count] : o.heldCalledNew) heldCalledNew[group].Add(count);
    transitionFramesNotDrawn.Add(o.transitionFramesNotDrawn);
    cutsFound.Add(o.cutsFound);
    falseCuts += o.falseCuts;
    pairsSpanningTransition += o.pairsSpanningTransition;
    onesFound.Add(o.onesFound);
    frames += o.frames;
    detectMs += o.detectMs;
  }
};

// Flash frames and the frame after one may go either way; frames inside a transition are
// shown as they are (each its own picture) and are scored apart.
bool EitherWay(const FixtureTruth& truth, size_t i) {
  return truth.Tagged(i, "flash") || truth.Tagged(i, "after_flash") || truth.Tagged(i, "dissolve");
}

bool InGroup(const FixtureTruth& truth, size_t i, const std::string& group) {
  if (group == "fade") return truth.Tagged(i, "fade_in") || truth.Tagged(i, "fade_out");
  if (group == "secondary") {
    for (const std::string& e : truth.effects[i]) {
      if (e.rfind("secondary_", 0) == 0) return true;
    }
    return false;
  }
  return truth.HasEffect(i, group);
}

void ScoreDrawings(const DrawingList& result, const FixtureTruth& truth, bool mainSubjectOnly, Score& s) {
  std::vector<bool> detected(truth.newDrawing.size(), false);
  for (int32_t f : result.drawings) {
    if (size_t(f) < detected.size()) detected[size_t(f)] = true;
  }
  for (size_t i = 0; i < detected.size(); ++i) {
    if (truth.Tagged(i, "dissolve")) s.transitionFramesNotDrawn.Add(!detected[i]);
    if (EitherWay(truth, i)) continue;
    // In the Main Subject choices a frame where only a secondary element changed is a negative
    // as well (the truth never marks one a new drawing).
    const bool positive = truth.newDrawing[i] && !(mainSubjectOnly && truth.secondaryOnly[i]);
    if (detected[i] && positive) ++s.truePositives;
    if (detected[i] && !positive) {
      ++s.falsePositives;
      s.extra += " " + std::to_string(i);
    }
    if (!detected[i] && positive) {
      ++s.falseNegatives;
      s.missed += " " + std::to_string(i);
    }
    if (truth.newDrawing[i]) continue;
    for (const char* group : kHeldGroups) {
      if (InGroup(truth, i, group)) s.heldCalledNew[group].Add(detected[i]);
    }
  }
}

// The shots where every frame is a new drawing (animation on ones, noise-like pictures): how
// many of their frames are found.
void ScoreShotsOnOnes(const DrawingList& result, const FixtureTruth& truth, Score& s) {
  std::vector<bool> detected(truth.newDrawing.size(), false);
  for (int32_t f : result.drawings) {
    if (size_t(f) < detected.size()) detected[size_t(f)] = true;
  }
  std::map<int32_t, std::vector<size_t>> shots;
  for (size_t i = 0; i < truth.shot.size(); ++i) shots[truth.shot[i]].push_back(i);
  for (const auto& [shot, frames] : shots) {
    if (frames.size() < 4) continue;
    const bool ones = std::all_of(frames.begin(), frames.end(), [&](size_t i) { return bool(truth.newDrawing[i]); });
    if (!ones) continue;
    for (size_t i : frames) s.onesFound.Add(detected[i]);
  }
}

const FixtureTransition* TransitionHolding(const FixtureTruth& truth, int32_t frame) {
  for (const FixtureTransition& t : truth.transitions) {
    if (t.Holds(frame)) return &t;
  }
  return nullptr;
}

// A hard cut is found by a detected cut on its frame, a transition's cut by one anywhere inside
// the transition; a detected cut that neither explains is false.
void ScoreCuts(const DrawingList& result, const FixtureTruth& truth, Score& s) {
  const auto& shot = result.shotIndex;
  std::vector<int32_t> detectedCuts;
  for (size_t i = 1; i < shot.size(); ++i) {
    if (shot[i] == shot[i - 1] + 1) detectedCuts.push_back(int32_t(i));
  }
  auto detectedIn = [&](int32_t from, int32_t to) {
    for (int32_t c : detectedCuts) {
      if (c >= from && c < to) return true;
    }
    return false;
  };
  for (size_t i = 0; i < truth.sceneCut.size(); ++i) {
    if (!truth.sceneCut[i]) continue;
    const FixtureTransition* t = TransitionHolding(truth, int32_t(i));
    const bool found = t ? detectedIn(t->firstFrame, t->firstFrame + t->frames) : detectedIn(int32_t(i), int32_t(i) + 1);
    s.cutsFound.Add(found);
    if (!found) s.missedCuts += " " + std::to_string(i);
  }
  for (int32_t c : detectedCuts) {
    const bool hard = size_t(c) < truth.sceneCut.size() && truth.sceneCut[size_t(c)];
    if (!hard && !TransitionHolding(truth, c)) {
      ++s.falseCuts;
      s.extraCuts += " " + std::to_string(c);
    }
  }
  const auto& d = result.drawings;
  for (size_t k = 1; k < d.size(); ++k) {
    const int32_t a = d[k - 1], b = d[k];
    if (size_t(b) >= shot.size() || shot[size_t(a)] != shot[size_t(b)]) continue;
    for (const FixtureTransition& t : truth.transitions) {
      if (a < t.cutFrame && t.cutFrame <= b) ++s.pairsSpanningTransition;
    }
  }
}

std::string HeldText(const Score& s) {
  std::string text;
  for (const char* group : kHeldGroups) {
    const auto it = s.heldCalledNew.find(group);
    if (it == s.heldCalledNew.end()) continue;
    char part[96];
    std::snprintf(part, sizeof part, " %s %lld/%lld (%.1f%%)", group, static_cast<long long>(it->second.hits),
                  static_cast<long long>(it->second.total), 100.0 * Ratio(it->second.hits, it->second.total));
    text += part;
  }
  return text.empty() ? " (no held frame under an effect)" : text;
}

void PrintHeader() {
  std::printf("%-18s %-16s %6s %6s %6s %6s %5s %4s %4s %5s %7s %5s %4s %9s\n", "clip", "mode", "frames", "P", "R",
              "F1", "TP", "FP", "FN", "held%", "cuts", "false", "span", "ms/frame");
}

void PrintLine(const std::string& clip, const char* mode, const Score& s) {
  const std::string cuts = std::to_string(s.cutsFound.hits) + "/" + std::to_string(s.cutsFound.total);
  std::printf("%-18s %-16s %6lld %6.3f %6.3f %6.3f %5lld %4lld %4lld %5.1f %7s %5lld %4lld %9.3f\n", clip.c_str(), mode,
              static_cast<long long>(s.frames), s.Precision(), s.Recall(), s.F1(),
              static_cast<long long>(s.truePositives), static_cast<long long>(s.falsePositives),
              static_cast<long long>(s.falseNegatives), s.WorstHeldPercent(), cuts.c_str(),
              static_cast<long long>(s.falseCuts), static_cast<long long>(s.pairsSpanningTransition),
              s.frames > 0 ? s.detectMs / double(s.frames) : 0.0);
}

void PrintDetail(const Score& s, bool perClip) {
  if (perClip) std::printf("    false positives:%s\n    missed:%s\n", s.extra.c_str(), s.missed.c_str());
  std::printf("    held frames called new:%s\n", HeldText(s).c_str());
  std::printf("    cuts found %lld of %lld", static_cast<long long>(s.cutsFound.hits),
              static_cast<long long>(s.cutsFound.total));
  if (perClip) std::printf(", missed:%s, false:%s", s.missedCuts.c_str(), s.extraCuts.c_str());
  std::printf("; transition frames not drawings: %lld of %lld; in-between pairs spanning a transition: %lld\n",
              static_cast<long long>(s.transitionFramesNotDrawn.hits),
              static_cast<long long>(s.transitionFramesNotDrawn.total),
              static_cast<long long>(s.pairsSpanningTransition));
  if (s.onesFound.total > 0) {
    std::printf("    shots where every frame is new: %lld of %lld frames found\n", static_cast<long long>(s.onesFound.hits),
                static_cast<long long>(s.onesFound.total));
  }
}

std::string ClipName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}


// The clips of a folder made apart: every <clip>.gt.json with its <clip>.mp4, by name.
std::vector<std::string> ClipsIn(const std::string& dir) {
  std::vector<std::string> clips;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".gt.json";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      clips.push_back(dir + "/" + name.substr(0, name.size() - suffix.size()));
  }
  if (error) std::fprintf(stderr, "detect_accuracy: cannot read %s\n", dir.c_str());
  std::sort(clips.begin(), clips.end());
  return clips;
}

// Scores every clip of one set in every mode, prints a line per clip and mode and the set's
// totals; false when a clip could not be read.
bool ScoreSet(const std::string& title, const std::vector<std::string>& clips) {
  std::printf("== %s ==\n", title.c_str());
  PrintHeader();
  std::fflush(stdout);
  bool ok = true;
  std::map<std::string, Score> totals;
  for (const std::string& clip : clips) {
    const auto thumbs = LoadFixtureThumbnails(clip + ".mp4");
    const auto truth = LoadFixtureTruth(clip + ".gt.json");
    if (!thumbs || !truth || truth->newDrawing.size() != thumbs->gray.size()) {
      std::fprintf(stderr, "%s: fixture or truth missing or of another length\n", clip.c_str());
      ok = false;
      continue;
    }
    for (const Mode& mode : kModes) {
      DetectionSettings settings;  // sensitivity 0.5, automatic shake radius, protected cuts
      settings.mode = kDetectionActive;
      settings.mainSubjectOnly = mode.mainSubjectOnly;
      settings.fineDetail = mode.fineDetail;
      const auto start = std::chrono::steady_clock::now();
      const DrawingList result = DetectDrawings(thumbs->gray, thumbs->color, settings);
      Score s;
      s.detectMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      s.frames = int64_t(thumbs->gray.size());
      ScoreDrawings(result, *truth, mode.mainSubjectOnly, s);
      ScoreCuts(result, *truth, s);
      ScoreShotsOnOnes(result, *truth, s);
      PrintLine(ClipName(clip), mode.name, s);
      PrintDetail(s, /*perClip=*/true);
      std::fflush(stdout);
      totals[mode.name].Add(s);
    }
  }
  std::printf("\n%s, all clips, micro-averaged:\n", title.c_str());
  PrintHeader();
  for (const Mode& mode : kModes) {
    PrintLine("all", mode.name, totals[mode.name]);
    PrintDetail(totals[mode.name], /*perClip=*/false);
  }
  std::printf("\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = FixturesDir(argc, argv);
  std::vector<std::string> sets;
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--clips=", 8) == 0) {
      sets.push_back(argv[k] + 8);
    } else {
      std::fprintf(stderr, "usage: detect_accuracy [--fixtures=DIR] [--clips=DIR]...\n");
      return 2;
    }
  }
  std::printf("columns: held%% = the largest share of held frames called new under any one effect (pan, fast_pan,\n"
              "shake, bg_pan, zoom, flicker, fade, secondary); cuts = truth cuts found;\n"
              "false = detected cuts that are none; span = in-between pairs across a transition's cut.\n"
              "Flash, after-flash and transition frames are left out of P/R.\n\n");
  std::vector<std::string> labelled;
  for (const char* clip : kClips) labelled.push_back(dir + "/" + clip);
  bool ok = ScoreSet("the labelled clips", labelled);
  for (const std::string& set : sets) {
    const std::vector<std::string> clips = ClipsIn(set);
    if (clips.empty()) {
      std::fprintf(stderr, "detect_accuracy: no clips in %s\n", set.c_str());
      ok = false;
      continue;
    }
    ok = ScoreSet(set, clips) && ok;
  }
  return ok ? 0 : 1;
}
