// velmo: a command-line host for the Velmo Speed effect.
#include <csignal>
#include <cstdio>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/source_report.h"

namespace velmo {

// Writes to standard error, which leaves standard output free for results such as --json -, and
// returns the code so that a caller can report and leave in one statement. The 2 lets a script
// tell a wrong command line from work that failed.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "velmo: %s (see velmo --help)\n", message.c_str());
  return 2;
}

// The counterpart for work that failed: exit code 1 and no pointer to the help. The line break is
// added here, so messages come without one.
int Failure(const std::string& message) {
  std::fprintf(stderr, "velmo: %s\n", message.c_str());
  return 1;
}

}  // namespace velmo

namespace {

constexpr const char* kVersion = "1.2.2";

// One string: the compiler joins the adjacent literals, so each line carries its own \n. main
// prints it with fputs and not as a printf format, so that %04d and the bare percent signs come
// out as written. Defaults and ranges are repeated by hand: a change in EffectOptions or
// ReadEffectOptions, such as to the sensitivity of 50 within 0 to 100, needs the same change here.
constexpr const char* kUsage =
    "usage: velmo [--plugin PATH] [--quiet] COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  about                 load the effect and show what it is\n"
    "  analyze INPUT         sample the footage as the effect does, find the new drawings\n"
    "                        and report the drawings, the shots and the timing\n"
    "      --removal off|smart|main|fine|main-fine\n"
    "                        how dead frames are found (default fine; off: every frame\n"
    "                        is a drawing; main: only the main subject's drawings count;\n"
    "                        fine, main-fine: as smart and main, also finding drawings\n"
    "                        that change only a small part of the picture)\n"
    "      --sensitivity S   0 to 100 (default 50): higher finds more drawings\n"
    "      --shake-range PX  camera-shake range in source pixels (default 0 = automatic)\n"
    "      --no-protect-cuts treat the whole source as one shot\n"
    "      --json FILE       also write the result as JSON (- for standard output), with\n"
    "                        every frame's camera offset in source pixels against the\n"
    "                        first frame of its shot (pans and shakes; not zoom or rotation)\n"
    "                        (UTF-8: a byte of a name that is no UTF-8 becomes \\ufffd)\n"
    "      --sheet FILE.png  also draw an exposure sheet of the timing\n"
    "      --save-analysis F also write the analysis to F for render --analysis: the\n"
    "                        drawings, shots and camera path of these settings, with\n"
    "                        what identifies the source (size, time, first frames)\n"
    "      -y                replace existing --json, --sheet and --save-analysis files\n"
    "      --input-fps F     frame rate of an image sequence (default 24)\n"
    "      --conform-fps F   interpret the footage at this rate (footage rates: above 0.5,\n"
    "                        up to 1000 fps)\n"
    "  render INPUT -o OUTPUT  apply the effect and write video (.mp4 .mkv .mov) or images\n"
    "                        (name_%04d.png, name_%04d.exr; a single name.png holds one frame)\n"
    "      --removal off|smart|main|fine|main-fine   remove dead frames (default fine)\n"
    "      --sensitivity 0-100        (default 50)\n"
    "      --shake-range PX           camera shake range in source pixels, 0 = auto\n"
    "      --no-protect-cuts          do not split the footage into shots\n"
    "      --inbetweens ai|blend|hold|flow   (default ai) in-betweens by the AI network,\n"
    "                                 frame blends, none (each drawing held), or optical\n"
    "                                 flow (motion without a network); ai without a usable\n"
    "                                 model or runtime makes optical flow instead, and the\n"
    "                                 first line says why (velmo about checks both)\n"
    "      --motion-blur 0-100        percent (default 0)\n"
    "      --no-follow-camera         make in-betweens and holds of the drawings as they\n"
    "                                 are; by default the drawings are moved with the\n"
    "                                 camera's pans and shakes over held drawings (zoom and\n"
    "                                 rotation are not followed, nor is a shot whose\n"
    "                                 background slides under a character fixed to the\n"
    "                                 screen)\n"
    "      --speed S                  layer speed (0.5 = twice as many frames); every frame\n"
    "                                 that starts inside the layer is made, at least one\n"
    "      --remap T:S,T:S,...        time remapping: composition seconds to source seconds\n"
    "                                 (S from 0 to the source's duration); the last key's T\n"
    "                                 ends the output and is excluded, as the source's end\n"
    "                                 is at a speed: 0:0,2:2 of a 24 fps clip gives 48 frames\n"
    "      --fps F                    composition frame rate (default: the source's)\n"
    "      --input-fps F, --conform-fps F   as for analyze\n"
    "      --depth 8|16|32            bits per channel (default 8)\n"
    "      --resolution full|half|third|quarter\n"
    "      --threads N                frames rendered at once (default: one per core)\n"
    "      --frames A:B               only output frames A to B-1 (for render farms)\n"
    "      --part                     write a part for velmo join: video only (no sound),\n"
    "                                 its frames at their place in the whole render\n"
    "      --slice K/N                render slice K of N equal slices of the frames (all,\n"
    "                                 or --frames A:B) as a part for velmo join\n"
    "      --analysis F               take the source's analysis from F (analyze\n"
    "                                 --save-analysis) instead of analysing it; refused\n"
    "                                 (exit 2) when F was made of another source or\n"
    "                                 with other settings\n"
    "      --crf N, --lossless        video quality: --crf 0-51 (default 18) for h264 and\n"
    "                                 h265 only; refused with --lossless or other codecs\n"
    "      --codec h264|h265|prores|prores4444|ffv1|png|exr   (default by the output's\n"
    "                                 extension: .mp4 h264, .mov prores, or prores4444 for a\n"
    "                                 source with alpha, .mkv h264 at depth 8 else ffv1)\n"
    "      --pix-fmt NAME             the encoder's pixel format, where the codec takes it\n"
    "      --audio first|all          the source's sound streams to keep (default first)\n"
    "      --no-audio                 keep no sound\n"
    "      -y                         replace an existing output\n"
    "  join PART... -o OUTPUT  put the parts of one render (render --part or --slice) into\n"
    "                        the file one render would have made, without encoding the\n"
    "                        video again, with the whole render's sound from the source;\n"
    "                        the parts must be consecutive and complete, of one source,\n"
    "                        settings and format; OUTPUT of the parts' extension\n"
    "      -y                         replace an existing output\n"
    "  inbetween A B -t T[,T...] -o OUT   the in-betweens of two images (PNG 8/16-bit,\n"
    "                        TIFF, EXR) at phases T between 0 and 1, made by the effect\n"
    "      --frames I,J               A and B are frames I and J of one video: inbetween\n"
    "                                 VIDEO --frames I,J -t T -o OUT\n"
    "      --inbetweens ai|blend|flow (default ai; without the AI model: flow)\n"
    "      --depth 8|16|32            bits per channel (default 8; 32 for EXR inputs)\n"
    "      -o OUT                     an image (.png, .tif, .exr); with several phases a\n"
    "                                 name with a number, such as ib_%d.png (1, 2, ...)\n"
    "      -y                         replace existing outputs\n"
    "\n"
    "options:\n"
    "  --plugin PATH         the effect module (default: VelmoSpeed.aex beside velmo)\n"
    "  --quiet               no progress bar or information lines (warnings stay)\n"
    "  --help                show this help\n"
    "  --version             show the version of velmo\n"
    "  --                    ends the options: every word after it is an input, such as\n"
    "                        velmo render -o out.mp4 -- -take1.mp4\n"
    "  Numbers are decimal (2, 0.5, 2.5e3); hexadecimal, inf and nan are refused. A usage\n"
    "  error (an option refused or that cannot be applied) exits with 2.\n"
    "\n"
    "input:\n"
    "  A video is shown turned as its rotation metadata says, and a video of variable\n"
    "  frame rate is read at its most common rate with each frame at its own time.\n"
    "  A source frame that cannot be decoded shows a neighbouring frame and is counted.\n"
    "  When more than 2% of the source's frames (and more than one) cannot be read,\n"
    "  whether they cannot be decoded or the file is cut short, render and analyze\n"
    "  exit with 1 and leave no output.\n";

// The share stands in the text as plain characters. When the constant changes, the build stops
// here until the text and this line have been brought up to date.
static_assert(velmo::kMissingPercentAccepted == 2, "the help text states the share of missing frames accepted");

// Finds the module beside the executable. On Linux /proc/self/exe links to the running file, so
// the result depends neither on the current directory nor on a symbolic link used to start velmo:
// for /opt/velmo/velmo it is /opt/velmo/VelmoSpeed.aex. The error_code form reports a link that
// cannot be read without throwing, and the bare file name is returned then.
std::string DefaultPluginPath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "VelmoSpeed.aex";
  return (exe.parent_path() / "VelmoSpeed.aex").string();
}

}  // namespace

// Frames, worlds and accumulators of tens of megabytes are made and freed for every output
// frame. Served by mmap, each costs fresh zeroed pages from the kernel every time; kept in
// the heap, their memory is reused. One heap for all threads: the per-thread heaps give
// whole heaps back to the kernel as soon as they empty, and are made again for the next frame.
void KeepLargeBlocksInTheHeap() {
#if defined(__GLIBC__)
  // The thresholds are in bytes: 512 << 20 is 536,870,912 (512 MiB) and 1024 << 20 is 1 GiB.
  // mallopt takes an int, and 2048 << 20 would no longer fit one. The return values are not read,
  // so a setting that glibc refuses leaves its default in place and velmo runs on.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  // The price of a single arena is that the threads share its lock.
  mallopt(M_ARENA_MAX, 1);
#endif
}

// The first part of the heap, where decoded pictures, analysis worlds and thumbnails live,
// in large pages: every first touch of a small page costs a fault, and a large page takes the
// place of 512 of them. The heap grows over a block of that size and keeps it once freed
// (it stays below the trim threshold); the advice is only that, and costs no memory until
// the pages are used.
void AdviseLargePagesForTheHeap() {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
  // Relies on KeepLargeBlocksInTheHeap having run. With glibc's default threshold, malloc would
  // map a block of this size separately and free would unmap it again, and the advice would go
  // with it.
  constexpr size_t kBytes = size_t(128) << 20;
  constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
  auto* block = static_cast<uint8_t*>(std::malloc(kBytes));
  if (!block) return;
  // Rounds the start up and the end down to 2 MiB, so that the advice covers whole large pages and
  // stays inside the block. A block at 5 MiB ends at 133 MiB: begin becomes 6 MiB, end 132 MiB,
  // and 126 MiB are advised, which is 63 large pages. The masks work because the page size is a
  // power of two.
  const uintptr_t begin = (uintptr_t(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (uintptr_t(block) + kBytes) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The block itself was never written to; it served only to make the heap grow over this range.
  std::free(block);
#endif
}

// Prepares the process, sorts the words into global options, the command and the rest, and hands
// the rest to the command, whose return value becomes the exit code. The loop judges only the
// global options; what is left over is for the command to accept or refuse.
int main(int argc, char** argv) {
  // The heap settings come before the first large allocation and before a command can start
  // threads, and in this order, because the advice needs the thresholds. The handlers are in place
  // before any command runs, so that an early Ctrl-C is already noted for it.
  KeepLargeBlocksInTheHeap();
  AdviseLargePagesForTheHeap();
  velmo::CatchInterrupts();
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG and is reported and
  // cleaned up like a full disk, rather than the signal ending the process silently with a
  // hidden partial file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> words(argv + 1, argv + argc);
  velmo::GlobalOptions global;
  // Set before the words are read, so that --plugin can replace it. pluginGiven is kept as well,
  // because the path alone does not show whether the user chose it.
  global.plugin = DefaultPluginPath();
  std::string command;
  std::vector<std::string> rest;
  // Global options may stand anywhere before "--"; the command is the first other word. The
  // command reads "--" and the words after it as its own.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      // The "--" is copied along with what follows. For velmo render -o out.mp4 -- -take1.mp4 the
      // command is render and `rest` holds -o, out.mp4, -- and -take1.mp4, so the command can
      // still tell that the last word is an input.
      rest.insert(rest.end(), words.begin() + long(i), words.end());
      break;
    }
    // Acts as soon as it is reached, even behind a command: velmo render --help prints the help
    // and exits with 0 without rendering. After "--" it is not recognised, as the loop has ended
    // by then.
    if (w == "--help" || w == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (w == "--version") {
      std::printf("velmo %s\n", kVersion);
      return 0;
    }
    if (w == "--quiet") {
      global.quiet = true;
    } else if (w == "--plugin") {
      // The next word is taken whatever it looks like, so --plugin --quiet names a module called
      // --quiet. Only a --plugin at the very end is refused. If it is given twice, the later path
      // holds.
      if (i + 1 >= words.size()) return velmo::UsageError("--plugin needs a path");
      global.plugin = words[++i];
      global.pluginGiven = true;
    } else if (command.empty() && !w.empty() && w[0] != '-') {
      // Only the first word without a leading dash becomes the command; later ones go to `rest` as
      // inputs or option values. A command's option that takes a value therefore has to stand
      // after the command: in velmo -o out.mp4 render, out.mp4 would be taken for the command. An
      // empty word is never the command.
      command = w;
    } else {
      rest.push_back(w);
    }
  }
  velmo::Args args(rest);
  // An allocation no command caught: a line rather than an abort; outputs under way are
  // removed as their writers go.
  try {
    // A name that matches returns from here, so the lines after the try block are reached only
    // when none did.
    if (command == "about") return velmo::RunAbout(args, global);
    if (command == "analyze") return velmo::RunAnalyze(args, global);
    if (command == "render") return velmo::RunRender(args, global);
    if (command == "inbetween") return velmo::RunInbetween(args, global);
    if (command == "join") return velmo::RunJoin(args, global);
  } catch (const std::bad_alloc&) {
    // Only std::bad_alloc is turned into a message; it counts as failed work and exits with 1.
    return velmo::Failure("memory ran out; " + command + " stopped");
  }
  // Tested first, so that velmo without words is not told of an unknown command ''. Both cases are
  // usage errors and exit with 2.
  if (command.empty()) return velmo::UsageError("no command given");
  return velmo::UsageError("unknown command '" + command + "'");
}
