#include "programmer/console/burnixc.h"

int main(int argc, char** argv) { return RunBurnixc(argc, argv); }
