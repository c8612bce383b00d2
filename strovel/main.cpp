// strovel: the recorder. Parses the command line and runs one of its three commands.
#include <strovel/Program.h>

int main(int argc, char** argv) { return strovel::runProgram(argc, argv, {}); }
