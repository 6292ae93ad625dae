/* ortolm-example-c: the driver through its C API, from a C99 program.
 *
 *   ortolm-example-c [RESOURCE] [--simulate]
 *
 * RESOURCE defaults to the emulator on its default port,
 * "TCPIP0::127.0.0.1::5025::SOCKET"; --simulate runs the driver without an
 * instrument. The program opens a session, prints the revisions, resets the
 * instrument, runs its self-test, reads its error queue, sets and reads a
 * few attributes; it then sets the
 * voltage level and the current limit of the first output, switches it on,
 * measures it, sets two outputs to different levels and reads both back
 * when the instrument has two (ortolm-emulator --outputs 2), asks "*IDN?"
 * through direct I/O and closes the session, printing the message of every
 * status it gets. The class function for the current limit and the output
 * switch are not among the instrument's commands, so the example sends those
 * two settings as SCPI text through direct I/O. On an instrument with several
 * outputs that text acts on the output selected last, which the channel call
 * just before it (OutputChannel1) left selected.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ortolm/ortolm.h>

/* Prints the outcome of one call; returns 0 when it failed. */
static int Report(ViSession vi, const char* what, ViStatus status) {
  ViChar message[256];
  ortolm_error_message(vi, status, message);
  printf("%-16s status 0x%08lX %s\n", what, (unsigned long)(ViUInt32)status, message);
  if (status < 0) {
    ViChar description[512];
    ViStatus code = VI_SUCCESS;
    ortolm_GetError(vi, &code, (ViInt32)sizeof description, description);
    if (description[0] != '\0') printf("%-16s %s\n", "", description);
    return 0;
  }
  return 1;
}

/* Attributes: the voltage level of the first output, whether that output is
 * on, the Simulate flag, and a text attribute read with the two-call size
 * protocol (ask the size, then read into a buffer of that size). */
static void ShowAttributes(ViSession vi) {
  static const ViConstString channel = "OutputChannel1";
  ViReal64 level = 0.0;
  ViBoolean enabled = VI_FALSE;
  ViBoolean simulate = VI_FALSE;
  ViStatus size;
  ViChar* text;

  Report(vi, "set voltage", ortolm_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0));
  if (Report(vi, "get voltage", ortolm_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level)))
    printf("%-16s %s: %g V\n", "", channel, level);
  if (Report(vi, "output enabled", ortolm_GetEnabled(vi, channel, &enabled)))
    printf("%-16s %s: %s\n", "", channel, enabled ? "on" : "off");
  if (Report(vi, "simulate", ortolm_GetAttributeViBoolean(vi, VI_NULL, IVI_ATTR_SIMULATE, &simulate)))
    printf("%-16s %s\n", "", simulate ? "on" : "off");

  size = ortolm_GetAttributeViString(vi, VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, 0, VI_NULL);
  if (!Report(vi, "model size", size < 0 ? size : VI_SUCCESS)) return;
  text = (ViChar*)malloc((size_t)size);
  if (text == NULL) return;
  if (Report(vi, "model", ortolm_GetAttributeViString(vi, VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, size, text)))
    printf("%-16s %s (%ld bytes)\n", "", text, (long)size);
  free(text);
}

int main(int argc, char** argv) {
  static ViChar defaultResource[] = "TCPIP0::127.0.0.1::5025::SOCKET";
  ViRsrc resource = defaultResource;
  ViConstString options = "";
  ViSession vi = VI_NULL;
  ViChar driverRevision[256];
  ViChar firmwareRevision[256];
  ViChar text[256];
  ViInt16 testResult = 0;
  ViInt32 errorCode = 0;
  ViReal64 voltage = 0, current = 0;
  ViChar secondOutput[64];
  ViByte setLimitAndSwitchOn[] = ":CURR 1.5;:OUTP 1\n";
  ViByte identify[] = "*IDN?\n";
  ViByte reply[256];
  ViInt64 moved = 0;
  int simulate = 0;
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--simulate") == 0) {
      options = "Simulate=1";
      simulate = 1;
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: %s [RESOURCE] [--simulate]\n", argv[0]);
      return 2;
    } else {
      resource = argv[i];
    }
  }

  printf("Opening %s%s\n", resource, options[0] != '\0' ? " (simulated)" : "");
  if (!Report(VI_NULL, "init", ortolm_InitWithOptions(resource, VI_TRUE, VI_FALSE, options, &vi))) return 1;

  if (Report(vi, "revision query", ortolm_revision_query(vi, driverRevision, firmwareRevision)))
    printf("%-16s driver %s, instrument %s\n", "", driverRevision, firmwareRevision);
  Report(vi, "reset", ortolm_reset(vi));
  if (Report(vi, "self-test", ortolm_self_test(vi, &testResult, text)))
    printf("%-16s result %d: %s\n", "", (int)testResult, text);
  if (Report(vi, "error query", ortolm_error_query(vi, &errorCode, text)))
    printf("%-16s code %ld: %s\n", "", (long)errorCode, text);
  ShowAttributes(vi);


  Report(vi, "voltage level", ortolm_ConfigureVoltageLevel(vi, "OutputChannel1", 5.0));
  if (!simulate) {
    Report(vi, "limit, output on", ortolm_viWrite(vi, (ViInt64)strlen((const char*)setLimitAndSwitchOn),
                                                 setLimitAndSwitchOn, &moved));
    if (Report(vi, "measure", ortolm_Measure(vi, "OutputChannel1", IVIDCPWR_VAL_MEASURE_VOLTAGE, &voltage)))
      printf("%-16s %g V\n", "", voltage);
    if (Report(vi, "measure all", ortolm_MeasureAll(vi, "OutputChannel1", &current, &voltage)))
      printf("%-16s %g A, %g V\n", "", current, voltage);
  }
  /* A second output, when there is one: each output object drives its own
   * output. One call with both names sets both to 3.3 V, then the second one
   * alone goes to 7.5 V; each reads back what its own output holds. */
  if (ortolm_GetChannelName(vi, 2, (ViInt32)sizeof secondOutput, secondOutput) == VI_SUCCESS) {
    ViReal64 first = 0, second = 0;
    if (Report(vi, "two outputs", ortolm_ConfigureVoltageLevel(vi, "OutputChannel1,OutputChannel2", 3.3)) &&
        Report(vi, "second output", ortolm_ConfigureVoltageLevel(vi, secondOutput, 7.5)) &&
        Report(vi, "read first", ortolm_GetAttributeViReal64(vi, "OutputChannel1", IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                                             &first)) &&
        Report(vi, "read second", ortolm_GetAttributeViReal64(vi, secondOutput, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                                              &second)))
      printf("%-16s OutputChannel1 at %g V, %s at %g V\n", "", first, secondOutput, second);
  } else {
    ortolm_ClearError(vi);
    printf("%-16s one output only\n", "two outputs");
  }
  if (!simulate && Report(vi, "direct write", ortolm_viWrite(vi, (ViInt64)strlen((const char*)identify), identify,
                                                             &moved)) &&
      Report(vi, "direct read", ortolm_viRead(vi, (ViInt32)sizeof reply - 1, reply, &moved))) {
    reply[moved] = '\0';
    if (moved > 0 && reply[moved - 1] == '\n') reply[moved - 1] = '\0';
    printf("%-16s %s\n", "", (const char*)reply);
  }

  if (!Report(vi, "close", ortolm_close(vi))) return 1;
  printf("Closed.\n");
  return 0;
}
