/*
 * Passes the command line to ortix::run and returns its result.
 */
#include "driver/driver.h"

int main(int argc, char** argv) {
  return ortix::run(argc, argv);
}
