// The whole strovel program: parses the command line and runs one of its three commands, record
// among them, in this process. bin/strovel hands `record` to it (RecorderProgram.h).
#include <strovel/Program.h>

int main(int argc, char** argv) { return strovel::runProgram(argc, argv, {}); }
