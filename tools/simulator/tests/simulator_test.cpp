// Runs the simulator program as a user does and checks what it wrote.
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Refreshes the panel scenario makes: blank, photo, six regions, gamma, bitmap.
constexpr size_t kRefreshes = 10;
const char* const kScenarios[] = {"panel", "composer", "controls", "modules", "flash"};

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
  if (!png_image_finish_read(&img, nullptr, px->data(), 0, nullptr)) return false;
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

class Simulator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new std::string(TempDir() + "/sim");
    output_ = new std::string;
    status_ = RunSimulator(*out_ + " --time-scale 0.02", output_);
  }
  static void TearDownTestSuite() {
    delete out_;
    delete output_;
  }
  static std::string* out_;
  static std::string* output_;
  static int status_;
};
std::string* Simulator::out_ = nullptr;
std::string* Simulator::output_ = nullptr;
int Simulator::status_ = -1;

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
  ASSERT_EQ(kRefreshes + 1, rows.size()) << ReadAll(*out_ + "/refreshes.csv");
  const auto& head = rows[0];
  ASSERT_EQ("index", head[0]);
  size_t result_col = 0, waveform_col = 0, width_col = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == "result") result_col = i;
    if (head[i] == "waveform") waveform_col = i;
    if (head[i] == "width") width_col = i;
  }
  ASSERT_NE(0u, result_col);
  std::vector<std::string> waveforms;
  for (size_t i = 1; i < rows.size(); ++i) {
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
  EXPECT_NE(std::string::npos, out.find("unexpected argument --bogus"));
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
  EXPECT_EQ(1, RunSimulator(dir + "/sim --no-step-pngs --libjvm /nonexistent/libjvm.so", &out));
  EXPECT_NE(std::string::npos, out.find("SKIPPED")) << out;
  const std::string report = ReadAll(dir + "/sim/report.md");
  EXPECT_NE(std::string::npos, report.find("cannot load /nonexistent/libjvm.so")) << report;
  EXPECT_NE(std::string::npos, report.find("| flash | PASS |")) << report;
}

}  // namespace
