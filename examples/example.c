/* ortolm-example-c: the driver through its C API, from a C99 program.
 *
 *   ortolm-example-c [RESOURCE] [--simulate]
 *
 * RESOURCE defaults to the emulator on its default port,
 * "TCPIP0::127.0.0.1::5025::SOCKET"; --simulate runs the driver without an
 * instrument. The program opens a session, prints the revisions, resets the
 * instrument, runs its self-test, reads its error queue and closes the
 * session, printing the message of every status it gets.
 */
#include <stdio.h>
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
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--simulate") == 0) {
      options = "Simulate=1";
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

  if (!Report(vi, "close", ortolm_close(vi))) return 1;
  printf("Closed.\n");
  return 0;
}
