#include <cstdio>

int main()
{
    std::puts("quorvi-server: not built yet");
    return 1;
}
