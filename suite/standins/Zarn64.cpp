// The default install's Zarn64.exe when the suite's own program is not there:
// the same stand-in the tests run, so the default site's pages work out of
// the box. ./run.sh puts it into the suite folder as "Zarn64.exe".
#include "../../tests/tools/zarn64_standin.cpp"
