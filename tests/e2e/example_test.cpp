// The example program, as the README's run command runs it: against an
// emulator on a free port, and in simulation. It must finish with status 0
// and print what it did.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/e2e/Transports.h"

#ifdef ORTOLM_EXAMPLE_PATH

namespace {

struct ExampleRun {
  int status = -1;
  std::string output;
};

ExampleRun RunExample(const std::string& arguments) {
  ExampleRun run;
  const std::string command = std::string(ORTOLM_EXAMPLE_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(Example, RunsAgainstTheEmulatorOverEveryTransport) {
  for (const ortolm::e2e::TransportRow& transport : ortolm::e2e::kTransports) {
    SCOPED_TRACE(transport.name);
    ortolm::e2e::EmulatorProcess emulator(transport.emulatorArgs);
    ASSERT_TRUE(emulator.Running()) << emulator.Error();
    ortolm::e2e::ScopedVxi11Portmapper portmapper(emulator);
    const ExampleRun run = RunExample(transport.resource(emulator));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("manufacturer           ORVANE\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("model                  TQV-A1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("read back              5 V, 0.25 A\n"), std::string::npos) << run.output;
    // 5 V behind a 0.25 A limit on the emulator's 10 ohm load: the limit holds the output at 2.5 V.
    EXPECT_NE(run.output.find("output                 on\n"
                              "  measured voltage       2.5 V\n"
                              "  measured current       0.25 A\n"
                              "  output                 off\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Closed.\n"), std::string::npos) << run.output;
    // What it set is what the instrument holds, and the output is off again.
    ortolm::e2e::RawScpiClient raw(emulator.Host(), emulator.Port());
    EXPECT_EQ(raw.Query(":VOLT?"), "5");
    EXPECT_EQ(raw.Query(":CURR?"), "0.25");
    EXPECT_EQ(raw.Query(":OUTP?"), "0");
  }
}

TEST(Example, RunsInSimulation) {
  const ExampleRun run = RunExample("--simulate");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("firmware               Sim1.0.0.0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("output                 on\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("output                 off\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Closed.\n"), std::string::npos) << run.output;
}

TEST(Example, AnUnknownOptionIsAUsageError) {
  const ExampleRun run = RunExample("--frobnicate");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("usage: ortolm-example"), std::string::npos) << run.output;
}

#endif
