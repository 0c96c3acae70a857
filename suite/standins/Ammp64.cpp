// The default install's Ammp64.exe when the suite's minimiser is not there:
// the program's job alone (AmmpJob.h), with none of the modes the tests' build
// of it takes. ./run.sh puts it into the suite folder.
#include "AmmpJob.h"

int main(int argc, char** argv)
{
    standin::Console console;
    int code = standin::RunAmmp(argc, argv, console, standin::Hooks());
    console.Write();
    return code;
}
