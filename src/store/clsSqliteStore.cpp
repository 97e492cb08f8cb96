/*
 * Makes the one store on first use; its destructor closes the database.
 */
#include "clsSqliteStore.h"

#include "clsSqliteStore_p.h"

using namespace sqliteStore;

clsSqliteStore &clsSqliteStore::Instance()
{
    static clsSqliteStore store;
    return store;
}

clsSqliteStore::~clsSqliteStore()
{
    closeDatabase();
}
