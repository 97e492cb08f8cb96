#pragma once

// One operation of a program on the settings store (a headless transfer, a velreg command) for
// as long as it lives: every lock wait of its units comes out of one budget of 5 s, so
// another program's locks never hold it longer than that in all. Nests.
class clsStoreOperation
{
public:
    clsStoreOperation();
    ~clsStoreOperation();
    clsStoreOperation(const clsStoreOperation &) = delete;
    clsStoreOperation &operator=(const clsStoreOperation &) = delete;
};
