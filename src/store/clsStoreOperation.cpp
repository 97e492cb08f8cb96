#include "clsStoreOperation.h"

#include "clsSqliteStore.h"

clsStoreOperation::clsStoreOperation()
{
    clsSqliteStore::Instance().BeginOperation();
}

clsStoreOperation::~clsStoreOperation()
{
    clsSqliteStore::Instance().EndOperation();
}
