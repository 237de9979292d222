/*
 * Passes run's status to end_run, which flushes stdout before exiting.
 */
#include "driver.h"
#include "process.h"

int main(int argc, char** argv) { end_run(run(argc, argv)); }
