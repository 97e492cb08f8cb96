/*
 * Hands control to modMain, passing the factories for controller and window.
 */
#include "modMain.h"

int main(int argc, char **argv)
{
    return modMain::VelMain(argc, argv, CreateController, CreateMainWindow);
}
