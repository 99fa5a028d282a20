// Runs the simulator program as a user does and checks what it wrote.
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handwriting.h"
#include "ink.h"
#include "recording.h"

namespace {

// Refreshes the panel scenario makes: blank, photo, six regions, gamma, bitmap.
constexpr size_t kRefreshes = 10;
const char* const kScenarios[] = {"panel", "composer", "controls", "modules", "flash", "inkscribe", "quillpad"};
const char* const kPenLibraries[] = {"inkscribe", "quillpad"};

std::string TempDir() {
  char dir[] = "/tmp/simulator-test-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  return dir;
}

// Exit status of the program, or -1 when it did not exit normally (a crash).
int RunSimulator(const std::string& args, std::string* output) {
  const std::string log = TempDir() + "/stdout";
  const std::string cmd = std::string(SIMULATOR_BIN) + " " + args + " >" + log + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  *output = ss.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ReadGreyPng(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* px) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_GRAY;
  px->resize(PNG_IMAGE_SIZE(img));
  // Layers with alpha are seen as on white paper.
  const png_color white = {255, 255, 255};
  if (!png_image_finish_read(&img, &white, px->data(), 0, nullptr)) return false;
  *w = img.width;
  *h = img.height;
  return true;
}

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
  static void SetUpTestSuite() {
    out_ = new std::string(TempDir() + "/" + Run::kDir);
    output_ = new std::string;
    status_ = RunSimulator(*out_ + " " + Run::kArgs, output_);
  }
  static void TearDownTestSuite() {
    delete out_;
    delete output_;
  }
  inline static std::string* out_ = nullptr;
  inline static std::string* output_ = nullptr;
  inline static int status_ = -1;
};

// A short word through each pen library keeps the run quick.
struct DefaultRun {
  static constexpr const char* kDir = "sim";
  static constexpr const char* kArgs = "--time-scale 0.02 --text Hi";
};
class Simulator : public SharedRun<DefaultRun> {};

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
  EXPECT_EQ(1404u, w);
  EXPECT_EQ(1872u, h);
  size_t white = 0, black = 0;
  bool levels[256] = {};
  for (uint8_t v : px) {
    white += v == 255;
    black += v == 0;
    levels[v] = true;
  }
  EXPECT_LT(white, px.size() / 2);
  EXPECT_GT(black, 0u);  // the toolbar
  size_t n = 0;
  for (bool b : levels) n += b;
  EXPECT_GT(n, 64u);  // a photograph, not a few flat areas

  // The blank step left a white panel, the photo step did not.
  std::vector<uint8_t> blank, photo;
  ASSERT_TRUE(ReadGreyPng(*out_ + "/steps/01_blank.png", &w, &h, &blank));
  ASSERT_TRUE(ReadGreyPng(*out_ + "/steps/02_photo.png", &w, &h, &photo));
  for (uint8_t v : blank) ASSERT_EQ(255, v);
  EXPECT_NE(blank, photo);
}

TEST_F(Simulator, RefreshesCsvHasEveryUpdateTheScenarioMade) {
  const auto rows = Csv(*out_ + "/refreshes.csv");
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
    if (rows[i][step_col] == "quillpad") continue;  // the pen session's ink, below
    ASSERT_EQ(head.size(), rows[i].size()) << i;
    EXPECT_EQ("0", rows[i][result_col]) << i;
    waveforms.push_back(rows[i][waveform_col]);
  }
  // Blank and photo are full-panel GC16; the regions use several waveforms.
  EXPECT_EQ("1404", rows[1][width_col]);
  EXPECT_EQ((std::vector<std::string>{"2", "2", "1", "2", "4", "2", "2", "257", "2", "2"}), waveforms);
}

TEST_F(Simulator, FlashPlotAndLogOutputsAreWritten) {
  EXPECT_EQ(0u, ReadAll(*out_ + "/refreshes.svg").find("<svg"));
  const std::string hex = ReadAll(*out_ + "/firmware.hex");
  EXPECT_EQ(0u, hex.find(":02000004"));
  EXPECT_NE(std::string::npos, hex.find(":00000001FF"));
  const std::string log = ReadAll(*out_ + "/digiprog.log");
  EXPECT_NE(std::string::npos, log.find(" 0x207\n")) << log.substr(0, 2000);
  EXPECT_FALSE(ReadAll(*out_ + "/android.log").empty());
}

TEST(SimulatorCommandLine, BadArgumentsAndUnusableOutputFolderAreReportedNotCrashed) {
  std::string out;
  EXPECT_EQ(2, RunSimulator("--bogus", &out));
  EXPECT_NE(std::string::npos, out.find("unknown option --bogus"));
  EXPECT_EQ(2, RunSimulator("--time-scale abc", &out));
  EXPECT_EQ(2, RunSimulator("--time-scale", &out));

  const std::string dir = TempDir();
  std::ofstream(dir + "/file") << "x";
  EXPECT_EQ(1, RunSimulator(dir + "/file/sim", &out));
  EXPECT_NE(std::string::npos, out.find("simulator: ")) << out;
}

TEST(SimulatorCommandLine, MissingJavaVmFailsTheJavaScenariosAndSaysSo) {
  std::string out;
  const std::string dir = TempDir();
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
    EXPECT_NE(std::string::npos, output_->find(*out_ + "/" + lib + "_panel.png")) << "printed where it is";
  }
  for (const char* layer : {"inkscribe_argb.png", "inkscribe_gray8.png", "quillpad_layer.png"}) {
    SCOPED_TRACE(layer);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(ReadGreyPng(*out_ + "/" + layer, &w, &h, &px));
    // Ink on paper: some dark pixels, mostly light ones.
    const size_t dark = std::count_if(px.begin(), px.end(), [](uint8_t v) { return v < 128; });
    EXPECT_GT(dark, 0u);
    EXPECT_LT(dark, px.size() / 4);
  }
  const std::string json = ReadAll(*out_ + "/latency.json");
  EXPECT_NE(std::string::npos, json.find("\"library\": \"inkscribe\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"library\": \"quillpad\"")) << json;
  EXPECT_EQ(std::string::npos, json.find("null")) << json;
  EXPECT_NE(std::string::npos, ReadAll(*out_ + "/latency.txt").find("median ms"));
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> plot;
  EXPECT_TRUE(ReadGreyPng(*out_ + "/latency.png", &w, &h, &plot));
  EXPECT_NE(std::string::npos, output_->find("latency report: " + *out_ + "/latency.txt")) << *output_;
}

// The default run on a small panel: each library's panel shows ink where
// its strokes went and nowhere else.
struct SmallPanel {
  static constexpr const char* kDir = "small";
  static constexpr const char* kArgs = "--panel 320x240 --time-scale 0.02 --no-step-pngs --show-refreshes";
};
class SmallPanelRun : public SharedRun<SmallPanel> {};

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
    EXPECT_GE(ink.inked * 100, ink.points * 95) << ink.inked << " of " << ink.points;
    EXPECT_GT(ink.dark, 100u);
    EXPECT_EQ(0u, ink.stray);
    // The rectangles drawn over the panel are in colour.
    std::vector<uint8_t> rects;
    EXPECT_TRUE(ReadGreyPng(*out_ + "/" + lib + "_refreshes.png", &w, &h, &rects));
    EXPECT_NE(px, rects);
  }
}

// Handwriting written as a recording in either format replays to the points
// the generator made.
TEST(SimulatorPen, GeneratedRecordingsInBothFormatsReplayToTheGeneratorsPoints) {
  const std::string dir = TempDir();
  std::string out;
  ASSERT_EQ(0, RunSimulator("generate " + dir + "/hi.evemu --text Hi --panel 320x240", &out)) << out;
  ASSERT_EQ(0, RunSimulator("generate " + dir + "/hi.getevent --format getevent --text Hi --panel 320x240", &out))
      << out;
  sim::PenRecording generated;
  std::string error;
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
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(c.status, RunSimulator(c.args, &out));
    EXPECT_EQ(0u, out.find(c.line)) << out;
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
  }
  for (const char* o : {"/o1", "/o2", "/o3", "/o4", "/o5", "/o6"}) {
    struct stat st;
    EXPECT_NE(0, stat((dir + o).c_str(), &st)) << o << " was created";
  }
  struct stat st;
  EXPECT_NE(0, stat((dir + "/no/such/dir/x.evemu.part").c_str(), &st));
}

}  // namespace
