// KVX Adressbuch: the program's entry.
#include "app/Startup.h"

int main(int argc, char** argv)
{
    return RunProgram(argc, argv);
}
