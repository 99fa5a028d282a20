// The static program itself, run as a process, for everything that needs no
// device.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"

namespace {

// A single data record that places the bytes 01 02 03 04 at address 0x3000; it is 21 characters
// long with its CR LF.
const char kData3000[] = ":0430000001020304C2\r\n";

// One argument and four arguments both count as wrong. Each must print the usage banner on stdout,
// write nothing on stderr and exit 0.
TEST(Program, WrongArgumentCount_PrintsUsageAndExitsZero) {
  for (const auto& args : {std::vector<std::string>{"digiprog"},
                           std::vector<std::string>{"digiprog", "a", "b", "c"}}) {
    SCOPED_TRACE(args.size());
    RunResult r = RunProgram(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("\n\n++++++++++++++++++++++++++++++++++++++++++++++++++++++\n@Usage:\n"));
    // The usage text is pinned at 17 lines, banner included, so an added or lost line fails here.
    EXPECT_EQ(12 + 5, std::count(r.out.begin(), r.out.end(), '\n'));
    EXPECT_EQ("", r.err);
  }
}

// A missing file fails before any size line is printed. A record of type 06 fails during reading
// with error 12, after the size of 13 characters is printed. Both cases exit with status 255.
TEST(Program, BadInput_ExitsWith255) {
  const std::string bad = WriteTemp(":00000006FA\r\n");
  struct Case {
    std::string file;
    std::string out;
  } cases[] = {
      {"/nonexistent.hex", "Hex file name: /nonexistent.hex \nthe file name is invalid or does not exist\n"},
      {bad, "Hex file name: " + bad + " \nFile size : 13 \nHEX_READ_ERR 12 \n reading the hex file failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = RunProgram({"digiprog", c.file});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
  unlink(bad.c_str());
}

TEST(Program, ReadOnlyFirmwareFile_IsRead) {
  // Run without privileges, so the file really cannot be opened for writing.
  const std::string hex = WriteTemp(std::string(kData3000) + ":00000001FF\r\n");
  ASSERT_EQ(0, chmod(hex.c_str(), 0444));
  // Reading succeeds on 34 characters, 21 of data plus 13 of the end record. The run still exits
  // 255 because the I2C bus device cannot be opened afterwards.
  RunResult r = RunProgram({"digiprog", hex}, true);
  unlink(hex.c_str());
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Hex file name: " + hex + " \nFile size : 34 \nReading hex-file is succeeded\n", r.out);
  EXPECT_EQ("cannot open /dev/i2c-1 \n", r.err);
}

#if DIGIPROG_STATIC
// Built only when DIGIPROG_STATIC is set. It reads the program's ELF file and fails if any program
// header has type PT_INTERP.
TEST(Program, IsLinkedStatically) {
  std::ifstream in(DIGIPROG_BIN, std::ios::binary);
  std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 64 bytes is the size of an Elf64_Ehdr, so copying a header of either class stays inside the
  // string.
  ASSERT_GT(elf.size(), 64u);
  ASSERT_EQ(0, elf.compare(0, 4, "\x7f" "ELF"));
  const bool is64 = elf[EI_CLASS] == ELFCLASS64;
  // Walk the program headers: a static program asks for no interpreter.
  size_t phoff, phentsize, phnum;
  if (is64) {
    Elf64_Ehdr h;
    memcpy(&h, elf.data(), sizeof(h));
    phoff = h.e_phoff, phentsize = h.e_phentsize, phnum = h.e_phnum;
  } else {
    Elf32_Ehdr h;
    memcpy(&h, elf.data(), sizeof(h));
    phoff = h.e_phoff, phentsize = h.e_phentsize, phnum = h.e_phnum;
  }
  // Keeps every program-header read below inside the file.
  ASSERT_LE(phoff + phentsize * phnum, elf.size());
  for (size_t i = 0; i < phnum; ++i) {
    uint32_t type;
    // p_type is the first 32-bit field of both Elf32_Phdr and Elf64_Phdr, so one read serves both
    // classes.
    memcpy(&type, elf.data() + phoff + i * phentsize, sizeof(type));
    EXPECT_NE(static_cast<uint32_t>(PT_INTERP), type);
  }
}
#endif

}  // namespace
