// The default install's Zarn64.exe when the suite's command-line program is not there:
// the program's job alone (ZarnJob.h), with none of the modes the tests' build
// of it takes. ./run.sh puts it into the suite folder.
#include "ZarnJob.h"

int main(int argc, char** argv)
{
    standin::Console console;
    int code = standin::RunZarn(argc, argv, console, standin::Hooks());
    console.Write();
    return code;
}
