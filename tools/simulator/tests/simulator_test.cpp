// Runs the simulator program as a user does and checks what it wrote.
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handwriting.h"
#include "ink.h"
#include "recording.h"

namespace {

// Refreshes the panel scenario makes: blank, photo, six regions, gamma, bitmap.
constexpr size_t kRefreshes = 10;
const char* const kScenarios[] = {"panel", "composer", "controls", "modules", "flash", "inkscribe", "quillpad"};
const char* const kPenLibraries[] = {"inkscribe", "quillpad"};

// mkdtemp replaces the trailing XXXXXX with a unique suffix and creates the directory, writing
// into the local array, so the name is copied out as a std::string before the array goes away. If
// creation fails the whole test binary aborts, so no test ever writes under an unknown path.
std::string TempDir() {
  char dir[] = "/tmp/simulator-test-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  return dir;
}

// Exit status of the program, or -1 when it did not exit normally (a crash).
int RunSimulator(const std::string& args, std::string* output) {
  // Each call uses a fresh directory for its log, so one run can never read another run's output.
  // Stdout and stderr share the one file in the order they were written, and tests search it for
  // messages and count its newlines.
  const std::string log = TempDir() + "/stdout";
  // Arguments are pasted into a shell command unquoted. Callers therefore pass only words and
  // TempDir paths, which contain no spaces or shell metacharacters.
  const std::string cmd = std::string(SIMULATOR_BIN) + " " + args + " >" + log + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  *output = ss.str();
  // A run killed by a signal gives -1, which no test expects, so a crash fails every status check
  // instead of passing for some exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing file yields the empty string, because nothing is copied from a stream that never
// opened. Tests rely on this through empty() and find().
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// begin_read fills in the width, height and stored format from the header. Setting the format to
// PNG_FORMAT_GRAY then makes finish_read convert colour, palette or alpha images to one byte per
// pixel, and PNG_IMAGE_SIZE gives width*height bytes. The result is false if the file is missing
// or is not a PNG.
bool ReadGreyPng(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_GRAY;
  px->resize(PNG_IMAGE_SIZE(img));
  // Layers with alpha are seen as on white paper.
  const png_color white = {255, 255, 255};
  // A row stride of 0 packs the rows with no padding, so pixel (x, y) sits at y*width + x, which
  // is the layout Differing indexes.
  if (!png_image_finish_read(&img, &white, px->data(), 0, nullptr)) return false;
  *w = img.width;
  *h = img.height;
  return true;
}

// Fields are split on every comma, with no quoting. std::getline drops an empty field after a
// trailing comma, so "a,b," gives two cells, not three.
std::vector<std::vector<std::string>> Csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadAll(path));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// One simulator run into TempDir()/Run::kDir with Run::kArgs, shared by
// the tests of a suite.
template <typename Run>
class SharedRun : public ::testing::Test {
 protected:
  // Runs once before the first test of each suite. Because SharedRun is a template, every Run type
  // gets its own statics, so Simulator and SmallPanelRun each start the program exactly once.
  static void SetUpTestSuite() {
    out_ = new std::string(TempDir() + "/" + Run::kDir);
    output_ = new std::string;
    // The status is only stored here; each test decides whether a failed run matters, usually by
    // asserting status_ first.
    status_ = RunSimulator(*out_ + " " + Run::kArgs, output_);
  }
  static void TearDownTestSuite() {
    delete out_;
    delete output_;
  }
  // Inline static members give one copy per Run type. They stay null until SetUpTestSuite creates
  // them and are freed in TearDownTestSuite.
  inline static std::string* out_ = nullptr;
  inline static std::string* output_ = nullptr;
  inline static int status_ = -1;
};

// A short word through each pen library keeps the run quick.
struct DefaultRun {
  // The folder name is joined onto a new TempDir, so it only has to be a legal path component.
  static constexpr const char* kDir = "sim";
  static constexpr const char* kArgs = "--time-scale 0.02 --text Hi";
};
class Simulator : public SharedRun<DefaultRun> {};

// The "| name | PASS |" pattern matches a markdown table row, so a scenario listed with any other
// result fails. The searches for FAIL and SKIPPED also catch rows that no scenario name matches.
TEST_F(Simulator, ExitsZeroAndTheReportPassesEveryScenario) {
  ASSERT_EQ(0, status_) << *output_;
  const std::string report = ReadAll(*out_ + "/report.md");
  ASSERT_FALSE(report.empty());
  for (const char* s : kScenarios) {
    EXPECT_NE(std::string::npos, report.find(std::string("| ") + s + " | PASS |")) << s << "\n" << report;
  }
  EXPECT_EQ(std::string::npos, report.find("FAIL")) << report;
  EXPECT_EQ(std::string::npos, report.find("SKIPPED")) << report;
}

TEST_F(Simulator, PanelPngIsTheWholePanelShowingThePictures) {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_TRUE(ReadGreyPng(*out_ + "/panel.png", &w, &h, &px)) << *output_;
  // These dimensions are what the run uses when no --panel is given.
  EXPECT_EQ(1404u, w);
  EXPECT_EQ(1872u, h);
  size_t white = 0, black = 0;
  // Marks each grey value seen at least once. Counting the true entries gives the number of
  // distinct levels, from 1 to 256.
  bool levels[256] = {};
  for (uint8_t v : px) {
    white += v == 255;
    black += v == 0;
    levels[v] = true;
  }
  // A white count under half the pixels rules out a mostly blank panel.
  EXPECT_LT(white, px.size() / 2);
  EXPECT_GT(black, 0u);  // the toolbar
  size_t n = 0;
  for (bool b : levels) n += b;
  EXPECT_GT(n, 64u);  // a photograph, not a few flat areas

  // The blank step left a white panel, the photo step did not.
  std::vector<uint8_t> blank, photo;
  ASSERT_TRUE(ReadGreyPng(*out_ + "/steps/01_blank.png", &w, &h, &blank));
  ASSERT_TRUE(ReadGreyPng(*out_ + "/steps/02_photo.png", &w, &h, &photo));
  // ASSERT stops at the first non-white pixel instead of reporting each of them.
  for (uint8_t v : blank) ASSERT_EQ(255, v);
  EXPECT_NE(blank, photo);
}

// Columns are found by header name, so their order can change. Column 0 must be "index", so a
// found position of 0 means the name was missing; that is why result and step must not be 0.
TEST_F(Simulator, RefreshesCsvHasEveryUpdateTheScenarioMade) {
  const auto rows = Csv(*out_ + "/refreshes.csv");
  // The header row plus at least one row per refresh.
  ASSERT_GE(rows.size(), kRefreshes + 1) << ReadAll(*out_ + "/refreshes.csv");
  const auto& head = rows[0];
  ASSERT_EQ("index", head[0]);
  size_t result_col = 0, waveform_col = 0, width_col = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == "result") result_col = i;
    if (head[i] == "waveform") waveform_col = i;
    if (head[i] == "width") width_col = i;
  }
  ASSERT_NE(0u, result_col);
  size_t step_col = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == "step") step_col = i;
  }
  ASSERT_NE(0u, step_col);
  std::vector<std::string> waveforms;
  for (size_t i = 1; i < rows.size(); ++i) {
    // Quillpad rows are skipped before the width check, so those rows may have a different number
    // of cells.
    if (rows[i][step_col] == "quillpad") continue;  // the pen session's ink, below
    ASSERT_EQ(head.size(), rows[i].size()) << i;
    EXPECT_EQ("0", rows[i][result_col]) << i;
    waveforms.push_back(rows[i][waveform_col]);
  }
  // Blank and photo are full-panel GC16; the regions use several waveforms.
  EXPECT_EQ("1404", rows[1][width_col]);
  // The list is compared whole and in order. Every row that is not quillpad must be one of the
  // panel scenario's kRefreshes refreshes, so any extra, missing or reordered refresh fails.
  EXPECT_EQ((std::vector<std::string>{"2", "2", "1", "2", "4", "2", "2", "257", "2", "2"}), waveforms);
}

TEST_F(Simulator, FlashPlotAndLogOutputsAreWritten) {
  // find() returning 0 means the file begins with the tag, not merely contains it.
  EXPECT_EQ(0u, ReadAll(*out_ + "/refreshes.svg").find("<svg"));
  const std::string hex = ReadAll(*out_ + "/firmware.hex");
  // Under the Intel HEX format the file must begin with an extended linear address record and
  // contain the end-of-file record.
  EXPECT_EQ(0u, hex.find(":02000004"));
  EXPECT_NE(std::string::npos, hex.find(":00000001FF"));
  const std::string log = ReadAll(*out_ + "/digiprog.log");
  EXPECT_NE(std::string::npos, log.find(" 0x207\n")) << log.substr(0, 2000);
  EXPECT_FALSE(ReadAll(*out_ + "/android.log").empty());
}

// The exit codes separate the cases: 2 means the command line was rejected, 1 means a valid
// command failed while running.
TEST(SimulatorCommandLine, BadArgumentsAndUnusableOutputFolderAreReportedNotCrashed) {
  std::string out;
  EXPECT_EQ(2, RunSimulator("--bogus", &out));
  EXPECT_NE(std::string::npos, out.find("unknown option --bogus"));
  EXPECT_EQ(2, RunSimulator("--time-scale abc", &out));
  EXPECT_EQ(2, RunSimulator("--time-scale", &out));

  const std::string dir = TempDir();
  std::ofstream(dir + "/file") << "x";
  // A path below a regular file cannot be created, so the run fails when it makes its output
  // folder, not when it parses arguments.
  EXPECT_EQ(1, RunSimulator(dir + "/file/sim", &out));
  EXPECT_NE(std::string::npos, out.find("simulator: ")) << out;
}

TEST(SimulatorCommandLine, MissingJavaVmFailsTheJavaScenariosAndSaysSo) {
  std::string out;
  const std::string dir = TempDir();
  // Exit status 1 together with report.md shows the run carries on and records why scenarios were
  // skipped, while the flash scenario still passes.
  EXPECT_EQ(1, RunSimulator(dir + "/sim --no-step-pngs --panel 320x240 --libjvm /nonexistent/libjvm.so", &out));
  EXPECT_NE(std::string::npos, out.find("SKIPPED")) << out;
  const std::string report = ReadAll(dir + "/sim/report.md");
  EXPECT_NE(std::string::npos, report.find("cannot load /nonexistent/libjvm.so")) << report;
  EXPECT_NE(std::string::npos, report.find("| flash | PASS |")) << report;
}

TEST_F(Simulator, EachPenLibraryGetsItsOwnPanelLayersAndLatencyFigures) {
  for (const char* lib : kPenLibraries) {
    SCOPED_TRACE(lib);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    EXPECT_TRUE(ReadGreyPng(*out_ + "/" + lib + "_panel.png", &w, &h, &px));
    // The run's printed output must name each file's full path under the output folder.
    EXPECT_NE(std::string::npos, output_->find(*out_ + "/" + lib + "_panel.png")) << "printed where it is";
    EXPECT_NE(std::string::npos, output_->find(*out_ + "/" + lib + "_trace.json")) << "printed where it is";
  }
  for (const char* layer : {"inkscribe_argb.png", "inkscribe_gray8.png", "quillpad_layer.png"}) {
    SCOPED_TRACE(layer);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(ReadGreyPng(*out_ + "/" + layer, &w, &h, &px));
    // Ink on paper: some dark pixels, mostly light ones.
    const size_t dark = std::count_if(px.begin(), px.end(), [](uint8_t v) { return v < 128; });
    EXPECT_GT(dark, 0u);
    // Fewer than a quarter dark pixels means the layer is not filled in. Transparent pixels read
    // as white, so an empty layer background counts as light.
    EXPECT_LT(dark, px.size() / 4);
  }
  const std::string json = ReadAll(*out_ + "/latency.json");
  EXPECT_NE(std::string::npos, json.find("\"library\": \"inkscribe\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"library\": \"quillpad\"")) << json;
  // A latency figure that could not be computed would appear as JSON null.
  EXPECT_EQ(std::string::npos, json.find("null")) << json;
  EXPECT_NE(std::string::npos, ReadAll(*out_ + "/latency.txt").find("library median/p99/worst"));
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> plot;
  EXPECT_TRUE(ReadGreyPng(*out_ + "/latency.png", &w, &h, &plot));
  EXPECT_NE(std::string::npos, output_->find("latency report: " + *out_ + "/latency.txt")) << *output_;
}

// The default run on a small panel: each library's panel shows ink where
// its strokes went and nowhere else.
struct SmallPanel {
  static constexpr const char* kDir = "small";
  // --show-refreshes is what produces the <lib>_refreshes.png files read in the test below.
  static constexpr const char* kArgs = "--panel 320x240 --time-scale 0.02 --no-step-pngs --show-refreshes";
};
class SmallPanelRun : public SharedRun<SmallPanel> {};

// Both libraries draw on the 320 x 240 panel. CheckInk compares the panel pixels with the recorded
// strokes, widened by kInkRadius.
TEST_F(SmallPanelRun, PanelsHaveInkWhereTheStrokesWentAndNowhereElse) {
  ASSERT_EQ(0, status_) << *output_;
  for (const char* lib : kPenLibraries) {
    SCOPED_TRACE(lib);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(ReadGreyPng(*out_ + "/" + lib + "_panel.png", &w, &h, &px));
    EXPECT_EQ(320u, w);
    EXPECT_EQ(240u, h);
    sim::PenRecording rec;
    std::string error;
    ASSERT_TRUE(sim::LoadRecording(*out_ + "/" + lib + ".evemu", &rec, &error)) << error;
    const sim::InkCheck ink = sim::CheckInk(px, w, h, rec, sim::kInkRadius);
    EXPECT_GT(ink.points, 50u);
    // This is an integer form of "at least 95% inked". For example, 60 points need 57 inked, since
    // 5700 >= 5700.
    EXPECT_GE(ink.inked * 100, ink.points * 95) << ink.inked << " of " << ink.points;
    EXPECT_GT(ink.dark, 100u);
    // stray counts dark pixels away from every stroke; any such pixel fails the test.
    EXPECT_EQ(0u, ink.stray);
    // The rectangles drawn over the panel are in colour.
    std::vector<uint8_t> rects;
    EXPECT_TRUE(ReadGreyPng(*out_ + "/" + lib + "_refreshes.png", &w, &h, &rects));
    // Even read as grey, the coloured rectangles change some pixels.
    EXPECT_NE(px, rects);
  }
}

// Handwriting written as a recording in either format replays to the points
// the generator made.
TEST(SimulatorPen, GeneratedRecordingsInBothFormatsReplayToTheGeneratorsPoints) {
  const std::string dir = TempDir();
  std::string out;
  // The first run gets no --format, so it writes evemu. The second asks for getevent explicitly.
  ASSERT_EQ(0, RunSimulator("generate " + dir + "/hi.evemu --text Hi --panel 320x240", &out)) << out;
  ASSERT_EQ(0, RunSimulator("generate " + dir + "/hi.getevent --format getevent --text Hi --panel 320x240", &out))
      << out;
  sim::PenRecording generated;
  std::string error;
  // Only the evemu file is loaded as the reference. The getevent replay is checked against it, so
  // both formats must carry the same points.
  ASSERT_TRUE(sim::LoadRecording(dir + "/hi.evemu", &generated, &error)) << error;
  for (const char* file : {"hi.evemu", "hi.getevent"}) {
    SCOPED_TRACE(file);
    const std::string run = dir + "/" + file + ".run";
    // Generated handwriting lies in libinkscribe's writing area.
    ASSERT_EQ(0, RunSimulator("inkscribe " + run + " --pen " + dir + "/" + file + " --panel 320x240", &out)) << out;
    sim::PenRecording replayed;
    ASSERT_TRUE(sim::LoadRecording(run + "/inkscribe.evemu", &replayed, &error)) << error;
    // The session's digitizer has its own ranges: compare panel positions.
    const auto want = sim::PenSamples(generated.events), got = sim::PenSamples(replayed.events);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(sim::ToPanel(want[i].x, 320, generated.x.maximum), sim::ToPanel(got[i].x, 320, replayed.x.maximum))
          << i;
      ASSERT_EQ(sim::ToPanel(want[i].y, 240, generated.y.maximum), sim::ToPanel(got[i].y, 240, replayed.y.maximum))
          << i;
      ASSERT_EQ(want[i].pressure, got[i].pressure) << i;  // both digitizers share the pressure range
      ASSERT_EQ(want[i].touching, got[i].touching) << i;
      ASSERT_EQ(want[i].in_range, got[i].in_range) << i;
    }
  }
}

// Every case must exit with the given code, print its message starting at the first byte, and
// print nothing else: exactly one newline. Afterwards none of the output folders may exist.
TEST(SimulatorPen, BadInputFailsWithOneLineNamingFileAndLineAndWritesNothing) {
  const std::string dir = TempDir();
  std::ofstream(dir + "/bad.evemu") << "N: pen\nE: 0.000100 0003 0000 12\nE: 0.0x 0003 0000 12\n";
  std::ofstream(dir + "/bad.jhf") << "12345  1JZ\nnot a glyph\n";
  const struct {
    std::string args;
    int status;
    std::string line;
  } kCases[] = {
      {"inkscribe " + dir + "/o1 --pen " + dir + "/bad.evemu", 2,
       "simulator: " + dir + "/bad.evemu:3: bad event line"},
      {"quillpad " + dir + "/o2 --pen " + dir + "/missing.getevent", 2,
       "simulator: " + dir + "/missing.getevent: No such file or directory"},
      {"run " + dir + "/o3 --font " + dir + "/missing.jhf", 2,
       "simulator: " + dir + "/missing.jhf: No such file or directory"},
      {"run " + dir + "/o4 --font " + dir + "/bad.jhf", 2, "simulator: " + dir + "/bad.jhf:2: not a Hershey glyph line"},
      {"frobnicate " + dir + "/o5", 2, "simulator: unknown command frobnicate"},
      {"run " + dir + "/o6 --frobnicate", 2, "simulator: unknown option --frobnicate"},
      {"generate " + dir + "/no/such/dir/x.evemu", 1, "simulator: " + dir + "/no/such/dir/x.evemu: No such file"},
      {"quillpad " + dir + "/o7 --area 1,2,3", 2, "simulator: --area takes L,T,R,B"},
      {"quillpad " + dir + "/o8 --area 0,0,321,100 --panel 320x240", 2,
       "simulator: --area 0,0,321,100 is not a rectangle of at least 16 x 16 on the 320 x 240 panel"},
      {"quillpad " + dir + "/o9 --area 10,10,20,200 --panel 320x240", 2, "simulator: --area 10,10,20,200 is not"},
      {"quillpad " + dir + "/o10 --area 4294967316,0,10,10", 2, "simulator: --area takes L,T,R,B"},
      {"quillpad " + dir + "/o11 --pen-ranges 100,0,5 --pen " + dir + "/bad.evemu", 2,
       "simulator: --pen-ranges takes X,Y,PRESSURE"},
      {"quillpad " + dir + "/o12 --pen-ranges 100,200", 2, "simulator: --pen-ranges takes X,Y,PRESSURE"},
      {"quillpad " + dir + "/o13 --pen-ranges -1,200,300", 2, "simulator: --pen-ranges takes X,Y,PRESSURE"},
      {"quillpad " + dir + "/o14 --pen-ranges 100,200,300", 2,
       "simulator: --pen-ranges gives the ranges of a --pen recording, and there is none"},
      {"quillpad " + dir + "/o15 --drop-updates-from 0", 2, "simulator: --drop-updates-from takes a count"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(c.status, RunSimulator(c.args, &out));
    // A prefix is enough for the cases whose message ends in text taken from the system or from
    // the input.
    EXPECT_EQ(0u, out.find(c.line)) << out;
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
  }
  for (const char* o : {"/o1", "/o2", "/o3", "/o4", "/o5", "/o6", "/o7", "/o8", "/o9", "/o10", "/o11", "/o12", "/o13",
                        "/o14", "/o15"}) {
    struct stat st;
    EXPECT_NE(0, stat((dir + o).c_str(), &st)) << o << " was created";
  }
  struct stat st;
  // A failed generate leaves nothing behind, not even a .part file next to the target.
  EXPECT_NE(0, stat((dir + "/no/such/dir/x.evemu.part").c_str(), &st));
}

}  // namespace

namespace {

// Panel pixels inside area that differ from the drawing of it (row by row).
size_t Differing(const std::vector<uint8_t>& panel, uint32_t w, const std::vector<uint8_t>& drawn,
                 const sim::PanelRect& a) {
  // drawn is the layer image, aw pixels wide, whose (0, 0) is the area's top-left corner. For area
  // (10,20)-(30,40), panel pixel (12,25) is compared with drawn[5*20 + 2]. The area must lie
  // inside both images.
  size_t n = 0;
  const int aw = a.right - a.left;
  for (int y = a.top; y < a.bottom; ++y) {
    for (int x = a.left; x < a.right; ++x) {
      n += panel[static_cast<size_t>(y) * w + x] != drawn[static_cast<size_t>(y - a.top) * aw + (x - a.left)];
    }
  }
  return n;
}

// "<touching reports outside> of <touching reports>" from a session's report.
bool ReportsOutside(const std::string& report, size_t* outside, size_t* touching) {
  // Finds the phrase, steps back to the "\n- " that starts its list item, and parses the two
  // counts. For example "\n- 12 of 340 touching reports…" gives 12 and 340. It returns false if
  // the phrase is missing, no list item precedes it, or either number fails to parse.
  const size_t at = report.find(" touching reports fell outside the writing area");
  if (at == std::string::npos) return false;
  const size_t line = report.rfind("\n- ", at);
  return line != std::string::npos && sscanf(report.c_str() + line, "\n- %zu of %zu", outside, touching) == 2;
}

TEST(SimulatorPen, APanelThatLacksDrawnInkFailsWithThePixelCount) {
  const std::string dir = TempDir() + "/drop";
  std::string out;
  // The board stops showing updates part way through the session.
  ASSERT_EQ(1, RunSimulator("quillpad " + dir + " --panel 320x240 --time-scale 0.02 --text Hi --drop-updates-from 40",
                            &out))
      << out;
  const std::string head = "check failed: the panel equals the library's drawing, pixel for pixel: ";
  const size_t at = out.find(head);
  ASSERT_NE(std::string::npos, at) << out;
  size_t n = 0, compared = 0;
  sim::PanelRect a{};
  // All six values must parse. Otherwise the message format changed and the later comparisons
  // would use zeros.
  ASSERT_EQ(6, sscanf(out.c_str() + at + head.size(), "%zu of %zu pixels differ inside the writing area (%d, %d)-(%d, %d)",
                      &n, &compared, &a.left, &a.top, &a.right, &a.bottom))
      << out;
  // compared must be the whole area. An area 320 wide and 120 tall, for example, must report
  // 38400.
  EXPECT_EQ(static_cast<size_t>(a.right - a.left) * (a.bottom - a.top), compared);
  uint32_t w = 0, h = 0, lw = 0, lh = 0;
  std::vector<uint8_t> panel, drawn;
  ASSERT_TRUE(ReadGreyPng(dir + "/quillpad_panel.png", &w, &h, &panel));
  ASSERT_TRUE(ReadGreyPng(dir + "/quillpad_layer.png", &lw, &lh, &drawn));
  ASSERT_EQ(static_cast<uint32_t>(a.right - a.left), lw);
  EXPECT_GT(n, 0u);
  // The pixel count is recomputed here from the saved images, so the printed number must equal
  // what the files show.
  EXPECT_EQ(Differing(panel, w, drawn, a), n);
  std::vector<uint8_t> diff;
  ASSERT_TRUE(ReadGreyPng(dir + "/quillpad_diff.png", &w, &h, &diff));
  EXPECT_EQ(320u, w);
  EXPECT_NE(std::string::npos, ReadAll(dir + "/report.md").find("| the panel equals the library's drawing, pixel for "
                                                                 "pixel | FAIL | " + std::to_string(n) + " of "));
}

// Rows from edge to edge and a column from top to bottom of a 320 x 240
// panel, on a digitizer of its own ranges: a full page, crossing every edge
// of the default writing areas.
std::string WriteFullPage(const std::string& dir) {
  sim::DigitizerGeometry g;
  // These ranges differ from the panel size, so the replay has to scale every coordinate.
  g.max_x = 4000;
  g.max_y = 3000;
  g.max_pressure = 1023;
  g.panel_width = 320;
  g.panel_height = 240;
  std::vector<sim::PanelStroke> strokes = {
      {{10, 30}, {310, 34}}, {{310, 120}, {10, 116}}, {{10, 210}, {310, 206}}, {{160, 8}, {166, 232}}};
  sim::HandTiming timing;
  timing.speed_px_s = 1500;
  const std::string path = dir + "/page.evemu";
  std::ofstream(path) << sim::WriteEvemu(sim::WriteHand(strokes, g, timing));
  return path;
}

TEST(SimulatorPen, AFullPageIsOwedInkOnlyInsideTheWritingArea) {
  const std::string dir = TempDir();
  const std::string page = WriteFullPage(dir);
  const struct {
    const char* lib;
    const char* area;
    bool all_inside;
  } kCases[] = {
      {"inkscribe", "--area full", true},
      {"quillpad", "--area full", true},
      {"inkscribe", "", false},  // the upper half
      {"quillpad", "", false},   // the lower half
  };
  // k gives each run its own folder, so the four runs never share output.
  int k = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.lib) + " " + c.area);
    const std::string run = dir + "/run" + std::to_string(k++);
    std::string out;
    EXPECT_EQ(0, RunSimulator(std::string(c.lib) + " " + run + " --panel 320x240 --time-scale 0.02 --pen " + page +
                                  " " + c.area,
                              &out))
        << out;
    size_t outside = 0, touching = 0;
    ASSERT_TRUE(ReportsOutside(ReadAll(run + "/report.md"), &outside, &touching)) << ReadAll(run + "/report.md");
    EXPECT_GT(touching, 100u);
    if (c.all_inside) {
      EXPECT_EQ(0u, outside);
    } else {
      // Without --area, each library's default writing area covers only part of the page. Some
      // reports fall outside, but not all, and more than a quarter do.
      EXPECT_GT(outside, touching / 4);
      EXPECT_LT(outside, touching);
    }
  }
}

TEST(SimulatorPen, AGeteventRecordingFromAnotherDigitizerReplaysWithItsRanges) {
  const std::string dir = TempDir();
  sim::DigitizerGeometry g;
  g.max_x = 30000;
  g.max_y = 20000;
  g.max_pressure = 1023;
  g.panel_width = 320;
  g.panel_height = 240;
  sim::HandTiming timing;
  timing.speed_px_s = 1500;
  // Inside the lower half, where libquillpad writes.
  const sim::PenRecording made =
      sim::WriteHand({{{40, 150}, {280, 156}}, {{60, 205}, {150, 170}, {260, 190}}}, g, timing);
  const std::string file = dir + "/other.getevent";
  std::ofstream(file) << sim::WriteGetevent(made);
  std::string out;
  // --pen-ranges gives the maximum values of the recording's X, Y and pressure axes.
  ASSERT_EQ(0, RunSimulator("quillpad " + dir + "/run --panel 320x240 --time-scale 0.02 --pen " + file +
                                " --pen-ranges 30000,20000,1023",
                            &out))
      << out;
  sim::PenRecording replayed;
  std::string error;
  ASSERT_TRUE(sim::LoadRecording(dir + "/run/quillpad.evemu", &replayed, &error)) << error;
  const auto want = sim::PenSamples(made.events), got = sim::PenSamples(replayed.events);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // The session replays on its own digitizer ranges, so rounding can move a scaled position by
    // one pixel.
    ASSERT_NEAR(sim::ToPanel(want[i].x, 320, g.max_x), sim::ToPanel(got[i].x, 320, replayed.x.maximum), 1) << i;
    ASSERT_NEAR(sim::ToPanel(want[i].y, 240, g.max_y), sim::ToPanel(got[i].y, 240, replayed.y.maximum), 1) << i;
    // Pressure is compared as a fraction of each side's maximum. For example, 512 of 1023 is about
    // 0.5005, and the replayed value must be within 0.01 of it.
    ASSERT_NEAR(want[i].pressure / 1023.0, got[i].pressure / static_cast<double>(replayed.pressure.maximum), 0.01) << i;
    ASSERT_EQ(want[i].touching, got[i].touching) << i;
  }
  // Without its ranges the recording's values overrun the board's: one line
  // that says what to give.
  EXPECT_EQ(2, RunSimulator("quillpad " + dir + "/bad --panel 320x240 --pen " + file, &out));
  EXPECT_EQ(0u, out.find("simulator: " + file + ": ABS_X value ")) << out;
  EXPECT_NE(std::string::npos, out.find("--pen-ranges X,Y,PRESSURE")) << out;
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
  struct stat st;
  // The rejected run must not create its output folder.
  EXPECT_NE(0, stat((dir + "/bad").c_str(), &st));
}

TEST_F(SmallPanelRun, LatencyIsSplitIntoLibraryAndPanelTime) {
  const auto j = nlohmann::json::parse(ReadAll(*out_ + "/latency.json"), nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << ReadAll(*out_ + "/latency.json");
  // value() defaults are chosen to fail: -1 fails every lower bound, and 1e9 fails the upper bound
  // on total_worst_ms.
  ASSERT_EQ(2u, j["libraries"].size());
  for (const auto& l : j["libraries"]) {
    SCOPED_TRACE(l.dump());
    // The board holds an A2 update 120 ms of panel time, here times 0.02.
    const double panel = l.value("panel_median_ms", -1.0);
    // 120 ms times 0.02 is 2.4 ms. The 0.01 slack covers rounding, and the extra 3 ms allows for
    // scheduling delay.
    EXPECT_GE(panel, 2.4 - 0.01);
    EXPECT_LT(panel, 2.4 + 3);
    EXPECT_GE(l.value("total_median_ms", -1.0), panel);
    // A report's total latency can never exceed the library's worst plus the panel's worst.
    EXPECT_LE(l.value("total_worst_ms", 1e9), l.value("worst_ms", 0.0) + l.value("panel_worst_ms", 0.0) + 0.01);
    // True exactly for inkscribe and false for quillpad.
    EXPECT_EQ(l["library"] == "inkscribe", l.value("waits_for_panel", false));
  }
  EXPECT_NE(std::string::npos, ReadAll(*out_ + "/latency.txt").find("inkscribe waits for each update to be done"));
}

// Each pen session's trace: it parses, sections nest on each thread, and a
// report can be followed from the board writing it, through the section of
// the library thread that read it, to the update request carrying its point.
TEST_F(SmallPanelRun, EachPenSessionsTraceFollowsReportsThroughALibrarySectionToTheirUpdate) {
  const struct {
    const char* lib;
    const char* section;  // what the thread that reads the pen opens per report
  } kLibs[] = {{"inkscribe", "input_event"}, {"quillpad", "report processed"}};
  for (const auto& lib : kLibs) {
    SCOPED_TRACE(lib.lib);
    const auto j = nlohmann::json::parse(ReadAll(*out_ + "/" + lib.lib + "_trace.json"), nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    const auto& ev = j["traceEvents"];
    ASSERT_TRUE(ev.is_array());
    // Sections nest per thread; spans lie inside or outside each of them.
    struct Interval {
      double begin, end;
    };
    // B and E events are matched on a stack per thread. An E closes the most recent open B, so
    // recorded sections nest by construction.
    std::map<int, std::vector<Interval>> sections, spans;
    std::map<int, std::vector<double>> open;
    for (const auto& e : ev) {
      const std::string ph = e["ph"];
      if (ph == "B") {
        open[e["tid"]].push_back(e["ts"]);
      } else if (ph == "E") {
        auto& st = open[e["tid"]];
        ASSERT_FALSE(st.empty()) << "an end with nothing open at " << e.dump();
        sections[e["tid"]].push_back({st.back(), e["ts"]});
        st.pop_back();
      } else if (ph == "X") {
        spans[e["tid"]].push_back({e["ts"], e["ts"].get<double>() + e["dur"].get<double>()});
      }
    }
    // A non-empty stack means a section was opened and never closed.
    for (const auto& kv : open) EXPECT_TRUE(kv.second.empty()) << "thread " << kv.first;
    for (const auto& kv : spans) {
      for (const Interval& x : kv.second) {
        for (const Interval& s : sections[kv.first]) {
          const bool inside = x.begin >= s.begin && x.end <= s.end;
          // A span that only partly overlaps a section on its thread breaks the nesting.
          const bool apart = x.end <= s.begin || x.begin >= s.end;
          ASSERT_TRUE(inside || apart) << kv.first << ": " << x.begin << "-" << x.end << " across " << s.begin << "-"
                                       << s.end;
        }
      }
    }
    // The flows: report written -> library section -> update request.
    std::map<int, std::map<std::string, nlohmann::json>> flows;
    size_t touching = 0;
    for (const auto& e : ev) {
      // Flow events are grouped by id into their s, t and f steps. A repeated step would overwrite
      // the earlier one and leave fewer than three entries.
      if (e["ph"] == "s" || e["ph"] == "t" || e["ph"] == "f") flows[e["id"]][e["ph"]] = e;
      if (e.value("name", "") == "report written" && e["args"]["touching"] == true) ++touching;
    }
    EXPECT_GT(touching, 50u);
    // Most of them: on a loaded machine a reader that falls behind loses
    // reports to SYN_DROPPED, and those have no chain (the session's own
    // checks judge that).
    EXPECT_GE(flows.size() * 2, touching) << flows.size() << " of " << touching << " reports followed";
    // Slices by what they are, thread and start.
    std::map<std::tuple<std::string, std::string, int, double>, const nlohmann::json*> slices;
    for (const auto& e : ev) {
      // Flow events bind to the slice that starts on the same thread at the same timestamp, so
      // slices are keyed by phase, name, thread and start.
      if (e["ph"] == "B" || e["ph"] == "X") slices[{e["ph"], e.value("name", ""), e["tid"], e["ts"]}] = &e;
    }
    auto find = [&](const nlohmann::json& at, const char* ph, const std::string& name) -> const nlohmann::json* {
      auto it = slices.find({ph, name, at["tid"], at["ts"]});
      return it != slices.end() ? it->second : nullptr;
    };
    for (const auto& kv : flows) {
      SCOPED_TRACE(kv.first);
      // Every flow id must have all three steps: start, step and finish.
      ASSERT_EQ(3u, kv.second.size());
      const auto& s = kv.second.at("s");
      const auto& t = kv.second.at("t");
      const auto& f = kv.second.at("f");
      const nlohmann::json* report = find(s, "X", "report written");
      const nlohmann::json* section = find(t, "B", lib.section);
      const nlohmann::json* update = find(f, "X", "update request received");
      ASSERT_NE(nullptr, report);
      ASSERT_NE(nullptr, section);
      ASSERT_NE(nullptr, update);
      // Each flow id is one more than the index of the report it follows; report 0 carries flow id
      // 1.
      EXPECT_EQ(kv.first, (*report)["args"]["report"].get<int>() + 1);
      EXPECT_NE(s["tid"], t["tid"]) << "read on the library's own thread";
      EXPECT_LE(s["ts"].get<double>(), t["ts"].get<double>());
      EXPECT_LE(t["ts"].get<double>(), f["ts"].get<double>());
      const int x = (*report)["args"]["x"], y = (*report)["args"]["y"];
      const auto& u = (*update)["args"];
      // One pixel of slack on each edge of the update rectangle.
      EXPECT_TRUE(x >= u["left"].get<int>() - 1 && x <= u["right"].get<int>() + 1 && y >= u["top"].get<int>() - 1 &&
                  y <= u["bottom"].get<int>() + 1)
          << (*report).dump() << " " << (*update).dump();
    }
  }
}

}  // namespace
