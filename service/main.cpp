#include <cstdio>

int main(int, char**)
{
    std::printf("ZarnRX: the server is not built yet.\n");
    return 0;
}
