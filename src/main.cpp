/*
 * Passes the process arguments to host_main, whose result becomes the exit status.
 */
#include "host_main.h"

int main(int argc, char** argv) {
  return troven::host::host_main(argc, argv);
}
