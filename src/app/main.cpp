/*
 * Hands argv and two factories to VelMain and returns its exit code.
 */
#include "modMain.h"

int main(int argc, char **argv)
{
    return VelMain(argc, argv, CreateController, CreateMainWindow);
}
