/*
 * Program entry point that hands straight over to the host's run function.
 */
#include "Host.h"

int main(int argc, char** argv) { return parlora::host::run(argc, argv); }
