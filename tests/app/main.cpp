// Entry of the program tests: a QApplication on the offscreen platform.
#include "tests/platform/ui/QtTestMain.h"

int main(int argc, char** argv)
{
    return kvx::test::RunQtTests(argc, argv);
}
