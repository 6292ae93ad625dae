// The C example, a C99 program linked against libortolm.so: against an
// emulator with two outputs on a free port and in simulation it opens,
// resets, self-tests, queries errors, sets and reads attributes, sets levels
// (one selector over two outputs, then a different level on the second, each
// read back from its own output), switches an output on, measures, uses
// direct I/O and closes, printing each status's message.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/support/ClosedPort.h"

#ifdef ORTOLM_C_EXAMPLE_PATH

namespace {

struct ExampleRun {
  int status = -1;
  std::string output;
};

ExampleRun RunExample(const std::string& arguments) {
  ExampleRun run;
  const std::string command = std::string(ORTOLM_C_EXAMPLE_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool Has(const ExampleRun& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

TEST(CExample, RunsAgainstTheEmulator) {
  ortolm::e2e::EmulatorProcess emulator({"--outputs", "2"});
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  const ExampleRun run = RunExample(emulator.Resource());
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* step : {"init", "revision query", "reset", "self-test", "error query", "voltage level",
                           "limit, output on", "measure", "two outputs", "direct write", "direct read", "close"})
    EXPECT_TRUE(Has(run, std::string(step) + std::string(16 - std::string(step).size(), ' ') +
                             " status 0x00000000 Success.\n"))
        << step << "\n"
        << run.output;
  EXPECT_TRUE(Has(run, "result 0: Selftest passed\n")) << run.output;
  // The level set, the output switched on: the output's voltage is measured.
  EXPECT_TRUE(Has(run, "                 5 V\n")) << run.output;
  // Both outputs set to 3.3 V, then the second to 7.5 V: each reads back its own.
  for (const char* step : {"two outputs", "second output", "read first", "read second"})
    EXPECT_TRUE(Has(run, std::string(step) + std::string(16 - std::string(step).size(), ' ') +
                             " status 0x00000000 Success.\n"))
        << step << "\n"
        << run.output;
  EXPECT_TRUE(Has(run, "OutputChannel1 at 3.3 V, OutputChannel2 at 7.5 V\n")) << run.output;
  ortolm::e2e::RawScpiClient raw(emulator.Host(), emulator.Port());
  EXPECT_EQ(raw.Query("INST:NSEL 0;:VOLT?"), "3.3");
  EXPECT_EQ(raw.Query("INST:NSEL 1;:VOLT?"), "7.5");
  // The direct write after the first output's call set the first output's limit.
  EXPECT_EQ(raw.Query("INST:NSEL 0;:CURR?"), "1.5");
  EXPECT_EQ(raw.Query("INST:NSEL 1;:CURR?"), "10");
  EXPECT_TRUE(Has(run, "                 ORVANE,TQV-")) << run.output;
  // The voltage set on the first output reads back from the instrument; the
  // model text is read with its size asked first.
  for (const char* step : {"set voltage", "get voltage", "output enabled", "simulate", "model size", "model"})
    EXPECT_TRUE(Has(run, std::string(step) + std::string(16 - std::string(step).size(), ' ') +
                             " status 0x00000000 Success.\n"))
        << step << "\n"
        << run.output;
  EXPECT_TRUE(Has(run, "OutputChannel1: 5 V\n")) << run.output;
  EXPECT_TRUE(Has(run, "simulate         status 0x00000000 Success.\n                 off\n")) << run.output;
  EXPECT_TRUE(Has(run, "TQV-A1 (7 bytes)\n")) << run.output;
  EXPECT_TRUE(Has(run, "Closed.\n")) << run.output;
  EXPECT_TRUE(Has(run, "measure all      status 0x00000000 Success.\n")) << run.output;
  EXPECT_TRUE(Has(run, " A, 5 V\n")) << run.output;
}

TEST(CExample, RunsInSimulation) {
  const ExampleRun run = RunExample("--simulate");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run, "driver 1.0.0.0, instrument Sim1.0.0.0\n")) << run.output;
  EXPECT_TRUE(Has(run, "voltage level    status 0x00000000 Success.\n")) << run.output;
  EXPECT_TRUE(Has(run, "two outputs      one output only\n")) << run.output;
  EXPECT_TRUE(Has(run, "OutputChannel1: 5 V\n")) << run.output;
  EXPECT_TRUE(Has(run, "simulate         status 0x00000000 Success.\n                 on\n")) << run.output;
  EXPECT_TRUE(Has(run, "Closed.\n")) << run.output;
}

TEST(CExample, ReportsAFailedInitWithItsMessageAndDescription) {
  const ExampleRun run = RunExample(ortolm::test::RefusedResource());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run, "init             status 0xBFFA4214 I/O error.\n")) << run.output;
  EXPECT_TRUE(Has(run, "Cannot connect")) << run.output;
}

}  // namespace

#endif
