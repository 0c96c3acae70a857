// The default install's PropKa64.exe when the suite's pKa predictor is not there:
// the program's job alone (PropKaJob.h), with none of the modes the tests' build
// of it takes. ./run.sh puts it into the suite folder.
#include "PropKaJob.h"

int main(int argc, char** argv)
{
    standin::Console console;
    int code = standin::RunPropKa(argc, argv, console, standin::Hooks());
    console.Write();
    return code;
}
