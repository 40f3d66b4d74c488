/*
 * Hands the process context to the program and returns its exit code.
 */
#include "main/run_program.h"

int main(int argc, char** argv) {
  return veltramo::RunProgram(veltramo::ProcessContext(argc, argv));
}
